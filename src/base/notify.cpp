// The service manager's notification socket: one datagram per message, as the service
// manager reads them, without its client library (the static build has none).
#include "base/notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "base/clock.h"

namespace orvane {
namespace {

std::string g_socket;               // the NOTIFY_SOCKET value; empty = none
std::int64_t g_watchdog_usec = 0;   // 0 = no watchdog
std::int64_t g_last_watchdog = -1;  // Now() of the last WATCHDOG=1; -1 = none yet
// The last status after flattening. It is compared against only while g_status_sent is true, so an
// empty first status still goes out.
std::string g_last_status;
bool g_status_sent = false;

// Sends one datagram; failures are not the daemon's concern (the manager may be gone).
void Send(const std::string& message) {
    if (g_socket.empty()) {
        return;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A name that would fill sun_path completely is refused too, which leaves room for the zero
    // that ends a path. With Linux's 108-byte sun_path, 107 characters is the longest name used.
    if (g_socket.size() >= sizeof address.sun_path) {
        return;
    }
    std::memcpy(address.sun_path, g_socket.data(), g_socket.size());
    // The length counts just the bytes in use: "/run/x" gives the offset plus 6, and one more
    // below for its ending zero. "@abc" stays at the offset plus 4, since every counted byte of an
    // abstract name belongs to the name.
    socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + g_socket.size());
    if (g_socket[0] == '@') {
        address.sun_path[0] = '\0';  // abstract name: no terminating zero counts
    } else {
        ++length;
    }
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return;
    }
    ssize_t sent;
    // MSG_DONTWAIT drops the message rather than stall the daemon when the receiver's queue is
    // full. Only an interrupted call is repeated.
    do {
        sent = sendto(fd, message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
                      reinterpret_cast<const sockaddr*>(&address), length);
    } while (sent < 0 && errno == EINTR);
    close(fd);
}

// A line break separates assignments within one datagram, so a status that kept its own could add
// a second assignment.
std::string OneLine(const std::string& text) {
    std::string line = text;
    for (char& c : line) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    return line;
}

}  // namespace

void InitServiceNotifier() {
    ResetServiceNotifier();
    const char* socket_name = std::getenv("NOTIFY_SOCKET");
    if (socket_name != nullptr && (socket_name[0] == '/' || socket_name[0] == '@') &&
        socket_name[1] != '\0') {
        g_socket = socket_name;
    }
    const char* usec = std::getenv("WATCHDOG_USEC");
    const char* pid = std::getenv("WATCHDOG_PID");
    if (!g_socket.empty() && usec != nullptr) {
        char* end = nullptr;
        const long long value = std::strtoll(usec, &end, 10);
        const bool ours = pid == nullptr || std::strtoll(pid, nullptr, 10) == getpid();
        // The whole text must be a positive number: "30000000" is accepted, while "30s" and an
        // empty value leave the watchdog off.
        if (end != usec && *end == '\0' && value > 0 && ours) {
            g_watchdog_usec = value;
        }
    }
    unsetenv("NOTIFY_SOCKET");
    unsetenv("WATCHDOG_USEC");
    unsetenv("WATCHDOG_PID");
}

bool ServiceNotifierActive() {
    return !g_socket.empty();
}

std::int64_t WatchdogMicroseconds() {
    return g_watchdog_usec;
}

void NotifyReady(const std::string& status) {
    g_last_status = OneLine(status);
    g_status_sent = true;
    Send("READY=1\nSTATUS=" + g_last_status);
}

void NotifyStatus(const std::string& status) {
    const std::string line = OneLine(status);
    // The comparison uses flattened text, so "a\nb" after "a b" counts as unchanged.
    if (g_status_sent && line == g_last_status) {
        return;
    }
    g_last_status = line;
    g_status_sent = true;
    Send("STATUS=" + line);
}

void NotifyWatchdog() {
    if (g_socket.empty() || g_watchdog_usec <= 0) {
        return;
    }
    // Whole seconds, rounded down: a period of 30000000 gives 15, 3000000 gives 1, and 1000000
    // gives 0, which is raised to 1.
    std::int64_t interval = g_watchdog_usec / 2 / 1000000;
    if (interval < 1) {
        interval = 1;
    }
    const std::int64_t now = Now();
    // A clock set back makes now smaller than the last time. The message is then sent at once
    // instead of staying silent until the clock catches up.
    if (g_last_watchdog >= 0 && now - g_last_watchdog < interval && now >= g_last_watchdog) {
        return;
    }
    g_last_watchdog = now;
    Send("WATCHDOG=1");
}

void NotifyStopping() {
    Send("STOPPING=1");
}

std::string ServiceStatusLine(bool server_running, int players, int admins) {
    std::string line = server_running ? "Game server running, " + std::to_string(players) +
                                            (players == 1 ? " player, " : " players, ")
                                      : std::string("Game server not running, ");
    line += std::to_string(admins) + (admins == 1 ? " admin connected" : " admins connected");
    return line;
}

void ResetServiceNotifier() {
    g_socket.clear();
    g_watchdog_usec = 0;
    g_last_watchdog = -1;
    g_last_status.clear();
    g_status_sent = false;
}

}  // namespace orvane
