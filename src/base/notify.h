// Telling whoever waits for the daemon how it is doing:
//
// - the service manager, through the datagram socket named by NOTIFY_SOCKET (a path, or
//   "@name" for an abstract socket): READY=1 once the daemon listens, STATUS=<one line>
//   whenever that line changes, WATCHDOG=1 from the main loop at half the period of
//   WATCHDOG_USEC, STOPPING=1 at shutdown. Without NOTIFY_SOCKET nothing is sent.
// - the process that started a daemon with -daemon, through the readiness pipe: it waits
//   until the detached daemon listens (status 0) or has failed (status 1, with the reason
//   the log holds printed on standard error).
#pragma once

#include <cstdint>
#include <string>

namespace orvane {

// Reads NOTIFY_SOCKET, WATCHDOG_USEC and WATCHDOG_PID and removes them from the
// environment, so that neither the game server nor an alert program can speak for the
// daemon. A WATCHDOG_PID other than this process's pid leaves the watchdog off.
void InitServiceNotifier();

// Whether a notification socket was given; the watchdog period in microseconds (0 = off).
bool ServiceNotifierActive();
std::int64_t WatchdogMicroseconds();

// READY=1 with the first status line.
void NotifyReady(const std::string& status);
// STATUS=<line> when the line differs from the last one sent (line breaks become spaces).
void NotifyStatus(const std::string& status);
// WATCHDOG=1 when the watchdog is on and at least half its period (at least one second)
// has passed since the last one, by Now(); the first call always sends.
void NotifyWatchdog();
// STOPPING=1.
void NotifyStopping();

// The status line: "Game server running, 3 players, 1 admin connected" or "Game server
// not running, 0 admins connected".
std::string ServiceStatusLine(bool server_running, int players, int admins);

// Test support: forgets the socket, the watchdog and the last status line.
void ResetServiceNotifier();

// --- the readiness pipe of -daemon ---

// Remembers how far the log file reaches now: a start-up failure is the last line logged
// after this mark. Called once the log file's path is known.
void MarkStartUpLog();
// Remembers the same when a start-up step begins whose failure may take several lines:
// from now on the reason is every line logged after this mark.
void MarkStartUpStep();
// The message of the last log line written after the mark (without its time stamp), or
// those of every line after the step's mark, one a line; "" when there is none (or the log
// goes to syslog).
std::string StartUpFailureReason();
// Prints that reason on standard error (or where to find it, with -syslog).
void PrintStartUpFailure();

// Before the first fork of Daemonize: opens the pipe. False when it cannot be had (the
// parent then ends at once, as without one).
bool OpenReadinessPipe();
// In the parent of that fork: waits until the detached daemon reports. 0 when it listens;
// 1 when it ended without, after printing the reason. Without a pipe: 0 at once.
int AwaitReadiness();
// In the child of that fork: keeps only the pipe's writing end (this process and the one it
// forks are the detached daemon from now on).
void KeepReadinessWriter();
// The descriptor of the writing end (kept open when Daemonize closes the others), or -1.
int ReadinessDescriptor();
// In the detached daemon, once it listens: tells the waiting parent and closes the pipe.
void ReportReady();
// In the detached daemon, when its start-up failed: sends the waiting parent the reason
// (StartUpFailureReason) and closes the pipe, so that the parent prints it and ends with 1
// while the daemon cleans up. Without a pipe: nothing.
void ReportStartUpFailed();
// Whether this process is the detached daemon (or on the way to it).
bool IsDetachedDaemon();

// Test support: closes the pipe and forgets the mark.
void ResetReadiness();

}  // namespace orvane
