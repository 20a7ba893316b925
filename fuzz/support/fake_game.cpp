/*
 * Serves a TCP console and a UDP status responder on loopback ports within the process, and logs
 * the console client in to them. One detached thread polls the listening, status and connection
 * sockets and answers a request with the front script of the matching queue, or with a default
 * when that queue is empty. Callers queue scripts under mutex_, while the thread holds busy_ as it
 * handles what poll reported. Because connecting also clears the queues, a caller connects and
 * clears first, then scripts, then sends its request.
 */
#include "support/fake_game.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>

#include "base/log.h"
#include "gamelink/console.h"
#include "gamelink/game_state.h"
#include "settings/table.h"
#include "support/fuzz_support.h"

namespace orvane::fuzz {

namespace {

// Least significant byte first whatever the host's byte order: 258 is written as 02 01 00 00.
void PutWord(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
}

std::uint32_t WordAt(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        // The step through unsigned char keeps a byte such as 0xFF from being sign-extended over
        // the higher bytes. The caller must have checked that four bytes exist from `at`.
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    }
    return value;
}

// Loops because one recv may deliver only part of the data. End of stream, an error and an expired
// receive time-out all return false, with the buffer possibly part filled; a length of 0 succeeds
// without touching the socket.
bool ReadExactly(int fd, void* buffer, std::size_t length) {
    auto* at = static_cast<char*>(buffer);
    while (length > 0) {
        const ssize_t k = recv(fd, at, length, 0);
        if (k < 0 && errno == EINTR) {
            continue;
        }
        if (k <= 0) {
            return false;
        }
        at += k;
        length -= static_cast<std::size_t>(k);
    }
    return true;
}

bool WriteExactly(int fd, std::string_view bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        // MSG_NOSIGNAL makes a write to a closed peer return an error; SIGPIPE would by default
        // end the whole process.
        const ssize_t k = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (k < 0 && errno == EINTR) {
            continue;
        }
        if (k <= 0) {
            return false;
        }
        at += static_cast<std::size_t>(k);
    }
    return true;
}

bool ReadWord(int fd, std::uint32_t* value) {
    unsigned char bytes[4];
    if (!ReadExactly(fd, bytes, sizeof bytes)) {
        return false;
    }
    *value = WordAt(std::string_view(reinterpret_cast<char*>(bytes), 4), 0);
    return true;
}

// One length-prefixed string of the console protocol (the daemon's side is trusted to be
// well formed; the bound only keeps a broken stream from allocating much).
bool ReadString(int fd, std::string* text) {
    std::uint32_t length = 0;
    if (!ReadWord(fd, &length) || length > (1u << 20)) {
        return false;
    }
    text->assign(length, '\0');
    if (!ReadExactly(fd, text->data(), length)) {
        return false;
    }
    // Cuts at the first zero byte, so the four bytes "abc\0" become "abc"; text without a zero
    // byte keeps its full length.
    text->resize(strnlen(text->data(), length));
    return true;
}

// The port is left at 0 in the bind, so the kernel picks a free one and getsockname reads it back;
// processes running side by side do not collide.
int BoundSocket(int type, int* port) {
    const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        Fail("fake game: cannot bind a local socket");
    }
    *port = ntohs(address.sin_port);
    return fd;
}

int TryConnect() {
    FakeGame& game = FakeGame::Get();
    // Must come before the login, and drops scripts queued earlier: a target that scripts before
    // connecting loses them.
    game.Clear();
    SetSettingValue(Setting::kGameServerIP, 0x7F000001);
    SetSettingValue(Setting::kManagerConsolePort, game.console_port());
    SetStatusPort(game.status_port());
    SetConsoleCredentials("admin", "secret");
    return ConsoleConnect();
}

}  // namespace

void ConnectConsole() {
    if (TryConnect() == 1) {
        return;
    }
    std::fprintf(stderr, "==fuzz== console connection failed (LastError %d), retrying\n",
                 LastError);
    if (TryConnect() != 1) {
        std::fprintf(stderr, "==fuzz== console connection failed again (LastError %d)\n",
                     LastError);
        Fail("cannot connect to the stand-in game server");
    }
}

