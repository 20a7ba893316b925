// Signal handling: the handlers only record what happened; the main loop reads the record.
#pragma once

#include <sys/types.h>

namespace orvane {

// Blocks SIGPIPE for the process and installs the handlers of SIGTERM, SIGINT and SIGHUP
// (no flags, so they interrupt a waiting select()) and SIGCHLD (SA_RESTART), each with an
// empty mask.
void InstallSignalHandlers();

// The signal cell: the number of the last SIGTERM, SIGINT or SIGHUP not yet handled.
// Returns it and clears it; 0 when none.
int TakeSignal();
// Reads the signal cell without clearing it.
int PendingSignal();

// The exit status cell: -1 when nothing is to be reported, else the status of the last
// child the SIGCHLD handler reaped (its terminating signal number when a signal ended it,
// else its exit status 0..255). The daemon's own exit status at shutdown is this cell too.
int TakeExitStatus();  // returns the cell and sets it to -1
void SetExitStatusCell(int status);
int ExitStatusCell();

// The pid of the last child the SIGCHLD handler reaped (0 when none yet).
pid_t LastReapedPid();

// Logs "DEBUG: Caught SIG...!" for every signal caught since the last call (with -debug
// only; the record is cleared either way). Called from the main loop, never a handler.
void LogCaughtSignals();

// Test support: clears every cell (exit status -1) and the caught record.
void ResetSignalState();

}  // namespace orvane
