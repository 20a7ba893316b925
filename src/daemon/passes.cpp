#include "daemon/passes.h"

#include <strings.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "admin/auto_admin.h"
#include "admin/bans.h"
#include "base/action_queue.h"
#include "base/alerts.h"
#include "base/log.h"
#include "base/options.h"
#include "clients/sessions.h"
#include "daemon/executor.h"
#include "gamelink/console.h"
#include "gamelink/game_state.h"
#include "gamelink/player_stats.h"
#include "gamelink/players.h"
#include "gamelink/status.h"
#include "maps/maps.h"
#include "schedule/schedule.h"
#include "settings/rows.h"
#include "settings/table.h"
#include "supervisor/process.h"
#include "supervisor/start.h"
#include "supervisor/watch.h"

namespace orvane {
namespace {

constexpr unsigned kIdlePassLimit = 99;
constexpr float kIntendedVersion = 1.61f;
// Status passes a running game server may go without its remote console before the
// console-lost alert (about 30 seconds).
constexpr unsigned kConsoleLostPasses = 10;

unsigned g_idle_passes = 0;
bool g_stats_logged = false;
bool g_round_ended = false;
unsigned g_console_lost_passes = 0;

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
        LogMessage(kLogInfo, "Changed server process priority to %i.", options.priority);
    } else {
        LastError = errno;
        LogMessage(kLogError, "Couldn't set server priority! %s", ErrorText(LastError));
    }
}

// A scheduled event that waits for the end of the round fires in the first status pass
// after the round ended, or as soon as the game server runs under another pid.
void FirePendingEvent() {
    const PendingEvent pending = PendingScheduledEvent();
    if (pending.id == 0) {
        g_round_ended = false;
        return;
    }
    if (!g_round_ended && pending.pid == Server().pid) {
        return;
    }
    FireScheduledEvent(pending.id);
    ClearPendingEvent();
    g_round_ended = false;
}

// Once per round end: the round's players into the statistics file.
void LogRoundStatistics() {
    if (SettingValue(Setting::kManagerStatCollection) == 0 || g_stats_logged) {
        return;
    }
    const char* path = SettingText(Setting::kManagerStatFilePath);
    LastError = 0;
    if (LogPlayerStats(path) == 1) {
        LogMessage(kLogInfo, "Player stats logged to CSV file.");
        g_stats_logged = true;
        return;
    }
    if (LastError != 0) {
        LogMessage(kLogError, "Couldn't log player stats to CSV file! %s", ErrorText(LastError));
    }
    // A refused name stays refused: it is said once per round end, not at every pass.
    g_stats_logged = !StatFilePathAllowed(path);
}

void HandleGameMode(const char* mode) {
    if (strcasecmp(mode, "end") == 0) {
        ClearNextMapOverride();
        LogRoundStatistics();
        if (PendingScheduledEvent().id != 0) {
            g_round_ended = true;
        }
        return;
    }
    g_stats_logged = false;
    const bool paused = strcasecmp(mode, "pause") == 0;
    if (paused != GamePaused()) {
        BroadcastEvent(paused ? kEventGamePaused : kEventGameUnpaused, nullptr, 0, 0);
    }
    SetGamePaused(paused);
}

void HandlePlayerCount(const char* players) {
    g_idle_passes = players[0] == '0' ? g_idle_passes + 1 : 0;
    if (g_idle_passes <= kIdlePassLimit || IdleMapCombo()[0] == '\0') {
        return;
    }
    if (strcasecmp(LastSeenMapCombo(), IdleMapCombo()) != 0) {
        PostAction(kActionChangeMap, IdleMapCombo(), 0, 0);
        LogMessage(kLogInfo, "Server is idle, changing to idle map combo %s.", IdleMapCombo());
    }
    g_idle_passes = 0;
}

// Once per connection: the game's version and whether it runs PunkBuster.
void DetectVersion() {
    if (DetectedServerVersion() != 0.0f) {
        return;
    }
    if (const char* pb = StatusValue("sv_punkbuster")) {
        SetPunkBusterOnServer(std::strtol(pb, nullptr, 10) != 0);
        if (Options().debug) {
            LogMessage(kLogDebug, PunkBusterOnServer() ? "DEBUG: PunkBuster is enabled."
                                                       : "DEBUG: PunkBuster is disabled.");
        }
    }
    const char* version = StatusValue("version");
    if (version == nullptr || version[0] == '\0') {
        return;
    }
    const float detected = std::strtof(version + 1, nullptr);
    SetDetectedServerVersion(detected);
    if (Options().debug) {
        LogMessage(kLogDebug, "DEBUG: Detected server version %.2f.",
                   static_cast<double>(detected));
    }
    if (detected > kIntendedVersion) {
        LogMessage(kLogWarning,
                   "WARNING: This version of Orvane is intended for BF v%.2f and may not work "
                   "correctly with this v%.2f server.",
                   static_cast<double>(kIntendedVersion), static_cast<double>(detected));
    }
}