// The length word counts the terminating zero: {"1"} gives 01 00 00 00, 02 00 00 00, '1', 00, ten
// bytes in all. No strings gives just the four-byte zero count.
std::string ConsoleReply(const std::vector<std::string>& strings) {
    std::string out;
    PutWord(out, static_cast<std::uint32_t>(strings.size()));
    for (const std::string& s : strings) {
        PutWord(out, static_cast<std::uint32_t>(s.size() + 1));
        out += s;
        out.push_back('\0');
    }
    return out;
}

std::size_t CompleteConsoleReply(std::string_view bytes) {
    if (bytes.size() < 4) {
        return 0;
    }
    const std::uint64_t count = WordAt(bytes, 0);
    // 64-bit arithmetic, so a length word near the 32-bit limit cannot wrap. For the reply holding
    // "1", `at` goes from 4 to 4 + 4 + 2 = 10: ten bytes or more return 10, nine return 0. A huge
    // count ends early, since each string needs at least its own length word.
    std::uint64_t at = 4;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (at + 4 > bytes.size()) {
            return 0;
        }
        at += 4 + static_cast<std::uint64_t>(WordAt(bytes, at));
        if (at > bytes.size()) {
            return 0;
        }
    }
    return static_cast<std::size_t>(at);
}

FakeGame& FakeGame::Get() {
    // Never destroyed: its thread serves until the process ends.
    static FakeGame* const game = new FakeGame();
    return *game;
}

FakeGame::FakeGame() {
    listen_fd_ = BoundSocket(SOCK_STREAM, &console_port_);
    if (listen(listen_fd_, 16) != 0) {
        Fail("fake game: cannot listen");
    }
    status_fd_ = BoundSocket(SOCK_DGRAM, &status_port_);
    // Started last, so that Serve() finds both descriptors already set.
    std::thread([this] { Serve(); }).detach();
}

void FakeGame::Clear() {
    WaitIdle();
    // Taken only after the wait: the serving thread needs mutex_ to pick an answer, and holding it
    // here would keep a pending request from finishing.
    std::lock_guard<std::mutex> lock(mutex_);
    console_.clear();
    status_.clear();
}

void FakeGame::WaitIdle() {
    // The serving thread holds busy_ from taking a request until its answer is sent, so
    // with busy_ held here and no socket readable, nothing is pending or on its way.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        {
            std::lock_guard<std::mutex> busy(busy_);
            pollfd p[3] = {
                {listen_fd_, POLLIN, 0}, {status_fd_, POLLIN, 0}, {connection_, POLLIN, 0}};
            if (poll(p, connection_ >= 0 ? 3 : 2, 0) == 0) {
                return;
            }
        }
        if (std::chrono::steady_clock::now() > deadline) {
            Fail("fake game: requests still unanswered after 10 seconds");
        }
        // busy_ is released by now, which lets the serving thread take it and work off what poll
        // saw.
        std::this_thread::yield();
    }
}

void FakeGame::ScriptConsole(std::string bytes, bool close_after) {
    std::lock_guard<std::mutex> lock(mutex_);
    console_.push_back(ConsoleScript{std::move(bytes), close_after});
}

void FakeGame::ScriptStatus(std::vector<std::string> datagrams) {
    std::lock_guard<std::mutex> lock(mutex_);
    status_.push_back(std::move(datagrams));
}

void FakeGame::Serve() {
    for (;;) {
        pollfd p[3] = {{listen_fd_, POLLIN, 0}, {status_fd_, POLLIN, 0}, {connection_, POLLIN, 0}};
        // Blocks without busy_; holding it here would shut WaitIdle() out while the server is
        // idle.
        const int n = poll(p, connection_ >= 0 ? 3 : 2, -1);
        if (n < 0) {
            continue;
        }
        std::lock_guard<std::mutex> busy(busy_);
        const int polled = connection_;
        if (p[0].revents != 0) {
            Accept();
        }
        if (p[1].revents != 0) {
            AnswerStatus();
        }
        // What poll said about a connection that Accept() has just replaced no longer holds.
        if (connection_ >= 0 && connection_ == polled && p[2].revents != 0) {
            Answer();
        }
    }
}

