// Stopping the game server, and ending a hung one, in steps that the loop drives: the
// request (console "quit" or SIGTERM), SIGKILL when its time is up, then the lines and
// events of the end. Nothing the loop calls here sleeps (it calls TendServerEnd in its
// passes); only AwaitServerEnd, for where no loop runs, waits.
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <thread>

#include "base/alerts.h"
#include "base/clock.h"
#include "base/log.h"
#include "clients/sessions.h"
#include "gamelink/console.h"
#include "gamelink/game_state.h"
#include "gamelink/players.h"
#include "supervisor/process.h"
#include "supervisor/start.h"
#include "supervisor/watch.h"

namespace orvane {
namespace {

// How long a game asked to quit has before SIGKILL.
constexpr std::int64_t kQuitWaitMillis = 3000;
// How long a hung game has after SIGTERM before SIGKILL.
constexpr std::int64_t kHangGraceMillis = 2000;
// After SIGKILL: a process the kernel cannot end at once (stuck in a device wait) is given
// this long before the stop is finished without it.
constexpr std::int64_t kKillWaitMillis = 10000;

enum class Phase { kNone, kAsked, kKilled };

struct ServerEnd {
    Phase phase = Phase::kNone;
    std::int32_t pid = 0;
    std::uint64_t start_ticks = 0;  // tells the process from a later one under its pid
    std::int64_t due = 0;           // MonotonicMillis: SIGKILL when asked, giving up when killed
    bool was_running = false;
    bool hung = false;  // the crash handling follows the end
};

ServerEnd g_end;

// Whether the process of the end is gone. A child that has ended but that the SIGCHLD
// handler has not collected (no handler installed, or its signal still on the way) is
// collected here.
bool Ended(const ServerEnd& end) {
    ProcessStat stat;
    if (end.pid <= 0 || !ReadProcessStat(end.pid, &stat) || stat.state == 'X' ||
        (end.start_ticks != 0 && stat.start_ticks != end.start_ticks)) {
        return true;
    }
    if (stat.state != 'Z') {
        return false;
    }
    if (stat.ppid == getpid()) {
        waitpid(end.pid, nullptr, WNOHANG);
    }
    return true;
}

void Begin(Phase phase, std::int32_t pid, std::int64_t wait_millis, bool was_running, bool hung) {
    ProcessStat stat;
    g_end.phase = phase;
    g_end.pid = pid;
    g_end.start_ticks = ReadProcessStat(pid, &stat) ? stat.start_ticks : 0;
    g_end.due = MonotonicMillis() + wait_millis;
    g_end.was_running = was_running;
    g_end.hung = hung;
}

void FinishStop(std::int32_t pid, bool was_running) {
    ConsoleDisconnect();
    LogMessage(kLogInfo, "Server stopped");
    if (was_running) {
        AlertDetails stopped;
        stopped.pid = static_cast<int>(pid);
        RaiseAlert(AlertEvent::kStopped, stopped);
    }
    BroadcastEvent(kEventServerStopped, nullptr, 0, 0);
}

void Finish() {
    const ServerEnd end = g_end;
    g_end = ServerEnd{};
    if (end.hung) {
        HandleCrash();
    } else {
        FinishStop(end.pid, end.was_running);
    }
}

// SIGKILL for the process of the end. False when that failed (logged; the end is dropped).
bool Kill() {
    if (kill(g_end.pid, SIGKILL) != 0) {
        LastError = errno;
        LogMessage(kLogError, "Couldn't kill server process! %s", ErrorText(LastError));
        g_end = ServerEnd{};
        return false;
    }
    g_end.phase = Phase::kKilled;
    g_end.due = MonotonicMillis() + kKillWaitMillis;
    return true;
}

}  // namespace

int StopServer() {
    const bool was_running = Server().running;
    MarkServerStopped();
    SetDetectedServerVersion(0.0f);
    SetTeamSummariesUnknown();
    SetStatusPort(0);
    if (g_end.phase != Phase::kNone) {
        // Already ending: a hung game being ended is now simply stopped (no restart).
        g_end.hung = false;
        g_end.was_running = g_end.was_running || was_running;
        return 1;
    }
    std::int32_t pid = Server().pid;
    const bool found = pid > 0 && FindServerProcess(&pid) == 1;
    if (found) {
        SetServerPid(pid);
    }
    bool asked = false;
    if (ConsoleConnected()) {
        // A game that does not answer "quit" is killed at once below. The game closes its
        // console after the answer; so does the daemon.
        asked = SendConsoleCommand("quit") != nullptr;
        ConsoleDisconnect();
    } else if (found) {
        // Without a console link the game is asked to quit with SIGTERM.
        asked = kill(pid, SIGTERM) == 0;
    }
    if (!found) {
        FinishStop(pid, was_running);
        return 1;
    }
    if (asked) {
        Begin(Phase::kAsked, pid, kQuitWaitMillis, was_running, false);
        TendServerEnd();
        return 1;
    }
    Begin(Phase::kKilled, pid, kKillWaitMillis, was_running, false);
    if (!Kill()) {
        return 0;
    }
    TendServerEnd();
    return 1;
}

bool StopInProgress() {
    return g_end.phase != Phase::kNone;
}

void TendServerEnd() {
    if (g_end.phase == Phase::kNone) {
        return;
    }
    if (Ended(g_end)) {
        Finish();
        return;
    }
    if (MonotonicMillis() < g_end.due) {
        return;
    }
    if (g_end.phase == Phase::kAsked) {
        std::int32_t pid = g_end.pid;
        if (FindServerProcess(&pid) != 1) {
            Finish();  // what is left under the pid is no game server of ours
            return;
        }
        Kill();
        return;
    }
    // Killed, and still not gone after kKillWaitMillis: the stop is finished without it.
    LogMessage(kLogWarning, "WARNING: Server process %i has not ended after SIGKILL.",
               static_cast<int>(g_end.pid));
    Finish();
}

void AwaitServerEnd() {
    // Never in the loop (which finishes a stop through TendServerEnd): nobody is served here.
    // No restart follows here: the end of a hung game is finished as a stop.
    g_end.hung = false;
    while (g_end.phase != Phase::kNone) {
        // The stop's own time, by the real clock too (the daemon's clock may be pinned).
        const std::int64_t left = std::max<std::int64_t>(g_end.due - MonotonicMillis(), 0);
        const auto step_end = std::chrono::steady_clock::now() + std::chrono::milliseconds(left);
        while (!Ended(g_end) && std::chrono::steady_clock::now() < step_end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!Ended(g_end)) {
            g_end.due = MonotonicMillis();
        }
        TendServerEnd();
    }
}

void EndHungServer(int silent_seconds) {
    if (g_end.phase != Phase::kNone) {
        return;
    }
    std::int32_t pid = Server().pid;
    if (pid <= 0 || FindServerProcess(&pid) != 1) {
        return;  // gone: the crash detection finds it
    }
    SetServerPid(pid);
    LogMessage(kLogError, "Server has not answered for %i seconds! Treating it as crashed.",
               silent_seconds);
    Begin(Phase::kAsked, pid, kHangGraceMillis, Server().running, true);
    if (kill(pid, SIGTERM) != 0) {
        LastError = errno;
        LogMessage(kLogError, "Couldn't kill server process! %s", ErrorText(LastError));
        g_end = ServerEnd{};
        return;
    }
    // A stopped process acts on SIGTERM only once it runs again.
    kill(pid, SIGCONT);
}

void ResetServerEnd() {
    g_end = ServerEnd{};
}

}  // namespace orvane
