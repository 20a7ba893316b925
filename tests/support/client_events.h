// What reached a client's end of a socket pair, for tests that hold a session on one.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <vector>

#include "clients/session_io.h"

namespace orvane::test {

// The codes of the events that reached a client's end of a socket pair, once the queued
// client output has been written (as the main loop writes it at the end of every pass).
// Only data-less events are expected: each is read as its 8 bytes (code, length 0).
inline std::vector<std::uint32_t> EventCodes(int fd) {
    FlushAllClientOutput();
    std::vector<std::uint32_t> codes;
    std::uint8_t at[8];
    while (recv(fd, at, sizeof at, MSG_DONTWAIT) == static_cast<ssize_t>(sizeof at)) {
        codes.push_back(at[0] | at[1] << 8 | at[2] << 16 | static_cast<std::uint32_t>(at[3]) << 24);
    }
    return codes;
}

}  // namespace orvane::test
