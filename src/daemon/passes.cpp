#include "daemon/passes.h"

#include <strings.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/clock.h"
#include "base/log.h"
#include "base/options.h"
#include "base/action_queue.h"
#include "clients/sessions.h"
#include "settings/rows.h"
#include "settings/table.h"
#include "supervisor/links.h"
#include "supervisor/process.h"
#include "supervisor/start.h"

namespace orvane {
namespace {

constexpr int kQuickCrashWindow = 60;
constexpr int kRestartLoopCrashes = 3;
constexpr unsigned kIdlePassLimit = 99;
constexpr float kIntendedVersion = 1.61f;

char g_idle_map[kMapComboSize];
char g_last_map[kMapComboSize];
unsigned g_idle_passes = 0;
bool g_stats_logged = false;
bool g_round_ended = false;

void CopyCombo(char* target, const char* combo) {
    std::memset(target, 0, kMapComboSize);
    std::strncpy(target, combo, kMapComboSize - 1);
}

bool ConsoleConnected() {
    return Links().console_connected != nullptr && Links().console_connected();
}

void HandleCrash() {
    ServerProcess& server = Server();
    const std::int64_t now = Now();
    server.crash_time = now;
    LogMessage(6, "Server has crashed");
    char text[16];
    std::snprintf(text, sizeof text, "%i", static_cast<std::int32_t>(kEventServerCrashed));
    PostAction(kActionBroadcastEvent, text, 0, 0);
    StopServer();
    if (!Options().auto_restart) {
        LogMessage(6, "Auto-restart is disabled, server will not be restarted.");
        return;
    }
    if (now - server.start_time <= kQuickCrashWindow) {
        ++server.quick_crash_count;
    }
    if (server.quick_crash_count >= kRestartLoopCrashes) {
        LogMessage(6, "Server is in a restart loop, disabling auto-restart.");
        return;
    }
    if (Links().set_next_map_override != nullptr) {
        Links().set_next_map_override(g_last_map);
    }
    LogMessage(6, "Auto-restart is enabled, restarting the server.");
    StartServer();
}

void ApplyPriority() {
    const DaemonOptions& options = Options();
    if (!options.priority_given) {
        return;
    }
    const id_t pid = static_cast<id_t>(Server().pid);
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, pid);
    if (current == -1 || current == options.priority) {
        return;
    }
    if (setpriority(PRIO_PROCESS, pid, options.priority) == 0) {
        LogMessage(6, "Changed server process priority to %i.", options.priority);
    } else {
        LastError = errno;
        LogMessage(6, "Couldn't set server priority! %s", ErrorText(LastError));
    }
}

void RememberMapCombo() {
    if (Links().current_map_combo == nullptr) {
        return;
    }
    const char* combo = Links().current_map_combo();
    if (combo != nullptr && combo[0] != '-') {
        CopyCombo(g_last_map, combo);
    }
}

void FirePendingEvent() {
    SupervisionLinks& links = Links();
    if (links.pending_event_id == nullptr || links.fire_scheduled_event == nullptr) {
        return;
    }
    const int id = links.pending_event_id();
    if (id == 0) {
        g_round_ended = false;
        return;
    }
    const bool restarted =
        links.pending_event_pid != nullptr && links.pending_event_pid() != Server().pid;
    if (!g_round_ended && !restarted) {
        return;
    }
    links.fire_scheduled_event(id);
    if (links.clear_pending_event != nullptr) {
        links.clear_pending_event();
    }
    g_round_ended = false;
}

const char* StatusValueOf(const char* key) {
    return Links().status_value != nullptr ? Links().status_value(key) : nullptr;
}

void HandleGameMode(const char* mode) {
    ServerProcess& server = Server();
    if (strcasecmp(mode, "end") == 0) {
        if (Links().set_next_map_override != nullptr) {
            Links().set_next_map_override("");
        }
        if (SettingValue(Setting::ManagerStatCollection) != 0 && !g_stats_logged &&
            Links().log_player_stats != nullptr) {
            LastError = 0;
            if (Links().log_player_stats(SettingText(Setting::ManagerStatFilePath)) == 1) {
                LogMessage(6, "Player stats logged to CSV file.");
                g_stats_logged = true;
            } else if (LastError != 0) {
                LogMessage(6, "Couldn't log player stats to CSV file! %s", ErrorText(LastError));
            }
        }
        if (Links().pending_event_id != nullptr && Links().pending_event_id() != 0) {
            g_round_ended = true;
        }
        return;
    }
    g_stats_logged = false;
    if (strcasecmp(mode, "pause") == 0) {
        if (!server.paused) {
            BroadcastEvent(kEventGamePaused, nullptr, 0, 0);
        }
        server.paused = true;
    } else {
        if (server.paused) {
            BroadcastEvent(kEventGameUnpaused, nullptr, 0, 0);
        }
        server.paused = false;
    }
}

void HandlePlayerCount(const char* players) {
    g_idle_passes = players[0] == '0' ? g_idle_passes + 1 : 0;
    if (g_idle_passes <= kIdlePassLimit || g_idle_map[0] == '\0') {
        return;
    }
    if (strcasecmp(g_last_map, g_idle_map) != 0) {
        PostAction(kActionChangeMap, g_idle_map, 0, 0);
        LogMessage(6, "Server is idle, changing to idle map combo %s.", g_idle_map);
    }
    g_idle_passes = 0;
}

void DetectVersion() {
    ServerProcess& server = Server();
    if (server.server_version != 0.0f) {
        return;
    }
    if (const char* pb = StatusValueOf("sv_punkbuster")) {
        server.punkbuster_enabled = std::strtol(pb, nullptr, 10) != 0;
        if (Options().debug) {
            LogMessage(6, server.punkbuster_enabled ? "DEBUG: PunkBuster is enabled."
                                                    : "DEBUG: PunkBuster is disabled.");
        }
    }
    const char* version = StatusValueOf("version");
    if (version == nullptr || version[0] == '\0') {
        return;
    }
    server.server_version = std::strtof(version + 1, nullptr);
    if (Options().debug) {
        LogMessage(6, "DEBUG: Detected server version %.2f.",
                   static_cast<double>(server.server_version));
    }
    if (server.server_version > kIntendedVersion) {
        LogMessage(6,
                   "WARNING: This version of Orvane is intended for BF v%.2f and may not work "
                   "correctly with this v%.2f server.",
                   static_cast<double>(kIntendedVersion),
                   static_cast<double>(server.server_version));
    }
}

}  // namespace

