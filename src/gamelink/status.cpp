#include "gamelink/status.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/log.h"
#include "base/options.h"
#include "base/util.h"
#include "gamelink/console.h"
#include "gamelink/game_state.h"
#include "settings/table.h"

namespace orvane {

namespace {

// The time budget of one whole reply, in milliseconds.
constexpr int kReplyBudgetMillis = 2000;

char g_reply[kStatusReplySize] = {};
char g_value[kStatusValueSize] = {};
// The bytes at the front of g_reply that may be other than zero. Clearing zeroes only
// those, so the pages past the longest reply so far are never touched.
std::size_t g_reply_used = 0;

void ClearReply() {
    std::memset(g_reply, 0, g_reply_used);
    g_reply_used = 0;
}

// Opens a UDP socket bound to any local port and tied to the server's address and `port`
// (so that only the server's datagrams arrive), and sends the query with its zero byte.
// The socket, or -1 with LastError.
int SendQuery(int port, const char* query) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        LastError = errno;
        return -1;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_addr.s_addr =
        htonl(static_cast<std::uint32_t>(SettingValue(Setting::kGameServerIP)));
    server.sin_port = htons(static_cast<std::uint16_t>(port));
    const std::size_t length = std::strlen(query) + 1;
    if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) != 0 ||
        bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0 ||
        send(fd, query, length, 0) != static_cast<ssize_t>(length)) {
        LastError = errno;
        close(fd);
        return -1;
    }
    return fd;
}

void WriteStatusLog(const char* reply) {
    std::FILE* file = OpenRegularFileForAppend("status.log");  // never through a planted link
    if (file == nullptr) {
        return;
    }
    const std::tm local = LocalTime(Now());
    char stamp[64];
    std::strftime(stamp, sizeof stamp, "%F %H:%M:%S", &local);
    std::fprintf(file, "%s : [%s]\n", stamp, reply);
    std::fclose(file);
}

constexpr char kNoQueryId[] = "Couldn't get server status! Segment did not contain a queryid.";
constexpr char kOutOfOrder[] = "Couldn't get server status! Segment missing or out of order.";
constexpr char kTooLarge[] = "DEBUG: Status report exceeds maximum allowed size!";
constexpr char kNoFinal[] = "Couldn't get server status! Response did not contain a final segment.";

// Checks the queryid of the segment that starts at `segment`: its number after the dot
// must be `expected`. Null when it is, else the line that tells what is wrong.
const char* CheckSegment(const char* segment, long expected) {
    const char* id = StatusValueIn(segment, "queryid");
    const char* dot = id != nullptr ? std::strchr(id, '.') : nullptr;
    if (dot == nullptr) {
        return kNoQueryId;
    }
    if (std::strtol(dot + 1, nullptr, 10) != expected) {
        return kOutOfOrder;
    }
    return nullptr;
}

bool HasFinal(const char* reply) {
    return std::strstr(reply, "\\final\\") != nullptr;
}

// A reply being assembled from its datagrams in a buffer of kStatusReplySize bytes: what
// one query does between sending and giving up, shared by the single query and the port
// search, which runs many at once.
struct ReplyAssembly {
    char* buffer = nullptr;
    std::size_t received = 0;
    long segments = 0;

    enum Step {
        kMore,    // wait for the next segment
        kAgain,   // nothing was there after all
        kDone,    // the loop is left: a segment with "final", or the buffer is full
        kFailed,  // the query fails: `error` holds LastError, `line` what to log (or null)
    };
    int error = 0;
    const char* line = nullptr;
    bool full = false;

