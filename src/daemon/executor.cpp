/*
 * Maps the code of a queued action to the function that carries it out. The main loop passes
 * ExecuteAction to RunDueActions twice in a pass, before the clients are served and again after,
 * so an action that a request makes due can still run in the same pass. ExecuteAction offers the
 * action to one group after another until one answers true. The groups keep no state of their own.
 */
#include "daemon/executor.h"

#include "admin/actions.h"
#include "daemon/actions_server.h"
#include "daemon/passes.h"

namespace orvane {
namespace {

// Each group below runs the actions of one file of daemon/actions_*.cpp and answers whether
// the code was one of its own.

bool RunGameLinkAction(const QueuedAction& action) {
    // True means only that the code was recognised, not that the action succeeded. A group that
    // ran an action and then answered false would send it on to the later groups.
    switch (action.code) {
        case kActionConnectConsole:
            RunConnectConsoleAction(action);
            return true;
        case kActionSavePunkBuster:
            RunSavePunkBusterAction(action);
            return true;
        case kActionLoadPunkBuster:
            RunLoadPunkBusterAction(action);
            return true;
        default:
            return false;
    }
}

bool RunMapAction(const QueuedAction& action) {
    switch (action.code) {
        case kActionPause:
            RunPauseAction(action);
            return true;
        case kActionChangeMap:
            RunChangeMapAction(action);
            return true;
        case kActionRunNextMap:
            RunNextMapAction(action);
            return true;
        case kActionSetNextMap:
            RunSetNextMapAction(action);
            return true;
        case kActionSetIdleMap:
            RunSetIdleMapAction(action);
            return true;
        case kActionRestartMap:
            RunRestartMapAction(action);
            return true;
        default:
            return false;
    }
}

bool RunPlayerAction(const QueuedAction& action) {
    switch (action.code) {
        case kActionKickPlayer:
            RunKickPlayerAction(action);
            return true;
        case kActionScreenshot:
            RunScreenshotAction(action);
            return true;
        default:
            return false;
    }
}

bool RunMessageAction(const QueuedAction& action) {
    switch (action.code) {
        case kActionSayChat:
            RunChatAction(action);
            return true;
        case kActionServerMessage:
            RunServerMessageAction(action);
            return true;
        case kActionConsoleCommand:
            RunConsoleCommandAction(action);
            return true;
        default:
            return false;
    }
}

bool RunClientAction(const QueuedAction& action) {
    switch (action.code) {
        // This can end a session whose socket the last wait found ready, so the loop looks the
        // slot up again by descriptor before it serves it.
        case kActionDisconnectClient:
            RunDisconnectClientAction(action);
            return true;
        case kActionChangeOwnPassword:
            RunChangePasswordAction(action);
            return true;
        // The main loop posts this code and the next one itself on SIGHUP, so a reload need not
        // come from a client's request.
        case kActionReloadAccounts:
            RunReloadAccountsAction(action);
            return true;
        case kActionReloadSchedule:
            RunReloadScheduleAction(action);
            return true;
        default:
            return false;
    }
}

// The daemon's own work that waited for the game (see PostContinuation).
bool RunContinuation(const QueuedAction& action) {
    // The loop shortens its wait for these: with one due in 200 ms and no earlier deadline, it
    // polls for at most 201 ms instead of 3000.
    switch (action.code) {
        case kActionReadPlayerGuids:
            RunReadPlayerGuidsAction(action);
            return true;
        // The code alone is the message here: nothing else in the action is passed on.
        case kActionFinishSupervision:
            FinishSupervisionTick();
            return true;
        case kActionReadPunkBusterVersion:
            RunReadPunkBusterVersionAction(action);
            return true;
        case kActionScheduledStart:
            RunScheduledStartAction(action);
            return true;
        default:
            return false;
    }
}

}  // namespace

// For kActionKickPlayer the first two groups answer false, RunPlayerAction runs it and answers
// true, and the last four are not called. A code that no group knows falls through them all
// without effect or log entry here.
void ExecuteAction(const QueuedAction& action) {
    // A code belongs to one group at most: the first that takes it ends the search.
    RunGameLinkAction(action) || RunMapAction(action) || RunPlayerAction(action) ||
        RunMessageAction(action) || RunClientAction(action) || RunAdminAction(action) ||
        RunContinuation(action);
}

}  // namespace orvane
