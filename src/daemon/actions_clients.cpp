// The actions on clients, accounts and the schedule: disconnecting a client, the
// own-password change and the two reloads.
#include <cstdlib>

#include "base/log.h"
#include "base/options.h"
#include "clients/accounts.h"
#include "clients/session_io.h"
#include "daemon/actions_server.h"
#include "schedule/schedule.h"

namespace orvane {

// The text is the slot number. Slot 0, numbers beyond 16 and free slots are left alone.
void RunDisconnectClientAction(const QueuedAction& action) {
    const long slot = std::strtol(action.text, nullptr, 10);
    if (slot < 1 || slot > kMaxClients) {
        return;
    }
    const ClientSession& session = *ClientSlot(static_cast<int>(slot));
    if (session.socket == 0) {
        return;
    }
    const int target = static_cast<int>(slot);
    const ActionActor who = ActorOf(action);
    NotifyClient(target, kEventDisconnect, nullptr, 0);
    LogMessage(kLogInfo, "User %s at %s disconnected client %s at %s.", who.name.c_str(),
               who.address.c_str(), ActorName(target), ActorAddress(target));
    // The goodbye and whatever was queued before it go out whole before the socket closes;
    // the main loop watches the sockets of the occupied slots only.
    CloseClientAfterOutput(target);
    ReleaseSlot(target);
}

void RunChangePasswordAction(const QueuedAction& action) {
    const ActionActor who = ActorOf(action);
    if (ChangeOwnPassword(who.name.c_str(), action.text) == 0) {
        FailAction(who.id);
        return;
    }
    NotifyRequester(who.id, kEventPasswordChanged);
    BroadcastEvent(kEventUserListChanged, nullptr, 0, 0);
}

void RunReloadAccountsAction(const QueuedAction&) {
    if (LoadUserTable(SettingsFile(kUserAccessFile).c_str()) == 1) {
        BroadcastEvent(kEventUserListChanged, nullptr, 0, 0);
    } else {
        LogMessage(kLogError, "Couldn't reload user file! %s", ErrorText(LastError));
    }
}

void RunReloadScheduleAction(const QueuedAction&) {
    if (LoadSchedule(SettingsFile("serverschedule.con").c_str()) == 1) {
        BroadcastEvent(kEventScheduleChanged, nullptr, 0, 0);
    } else {
        LogMessage(kLogError, "Couldn't reload schedule file! %s", ErrorText(LastError));
    }
}

}  // namespace orvane