char* IdleMapCombo() {
    return g_idle_map;
}
const char* LastSeenMapCombo() {
    return g_last_map;
}

void ResetSupervisionState() {
    std::memset(g_idle_map, 0, sizeof g_idle_map);
    std::memset(g_last_map, 0, sizeof g_last_map);
    g_idle_passes = 0;
    g_stats_logged = false;
    g_round_ended = false;
}

void SupervisionTick() {
    SupervisionLinks& links = Links();
    // schedule: a due scheduled event acts instead of the rest of this pass.
    if (links.check_schedule != nullptr && links.check_schedule() == 1) {
        return;
    }
    ServerProcess& server = Server();
    if (!server.running) {
        return;
    }
    const ServerState state = CheckServerState();
    if (state == ServerState::NotRunning) {
        HandleCrash();
        if (!Options().auto_restart) {
            return;
        }
    } else if (state == ServerState::Running) {
        ApplyPriority();
    }
    RememberMapCombo();
    if (server.console_user[0] == '\0' || state != ServerState::Running || !ConsoleConnected()) {
        return;
    }
    if (links.get_player_list != nullptr && links.get_player_list() != 1) {
        LogMessage(6, "Couldn't auto-refresh player list!");
    }
    if (links.expire_timed_bans != nullptr) {
        links.expire_timed_bans();
    }
    if (SettingValue(Setting::ManagerAutoAnnounce) != 0 && links.auto_announce != nullptr) {
        links.auto_announce();
    }
    if ((SettingValue(Setting::ManagerAutoKickScore) != 0 || SettingValue(Setting::ManagerAutoKickPing) != 0 ||
         SettingValue(Setting::ManagerAutoKickWord) != 0) &&
        links.apply_auto_kick_rules != nullptr) {
        links.apply_auto_kick_rules();
    }
}

void StatusMonitorTick() {
    SupervisionLinks& links = Links();
    ServerProcess& server = Server();
    if (server.console_user[0] != '\0') {
        if (ConsoleConnected()) {
            if (links.poll_console != nullptr) {
                links.poll_console();
            }
        } else if (server.running) {
            PostActionOnce(kActionConnectConsole, nullptr, 0, 0);
        }
    }
    FirePendingEvent();
    if (!server.running || !ConsoleConnected() || links.query_status == nullptr) {
        return;
    }
    LastError = 0;
    if (links.query_status() != 1) {
        const int error = LastError;
        if (error == 0) {
            return;
        }
        if (!Options().debug && (error == 103 || error == 104 || error == 110 || error == 111)) {
            return;
        }
        LogMessage(6, "Couldn't get server status! %s", ErrorText(error));
        return;
    }
    if (const char* mode = StatusValueOf("gamemode")) {
        HandleGameMode(mode);
    }
    if (const char* players = StatusValueOf("numplayers")) {
        HandlePlayerCount(players);
    }
    DetectVersion();
}

}  // namespace orvane
