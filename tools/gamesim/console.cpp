// The remote console: a TCP service of length-prefixed string lists.
//
// Login: the server sends a 10-byte key; the client sends the user name and the password,
// each as an int32 length (characters + 1) followed by the characters XORed with key byte
// (i mod 10) and one zero byte; the server answers one byte, 1 = accepted, 0 = refused.
// Then every message is: int32 count, and per string an int32 length (with the zero byte)
// and the bytes. "ConsoleMessage 0" carries command lines and ends with the string "\r";
// it is answered with one string per line. "ConsoleRun 0" (a poll) is answered with a
// prompt string followed by the pending output and the pending game events ("##-- ...").
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>

#include "gamesim.h"

namespace orvane::gamesim {

namespace {

// Serves the remote console from a poll loop. CollectConsoleWatches lists the listening socket and
// each open connection, and the callbacks it attaches accept, send and receive. Received bytes
// gather in Connection::in, Process hands them to HandleOne request by request, and replies wait
// in Connection::out until OnWritable sends them. Closing just sets fd to -1; the entry is erased
// in a later CollectConsoleWatches call, so a callback still holding a pointer finds a live
// object. OpenConsole has to run first, as it creates the listener.
constexpr int32_t kMaxStrings = 4096;
// Includes the zero byte, so the longest text accepted is 1048575 bytes.
constexpr int32_t kMaxStringLength = 1 << 20;

struct Connection {
    int fd = -1;
    std::string peer;
    unsigned char key[10] = {};
    bool logged_in = false;
    std::string in;   // bytes received, not yet handled
    std::string out;  // bytes to send
    // Set once out holds the last bytes for this client: OnWritable closes when out is empty, and
    // Process takes no further requests.
    bool close_after_send = false;
};

int g_listen = -1;
std::vector<std::unique_ptr<Connection>> g_connections;

// A second call does nothing, as the fd test guards both the close and the note.
void CloseConnection(Connection& c) {
    if (c.fd >= 0) {
        close(c.fd);
        Note("console connection from %s closed", c.peer.c_str());
    }
    c.fd = -1;
}

// Closing the file after each line flushes it, so a later _exit, which does not flush stdio, loses
// nothing. If the file cannot be opened the line is dropped silently.
void LogConsoleLine(const std::string& line) {
    FILE* f = std::fopen("gamesim-console.log", "a");
    if (f != nullptr) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

// Reads one length-prefixed string at `at`; false when incomplete; sets bad on nonsense.
bool TakeString(const std::string& in, size_t& at, std::string& out, bool& bad) {
    if (in.size() < at + 4) {
        return false;
    }
    int32_t len = GetInt32(in.data() + at);
    // The zero byte is counted, so even an empty string has length 1. Testing before the cast to
    // size_t keeps -1 from turning into a huge size.
    if (len < 1 || len > kMaxStringLength) {
        bad = true;
        return false;
    }
    if (in.size() < at + 4 + static_cast<size_t>(len)) {
        return false;
    }
    out.assign(in.data() + at + 4, static_cast<size_t>(len));
    at += 4 + static_cast<size_t>(len);
    if (!out.empty() && out.back() == '\0') {
        out.pop_back();
    }
    return true;
}

// Expects the text after TakeString has dropped the zero byte, which is sent without XOR. The key
// repeats, so the character at index 12 uses key[2].
std::string Decode(const std::string& s, const unsigned char* key) {
    std::string plain = s;
    for (size_t i = 0; i < plain.size(); ++i) {
        plain[i] = static_cast<char>(plain[i] ^ key[i % 10]);
    }
    return plain;
}

// Handles one complete request; false when more bytes are needed.
bool HandleOne(Connection& c, bool& bad) {
    State& s = Sim();
    size_t at = 0;
    if (!c.logged_in) {
        std::string user, pass;
        // c.in stays whole until both strings are complete, so a login split over several reads is
        // parsed again from its start.
        if (!TakeString(c.in, at, user, bad) || !TakeString(c.in, at, pass, bad)) {
            return false;
        }
        c.in.erase(0, at);
        user = Decode(user, c.key);
        pass = Decode(pass, c.key);
        bool ok =
            !s.refuse_logins && user == s.config.console_user && pass == s.config.console_password;
        Note("console login of %s from %s %s", user.c_str(), c.peer.c_str(),
             ok ? "accepted" : "refused");
        c.out.push_back(ok ? '\x01' : '\x00');
        c.logged_in = ok;
        c.close_after_send = !ok;
        // A refusal returns false with bad still false: the loop in Process ends, but the
        // connection stays open until OnWritable has sent the 0 byte.
        return !c.close_after_send;
    }
    if (c.in.size() < 4) {
        return false;
    }
    int32_t count = GetInt32(c.in.data());
    // At least one string is required, because strings[0] is read as the header below.
    if (count < 1 || count > kMaxStrings) {
        bad = true;
        return false;
    }
    at = 4;
    std::vector<std::string> strings;
    for (int32_t i = 0; i < count; ++i) {
        std::string str;
        if (!TakeString(c.in, at, str, bad)) {
            return false;
        }
        strings.push_back(std::move(str));
    }
    c.in.erase(0, at);

    std::vector<std::string> reply;
    const std::string& header = strings[0];
    if (header.rfind("ConsoleMessage", 0) == 0) {
        std::vector<std::string> lines(strings.begin() + 1, strings.end());
        if (!lines.empty() && lines.back() == "\r") {
            lines.pop_back();
        }
        for (const auto& line : lines) {
            LogConsoleLine(line);
        }
        size_t answered = lines.size();
        // A negative limit means none. With a limit of 2 and 5 lines, answered becomes 2, yet all
        // 5 lines still run below; the last three just get no answer.
        if (s.batch_limit >= 0 && static_cast<size_t>(s.batch_limit) < answered) {
            answered = static_cast<size_t>(s.batch_limit);
            Note("answering %zu of %zu lines", answered, lines.size());
        }
        for (size_t i = 0; i < lines.size(); ++i) {
            std::string answer = RunConsoleLine(lines[i]);
            if (i < answered) {
                reply.push_back(answer);
            }
        }
        if (s.events_in_replies) {
            // Moves game events into this reply and leaves other output queued for the next poll.
            // erase returns the following element, so the iterator is advanced only when nothing
            // was removed.
            for (auto it = s.pending.begin(); it != s.pending.end();) {
                if (it->rfind("##--", 0) == 0) {
                    reply.push_back(*it);
                    it = s.pending.erase(it);
                } else {
                    ++it;
                }
            }
        }
    } else if (header.rfind("ConsoleRun", 0) == 0) {
        reply.push_back(">");
        while (!s.pending.empty()) {
            reply.push_back(s.pending.front());
            s.pending.pop_front();
        }
    } else {
        Note("unknown console request %s", header.c_str());
        reply.push_back("Unknown console request");
    }
    bool close_after = false;
    c.out += EncodeReply(reply, &close_after);
    if (close_after) {
        c.close_after_send = true;
    }
    if (s.quit_requested) {
        c.close_after_send = true;
    }
    return true;
}

void OnReadable(Connection& c) {
    char buf[65536];
    ssize_t n = recv(c.fd, buf, sizeof buf, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        CloseConnection(c);
        return;
    }
    if (n > 0) {
        c.in.append(buf, static_cast<size_t>(n));
    }
}

void Process(Connection& c) {
    // While hang is on, requests pile up in c.in. CollectConsoleWatches calls Process again, so
    // they are handled after hang ends even if no new bytes arrive.
    if (Sim().hang || c.close_after_send) {
        return;
    }
    bool bad = false;
    while (!c.close_after_send && HandleOne(c, bad)) {
    }
    if (bad) {
        Note("console connection from %s sent a malformed message", c.peer.c_str());
        CloseConnection(c);
    }
}

void OnWritable(Connection& c) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE would
    // end the process by default.
    ssize_t n = send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
    if (n < 0 && errno != EAGAIN && errno != EINTR) {
        CloseConnection(c);
        return;
    }
    if (n > 0) {
        c.out.erase(0, static_cast<size_t>(n));
    }
    if (c.out.empty() && c.close_after_send) {
        CloseConnection(c);
    }
}

void OnAccept() {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    int fd =
        accept4(g_listen, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        return;
    }
    auto c = std::make_unique<Connection>();
    c->fd = fd;
    char addr[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &peer.sin_addr, addr, sizeof addr);
    c->peer = std::string(addr) + ":" + std::to_string(ntohs(peer.sin_port));
    static std::mt19937 rng(std::random_device{}());
    for (auto& b : c->key) {
        b = static_cast<unsigned char>(rng() & 0xFF);
    }
    // The key goes out as 10 raw bytes without a length, ahead of anything else, since the client
    // needs it to encode the login.
    c->out.assign(reinterpret_cast<const char*>(c->key), sizeof c->key);
    Note("console connection from %s", c->peer.c_str());
    g_connections.push_back(std::move(c));
}

}  // namespace

// Writes the least significant byte first on any host: 300 (0x12C) becomes 2C 01 00 00.
void PutInt32(std::string& out, int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
    }
}

