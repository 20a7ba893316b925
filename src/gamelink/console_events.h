// The game events of the console: handing each on at once (log line, client event) and
// the queue of events met in command replies that waits for the next poll's handler.
#pragma once

#include <string>
#include <vector>

#include "gamelink/console.h"

namespace orvane {

// Events kept for the next poll, and the characters kept of each.
inline constexpr int kWaitingEventsMax = 32;
inline constexpr int kWaitingEventTextMax = 1023;

// Logs "# TEXT" and sends TEXT with its zero byte to every client as event 0xBEEF0026.
void AnnounceGameEvent(const char* text);
// Adds an event for the next handler; a full queue drops it (logged with -debug).
void QueueGameEvent(const char* text);
// Hands every waiting event and then `events` to `handler` in order; with a null handler
// `events` join the waiting ones instead.
void DeliverGameEvents(GameEventHandler handler, const std::vector<std::string>& events);
// Drops every waiting event.
void ForgetWaitingEvents();

}  // namespace orvane