void FakeGame::CloseConnection() {
    if (connection_ >= 0) {
        // A reset, not a close with a time-wait: reconnections must not run out of ports.
        linger off{1, 0};
        setsockopt(connection_, SOL_SOCKET, SO_LINGER, &off, sizeof off);
        close(connection_);
        connection_ = -1;
    }
}

void FakeGame::Accept() {
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        return;
    }
    // The old connection is closed only after the new one is accepted, so their descriptors differ
    // and the comparison in Serve() notices the replacement.
    CloseConnection();
    connection_ = fd;
    // Bounds each recv and send, so a silent client cannot hold the thread, and busy_ with it,
    // forever; the expired call counts as a failure and the connection is closed.
    timeval wait{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // The key, the two enciphered credentials, the answer "accepted".
    std::string user;
    std::string password;
    // The steps run in this order and the first failure skips the rest. The credentials are read
    // only to move past them; whatever they hold, the login is accepted.
    if (!WriteExactly(fd, "0123456789") || !ReadString(fd, &user) || !ReadString(fd, &password) ||
        !WriteExactly(fd, std::string(1, '\1'))) {
        CloseConnection();
    }
}

void FakeGame::Answer() {
    std::uint32_t count = 0;
    // A client that hung up also makes the socket readable; the failed read then closes it, or
    // poll would report it again at once.
    if (!ReadWord(connection_, &count) || count > 65536) {
        CloseConnection();
        return;
    }
    // The whole request is read before any answer, so the next one starts at its count word.
    std::vector<std::string> strings(count);
    for (std::string& s : strings) {
        if (!ReadString(connection_, &s)) {
            CloseConnection();
            return;
        }
    }
    ConsoleScript script{std::string(), false};
    // Kept apart from the bytes, because a script may be empty on purpose and must not get the
    // default answer.
    bool scripted = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!console_.empty()) {
            script = std::move(console_.front());
            console_.pop_front();
            scripted = true;
        }
    }
    if (!scripted) {
        std::vector<std::string> answer;
        if (!strings.empty() && strings[0] == "ConsoleMessage 0") {
            // Skips the first and last strings: a request of four strings is answered with two
            // "1". A game.listPlayers among them empties the answer, which then goes out as a zero
            // count.
            for (std::size_t i = 1; i + 1 < strings.size(); ++i) {
                if (strings[i] == "game.listPlayers") {
                    answer.clear();
                    break;
                }
                answer.emplace_back("1");
            }
        }
        script.bytes = ConsoleReply(answer);
    }
    if (!WriteExactly(connection_, script.bytes) || script.close_after) {
        CloseConnection();
    }
}

void FakeGame::AnswerStatus() {
    char query[2048];
    sockaddr_in from{};
    socklen_t size = sizeof from;
    // Does not block even if the datagram poll announced is gone, as the thread holds busy_ here.
    // The query's content is not looked at.
    const ssize_t n = recvfrom(status_fd_, query, sizeof query, MSG_DONTWAIT,
                               reinterpret_cast<sockaddr*>(&from), &size);
    if (n < 0) {
        return;
    }
    std::vector<std::string> datagrams;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!status_.empty()) {
            datagrams = std::move(status_.front());
            status_.pop_front();
        } else {
            datagrams.emplace_back(
                "\\gamename\\bfield1942\\gamever\\v1.61\\hostport\\14567\\numplayers\\0"
                "\\gameId\\bf1942\\mapname\\Berlin\\gametype\\conquest\\final\\\\queryid\\1.1");
        }
    }
    // The empty datagram only follows a reply whose "final" the client never sees (the
    // client reads the reply as one text, up to its first zero byte): after one it does see,
    // the client stops reading, and the empty datagram could reach the next query's socket
    // when that happens to get the same local port.
    std::string reply;
    // Joined first, since the "final" marker may be split across two datagrams.
    for (const std::string& d : datagrams) {
        reply += d;
    }
    reply.resize(strnlen(reply.c_str(), reply.size()));
    if (reply.find("\\final\\") == std::string::npos) {
        datagrams.emplace_back();
    }
    for (const std::string& d : datagrams) {
        // An empty string still goes out, as a datagram of zero length.
        sendto(status_fd_, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&from), size);
    }
}

}  // namespace orvane::fuzz
