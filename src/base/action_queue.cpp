#include "base/action_queue.h"

#include <cstdlib>
#include <cstring>

#include "base/clock.h"
#include "base/log.h"

namespace orvane {
namespace {

QueuedAction g_queue[kActionQueueSize];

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

int RunDueActions(ActionExecutor execute) {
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
    }
    return 1;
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
}

}  // namespace orvane
