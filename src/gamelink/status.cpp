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
#include <string>

#include "base/clock.h"
#include "base/log.h"
#include "base/options.h"
#include "gamelink/game_state.h"
#include "settings/table.h"

namespace orvane {

namespace {

// The time budget of one whole reply, in milliseconds.
constexpr int kReplyBudgetMillis = 2000;

char g_reply[kStatusReplySize] = {};
char g_value[kStatusValueSize] = {};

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
    server.sin_addr.s_addr = htonl(static_cast<std::uint32_t>(SettingValue(Setting::GameServerIP)));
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

void WriteStatusLog() {
    std::FILE* file = std::fopen("status.log", "a");
    if (file == nullptr) {
        return;
    }
    const std::tm local = LocalTime(Now());
    char stamp[64];
    std::strftime(stamp, sizeof stamp, "%F %H:%M:%S", &local);
    std::fprintf(file, "%s : [%s]\n", stamp, g_reply);
    std::fclose(file);
}

// Checks the queryid of the segment that starts at `segment`: its number after the dot
// must be `expected`. Logs and returns 0 when not.
int CheckSegment(const char* segment, long expected) {
    const char* id = StatusValueIn(segment, "queryid");
    const char* dot = id != nullptr ? std::strchr(id, '.') : nullptr;
    if (dot == nullptr) {
        LogMessage(6, "Couldn't get server status! Segment did not contain a queryid.");
        return 0;
    }
    if (std::strtol(dot + 1, nullptr, 10) != expected) {
        LogMessage(6, "Couldn't get server status! Segment missing or out of order.");
        return 0;
    }
    return 1;
}

bool HasFinal() {
    return std::strstr(g_reply, "\\final\\") != nullptr;
}

// Whether `port` answers \info\ with the expected hostport; `answered` tells whether any
// reply came.
bool PortServesUs(int port, const char* expected, bool* answered) {
    *answered = QueryServerStatusAt(port, "\\info\\") == 1;
    if (!*answered) {
        return false;
    }
    const char* host_port = StatusValue("hostport");
    return host_port != nullptr && strcasecmp(host_port, expected) == 0;
}

int Identified(int port) {
    SetStatusPort(port);
    if (Options().debug) {
        LogMessage(6, "DEBUG: Identified server status port (%i).", port);
    }
    return 1;
}

}  // namespace

int QueryServerStatus(const char* query) {
    return QueryServerStatusAt(StatusPort(), query);
}

int QueryServerStatusAt(int port, const char* query) {
    if (port == 0 || query == nullptr || query[0] == '\0') {
        LastError = EINVAL;
        return 0;
    }
    const int fd = SendQuery(port, query);
    if (fd < 0) {
        return 0;
    }
    std::memset(g_reply, 0, sizeof g_reply);
    std::size_t received = 0;
    long segments = 0;
    bool timed_out = false;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kReplyBudgetMillis);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        pollfd p{};
        p.fd = fd;
        p.events = POLLIN;
        const int ready = poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready == 0) {
            timed_out = true;
            break;
        }
        if (ready < 0) {
            break;
        }
        if (received >= sizeof g_reply - 1) {
            LogMessage(6, "DEBUG: Status report exceeds maximum allowed size!");
            break;
        }
        const ssize_t n = recv(fd, g_reply + received, sizeof g_reply - 1 - received, 0);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            continue;
        }
        if (n <= 0) {
            LastError = n < 0 ? errno : ETIMEDOUT;
            close(fd);
            return 0;
        }
        char* segment = g_reply + received;
        received += static_cast<std::size_t>(n);
        g_reply[received] = '\0';
        if (!CheckSegment(segment, segments + 1)) {
            LastError = 0;
            close(fd);
            return 0;
        }
        ++segments;
        if (HasFinal()) {
            break;
        }
    }
    close(fd);
    if (timed_out) {
        LastError = ETIMEDOUT;
        return 0;
    }
    if (Options().status_log) {
        WriteStatusLog();
    }
    LastError = 0;
    if (!HasFinal()) {
        LogMessage(6, "Couldn't get server status! Response did not contain a final segment.");
        return 0;
    }
    return 1;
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

int IdentifyStatusPort() {
    const bool debug = Options().debug;
    char expected[16];
    std::snprintf(expected, sizeof expected, "%u",
                  static_cast<unsigned>(SettingValue(Setting::GameServerPort)));
    const int configured = SettingValue(Setting::GameServerInternet) != 0
                               ? SettingValue(Setting::GameGameSpyPort)
                               : SettingValue(Setting::GameGameSpyLANPort);
    if (debug) {
        LogMessage(6, "DEBUG: Testing configured port (%i)...", configured);
    }
    bool answered = false;
    if (PortServesUs(configured, expected, &answered)) {
        return Identified(configured);
    }
    if (answered && debug) {
        LogMessage(6, "DEBUG: Server is not using the configured status port! (%i).", configured);
    }
    const int ranges[2][2] = {{kStatusScanFirst, kStatusScanLast},
                              {kStatusLanScanFirst, kStatusLanScanLast}};
    for (const auto& range : ranges) {
        for (int port = range[0]; port <= range[1]; ++port) {
            if (debug) {
                LogMessage(6, "DEBUG: Testing status port %i ...", port);
            }
            if (PortServesUs(port, expected, &answered)) {
                return Identified(port);
            }
        }
    }
    return 0;
}

void ResetStatus() {
    std::memset(g_reply, 0, sizeof g_reply);
    std::memset(g_value, 0, sizeof g_value);
}

}  // namespace orvane
