/*
 * Moves whole items over a socket: the word, byte, text and event functions build on SendAll and
 * ReceiveAll, which share one loop, MoveAll, that tries the transfer first and polls only when the
 * socket would block. Each item is a fixed sequence on the stream, so both ends must handle words
 * and data in the same order. A failure may come after part of an item has moved, and nothing here
 * resumes it. Apart from these, FormatPeer asks the system for the peer's address and moves no
 * data.
 */
#include "proto/wire.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace orvane {

namespace {

enum class Direction { kSend, kReceive };

// Waits until the socket is ready for `dir`. poll() rather than select() so that a
// descriptor number above 1023 cannot overflow a descriptor set.
// Returns 1 ready, 0 timed out, -1 failed.
int WaitReady(int fd, Direction dir) {
    // An error or hang-up also makes poll() return a positive count, even though it isn't
    // requested in events; it counts as ready here, and the next send or recv reports the actual
    // cause.
    pollfd p{};
    p.fd = fd;
    p.events = dir == Direction::kSend ? POLLOUT : POLLIN;
    for (;;) {
        const int r = poll(&p, 1, kWireWaitMillis);
        if (r < 0 && errno == EINTR) {
            // A signal restarts the wait with the full timeout, not with what was left of it.
            continue;
        }
        return r < 0 ? -1 : (r == 0 ? 0 : 1);
    }
}

// The common loop of SendAll and ReceiveAll.
WireStatus MoveAll(int fd, std::uint8_t* data, std::size_t len, Direction dir) {
    // The limits bound silence, not total time: any progress clears the stall count, so a slow
    // peer that keeps moving bytes can hold the loop far longer than one wait.
    std::size_t done = 0;
    int waits = 0;
    while (done < len) {
        // MSG_NOSIGNAL turns a send to a closed peer into an EPIPE error; without it SIGPIPE would
        // by default end the process.
        const ssize_t k = dir == Direction::kSend ? send(fd, data + done, len - done, MSG_NOSIGNAL)
                                                  : recv(fd, data + done, len - done, 0);
        if (k > 0) {
            done += static_cast<std::size_t>(k);
            waits = 0;
            continue;
        }
        if (k == 0) {
            // An orderly close by the peer: no system error of its own.
            return WireStatus::Failed(kErrPeerClosed);
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            return WireStatus::Failed(errno);
        }
        // A failed wait and too many stalls both report the stall itself.
        const int ready = WaitReady(fd, dir);
        if (ready == 0) {
            return WireStatus::Failed(ETIMEDOUT);
        }
        // With a limit of 3, the fourth ready-yet-blocked round in a row gives up. This keeps a
        // socket that polls ready but never moves data from spinning here forever.
        if (ready < 0 || ++waits > kWireMaxStalls) {
            return WireStatus::Failed(EAGAIN);
        }
    }
    return {};
}

}  // namespace

WireStatus SendAll(int fd, const void* buf, std::size_t len) {
    if (len == 0) {
        return {};
    }
    if (buf == nullptr) {
        return WireStatus::Failed(EINVAL);
    }
    // Dropping const is harmless because the send direction only reads from the buffer.
    return MoveAll(fd, static_cast<std::uint8_t*>(const_cast<void*>(buf)), len, Direction::kSend);
}

WireStatus ReceiveAll(int fd, void* buf, std::size_t len) {
    if (buf == nullptr) {
        return WireStatus::Failed(EINVAL);
    }
    if (len == 0) {
        return {};
    }
    return MoveAll(fd, static_cast<std::uint8_t*>(buf), len, Direction::kReceive);
}

// Shifting makes the byte order independent of the host: 0x00000102 goes out as 02 01 00 00.
void EncodeWord(std::uint32_t value, std::uint8_t out[4]) {
    out[0] = static_cast<std::uint8_t>(value);
    out[1] = static_cast<std::uint8_t>(value >> 8);
    out[2] = static_cast<std::uint8_t>(value >> 16);
    out[3] = static_cast<std::uint8_t>(value >> 24);
}

std::uint32_t DecodeWord(const std::uint8_t in[4]) {
    return static_cast<std::uint32_t>(in[0]) | (static_cast<std::uint32_t>(in[1]) << 8) |
           (static_cast<std::uint32_t>(in[2]) << 16) | (static_cast<std::uint32_t>(in[3]) << 24);
}

WireStatus SendWord(int fd, std::uint32_t value) {
    std::uint8_t bytes[4];
    EncodeWord(value, bytes);
    return SendAll(fd, bytes, sizeof bytes);
}

WireStatus ReceiveWord(int fd, std::uint32_t* value) {
    std::uint8_t bytes[4];
    if (value == nullptr) {
        return WireStatus::Failed(EINVAL);
    }
    // On failure the caller's value is left untouched, so it must not be used without checking the
    // status.
    const WireStatus got = ReceiveAll(fd, bytes, sizeof bytes);
    if (got.ok()) {
        *value = DecodeWord(bytes);
    }
    return got;
}

WireStatus SendByte(int fd, std::uint8_t value) {
    return SendAll(fd, &value, 1);
}

