// Signal handling: the handlers only record what happened; the main loop reads the record.
#pragma once

#include <signal.h>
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

// The pid of the last child the SIGCHLD handler reported in the exit status cell (0 when
// none yet), and its wait status as waitpid() gave it (tells an exit code from a signal).
pid_t LastReapedPid();
int LastReapedWaitStatus();

// Side children: children of the daemon that are not its game server (the alert
// programs). The SIGCHLD handler collects every child that has ended; the end of a watched
// side child is kept for its owner and never reaches the exit status cell, so it is never
// taken for the game server's end.
inline constexpr int kSideChildSlots = 16;

// Holds SIGCHLD back while it lives: a child forked meanwhile is watched before the
// handler could collect it.
class ChildSignalHold {
  public:
    ChildSignalHold();
    ~ChildSignalHold();
    ChildSignalHold(const ChildSignalHold&) = delete;
    ChildSignalHold& operator=(const ChildSignalHold&) = delete;

  private:
    sigset_t previous_;
};

// Watches `pid` as a side child (call it under a ChildSignalHold taken before the fork).
// False when every slot is taken.
bool WatchSideChild(pid_t pid);

enum class SideChildState { kRunning, kEnded, kLost };
// kRunning: it still runs. kEnded: it has ended, *wait_status holds its waitpid() status,
// and it is no longer watched. kLost: it is not (or no longer) a child of this process, or
// not watched; it is no longer watched. Collects the child here when the handler has not
// (no handler installed, or its signal not yet delivered).
SideChildState TakeSideChildEnd(pid_t pid, int* wait_status);

// Side children being watched.
int WatchedSideChildren();

// Logs "DEBUG: Caught SIG...!" for every signal caught since the last call (with -debug
// only; the record is cleared either way). Called from the main loop, never a handler.
void LogCaughtSignals();

// Test support: clears every cell (exit status -1), the caught record and the side
// children (without touching their processes).
void ResetSignalState();

}  // namespace orvane