    // Receives one datagram from `fd` (which poll found ready).
    Step Receive(int fd) {
        if (received >= kStatusReplySize - 1) {
            full = true;
            return kDone;
        }
        const ssize_t n = recv(fd, buffer + received, kStatusReplySize - 1 - received, 0);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            return kAgain;
        }
        if (n <= 0) {
            error = n < 0 ? errno : ETIMEDOUT;
            return kFailed;
        }
        char* segment = buffer + received;
        received += static_cast<std::size_t>(n);
        buffer[received] = '\0';
        line = CheckSegment(segment, segments + 1);
        if (line != nullptr) {
            error = 0;
            return kFailed;
        }
        ++segments;
        return HasFinal(buffer) ? kDone : kMore;
    }

    // After the loop was left (not by a time-out): the status log, and whether a complete
    // reply is there. Lines to log go to `log` in order.
    bool Finish(std::string* log_lines) const {
        if (full) {
            log_lines->append(kTooLarge).push_back('\n');
        }
        if (Options().status_log) {
            WriteStatusLog(buffer);
        }
        if (!HasFinal(buffer)) {
            log_lines->append(kNoFinal).push_back('\n');
            return false;
        }
        return true;
    }
};

void LogLines(const std::string& lines) {
    std::size_t start = 0;
    while (start < lines.size()) {
        const std::size_t end = lines.find('\n', start);
        LogMessage(kLogWarning, "%s", lines.substr(start, end - start).c_str());
        start = end + 1;
    }
}

// Milliseconds left until `deadline` (0 when it has passed).
int MillisLeft(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    return left > 0 ? static_cast<int>(left) : 0;
}

int Identified(int port) {
    SetStatusPort(port);
    if (Options().debug) {
        LogMessage(kLogDebug, "DEBUG: Identified server status port (%i).", port);
    }
    return 1;
}

}  // namespace

int QueryServerStatus(const char* query) {
    return QueryServerStatusAt(StatusPort(), query);
}

namespace {

// Receives the reply to the query sent on `fd` into the reply buffer (cleared before) and
// closes the socket; the result of QueryServerStatusAt.
int ReceiveReply(int fd, ReplyAssembly& reply) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kReplyBudgetMillis);
    for (;;) {
        pollfd p{};
        p.fd = fd;
        p.events = POLLIN;
        const int ready = poll(&p, 1, MillisLeft(deadline));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready == 0) {
            close(fd);
            LastError = ETIMEDOUT;
            return 0;
        }
        if (ready < 0) {
            break;
        }
        const ReplyAssembly::Step step = reply.Receive(fd);
        if (step == ReplyAssembly::kFailed) {
            if (reply.line != nullptr) {
                LogMessage(kLogWarning, "%s", reply.line);
            }
            LastError = reply.error;
            close(fd);
            return 0;
        }
        if (step == ReplyAssembly::kDone) {
            break;
        }
    }
    close(fd);
    std::string lines;
    const bool complete = reply.Finish(&lines);
    LogLines(lines);
    LastError = 0;
    return complete ? 1 : 0;
}

}  // namespace

int QueryServerStatusAt(int port, const char* query) {
    if (port == 0 || query == nullptr || query[0] == '\0') {
        LastError = EINVAL;
        return 0;
    }
    // The game's own port: the one wait of a pass on a game that does not answer.
    const bool game_port = port == StatusPort();
    if (game_port && GameSilentInThisPass()) {
        LastError = ETIMEDOUT;
        return 0;
    }
    const int fd = SendQuery(port, query);
    if (fd < 0) {
        return 0;
    }
    ClearReply();
    ReplyAssembly reply;
    reply.buffer = g_reply;
    const int result = ReceiveReply(fd, reply);
    if (game_port && reply.segments > 0) {
        NoteGameAnswered();
    } else if (game_port && result == 0 && LastError == ETIMEDOUT) {
        NoteGameSilent();
    }
    // The received bytes and the zero after them.
    g_reply_used = reply.received + 1;
    return result;
}

const char* StatusReply() {
    return g_reply;
}

const char* StatusValue(const char* key) {
    return StatusValueIn(g_reply, key);
}

const char* StatusValueIn(const char* reply, const char* key) {
    if (reply == nullptr || key == nullptr) {
        return nullptr;
    }
    const std::string needle = std::string("\\") + key + "\\";
    const char* at = std::strstr(reply, needle.c_str());
    if (at == nullptr) {
        return nullptr;
    }
    const char* value = at + needle.size();
    const char* end = std::strchr(value, '\\');
    std::size_t length =
        end != nullptr ? static_cast<std::size_t>(end - value) : std::strlen(value);
    if (length > sizeof g_value - 1) {
        length = sizeof g_value - 1;
    }
    std::memcpy(g_value, value, length);
    g_value[length] = '\0';
    return g_value;
}