WireStatus ReceiveByte(int fd, std::uint8_t* value) {
    return ReceiveAll(fd, value, 1);
}

WireStatus SendText(int fd, const char* text) {
    if (text == nullptr) {
        return SendWord(fd, 0);
    }
    // The terminating zero is counted, so an empty text is sent as length 1 and stays distinct
    // from a null text's 0.
    const std::size_t n = std::strlen(text) + 1;
    // Must precede the cast below, which would cut a longer length to 32 bits and put the stream
    // out of step.
    if (n > 0xFFFFFFFFu) {
        return WireStatus::Failed(EMSGSIZE);
    }
    const WireStatus length = SendWord(fd, static_cast<std::uint32_t>(n));
    return length.ok() ? SendAll(fd, text, n) : length;
}

WireStatus ReceiveText(int fd, char* buffer, std::size_t capacity, std::uint32_t* announced) {
    if (buffer == nullptr || capacity == 0) {
        return WireStatus::Failed(EINVAL);
    }
    // Cleared before the first receive so that a failure on the length word still leaves a valid,
    // empty string.
    buffer[0] = '\0';
    std::uint32_t n = 0;
    if (const WireStatus got = ReceiveWord(fd, &n); !got.ok()) {
        return got;
    }
    if (announced != nullptr) {
        *announced = n;
    }
    if (n > kMaxTextLength) {
        // Shutdown ends traffic both ways but leaves the descriptor open; closing it remains the
        // caller's job.
        shutdown(fd, SHUT_RDWR);
        return WireStatus::Failed(EMSGSIZE);
    }
    // For n = 300 and capacity 256, 255 bytes are kept and 45 drained. With capacity 1 nothing is
    // kept and all n bytes are drained.
    const std::size_t keep = n < capacity - 1 ? n : capacity - 1;
    if (const WireStatus got = ReceiveAll(fd, buffer, keep); !got.ok()) {
        // Part of the text may already be in the buffer without a terminator, so it is emptied
        // again.
        buffer[0] = '\0';
        return got;
    }
    buffer[keep] = '\0';
    // The bytes beyond what is kept are read and dropped.
    char drain[512];
    std::size_t rest = n - keep;
    while (rest > 0) {
        const std::size_t chunk = rest < sizeof drain ? rest : sizeof drain;
        if (const WireStatus got = ReceiveAll(fd, drain, chunk); !got.ok()) {
            // Here the kept part stays in the buffer, already terminated, although the status is a
            // failure.
            return got;
        }
        rest -= chunk;
    }
    return {};
}

// The length is widened before the 8 header bytes are added, so a len near the 32-bit limit can't
// wrap where size_t is 64 bits.
FramedEvent::FramedEvent(std::uint32_t code, const void* data, std::uint32_t len)
    : message_(small_), size_(8 + static_cast<std::size_t>(len)) {
    // A len of 504 makes exactly 512 bytes and still fits inside the object; 505 goes to the heap.
    // The vector isn't resized again, so message_ stays valid.
    if (size_ > kSmall) {
        large_.resize(size_);
        message_ = large_.data();
    }
    EncodeWord(code, message_);
    EncodeWord(len, message_ + 4);
    if (len > 0 && data != nullptr) {
        std::memcpy(message_ + 8, data, len);
    } else if (len > 0) {
        // small_ starts uninitialised, so without this stale memory would be sent to the peer.
        std::memset(message_ + 8, 0, len);
    }
}

WireStatus SendEvent(int fd, std::uint32_t code, const void* data, std::uint32_t len) {
    // One send for the whole message: split into pieces, the second piece would wait for
    // the peer's delayed acknowledgement.
    const FramedEvent message(code, data, len);
    return SendAll(fd, message.Bytes(), message.Size());
}

WireStatus FormatPeer(int fd, bool with_port, char* out, std::size_t size, std::uint32_t* ipv4) {
    if (ipv4 != nullptr) {
        *ipv4 = 0;
    }
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // Saved at once, because snprintf may change errno.
        const int error = errno;
        std::snprintf(out, size, "%s", "[unknown]");
        return WireStatus::Failed(error);
    }
    if (address.ss_family != AF_INET) {
        std::snprintf(out, size, "%s", "local");
        return {};
    }
    const auto* in = reinterpret_cast<const sockaddr_in*>(&address);
    if (ipv4 != nullptr) {
        *ipv4 = ntohl(in->sin_addr.s_addr);
    }
    char dotted[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &in->sin_addr, dotted, sizeof dotted) == nullptr) {
        std::snprintf(out, size, "%s", "[unknown]");
        return {};
    }
    if (with_port) {
        std::snprintf(out, size, "%s:%u", dotted, static_cast<unsigned>(ntohs(in->sin_port)));
    } else {
        std::snprintf(out, size, "%s", dotted);
    }
    return {};
}

PeerName PeerAddress(int fd) {
    PeerName name{};
    // The text is written without a port, so the longest dotted quad with its zero, 16 bytes, is
    // all that must fit.
    static_assert(sizeof name.text >= INET_ADDRSTRLEN);
    name.status = FormatPeer(fd, false, name.text, sizeof name.text);
    return name;
}

}  // namespace orvane
