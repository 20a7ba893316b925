// Alerts: an outside program that the daemon runs on the game server's and its own
// events (a mail, a chat message, a pager). The program is set on the command line only
// (--alert-command), never by anything a remote client can change.
//
// Each run gets the event name as its one argument and the details in environment
// variables (ORVANE_EVENT, ORVANE_MESSAGE, ORVANE_TIME, ORVANE_LOCAL_TIME,
// ORVANE_SERVER_DIR, and when known ORVANE_PID, ORVANE_EXIT_CODE, ORVANE_SIGNAL, ORVANE_MAP,
// ORVANE_PLAYERS, ORVANE_PASSES). It runs without a shell, with standard input on
// /dev/null, in a process group of its own, and the main loop never waits for it: TendAlerts
// collects it and kills it (with its group) after kAlertTimeLimit seconds. A program that
// fails, hangs or is missing is logged and changes nothing else.
#pragma once

#include <string>
#include <vector>

namespace orvane {

enum class AlertEvent { kStarted, kStopped, kCrashed, kRestartLoop, kConsoleLost, kExiting };

// "started", "stopped", "crashed", "restart-loop", "console-lost", "exiting".
const char* AlertEventName(AlertEvent event);

// What is known about an event; the defaults mean "not known" and leave the variable out.
struct AlertDetails {
    int pid = 0;         // the game server's pid
    int exit_code = -1;  // crashed: the game server's exit code; exiting: the daemon's status
    int signal = 0;      // crashed: the signal that ended the game server
    std::string map;     // the map combo being played
    int players = -1;    // players on the server
    int passes = 0;      // console-lost: status passes without the remote console
};

inline constexpr int kAlertTimeLimit = 30;  // seconds a run may take before it is killed
inline constexpr int kAlertRunsMax = 8;     // runs going at the same time

// The program: a path (run as it is) or a bare name (looked up in PATH); empty = none.
void SetAlertProgram(const std::string& program);
const std::string& AlertProgram();

// Starts the program for `event` and returns at once. 1 when a run started; 0 when no
// program is set, or when it could not be started (logged).
int RaiseAlert(AlertEvent event, const AlertDetails& details);

// Called from the main loop in every pass: collects the runs that have ended (a failing
// one is logged) and kills those that have run for kAlertTimeLimit seconds.
void TendAlerts();

// At exit only (after the main loop has ended, or when the start-up fails before it begins):
// waits for the runs still going, killing each when its time is up. It sleeps between its
// looks, so the loop never calls it; the loop tends the runs with TendAlerts.
void FinishAlerts();

// Runs going now.
int AlertRunsGoing();

// The one-line description of an event that a run gets in ORVANE_MESSAGE ("Server has
// crashed (exit code 3)").
std::string AlertMessage(AlertEvent event, const AlertDetails& details);

// The environment of a run: the daemon's own, without the variables of the service
// manager's notification socket and without any of the ORVANE_ names above, followed by
// those of this event ("NAME=value" each).
std::vector<std::string> AlertEnvironment(AlertEvent event, const AlertDetails& details);

// Test support: kills and collects the runs still going, forgets the program.
void ResetAlerts();

}  // namespace orvane