namespace {

// One port of the search: its own socket, its own reply, and what its query would have
// logged, which is written only when the search consults the port.
struct Probe {
    int port = 0;
    int fd = -1;
    enum State { kWaiting, kAnswered, kFailed } state = kWaiting;
    std::unique_ptr<char[]> buffer;  // made when the first datagram is there
    ReplyAssembly reply;
    int error = 0;      // LastError of the query
    std::string lines;  // its log lines, in order
    bool sent = false;  // the query went out (so it cleared the reply buffer)

    void Fail(int why) {
        state = kFailed;
        error = why;
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
    }
    // The loop of this query was left (not by a time-out).
    void Finish() {
        close(fd);
        fd = -1;
        const bool complete = reply.Finish(&lines);
        state = complete ? kAnswered : kFailed;
        error = 0;
    }
    const char* Reply() const { return buffer != nullptr ? buffer.get() : ""; }
};

// Runs one step of a waiting probe whose socket poll found ready.
void Serve(Probe& probe, short revents) {
    if ((revents & POLLIN) == 0 && (revents & POLLERR) != 0) {
        // A refusal (nobody listens there): the error a receive would have met.
        int error = 0;
        socklen_t length = sizeof error;
        if (getsockopt(probe.fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error == 0) {
            error = EIO;
        }
        probe.Fail(error);
        return;
    }
    if (probe.buffer == nullptr) {
        probe.buffer.reset(new char[kStatusReplySize]);
        probe.buffer[0] = '\0';
        probe.reply.buffer = probe.buffer.get();
    }
    switch (probe.reply.Receive(probe.fd)) {
        case ReplyAssembly::kMore:
        case ReplyAssembly::kAgain:
            return;
        case ReplyAssembly::kDone:
            probe.Finish();
            return;
        case ReplyAssembly::kFailed:
            if (probe.reply.line != nullptr) {
                probe.lines.append(probe.reply.line).push_back('\n');
            }
            probe.Fail(probe.reply.error);
            return;
    }
}

// Every port in the order of the search: the configured one, then the two ranges, each
// with its query sent (or failed when it could not be).
std::vector<Probe> SendProbes(int configured) {
    std::vector<Probe> probes;
    probes.reserve(1 + (kStatusScanLast - kStatusScanFirst + 1) +
                   (kStatusLanScanLast - kStatusLanScanFirst + 1));
    probes.emplace_back().port = configured;
    for (int port = kStatusScanFirst; port <= kStatusScanLast; ++port) {
        probes.emplace_back().port = port;
    }
    for (int port = kStatusLanScanFirst; port <= kStatusLanScanLast; ++port) {
        probes.emplace_back().port = port;
    }
    for (Probe& probe : probes) {
        if (probe.port == 0) {
            probe.Fail(EINVAL);
            continue;
        }
        probe.fd = SendQuery(probe.port, "\\info\\");
        probe.sent = probe.fd >= 0;
        if (!probe.sent) {
            probe.Fail(LastError);
        }
    }
    return probes;
}

// Whether the probe's answer names `expected` as its game port.
bool ServesUs(const Probe& probe, const char* expected) {
    const char* host_port = StatusValueIn(probe.Reply(), "hostport");
    return host_port != nullptr && strcasecmp(host_port, expected) == 0;
}

// The first probe in order that is still waiting or that serves us; probes.size() when
// every probe has failed or answered for another server.
std::size_t Decisive(const std::vector<Probe>& probes, const char* expected) {
    std::size_t n = 0;
    while (n < probes.size() &&
           (probes[n].state == Probe::kFailed ||
            (probes[n].state == Probe::kAnswered && !ServesUs(probes[n], expected)))) {
        ++n;
    }
    return n;
}

// Serves the waiting probes as their datagrams arrive, within one time budget for all,
// until the search is decided: the decisive probe has answered, or none is left. Every
// probe still open then ends as a time-out.
void AwaitDecision(std::vector<Probe>& probes, const char* expected) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kReplyBudgetMillis);
    std::vector<pollfd> waiting;
    std::vector<Probe*> waiting_probes;
    for (;;) {
        const std::size_t n = Decisive(probes, expected);
        if (n == probes.size() || probes[n].state == Probe::kAnswered) {
            break;
        }
        waiting.clear();
        waiting_probes.clear();
        for (Probe& probe : probes) {
            if (probe.state == Probe::kWaiting) {
                waiting.push_back(pollfd{probe.fd, POLLIN, 0});
                waiting_probes.push_back(&probe);
            }
        }
        const int ready = poll(waiting.data(), waiting.size(), MillisLeft(deadline));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready == 0) {
            for (Probe* probe : waiting_probes) {
                probe->Fail(ETIMEDOUT);  // the budget is spent: a time-out, no line
            }
            break;
        }
        for (std::size_t i = 0; i < waiting.size(); ++i) {
            if (ready < 0) {
                waiting_probes[i]->Finish();  // a wait error leaves the loop
            } else if (waiting[i].revents != 0) {
                Serve(*waiting_probes[i], waiting[i].revents);
            }
        }
    }
    for (Probe& probe : probes) {
        if (probe.fd >= 0) {
            probe.Fail(ETIMEDOUT);  // not needed any more: the search has decided
        }
    }
}

