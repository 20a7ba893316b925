// The supervised game server: its one process-wide record, and finding its process among
// all processes of the machine.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvane {

// The daemon's record of the game server it supervises.
struct ServerProcess {
    std::int32_t pid = 0;         // 0 = none known; -1 = any process during a search
    bool running = false;         // the daemon supervises a running game server
    std::int64_t start_time = 0;  // when this daemon last started it; 0 until then
    std::int64_t crash_time = 0;  // when the last crash was detected
    int quick_crash_count = 0;    // crashes soon after a start
    // Which process the pid stands for: its parent when it was started or found, and the
    // kernel's start time of the process (clock ticks since boot; 0 = not known), which
    // tells it from a later process under the same pid. A game server whose parent is the
    // daemon's own process reports its end by SIGCHLD; one found running (at start-up or
    // under a new pid), or started before the daemon detached, does not.
    std::int32_t parent = 0;
    std::uint64_t start_ticks = 0;
    // The last exit status of a child lives in the exit status cell of base/signals.h,
    // which the SIGCHLD handler writes.
};

// The record, read-only; it changes through the operations below.
const ServerProcess& Server();
void ResetServerProcess();

// The game server of `pid` now runs under the daemon's watch (started at `start_time`, or
// 0 for one found running), or has ended or been stopped. Both keep the crash bookkeeping.
// A start (start_time not 0) makes it a child of the daemon's process; one found running
// gets the parent and start time of the process FindServerProcess last matched under that
// pid (or of /proc).
void MarkServerRunning(std::int32_t pid, std::int64_t start_time);
void MarkServerStopped();
// The pid the daemon believes is its game server's (start-up, before it is confirmed).
void SetServerPid(std::int32_t pid);

// Records the time of a crash detected at `now`.
void RecordCrash(std::int64_t now);
// Counts one more quick crash when the crash at `now` came within `quick_window` seconds of
// the last start. Returns the quick-crash count.
int CountQuickCrash(std::int64_t now, int quick_window);
// A console login succeeded: the game is up, the restart-loop guard starts again.
void ResetQuickCrashCount();

// What /proc/PID/stat tells of a process.
struct ProcessStat {
    std::int32_t pid = 0;
    std::int32_t ppid = 0;
    char state = '?';  // R, S, D, Z (ended, not yet collected by its parent), X, ...
    std::uint64_t start_ticks = 0;
};
// Parses the text of /proc/PID/stat (the command name in parentheses may itself hold
// spaces and parentheses). False when the text is not such a line.
bool ParseProcessStat(const char* text, std::size_t length, ProcessStat* out);
// Reads /proc/PID/stat. False when there is no such process (or it cannot be read).
bool ReadProcessStat(std::int32_t pid, ProcessStat* out);

// A cheap look (one read of /proc) at a game server that is no child of the daemon's
// process: false when the process under Server().pid has ended (also when it waits to be
// collected by its parent) or the pid now belongs to a process started later. True for a
// child (SIGCHLD reports its end), and when no server is believed running.
bool WatchedServerAlive();

// Answer of CheckServerState.
enum class ServerState { kNotRunning = 0, kRunning = 1, kUnknown = 4 };

// Looks for our game server: command name beginning with bf1942_lnxded, a session leader,
// its executable in the server directory, and, when the daemon has an overlay directory,
// started with that overlay or "---". With *pid_cell == -1 the first such process is
// taken; with a pid, that process or a matching child of it (the cell then holds the
// child's pid). 1 when found, else 0 (also for a null cell). LastError is 0 afterwards
// unless reading an executable link failed.
int FindServerProcess(std::int32_t* pid_cell);

// Whether the game server of Server().pid runs; adopts a matching server under a new pid.
// Unknown when a process could not be inspected. A running answer records the identity of
// the process found (see ServerProcess::parent).
ServerState CheckServerState();

// Hands the console credentials of the settings to the game link (cut to 31 characters);
// ClearConsoleCredentials empties them (the server runs without a remote console). The
// login uses these copies: a changed password takes effect at the next start.
void CopyConsoleCredentials();
void ClearConsoleCredentials();

}  // namespace orvane
