#include "base/signals.h"

#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <csignal>

#include "base/log.h"
#include "base/options.h"

namespace orvane {
namespace {

static_assert(std::atomic<int>::is_always_lock_free, "handlers need lock-free cells");

std::atomic<int> g_signal{0};
std::atomic<int> g_exit_status{-1};
std::atomic<int> g_reaped_pid{0};
// One bit per caught signal, for the debug lines logged by the loop.
std::atomic<int> g_caught{0};

constexpr int kCaughtTerm = 1;
constexpr int kCaughtInt = 2;
constexpr int kCaughtHup = 4;
constexpr int kCaughtChld = 8;

void OnTermination(int signo) {
    g_caught.fetch_or(signo == SIGTERM ? kCaughtTerm : signo == SIGINT ? kCaughtInt : kCaughtHup);
    g_signal.store(signo);
}

void OnChild(int) {
    const int saved_errno = errno;
    g_caught.fetch_or(kCaughtChld);
    int status = 0;
    const pid_t pid = waitpid(-1, &status, WNOHANG);
    if (pid > 0) {
        g_reaped_pid.store(static_cast<int>(pid));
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

void LogCaughtSignals() {
    const int caught = g_caught.exchange(0);
    if (caught == 0 || !Options().debug) {
        return;
    }
    if (caught & kCaughtHup) {
        LogMessage(6, "DEBUG: Caught SIGHUP!\n");
    }
    if (caught & kCaughtInt) {
        LogMessage(6, "DEBUG: Caught SIGINT!\n");
    }
    if (caught & kCaughtTerm) {
        LogMessage(6, "DEBUG: Caught SIGTERM!\n");
    }
    if (caught & kCaughtChld) {
        LogMessage(6, "DEBUG: Caught SIGCHLD!\n");
    }
}

void ResetSignalState() {
    g_signal.store(0);
    g_exit_status.store(-1);
    g_reaped_pid.store(0);
    g_caught.store(0);
}

}  // namespace orvane
