#include "daemon/executor.h"
#include "admin/actions.h"

#include "daemon/actions_server.h"
#include "daemon/passes.h"

namespace orvane {

void ExecuteAction(const QueuedAction& action) {
    switch (action.code) {
        case kActionConnectConsole:
            RunConnectConsoleAction(action);
            break;
        case kActionServeCommand:
            RunServeCommandAction(action);
            break;
        case kActionBroadcastEvent:
            RunBroadcastEventAction(action);
            break;
        case kActionDisconnectClient:
            RunDisconnectClientAction(action);
            break;
        case kActionPause:
            RunPauseAction(action);
            break;
        case kActionChangeMap:
            RunChangeMapAction(action);
            break;
        case kActionRunNextMap:
            RunNextMapAction(action);
            break;
        case kActionSetNextMap:
            RunSetNextMapAction(action);
            break;
        case kActionSetIdleMap:
            RunSetIdleMapAction(action);
            break;
        case kActionRestartMap:
            RunRestartMapAction(action);
            break;
        case kActionKickPlayer:
            RunKickPlayerAction(action);
            break;
        case kActionBanPlayer:
        case kActionRemoveBan:
        case kActionClearBans:
        case kActionBanName:
        case kActionVerifyBanSync:
        case kActionSyncToServerBans:
        case kActionSyncFromServerBans:
            RunAdminAction(action);
            break;
        case kActionSayChat:
            RunChatAction(action);
            break;
        case kActionServerMessage:
            RunServerMessageAction(action);
            break;
        case kActionConsoleCommand:
            RunConsoleCommandAction(action);
            break;
        case kActionChangeOwnPassword:
            RunChangePasswordAction(action);
            break;
        case kActionScreenshot:
            RunScreenshotAction(action);
            break;
        case kActionReadServerSettings:
            RunReadServerSettingsAction(action);
            break;
        case kActionPushSettings:
            RunPushSettingsAction(action);
            break;
        case kActionSavePunkBuster:
            RunSavePunkBusterAction(action);
            break;
        case kActionLoadPunkBuster:
            RunLoadPunkBusterAction(action);
            break;
        case kActionReloadAccounts:
            RunReloadAccountsAction(action);
            break;
        case kActionReloadSchedule:
            RunReloadScheduleAction(action);
            break;
        case kActionReadPlayerGuids:
            RunReadPlayerGuidsAction(action);
            break;
        case kActionFinishSupervision:
            FinishSupervisionTick();
            break;
        case kActionReadPunkBusterVersion:
            RunReadPunkBusterVersionAction(action);
            break;
        case kActionScheduledStart:
            RunScheduledStartAction(action);
            break;
        default:
            break;
    }
}

}  // namespace orvane