// The caller must have checked that four bytes are there. Without the cast to unsigned char, a
// byte of 0x80 or more could be sign-extended over the higher bits.
int32_t GetInt32(const char* p) {
    uint32_t u = 0;
    for (int i = 3; i >= 0; --i) {
        u = (u << 8) | static_cast<unsigned char>(p[i]);
    }
    return static_cast<int32_t>(u);
}

// The list {"ok"} takes 11 bytes: count 1, length 3, two characters and the zero byte. An empty
// list is just the count 0.
std::string EncodeStrings(const std::vector<std::string>& strings) {
    std::string out;
    PutInt32(out, static_cast<int32_t>(strings.size()));
    for (const auto& s : strings) {
        PutInt32(out, static_cast<int32_t>(s.size() + 1));
        out += s;
        out.push_back('\0');
    }
    return out;
}

bool IsHostileKind(const std::string& kind) {
    return kind == "count" || kind == "length" || kind == "negative" || kind == "nozero" ||
           kind == "cut";
}

std::string EncodeReply(const std::vector<std::string>& strings, bool* close_after) {
    State& s = Sim();
    *close_after = false;
    // hostile_left is -1 for no limit, a positive number for that many more replies, and 0 for
    // none.
    if (s.hostile.empty() || s.hostile_left == 0) {
        return EncodeStrings(strings);
    }
    // A copy, because the clear below would otherwise empty the name before it is used.
    const std::string kind = s.hostile;
    if (s.hostile_left > 0 && --s.hostile_left == 0) {
        s.hostile.clear();
    }
    Note("console reply made hostile: %s", kind.c_str());
    if (kind == "cut") {
        // For {"ok"}, 5 of the 11 bytes are sent, and the flag makes HandleOne close the
        // connection after them.
        std::string whole = EncodeStrings(strings);
        *close_after = true;
        return whole.substr(0, whole.size() / 2);
    }
    // Only the header fields lie; nothing of the claimed size is ever built here.
    std::string out;
    PutInt32(out, kind == "count" ? 0x7FFFFFFF : static_cast<int32_t>(strings.size()));
    for (size_t i = 0; i < strings.size(); ++i) {
        const std::string& str = strings[i];
        if (kind == "nozero") {
            PutInt32(out, static_cast<int32_t>(str.size()));
            out += str;
            continue;
        }
        int32_t len = static_cast<int32_t>(str.size() + 1);
        if (i == 0 && kind == "length") {
            len = 0x7FFFFFF0;
        } else if (i == 0 && kind == "negative") {
            len = -1;
        }
        PutInt32(out, len);
        out += str;
        out.push_back('\0');
    }
    return out;
}

