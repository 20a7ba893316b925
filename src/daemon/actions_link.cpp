// The actions on the game link: connecting the console, PunkBuster's own settings file and
// the continuations that wait for the game.
#include <cerrno>

#include "base/log.h"
#include "base/options.h"
#include "daemon/actions_server.h"
#include "gamelink/console.h"
#include "gamelink/game_state.h"
#include "gamelink/player_stats.h"
#include "gamelink/players.h"
#include "schedule/schedule.h"
#include "supervisor/process.h"

namespace orvane {

// The console link, asked for by the status pass while the game server runs. Failures of a
// game server that is still starting stay quiet unless -debug.
void RunConnectConsoleAction(const QueuedAction&) {
    if (!Server().running || ConsoleConnected()) {
        return;
    }
    LastError = 0;
    if (ConsoleConnect() == 1) {
        ResetQuickCrashCount();
        return;
    }
    const int error = LastError;
    if (error == 0) {
        return;
    }
    if (!Options().debug && (error == EAGAIN || error == ETIMEDOUT || error == ECONNREFUSED)) {
        return;
    }
    LogMessage(kLogError, "Couldn't connect to server console! %s", ErrorText(error));
}

void RunSavePunkBusterAction(const QueuedAction& action) {
    if (!ConsoleConnected() || !PunkBusterOnServer()) {
        LogMessage(kLogWarning,
                   "Could't dump PunkBuster settings! Not connected or PunkBuster is not enabled.");
        FailAction(action.actor);
        return;
    }
    if (Console("pb_sv_writecfg")) {
        LogMessage(kLogInfo, "PunkBuster settings have been saved to pbsv.cfg.");
        NotifyRequester(action.actor, kEventPunkBusterSaved);
    } else {
        LogMessage(kLogError, "Could't dump PunkBuster settings! The command failed.");
    }
}

void RunLoadPunkBusterAction(const QueuedAction& action) {
    if (!ConsoleConnected() || !PunkBusterOnServer()) {
        LogMessage(kLogWarning,
                   "Could't load PunkBuster settings! Not connected or PunkBuster is not enabled.");
        FailAction(action.actor);
        return;
    }
    if (Console("pb_sv_load pbsv.cfg")) {
        LogMessage(kLogInfo, "PunkBuster settings have been loaded from pbsv.cfg.");
        NotifyRequester(action.actor, kEventPunkBusterLoaded);
    } else {
        // (The game's own wording for both PunkBuster failures.)
        LogMessage(kLogError, "Could't dump PunkBuster settings! The command failed.");
    }
}

// The GUIDs of the player list rebuilt when the console connected. The link stands without
// them: the next supervision period asks again.
void RunReadPlayerGuidsAction(const QueuedAction&) {
    if (ConsoleConnected() && ReadPlayerGuids() != 1 && Options().debug) {
        LogMessage(kLogDebug, "DEBUG: Couldn't sync player list!");
    }
}

void RunReadPunkBusterVersionAction(const QueuedAction&) {
    ReadPunkBusterVersion();
}

void RunScheduledStartAction(const QueuedAction& action) {
    ResumeScheduledStart(action.text);
}

}  // namespace orvane
