#include "gamelink/console_events.h"

#include <cstring>
#include <deque>

#include "base/log.h"
#include "base/options.h"
#include "clients/sessions.h"

namespace orvane {

namespace {

std::deque<std::string> g_waiting;

}  // namespace

void AnnounceGameEvent(const char* text) {
    LogMessage(kLogInfo, "# %s", text);
    BroadcastEvent(kEventConsoleLine, text, static_cast<std::uint32_t>(std::strlen(text) + 1), 0);
}

void QueueGameEvent(const char* text) {
    if (static_cast<int>(g_waiting.size()) >= kWaitingEventsMax) {
        if (Options().debug) {
            LogMessage(kLogDebug, "DEBUG: Too many game events waiting, dropped: %.64s", text);
        }
        return;
    }
    g_waiting.emplace_back(text, strnlen(text, kWaitingEventTextMax));
}

void DeliverGameEvents(GameEventHandler handler, const std::vector<std::string>& events) {
    if (handler == nullptr) {
        for (const std::string& event : events) {
            QueueGameEvent(event.c_str());
        }
        return;
    }
    // The handler may send console commands, which can queue further events: take the
    // waiting ones out first.
    std::deque<std::string> waiting;
    // Events queued by a handler from here on stay for the next delivery.
    waiting.swap(g_waiting);
    for (const std::string& event : waiting) {
        handler(event.c_str());
    }
    for (const std::string& event : events) {
        handler(event.c_str());
    }
}

void ForgetWaitingEvents() {
    g_waiting.clear();
}

}  // namespace orvane
