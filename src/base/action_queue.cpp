#include "base/action_queue.h"

#include <cstdlib>
#include <cstring>

#include "base/clock.h"
#include "base/log.h"
#include "base/options.h"

#include "clients/accounts.h"
#include "clients/sessions.h"

namespace orvane {
namespace {

constexpr std::uint32_t kFirstActionCode = 0xB00B0000;
constexpr int kActionCodeCount = 0x1F;  // 0xB00B0000 to 0xB00B001E

QueuedAction g_queue[kActionQueueSize];
ActionExecutor g_executors[kActionCodeCount];
bool (*g_console_connected)() = nullptr;
int (*g_console_connect)() = nullptr;

int CodeIndex(std::uint32_t code) {
    if (code < kFirstActionCode || code >= kFirstActionCode + kActionCodeCount) {
        return -1;
    }
    return static_cast<int>(code - kFirstActionCode);
}

void Enqueue(std::uint32_t code, const char* text, std::int32_t actor, int delay) {
    for (QueuedAction& entry : g_queue) {
        if (entry.code != 0) {
            continue;
        }
        std::memset(&entry, 0, sizeof entry);
        entry.code = code;
        if (text != nullptr) {
            std::strncpy(entry.text, text, kActionTextMax);
        }
        entry.actor = actor;
        entry.due = static_cast<std::int32_t>(Now() + delay);
        return;
    }
}

bool QueueFull() {
    return g_queue[kActionQueueSize - 1].code != 0;
}

void ConnectConsole() {
    if (g_console_connected != nullptr && g_console_connected()) {
        return;
    }
    if (g_console_connect == nullptr) {
        return;  // no console client in this build: nothing to connect, nothing to report
    }
    LastError = 0;
    if (g_console_connect() != 0 || LastError == 0) {
        return;
    }
    const int error = LastError;
    if (!Options().debug && (error == 11 || error == 110 || error == 111)) {
        return;
    }
    LogMessage(6, "Couldn't connect to server console! %s", ErrorText(error));
}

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

int PostAction(std::uint32_t code, const char* text, std::int32_t actor, int delay) {
    if (QueueFull()) {
        LogMessage(6, "DEBUG: Couldn't queue command %.8lX, the queue is full!",
                   static_cast<unsigned long>(code));
        return 1;
    }
    Enqueue(code, text, actor, delay);
    return 1;
}

int PostActionOnce(std::uint32_t code, const char* text, std::int32_t actor, int delay) {
    for (const QueuedAction& entry : g_queue) {
        if (entry.code == code) {
            return 1;
        }
    }
    if (QueueFull()) {
        LogMessage(6, "Couldn't queue command %.8lX! The queue is full.",
                   static_cast<unsigned long>(code));
        return 1;
    }
    Enqueue(code, text, actor, delay);
    return 1;
}

int RunDueActions() {
    const std::int64_t now = Now();
    for (int i = 0; i < kActionQueueSize; ++i) {
        if (g_queue[i].code == 0 || g_queue[i].due > now) {
            continue;
        }
        // Run a copy: the executor may post further actions into the queue meanwhile.
        const QueuedAction action = g_queue[i];
        ExecuteAction(action);
        // Close the gap. Entries posted by the executor sit behind i and move down too.
        std::memmove(&g_queue[i], &g_queue[i + 1],
                     sizeof(QueuedAction) * static_cast<std::size_t>(kActionQueueSize - 1 - i));
        std::memset(&g_queue[kActionQueueSize - 1], 0, sizeof(QueuedAction));
    }
    return 1;
}

int ExecuteAction(const QueuedAction& action) {
    const int index = CodeIndex(action.code);
    if (index < 0) {
        return 1;
    }
    if (g_executors[index] != nullptr) {
        g_executors[index](action);
        return 1;
    }
    switch (action.code) {
        case kActionConnectConsole:
            ConnectConsole();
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
    return 1;
}

void RegisterActionExecutor(std::uint32_t code, ActionExecutor executor) {
    const int index = CodeIndex(code);
    if (index >= 0) {
        g_executors[index] = executor;
    }
}

void SetConsoleConnectHooks(bool (*is_connected)(), int (*connect)()) {
    g_console_connected = is_connected;
    g_console_connect = connect;
}

int QueuedActionCount() {
    int count = 0;
    while (count < kActionQueueSize && g_queue[count].code != 0) {
        ++count;
    }
    return count;
}

const QueuedAction* QueuedActionAt(int index) {
    if (index < 0 || index >= kActionQueueSize || g_queue[index].code == 0) {
        return nullptr;
    }
    return &g_queue[index];
}

void ResetActionQueue() {
    std::memset(g_queue, 0, sizeof g_queue);
    for (ActionExecutor& executor : g_executors) {
        executor = nullptr;
    }
    g_console_connected = nullptr;
    g_console_connect = nullptr;
}

}  // namespace orvane
