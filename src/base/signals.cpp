#include "base/signals.h"

#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <csignal>

#include "base/log.h"
#include "base/options.h"

namespace orvane {
namespace {

// A handler that needed a lock held by the code it interrupted would wait forever.
static_assert(std::atomic<int>::is_always_lock_free, "handlers need lock-free cells");

std::atomic<int> g_signal{0};
std::atomic<int> g_exit_status{-1};
std::atomic<int> g_reaped_pid{0};
std::atomic<int> g_reaped_status{0};
// One bit per caught signal, for the debug lines logged by the loop.
std::atomic<int> g_caught{0};

constexpr int kCaughtTerm = 1;
constexpr int kCaughtInt = 2;
constexpr int kCaughtHup = 4;
constexpr int kCaughtChld = 8;

// One watched side child. A slot is taken (pid set) only while SIGCHLD is held, and freed
// (pid 0) by its owner; the handler only sets `ended` after `status`.
struct SideChild {
    std::atomic<int> pid{0};
    std::atomic<int> status{0};
    std::atomic<int> ended{0};
};
SideChild g_side[kSideChildSlots];

// In the handler: keeps the end of a watched side child. False for any other child.
bool KeepSideChildEnd(pid_t pid, int status) {
    for (SideChild& side : g_side) {
        // A slot whose end is already recorded is passed over: its child has been reaped, so the
        // system may have given the same pid to a new child.
        if (side.pid.load() == static_cast<int>(pid) && side.ended.load() == 0) {
            side.status.store(status);
            side.ended.store(1);
            return true;
        }
    }
    return false;
}

SideChild* FindSideChild(pid_t pid) {
    for (SideChild& side : g_side) {
        // Free slots hold pid 0, so a pid of 0 must not be looked up.
        if (pid > 0 && side.pid.load() == static_cast<int>(pid)) {
            return &side;
        }
    }
    return nullptr;
}

void OnTermination(int signo) {
    // The bits add up while the signal cell keeps just the latest number: SIGHUP followed by
    // SIGTERM logs both but leaves SIGTERM in the cell.
    g_caught.fetch_or(signo == SIGTERM ? kCaughtTerm : signo == SIGINT ? kCaughtInt : kCaughtHup);
    g_signal.store(signo);
}

void OnChild(int) {
    // waitpid changes errno, for example to ECHILD once no child is left, and the interrupted code
    // may be about to read its own value.
    const int saved_errno = errno;
    g_caught.fetch_or(kCaughtChld);
    // Every child that has ended: one signal may stand for several (a side child and the
    // game server ending together), and a side child must not hide the game server's end.
    for (;;) {
        int status = 0;
        const pid_t pid = waitpid(-1, &status, WNOHANG);
        if (pid <= 0) {
            break;
        }
        if (KeepSideChildEnd(pid, status)) {
            continue;
        }
        g_reaped_pid.store(static_cast<int>(pid));
        g_reaped_status.store(status);
        // Death by signal 9 and exit code 9 both store 9 here; the wait status kept above tells
        // them apart. If several unwatched children ended, the last one reaped stays in the cells.
        if (WIFSIGNALED(status)) {
            g_exit_status.store(WTERMSIG(status));
        } else if (WIFEXITED(status)) {
            g_exit_status.store(WEXITSTATUS(status));
        }
    }
    errno = saved_errno;
}

void Install(int signo, void (*handler)(int), int flags) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = flags;
    sigaction(signo, &action, nullptr);
}

}  // namespace

void InstallSignalHandlers() {
    // With SIGPIPE blocked, writing to a closed connection fails with EPIPE instead of ending the
    // process.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigprocmask(SIG_BLOCK, &pipe, nullptr);

    Install(SIGCHLD, OnChild, SA_RESTART);
    Install(SIGTERM, OnTermination, 0);
    Install(SIGINT, OnTermination, 0);
    Install(SIGHUP, OnTermination, 0);
}

int TakeSignal() {
    // Reading and clearing in one step means a signal that arrives in between is not wiped out
    // unseen.
    return g_signal.exchange(0);
}
int PendingSignal() {
    return g_signal.load();
}

int TakeExitStatus() {
    return g_exit_status.exchange(-1);
}
void SetExitStatusCell(int status) {
    g_exit_status.store(status);
}
int ExitStatusCell() {
    return g_exit_status.load();
}

pid_t LastReapedPid() {
    return static_cast<pid_t>(g_reaped_pid.load());
}

int LastReapedWaitStatus() {
    return g_reaped_status.load();
}

ChildSignalHold::ChildSignalHold() {
    sigset_t child;
    sigemptyset(&child);
    sigaddset(&child, SIGCHLD);
    // The earlier mask is saved rather than assumed, so holds nest: when the one inside
    // WatchSideChild ends, SIGCHLD stays blocked for a caller that has its own hold.
    sigprocmask(SIG_BLOCK, &child, &previous_);
}

ChildSignalHold::~ChildSignalHold() {
    sigprocmask(SIG_SETMASK, &previous_, nullptr);
}

bool WatchSideChild(pid_t pid) {
    if (pid <= 0) {
        return false;
    }
    const ChildSignalHold hold;
    for (SideChild& side : g_side) {
        if (side.pid.load() == 0) {
            side.ended.store(0);
            side.status.store(0);
            side.pid.store(static_cast<int>(pid));
            return true;
        }
    }
    return false;
}

SideChildState TakeSideChildEnd(pid_t pid, int* wait_status) {
    const ChildSignalHold hold;
    SideChild* side = FindSideChild(pid);
    if (side == nullptr) {
        return SideChildState::kLost;
    }
    int status = 0;
    SideChildState state = SideChildState::kRunning;
    if (side->ended.load() != 0) {
        status = side->status.load();
        state = SideChildState::kEnded;
    } else {
        pid_t reaped;
        do {
            reaped = waitpid(pid, &status, WNOHANG);
        } while (reaped < 0 && errno == EINTR);
        if (reaped == pid) {
            state = SideChildState::kEnded;
        } else if (reaped < 0) {
            state = SideChildState::kLost;
        }
    }
    if (state == SideChildState::kRunning) {
        return state;
    }
    if (state == SideChildState::kEnded && wait_status != nullptr) {
        *wait_status = status;
    }
    side->pid.store(0);
    side->ended.store(0);
    return state;
}

int WatchedSideChildren() {
    int count = 0;
    for (const SideChild& side : g_side) {
        count += side.pid.load() != 0 ? 1 : 0;
    }
    return count;
}

void LogCaughtSignals() {
    const int caught = g_caught.exchange(0);
    if (caught == 0 || !Options().debug) {
        return;
    }
    if (caught & kCaughtHup) {
        LogMessage(kLogDebug, "DEBUG: Caught SIGHUP!\n");
    }
    if (caught & kCaughtInt) {
        LogMessage(kLogDebug, "DEBUG: Caught SIGINT!\n");
    }
    if (caught & kCaughtTerm) {
        LogMessage(kLogDebug, "DEBUG: Caught SIGTERM!\n");
    }
    if (caught & kCaughtChld) {
        LogMessage(kLogDebug, "DEBUG: Caught SIGCHLD!\n");
    }
}

void ResetSignalState() {
    g_signal.store(0);
    g_exit_status.store(-1);
    g_reaped_pid.store(0);
    g_reaped_status.store(0);
    g_caught.store(0);
    for (SideChild& side : g_side) {
        side.pid.store(0);
        side.ended.store(0);
        side.status.store(0);
    }
}

}  // namespace orvane