// One alert when a running game server has been without its remote console for more than
// kConsoleLostPasses status passes; the count starts again once the link is back.
void WatchConsoleLink() {
    if (!Server().running || ConsoleUser()[0] == '\0' || ConsoleConnected()) {
        g_console_lost_passes = 0;
        return;
    }
    if (++g_console_lost_passes == kConsoleLostPasses + 1) {
        AlertDetails details;
        details.pid = Server().pid;
        details.map = LastSeenMapCombo();
        details.passes = static_cast<int>(g_console_lost_passes);
        RaiseAlert(AlertEvent::kConsoleLost, details);
    }
}

// Errors of a game server that is still starting or just went away.
bool QuietStatusError(int error) {
    return error == ECONNABORTED || error == ECONNRESET || error == ETIMEDOUT ||
           error == ECONNREFUSED;
}

// The part of a supervision pass after the player list.
void FinishPass() {
    ExpireTimedBans();
    if (SettingValue(Setting::kManagerAutoAnnounce) != 0) {
        AutoAnnounce();
    }
    if (SettingValue(Setting::kManagerAutoKickScore) != 0 ||
        SettingValue(Setting::kManagerAutoKickPing) != 0 ||
        SettingValue(Setting::kManagerAutoKickWord) != 0) {
        ApplyAutoKickRules();
    }
}

// Work that waits for the game (a continuation) comes before a pass once it is due, with
// the actions it held back, as if it had waited in place. Until then the pass waits too:
// its console poll would take PunkBuster's answer, and its commands would come between.
// True when nothing waits any more.
bool ContinuationDone() {
    if (!ContinuationWaiting()) {
        return true;
    }
    if (ContinuationDueIn() > 0) {
        return false;
    }
    RunDueActions(ExecuteAction);
    return !ContinuationWaiting();
}

}  // namespace

void ResetPassState() {
    g_idle_passes = 0;
    g_stats_logged = false;
    g_round_ended = false;
    g_console_lost_passes = 0;
}

void SupervisionTick() {
    // This pass runs at once after a child ended: a stop waiting for that end finishes
    // first (a hung game's end then is the crash handling).
    TendServerEnd();
    if (!ContinuationDone()) {
        return;
    }
    // A due scheduled event acts instead of the rest of this pass.
    if (CheckSchedule() == 1) {
        return;
    }
    if (!Server().running || StopInProgress()) {
        return;
    }
    const ServerState state = CheckServerState();
    if (state == ServerState::kNotRunning) {
        HandleCrash();
        if (!Options().auto_restart) {
            return;
        }
    } else if (state == ServerState::kRunning) {
        ApplyPriority();
    }
    const std::string combo = CurrentMapCombo(true, Server().running);
    RememberMapCombo(combo.c_str());
    if (ConsoleUser()[0] == '\0' || state != ServerState::kRunning || !ConsoleConnected()) {
        return;
    }
    const int listed = GetPlayerList();
    // PunkBuster's GUIDs come with a later poll: the rest of the pass follows them.
    if (listed == kPlayerListAwaitsGuids &&
        PostContinuation(kActionFinishSupervision, nullptr, kPunkBusterAnswerMillis) == 1) {
        return;
    }
    if (listed != 1) {
        LogMessage(kLogWarning, "Couldn't auto-refresh player list!");
    }
    FinishPass();
}

void FinishSupervisionTick() {
    // The console went away meanwhile (logged): the rest of the pass waits for the next.
    if (!ConsoleConnected()) {
        return;
    }
    if (ReadPlayerGuids() != 1) {
        LogMessage(kLogWarning, "Couldn't auto-refresh player list!");
    }
    FinishPass();
}

void StatusMonitorTick() {
    // A game that does not answer may hold this pass for one wait, not one per exchange.
    BeginGamePass();
    TendServerEnd();
    if (!ContinuationDone()) {
        return;
    }
    // A server that is no child of the daemon reports no end of its own: it is looked at
    // here, in every pass, instead of only at the supervision period.
    if (!StopInProgress()) {
        CheckAdoptedServer();
    }
    CheckHungServer();
    WatchConsoleLink();
    const bool running = Server().running && !StopInProgress();
    if (ConsoleUser()[0] != '\0') {
        if (ConsoleConnected()) {
            PollConsole(HandleGameEvent);
        } else if (running) {
            PostActionOnce(kActionConnectConsole, nullptr, 0, 0);
        }
    }
    FirePendingEvent();
    if (!Server().running || !ConsoleConnected()) {
        return;
    }
    LastError = 0;
    if (QueryServerStatus("\\info\\") != 1) {
        const int error = LastError;
        if (error == 0 || (!Options().debug && QuietStatusError(error))) {
            return;
        }
        LogMessage(kLogWarning, "Couldn't get server status! %s", ErrorText(error));
        return;
    }
    // Copies: each lookup reuses one buffer.
    if (const char* mode = StatusValue("gamemode")) {
        const std::string copy = mode;
        HandleGameMode(copy.c_str());
    }
    if (const char* players = StatusValue("numplayers")) {
        const std::string copy = players;
        HandlePlayerCount(copy.c_str());
    }
    DetectVersion();
}

}  // namespace orvane
