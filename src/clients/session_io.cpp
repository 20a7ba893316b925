// The input and output buffers of the client sessions, after the model of a query buffer
// and a reply list with an output limit: reads and writes never wait, messages are queued
// whole, and a client that does not keep up is cut off rather than waited for.
#include "clients/session_io.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <vector>

#include "base/clock.h"
#include "base/log.h"
#include "base/log_summary.h"
#include "base/options.h"
#include "clients/sessions.h"

namespace orvane {

namespace {

// Written bytes are cut from the front of the queue once they reach this much (and half the
// queue), so a long-lived queue neither grows without end nor is moved for every write.
constexpr std::size_t kCompactAt = 64u * 1024u;
constexpr std::size_t kReadChunk = 64u * 1024u;
// Cut-off sessions finishing their last message at a time; beyond, one is closed at once.
constexpr std::size_t kMaxClosingSockets = 64;

struct Buffers {
    std::string in;
    std::size_t in_start = 0;      // bytes of `in` already served
    std::int64_t in_progress = 0;  // MonotonicMillis() of the last byte received
    std::string out;
    std::size_t sent = 0;           // bytes of `out` already written
    std::deque<std::size_t> ends;   // end offsets in `out` of the queued messages
    std::int64_t head_start = 0;    // offset in `out` of the first message not yet written
    std::int64_t out_progress = 0;  // last byte written, or when the queue began to wait
    bool failed = false;
    std::uint64_t serial = 0;
};

Buffers g_buffers[kClientSlots];

// A cut-off session's socket with the rest of the message it was being written.
struct Closing {
    int fd = -1;
    std::string rest;
    std::int64_t progress = 0;
};
std::vector<Closing> g_closing;
std::uint64_t g_next_serial = 0;

bool ClientSlotNumber(int slot) {
    return slot >= 1 && slot <= kMaxClients;
}

bool Occupied(int slot) {
    return ClientSlotNumber(slot) && ClientSlot(slot)->socket != 0;
}

// Bytes behind the message that is being written (the first one not yet whole).
std::size_t BehindHead(const Buffers& b) {
    if (b.ends.empty()) {
        return 0;
    }
    return b.out.size() - b.ends.front();
}

void ClearOutput(Buffers& b) {
    if (b.out.capacity() > kCompactAt) {
        std::string().swap(b.out);  // the memory of a large download goes back
    }
    b.out.clear();
    b.sent = 0;
    b.ends.clear();
    b.head_start = 0;
}

void DropWritten(Buffers& b) {
    while (!b.ends.empty() && b.ends.front() <= b.sent) {
        b.head_start = static_cast<std::int64_t>(b.ends.front());
        b.ends.pop_front();
    }
    if (b.sent == b.out.size()) {
        ClearOutput(b);
        return;
    }
    if (b.sent >= kCompactAt && b.sent * 2 >= b.out.size()) {
        b.out.erase(0, b.sent);
        for (std::size_t& end : b.ends) {
            end -= b.sent;
        }
        b.head_start -= static_cast<std::int64_t>(b.sent);  // below 0: begun before the cut
        b.sent = 0;
    }
}

}  // namespace

int QueueClientOutput(int slot, const void* data, std::size_t len) {
    if (!ClientSlotNumber(slot)) {
        return 0;
    }
    if (!Occupied(slot)) {
        LastError = ENOTCONN;
        return 0;
    }
    Buffers& b = g_buffers[slot];
    if (b.failed) {
        LastError = EPIPE;
        return 0;
    }
    if (len == 0) {
        return 1;
    }
    // A message alone behind the one being written always fits: the largest download is
    // never refused for its own size, only for what piles up behind it.
    const std::size_t behind = BehindHead(b);
    if (behind > 0 && behind + len > kOutputQueueCap) {
        LogCounted(LogKind::kDeadlineClosure, ClientSlot(slot)->address,
                   "Client at %s didn't take its output (%zu bytes waiting)! Disconnecting.",
                   ClientSlot(slot)->address, b.out.size() - b.sent);
        const int fd = ClientSlot(slot)->socket;
        if (!b.ends.empty() && b.head_start < static_cast<std::int64_t>(b.sent) &&
            g_closing.size() < kMaxClosingSockets) {
            // The message being written goes on to its end; nothing behind it.
            g_closing.push_back(
                Closing{fd, b.out.substr(b.sent, b.ends.front() - b.sent), MonotonicMillis()});
            ForgetClient(slot);
        } else {
            DropClient(slot);
        }
        LastError = ENOBUFS;
        return 0;
    }
    if (b.out.size() == b.sent) {
        b.out_progress = MonotonicMillis();  // the stall clock starts with the first byte
    }
    b.out.append(static_cast<const char*>(data), len);
    b.ends.push_back(b.out.size());
    return 1;
}

int QueueClientOutput(int slot, const std::string& message) {
    return QueueClientOutput(slot, message.data(), message.size());
}

std::size_t PendingClientOutput(int slot) {
    if (!ClientSlotNumber(slot)) {
        return 0;
    }
    return g_buffers[slot].out.size() - g_buffers[slot].sent;
}

bool ClientOutputFailed(int slot) {
    return ClientSlotNumber(slot) && g_buffers[slot].failed;
}

int FlushClientOutput(int slot) {
    if (!Occupied(slot)) {
        return 1;
    }
    Buffers& b = g_buffers[slot];
    if (b.failed) {
        return -1;
    }
    const int fd = ClientSlot(slot)->socket;
    while (b.sent < b.out.size()) {
        const ssize_t k =
            send(fd, b.out.data() + b.sent, b.out.size() - b.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (k > 0) {
            b.sent += static_cast<std::size_t>(k);
            b.out_progress = MonotonicMillis();
            continue;
        }
        if (k < 0 && errno == EINTR) {
            continue;
        }
        if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            DropWritten(b);
            return 0;
        }
        const int error = k < 0 ? errno : EPIPE;
        if (error == ENOTSOCK || error == EBADF) {
            if (Options().debug) {
                LogMessage(kLogDebug, "DEBUG: Removing dead client at %s.",
                           ClientSlot(slot)->address);
            }
            close(fd);
            ReleaseSlot(slot);
            LastError = error;
            return -1;
        }
        LastError = error;
        LogMessage(kLogInfo, "Couldn't notify client at %s! %s", ClientSlot(slot)->address,
                   ErrorText(error));
        LastError = error;
        ClearOutput(b);
        b.failed = true;
        return -1;
    }
    DropWritten(b);
    return 1;
}

void FlushAllClientOutput() {
    for (int slot = 1; slot <= kMaxClients; ++slot) {
        if (PendingClientOutput(slot) > 0) {
            FlushClientOutput(slot);
        }
    }
    for (int i = ClosingSocketCount() - 1; i >= 0; --i) {
        FlushClosingSocket(g_closing[static_cast<std::size_t>(i)].fd);
    }
}

long ReadClientInput(int slot, bool* closed, bool to_end) {
    *closed = false;
    if (!Occupied(slot)) {
        LastError = ENOTCONN;
        return -1;
    }
    Buffers& b = g_buffers[slot];
    const int fd = ClientSlot(slot)->socket;
    std::size_t total = 0;
    static char chunk[kReadChunk];
    while (total < kClientReadLimit) {
        const ssize_t k = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (k > 0) {
            b.in.append(chunk, static_cast<std::size_t>(k));
            total += static_cast<std::size_t>(k);
            b.in_progress = MonotonicMillis();
            if (static_cast<std::size_t>(k) < sizeof chunk && !to_end) {
                break;  // all there was (one system call saved on every request)
            }
            continue;
        }
        if (k == 0) {
            *closed = true;
            break;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            break;
        }
        LastError = errno;
        return -1;
    }
    return static_cast<long>(total);
}

void AppendClientInput(int slot, const void* data, std::size_t len) {
    if (!ClientSlotNumber(slot) || len == 0) {
        return;
    }
    g_buffers[slot].in.append(static_cast<const char*>(data), len);
    g_buffers[slot].in_progress = MonotonicMillis();
}

std::string_view ClientInput(int slot) {
    if (!ClientSlotNumber(slot)) {
        return {};
    }
    const Buffers& b = g_buffers[slot];
    return std::string_view(b.in).substr(b.in_start);
}

std::string TakeClientInput(int slot, std::size_t len) {
    if (!ClientSlotNumber(slot)) {
        return std::string();
    }
    Buffers& b = g_buffers[slot];
    const std::size_t left = b.in.size() - b.in_start;
    if (len >= left && b.in_start == 0) {
        std::string whole;  // the usual case, a large upload included: no copy
        whole.swap(b.in);
        return whole;
    }
    const std::size_t take = len < left ? len : left;
    std::string front = b.in.substr(b.in_start, take);
    b.in_start += take;
    // Served bytes are cut from the front only now and then, so that a run of small
    // requests costs no move of what follows each of them.
    if (b.in_start == b.in.size()) {
        b.in.clear();
        b.in_start = 0;
    } else if (b.in_start >= kCompactAt && b.in_start * 2 >= b.in.size()) {
        b.in.erase(0, b.in_start);
        b.in_start = 0;
    }
    if (b.in.empty() && b.in.capacity() > kClientReadLimit + kReadChunk) {
        std::string().swap(b.in);  // the memory of a large upload goes back
    }
    return front;
}

void ExpireClientSessions() {
    const std::int64_t now = MonotonicMillis();
    for (auto it = g_closing.begin(); it != g_closing.end();) {
        if (now - it->progress >= kClientStallMillis) {
            close(it->fd);
            it = g_closing.erase(it);
        } else {
            ++it;
        }
    }
    for (int slot = 1; slot <= kMaxClients; ++slot) {
        if (!Occupied(slot)) {
            continue;
        }
        const Buffers& b = g_buffers[slot];
        const char* address = ClientSlot(slot)->address;
        if (b.failed) {
            const int fd = ClientSlot(slot)->socket;
            ReleaseSlot(slot);
            close(fd);
        } else if (b.out.size() > b.sent && now - b.out_progress >= kClientStallMillis) {
            LogCounted(LogKind::kDeadlineClosure, address,
                       "Client at %s took no data for %i seconds! Disconnecting.", address,
                       kClientStallMillis / 1000);
            DropClient(slot);
        } else if (b.in.size() > b.in_start && now - b.in_progress >= kClientStallMillis) {
            LogCounted(LogKind::kDeadlineClosure, address,
                       "Client at %s sent no byte of its request for %i seconds! Disconnecting.",
                       address, kClientStallMillis / 1000);
            DropClient(slot);
        }
    }
}

int ClosingSocketCount() {
    return static_cast<int>(g_closing.size());
}

int ClosingSocket(int index) {
    return index >= 0 && index < ClosingSocketCount() ? g_closing[index].fd : -1;
}

void FlushClosingSocket(int fd) {
    for (auto it = g_closing.begin(); it != g_closing.end(); ++it) {
        if (it->fd != fd) {
            continue;
        }
        while (!it->rest.empty()) {
            const ssize_t k =
                send(fd, it->rest.data(), it->rest.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (k > 0) {
                it->rest.erase(0, static_cast<std::size_t>(k));
                it->progress = MonotonicMillis();
                continue;
            }
            if (k < 0 && errno == EINTR) {
                continue;
            }
            if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                return;
            }
            break;  // failed: nothing more can reach the peer
        }
        close(fd);
        g_closing.erase(it);
        return;
    }
}

void CloseClientAfterOutput(int slot) {
    if (!Occupied(slot)) {
        return;
    }
    Buffers& b = g_buffers[slot];
    const int fd = ClientSlot(slot)->socket;
    if (b.failed || b.sent == b.out.size() || g_closing.size() >= kMaxClosingSockets) {
        close(fd);
    } else {
        g_closing.push_back(Closing{fd, b.out.substr(b.sent), MonotonicMillis()});
    }
    ClearOutput(b);
}

void CloseClosingSockets() {
    for (const Closing& c : g_closing) {
        close(c.fd);
    }
    g_closing.clear();
}

std::uint64_t ClientSessionSerial(int slot) {
    return Occupied(slot) ? g_buffers[slot].serial : 0;
}

std::string TakeClientOutput(int slot) {
    if (!ClientSlotNumber(slot)) {
        return std::string();
    }
    Buffers& b = g_buffers[slot];
    std::string out = b.out.substr(b.sent);
    ClearOutput(b);
    return out;
}

void BeginClientBuffers(int slot) {
    if (!ClientSlotNumber(slot)) {
        return;
    }
    g_buffers[slot] = Buffers{};
    g_buffers[slot].serial = ++g_next_serial;
    g_buffers[slot].in_progress = MonotonicMillis();
    g_buffers[slot].out_progress = g_buffers[slot].in_progress;
}

void ClearClientBuffers(int slot) {
    if (ClientSlotNumber(slot)) {
        g_buffers[slot] = Buffers{};
    }
}

void ResetClientBuffers() {
    for (Buffers& b : g_buffers) {
        b = Buffers{};
    }
    CloseClosingSockets();
}

}  // namespace orvane
