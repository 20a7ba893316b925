// What the console's connection (console.cpp) and its commands and polls (console_io.cpp)
// share inside gamelink; not for other layers.
#pragma once

#include "base/log.h"
#include "proto/wire.h"

namespace orvane {

// A wire step in the daemon's terms: true, or false with the failure in LastError.
inline bool WireDone(WireStatus status) {
    if (!status.ok()) {
        LastError = status.error();
    }
    return status.ok();
}

}  // namespace orvane
