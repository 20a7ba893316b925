#include "base/action_queue.h"

#include <cstdlib>
#include <cstring>

#include "base/clock.h"
#include "base/log.h"
#include "base/options.h"

namespace orvane {
namespace {

QueuedAction g_queue[kActionQueueSize];
// The waiting continuation (code 0: none); its due field is unused, due_millis counts.
QueuedAction g_continuation;
std::int64_t g_continuation_due_millis = 0;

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

}  // namespace

int PostAction(std::uint32_t code, const char* text, std::int32_t actor, int delay) {
    if (QueueFull()) {
        LogMessage(kLogDebug, "DEBUG: Couldn't queue command %.8lX, the queue is full!",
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
        LogMessage(kLogError, "Couldn't queue command %.8lX! The queue is full.",
                   static_cast<unsigned long>(code));
        return 1;
    }
    Enqueue(code, text, actor, delay);
    return 1;
}

int PostContinuation(std::uint32_t code, const char* text, int delay_millis) {
    if (g_continuation.code != 0) {
        LogMessage(kLogDebug, "DEBUG: Couldn't queue continuation %.8lX, %.8lX waits!",
                   static_cast<unsigned long>(code),
                   static_cast<unsigned long>(g_continuation.code));
        return 0;
    }
    std::memset(&g_continuation, 0, sizeof g_continuation);
    g_continuation.code = code;
    if (text != nullptr) {
        std::strncpy(g_continuation.text, text, kActionTextMax);
    }
    g_continuation.actor = 0;
    g_continuation_due_millis = MonotonicMillis() + (delay_millis > 0 ? delay_millis : 0);
    return 1;
}

int CancelContinuation(std::uint32_t code) {
    if (code == 0 || g_continuation.code != code) {
        return 0;
    }
    std::memset(&g_continuation, 0, sizeof g_continuation);
    return 1;
}

bool ContinuationWaiting() {
    return g_continuation.code != 0;
}

std::uint32_t WaitingContinuation() {
    return g_continuation.code;
}

std::int64_t ContinuationDueIn() {
    if (g_continuation.code == 0) {
        return -1;
    }
    const std::int64_t left = g_continuation_due_millis - MonotonicMillis();
    return left > 0 ? left : 0;
}

int RunDueActions(ActionExecutor execute) {
    if (g_continuation.code != 0) {
        if (ContinuationDueIn() > 0) {
            return 1;
        }
        // Cleared before it runs: it may post the next continuation.
        const QueuedAction continuation = g_continuation;
        std::memset(&g_continuation, 0, sizeof g_continuation);
        if (execute != nullptr) {
            execute(continuation);
        }
        if (g_continuation.code != 0) {
            return 1;
        }
    }
    const std::int64_t now = Now();
    // The entries waiting when the scan begins take part, in posting order. A run entry
    // leaves the queue and the later ones move down, so the scan stays at the same place;
    // entries posted meanwhile sit behind the remaining ones and wait for the next pass.
    int remaining = QueuedActionCount();
    int i = 0;
    while (remaining > 0 && i < kActionQueueSize && g_queue[i].code != 0) {
        --remaining;
        if (g_queue[i].due > now) {
            ++i;
            continue;
        }
        // Run a copy: the executor may post further actions into the queue meanwhile.
        const QueuedAction action = g_queue[i];
        if (execute != nullptr) {
            execute(action);
        }
        std::memmove(&g_queue[i], &g_queue[i + 1],
                     sizeof(QueuedAction) * static_cast<std::size_t>(kActionQueueSize - 1 - i));
        std::memset(&g_queue[kActionQueueSize - 1], 0, sizeof(QueuedAction));
        // The action left work waiting for the game: the rest of the queue waits with it.
        if (g_continuation.code != 0) {
            return 1;
        }
    }
    return 1;
}

ActionCode PlayerMessageAction() {
    return Options().admin_as_server_messages ? kActionServerMessage : kActionSayChat;
}

std::vector<std::string> SplitActionText(std::string_view text, char separator, std::size_t count) {
    std::vector<std::string> fields;
    std::size_t at = 0;
    while (at < text.size() && (count == 0 || fields.size() < count)) {
        const std::size_t end = text.find(separator, at);
        const std::size_t stop = end == std::string_view::npos ? text.size() : end;
        if (stop > at) {
            fields.emplace_back(text.substr(at, stop - at));
        }
        at = stop + 1;
    }
    if (count != 0) {
        fields.resize(count);
    }
    return fields;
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
    std::memset(&g_continuation, 0, sizeof g_continuation);
    g_continuation_due_millis = 0;
}

}  // namespace orvane
