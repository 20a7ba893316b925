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

#include "base/log.h"

namespace orvane {

namespace {

enum class Direction { kSend, kReceive };

// Waits until the socket is ready for `dir`. poll() rather than select() so that a
// descriptor number above 1023 cannot overflow a descriptor set.
// Returns 1 ready, 0 timed out, -1 failed.
int WaitReady(int fd, Direction dir) {
    pollfd p{};
    p.fd = fd;
    p.events = dir == Direction::kSend ? POLLOUT : POLLIN;
    for (;;) {
        const int r = poll(&p, 1, kWireWaitMillis);
        if (r < 0 && errno == EINTR) {
            continue;
        }
        return r < 0 ? -1 : (r == 0 ? 0 : 1);
    }
}

// The common loop of SendAll and ReceiveAll.
int MoveAll(int fd, std::uint8_t* data, std::size_t len, Direction dir) {
    std::size_t done = 0;
    int waits = 0;
    while (done < len) {
        const ssize_t k = dir == Direction::kSend ? send(fd, data + done, len - done, MSG_NOSIGNAL)
                                                  : recv(fd, data + done, len - done, 0);
        if (k > 0) {
            done += static_cast<std::size_t>(k);
            waits = 0;
            continue;
        }
        if (k == 0) {
            // An orderly close by the peer: no system error of its own.
            LastError = kErrPeerClosed;
            return 0;
        }
        if (errno == EINTR) {
            continue;
        }
        LastError = errno;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            return 0;
        }
        LastError = EAGAIN;
        const int ready = WaitReady(fd, dir);
        if (ready == 0) {
            LastError = ETIMEDOUT;
            return 0;
        }
        if (ready < 0) {
            return 0;
        }
        if (++waits > kWireMaxStalls) {
            return 0;
        }
    }
    return 1;
}

}  // namespace

int SendAll(int fd, const void* buf, std::size_t len) {
    if (len == 0) {
        return 1;
    }
    if (buf == nullptr) {
        LastError = EINVAL;
        return 0;
    }
    return MoveAll(fd, static_cast<std::uint8_t*>(const_cast<void*>(buf)), len, Direction::kSend);
}

int ReceiveAll(int fd, void* buf, std::size_t len) {
    if (buf == nullptr) {
        LastError = EINVAL;
        return 0;
    }
    if (len == 0) {
        return 1;
    }
    return MoveAll(fd, static_cast<std::uint8_t*>(buf), len, Direction::kReceive);
}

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

int SendWord(int fd, std::uint32_t value) {
    std::uint8_t bytes[4];
    EncodeWord(value, bytes);
    return SendAll(fd, bytes, sizeof bytes);
}

int ReceiveWord(int fd, std::uint32_t* value) {
    std::uint8_t bytes[4];
    if (value == nullptr) {
        LastError = EINVAL;
        return 0;
    }
    if (!ReceiveAll(fd, bytes, sizeof bytes)) {
        return 0;
    }
    *value = DecodeWord(bytes);
    return 1;
}

int SendByte(int fd, std::uint8_t value) {
    return SendAll(fd, &value, 1);
}

int ReceiveByte(int fd, std::uint8_t* value) {
    return ReceiveAll(fd, value, 1);
}

int SendText(int fd, const char* text) {
    if (text == nullptr) {
        return SendWord(fd, 0);
    }
    const std::size_t n = std::strlen(text) + 1;
    if (n > 0xFFFFFFFFu) {
        LastError = EMSGSIZE;
        return 0;
    }
    return SendWord(fd, static_cast<std::uint32_t>(n)) && SendAll(fd, text, n);
}

int ReceiveText(int fd, char* buffer, std::size_t capacity, std::uint32_t* announced) {
    if (buffer == nullptr || capacity == 0) {
        LastError = EINVAL;
        return 0;
    }
    buffer[0] = '\0';
    std::uint32_t n = 0;
    if (!ReceiveWord(fd, &n)) {
        return 0;
    }
    if (announced != nullptr) {
        *announced = n;
    }
    if (n > kMaxTextLength) {
        const char* where = nullptr;
        PeerAddress(fd, &where);
        LogMessage(kLogWarning,
                   "Refused a text of %u bytes from peer at %s! Closing the connection.", n, where);
        shutdown(fd, SHUT_RDWR);
        LastError = EMSGSIZE;
        return 0;
    }
    const std::size_t keep = n < capacity - 1 ? n : capacity - 1;
    if (!ReceiveAll(fd, buffer, keep)) {
        buffer[0] = '\0';
        return 0;
    }
    buffer[keep] = '\0';
    // The bytes beyond what is kept are read and dropped.
    char drain[512];
    std::size_t rest = n - keep;
    while (rest > 0) {
        const std::size_t chunk = rest < sizeof drain ? rest : sizeof drain;
        if (!ReceiveAll(fd, drain, chunk)) {
            return 0;
        }
        rest -= chunk;
    }
    return 1;
}

FramedEvent::FramedEvent(std::uint32_t code, const void* data, std::uint32_t len)
    : message_(small_), size_(8 + static_cast<std::size_t>(len)) {
    if (size_ > kSmall) {
        large_.resize(size_);
        message_ = large_.data();
    }
    EncodeWord(code, message_);
    EncodeWord(len, message_ + 4);
    if (len > 0 && data != nullptr) {
        std::memcpy(message_ + 8, data, len);
    } else if (len > 0) {
        std::memset(message_ + 8, 0, len);
    }
}

int SendEvent(int fd, std::uint32_t code, const void* data, std::uint32_t len) {
    // One send for the whole message: split into pieces, the second piece would wait for
    // the peer's delayed acknowledgement.
    const FramedEvent message(code, data, len);
    return SendAll(fd, message.Bytes(), message.Size());
}

bool FormatPeer(int fd, bool with_port, char* out, std::size_t size, std::uint32_t* ipv4) {
    if (ipv4 != nullptr) {
        *ipv4 = 0;
    }
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        const int error = errno;
        std::snprintf(out, size, "%s", "[unknown]");
        errno = error;
        return false;
    }
    if (address.ss_family != AF_INET) {
        std::snprintf(out, size, "%s", "local");
        return true;
    }
    const auto* in = reinterpret_cast<const sockaddr_in*>(&address);
    if (ipv4 != nullptr) {
        *ipv4 = ntohl(in->sin_addr.s_addr);
    }
    char dotted[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &in->sin_addr, dotted, sizeof dotted) == nullptr) {
        std::snprintf(out, size, "%s", "[unknown]");
        return true;
    }
    if (with_port) {
        std::snprintf(out, size, "%s:%u", dotted, static_cast<unsigned>(ntohs(in->sin_port)));
    } else {
        std::snprintf(out, size, "%s", dotted);
    }
    return true;
}

bool PeerAddress(int fd, const char** text) {
    static char buffer[INET_ADDRSTRLEN + 8];
    const bool ok = FormatPeer(fd, false, buffer, sizeof buffer);
    if (text != nullptr) {
        *text = buffer;
    }
    return ok;
}

}  // namespace orvane