bool OpenConsole(const Config& config) {
    if (!config.console_enabled) {
        Note("remote console disabled");
        return true;
    }
    g_listen = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(g_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(config.console_port));
    if (inet_pton(AF_INET, config.server_ip.c_str(), &a.sin_addr) != 1) {
        // Reached when server_ip is not a dotted IPv4 address: the console then listens on all
        // interfaces.
        a.sin_addr.s_addr = htonl(INADDR_ANY);
    }
    if (bind(g_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(g_listen, 16) != 0) {
        std::fprintf(stderr, "gamesim: cannot open the remote console on %s:%d: %s\n",
                     config.server_ip.c_str(), config.console_port, std::strerror(errno));
        return false;
    }
    Note("remote console on %s:%d", config.server_ip.c_str(), config.console_port);
    return true;
}

void CollectConsoleWatches(std::vector<Watch>& watches) {
    // Forget closed connections, handle what arrived.
    for (auto it = g_connections.begin(); it != g_connections.end();) {
        if ((*it)->fd < 0) {
            it = g_connections.erase(it);
        } else {
            // Process may close the connection over a malformed message, so the loop building the
            // watches tests fd again.
            Process(**it);
            ++it;
        }
    }
    if (g_listen >= 0) {
        watches.push_back({g_listen, POLLIN, [](short) { OnAccept(); }});
    }
    for (auto& c : g_connections) {
        // The callback keeps this pointer. OnAccept may grow the vector meanwhile, but the
        // Connection itself does not move because the vector holds unique_ptrs.
        Connection* conn = c.get();
        if (conn->fd < 0) {
            continue;
        }
        short events = POLLIN;
        if (!conn->out.empty()) {
            events |= POLLOUT;
        }
        watches.push_back({conn->fd, events, [conn](short revents) {
                               if (conn->fd >= 0 && (revents & POLLOUT)) {
                                   OnWritable(*conn);
                               }
                               // OnWritable may just have closed the connection, hence the second
                               // fd test. Hang-ups and errors go to OnReadable, where recv reports
                               // them.
                               if (conn->fd >= 0 && (revents & (POLLIN | POLLHUP | POLLERR))) {
                                   OnReadable(*conn);
                                   Process(*conn);
                               }
                           }});
    }
}

void DropConsoleConnections() {
    for (auto& c : g_connections) {
        CloseConnection(*c);
    }
}

// True when no open connection has unsent bytes; what a closed one left in out does not count.
bool ConsoleIdle() {
    for (auto& c : g_connections) {
        if (c->fd >= 0 && !c->out.empty()) {
            return false;
        }
    }
    return true;
}

}  // namespace orvane::gamesim
