// Pausing the game and the map actions: change, next, set next, idle and restart.
#include "base/log.h"
#include "base/options.h"
#include "daemon/actions_server.h"
#include "gamelink/console_text.h"
#include "gamelink/game_state.h"
#include "maps/maps.h"
#include "settings/game_config.h"
#include "supervisor/process.h"
#include "supervisor/watch.h"

namespace orvane {

// Carries out the queued pause and map requests. An action first resolves who asked, then sends
// its console command; a failed command is logged, passed to FailAction and ends the action before
// any event or state change. After success the user's name and address are logged and the event is
// broadcast. Two actions differ: the next-map override can be set without a command, and the idle
// map is only stored, never sent to the console.
void RunPauseAction(const QueuedAction& action) {
    const ActionActor who = ActorOf(action);
    if (!Console("admin.toggleGamePause")) {
        LogMessage(kLogError, "Couldn't pause game! The command failed.");
        FailAction(who.id);
        return;
    }
    // The console command is a toggle and does not say which state it leads to, so the stored
    // flag, still holding the state from before, picks the branch. With the flag false the game
    // has just been paused: that is logged and broadcast, and the flag becomes true for the next
    // call. A failed command has returned by now, leaving the flag as it was.
    if (GamePaused()) {
        LogMessage(kLogInfo, "User %s at %s unpaused the server.", who.name.c_str(),
                   who.address.c_str());
        BroadcastEvent(kEventGameUnpaused, nullptr, 0, 0);
        SetGamePaused(false);
    } else {
        LogMessage(kLogInfo, "User %s at %s paused the server.", who.name.c_str(),
                   who.address.c_str());
        BroadcastEvent(kEventGamePaused, nullptr, 0, 0);
        SetGamePaused(true);
    }
}

void RunChangeMapAction(const QueuedAction& action) {
    const ActionActor who = ActorOf(action);
    // Only the command gets the ConsoleText form; the log lines and the event carry the text as it
    // was queued.
    if (!Console("admin.changeMap " + ConsoleText(action.text))) {
        LogMessage(kLogError, "Couldn't change to map %s! The command failed.", action.text);
        FailAction(who.id);
        return;
    }
    LogMessage(kLogInfo, "User %s at %s changed the map to %s.", who.name.c_str(),
               who.address.c_str(), action.text);
    BroadcastText(kEventMapChanged, action.text);
}

void RunNextMapAction(const QueuedAction& action) {
    const ActionActor who = ActorOf(action);
    if (!Console("admin.runNextLevel")) {
        LogMessage(kLogError, "Couldn't run next map! The command failed.");
        FailAction(who.id);
        return;
    }
    LogMessage(kLogInfo, "User %s at %s changed to the next map in the rotation.", who.name.c_str(),
               who.address.c_str());
    // The command names no map and none is looked up here, so the event goes out without one.
    BroadcastEvent(kEventNextMapStarted, nullptr, 0, 0);
}

// While the game server is stopped only the override is set: it goes into maplist.con at
// the next start.
void RunSetNextMapAction(const QueuedAction& action) {
    const ActionActor who = ActorOf(action);
    // The && keeps the command from being sent to a stopped server, which then counts as success.
    // With a running server a refused command returns here, so the earlier override stays in
    // force.
    if (Server().running && !Console("admin.setNextLevel " + ConsoleText(action.text))) {
        LogMessage(kLogError, "Couldn't set next map to %s! The command failed.", action.text);
        FailAction(who.id);
        return;
    }
    LogMessage(kLogInfo, "User %s at %s changed the next map to %s.", who.name.c_str(),
               who.address.c_str(), action.text);
    BroadcastText(kEventNextMapSet, action.text);
    SetNextMapOverride(action.text);
}

void RunSetIdleMapAction(const QueuedAction& action) {
    const ActionActor who = ActorOf(action);
    SetIdleMapCombo(action.text);
    // An empty text is written too, which is how the idle map gets cleared; the test below only
    // chooses the log wording.
    SetConKeyLine(SettingsFile("servermaplist.con").c_str(), "game.setIdleLevel", action.text);
    if (action.text[0] != '\0') {
        LogMessage(kLogInfo, "User %s at %s changed the idle map to %s.", who.name.c_str(),
                   who.address.c_str(), action.text);
    } else {
        LogMessage(kLogInfo, "User %s at %s cleared the idle map.", who.name.c_str(),
                   who.address.c_str());
    }
    BroadcastText(kEventIdleMapSet, action.text);
}

void RunRestartMapAction(const QueuedAction& action) {
    const ActionActor who = ActorOf(action);
    if (!Console("admin.restartMap")) {
        LogMessage(kLogError, "Couldn't restart map! The command failed.");
        FailAction(who.id);
        return;
    }
    LogMessage(kLogInfo, "User %s at %s restarted the current map.", who.name.c_str(),
               who.address.c_str());
    BroadcastEvent(kEventMapRestarted, nullptr, 0, 0);
}

}  // namespace orvane
