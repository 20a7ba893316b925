/*
 * Looks a code up through LookUpEvent and gives an empty string instead of a null pointer.
 */
#include <cstdint>

#include "client/client.h"
#include "proto/protocol.h"

namespace orvane::client {

const char* EventName(std::uint32_t code) {
    const EventInfo* event = LookUpEvent(code);
    return event == nullptr ? "" : event->name;
}

}  // namespace orvane::client
