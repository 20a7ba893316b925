/*
 * Turns a game server found gone into a crash record, an alert, an event to every client, a stop
 * of what is left and, if allowed, a restart. CheckAdoptedServer gets there from a status pass,
 * and the stop code's Finish calls HandleCrash for a hung game once its process has ended. The map
 * combo kept here outlives the server, so the crash alert can name it and the restart can resume
 * it.
 */
#include "supervisor/watch.h"

#include <sys/wait.h>

#include <cstdint>
#include <cstring>

#include "base/alerts.h"
#include "base/clock.h"
#include "base/log.h"
#include "base/options.h"
#include "base/signals.h"
#include "clients/sessions.h"
#include "gamelink/players.h"
#include "maps/maps.h"
#include "settings/game_config.h"
#include "supervisor/process.h"
#include "supervisor/start.h"

namespace orvane {
namespace {

constexpr int kQuickCrashWindow = 60;
constexpr int kRestartLoopCrashes = 3;

char g_idle_map[kMapComboSize];
char g_last_map[kMapComboSize];
// The pid whose end CheckAdoptedServer saw but whose search could not tell (0 = none).
std::int32_t g_undecided_pid = 0;

// The details of a crash: how the game server ended, when this daemon collected it.
AlertDetails CrashDetails() {
    AlertDetails details;
    details.pid = Server().pid;
    details.map = g_last_map;
    details.players = PlayerCount();
    // The wait status belongs to the last child collected, so it counts only when the pids match.
    // A server that is no child of the daemon leaves signal and exit code at their defaults; one
    // ended by SIGKILL gives signal 9.
    if (details.pid > 0 && LastReapedPid() == details.pid) {
        const int status = LastReapedWaitStatus();
        if (WIFSIGNALED(status)) {
            details.signal = WTERMSIG(status);
        } else if (WIFEXITED(status)) {
            details.exit_code = WEXITSTATUS(status);
        }
    }
    return details;
}

// The target must hold kMapComboSize bytes; longer text is cut and the result stays terminated.
// The combo must not point into the target, which is zeroed first.
void CopyCombo(char* target, const char* combo) {
    std::memset(target, 0, kMapComboSize);
    std::strncpy(target, combo, kMapComboSize - 1);
}

}  // namespace

void HandleCrash() {
    const std::int64_t now = Now();
    RecordCrash(now);
    LogMessage(kLogError, "Server has crashed");
    // Taken before StopServer, which marks the server stopped and resets the team summaries.
    const AlertDetails details = CrashDetails();
    RaiseAlert(AlertEvent::kCrashed, details);
    BroadcastEvent(kEventServerCrashed, nullptr, 0, 0);
    StopServer();
    if (!Options().auto_restart) {
        LogMessage(kLogWarning, "Auto-restart is disabled, server will not be restarted.");
        return;
    }
    // Reached only with auto-restart on. A count of 2 still restarts; 3 gives up after the stop,
    // with the same details in the second alert.
    if (CountQuickCrash(now, kQuickCrashWindow) >= kRestartLoopCrashes) {
        LogMessage(kLogError, "Server is in a restart loop, disabling auto-restart.");
        RaiseAlert(AlertEvent::kRestartLoop, details);
        return;
    }
    // The restart resumes the map combo that was being played.
    if (g_last_map[0] != '\0') {
        SetNextMapOverride(g_last_map);
    }
    LogMessage(kLogInfo, "Auto-restart is enabled, restarting the server.");
    StartServer();
}

bool CheckAdoptedServer() {
    if (WatchedServerAlive()) {
        g_undecided_pid = 0;
        return false;
    }
    const std::int32_t pid = Server().pid;
    // Also true when both are 0, so without a recorded pid no search is made.
    if (pid == g_undecided_pid) {
        return false;
    }
    switch (CheckServerState()) {
        case ServerState::kRunning:  // restarted outside the daemon: adopted under its pid
            g_undecided_pid = 0;
            return false;
        case ServerState::kUnknown:
            g_undecided_pid = pid;
            return false;
        case ServerState::kNotRunning:
            break;
    }
    g_undecided_pid = 0;
    HandleCrash();
    return true;
}

const char* IdleMapCombo() {
    return g_idle_map;
}

void SetIdleMapCombo(const char* combo) {
    CopyCombo(g_idle_map, combo != nullptr ? combo : "");
}

void RefreshIdleMapCombo() {
    ReadConKeyValue(SettingsFile("servermaplist.con").c_str(), "game.setIdleLevel", g_idle_map,
                    kMapComboSize);
}

const char* LastSeenMapCombo() {
    return g_last_map;
}

void RememberMapCombo(const char* combo) {
    // A null, empty or '-' combo leaves the last one seen in place.
    if (combo != nullptr && combo[0] != '\0' && combo[0] != '-') {
        CopyCombo(g_last_map, combo);
    }
}

void ResetSupervisionMemory() {
    ResetHangWatch();
    g_undecided_pid = 0;
    std::memset(g_idle_map, 0, sizeof g_idle_map);
    std::memset(g_last_map, 0, sizeof g_last_map);
}

}  // namespace orvane
