#include "daemon/executor.h"

#include <cstdlib>

#include "base/log.h"
#include "base/options.h"
#include "clients/accounts.h"
#include "clients/sessions.h"

namespace orvane {
namespace {

void BroadcastEventAction(const QueuedAction& action) {
    const auto event = static_cast<std::uint32_t>(std::strtol(action.text, nullptr, 10));
    BroadcastEvent(event, nullptr, 0, 0);
}

void ReloadAccounts() {
    if (LoadUserTable(SettingsFile(kUserAccessFile).c_str()) == 1) {
        BroadcastEvent(kEventUserListChanged, nullptr, 0, 0);
    } else {
        LogMessage(6, "Couldn't reload user file! %s", ErrorText(LastError));
    }
}

}  // namespace

void ExecuteAction(const QueuedAction& action) {
    switch (action.code) {
        case kActionBroadcastEvent:
            BroadcastEventAction(action);
            break;
        case kActionReloadAccounts:
            ReloadAccounts();
            break;
        default:
            break;
    }
}

}  // namespace orvane
