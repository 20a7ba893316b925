#include "daemon/executor.h"

#include <cerrno>
#include <cstdlib>

#include "base/log.h"
#include "base/options.h"
#include "clients/accounts.h"
#include "clients/sessions.h"
#include "gamelink/console.h"
#include "schedule/schedule.h"
#include "supervisor/process.h"

namespace orvane {
namespace {

// The console link, asked for by the status pass while the game server runs. Failures of a
// game server that is still starting stay quiet unless -debug.
void ConnectConsole() {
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
    LogMessage(6, "Couldn't connect to server console! %s", ErrorText(error));
}

void BroadcastEventAction(const QueuedAction& action) {
    const auto event = static_cast<std::uint32_t>(std::strtol(action.text, nullptr, 10));
    BroadcastEvent(event, nullptr, 0, 0);
}

void ReloadSchedule() {
    if (LoadSchedule(SettingsFile("serverschedule.con").c_str()) == 1) {
        BroadcastEvent(kEventScheduleChanged, nullptr, 0, 0);
    } else {
        LogMessage(6, "Couldn't reload schedule file! %s", ErrorText(LastError));
    }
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
        case kActionConnectConsole:
            ConnectConsole();
            break;
        case kActionReloadSchedule:
            ReloadSchedule();
            break;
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