// What the one-by-one search would have logged and left behind, up to the port chosen
// (probes.size(): none): the lines of every probe consulted, and the reply of the last
// query sent in the reply buffer.
void ReplayConsulted(const std::vector<Probe>& probes, std::size_t chosen) {
    const bool debug = Options().debug;
    const std::size_t consulted = chosen < probes.size() ? chosen + 1 : probes.size();
    const Probe* last_sent = nullptr;
    for (std::size_t n = 0; n < consulted; ++n) {
        const Probe& probe = probes[n];
        if (debug) {
            if (n == 0) {
                LogMessage(kLogDebug, "DEBUG: Testing configured port (%i)...", probe.port);
            } else {
                LogMessage(kLogDebug, "DEBUG: Testing status port %i ...", probe.port);
            }
        }
        LogLines(probe.lines);
        if (n == 0 && probe.state == Probe::kAnswered && n != chosen && debug) {
            LogMessage(kLogDebug, "DEBUG: Server is not using the configured status port! (%i).",
                       probe.port);
        }
        if (probe.sent) {
            last_sent = &probe;
        }
    }
    if (last_sent != nullptr) {
        ClearReply();
        std::memcpy(g_reply, last_sent->Reply(), last_sent->reply.received);
        g_reply_used = last_sent->reply.received;
    }
}

}  // namespace

int IdentifyStatusPort() {
    char expected[16];
    std::snprintf(expected, sizeof expected, "%u",
                  static_cast<unsigned>(SettingValue(Setting::kGameServerPort)));
    const int configured = SettingValue(Setting::kGameServerInternet) != 0
                               ? SettingValue(Setting::kGameGameSpyPort)
                               : SettingValue(Setting::kGameGameSpyLANPort);

    // All the queries go out at once and share one time budget; the port chosen is the
    // first in the order of the search whose answer has the expected hostport, as if they
    // were asked one after the other.
    std::vector<Probe> probes = SendProbes(configured);
    AwaitDecision(probes, expected);
    const std::size_t chosen = Decisive(probes, expected);
    ReplayConsulted(probes, chosen);
    if (chosen < probes.size()) {
        NoteGameAnswered();
        LastError = 0;
        return Identified(probes[chosen].port);
    }
    LastError = probes.empty() ? 0 : probes.back().error;
    return 0;
}

void ResetStatus() {
    ClearReply();
    std::memset(g_value, 0, sizeof g_value);
}

}  // namespace orvane
