/*
 * Talks to the simulator over a Unix stream socket, one request per connection. Command does the
 * whole exchange: it connects, sends a line, gathers text up to a lone "." and splits it into a
 * status and data lines. The other requests build a command string and reduce its reply to a flag,
 * a number or a value; ConsoleLines instead reads a log file that lies beside the socket. No
 * connection is kept between calls, and a failed exchange comes back as an error status with ok
 * left false.
 */
#include "support/sim_control.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "support/fixture_internal.h"

namespace orvane::test {

namespace fs = std::filesystem;
using namespace detail;

// ---------------------------------------------------------------------------------------
// Control channel

SimControl::Reply SimControl::Command(const std::string& line) const {
    Reply reply;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        reply.status = "error socket";
        return reply;
    }
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The path must fit with its zero byte, so one exactly as long as the array is refused too.
    // With the 108 bytes of sun_path on Linux, 107 characters is the longest path that passes.
    if (socket_path_.size() >= sizeof a.sun_path) {
        close(fd);
        reply.status = "error control socket path too long: " + socket_path_;
        return reply;
    }
    std::memcpy(a.sun_path, socket_path_.c_str(), socket_path_.size() + 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        reply.status = "error cannot connect to " + socket_path_;
        return reply;
    }
    std::string out = line + "\n";
    size_t sent = 0;
    // A stream socket may accept only part of the line, so the loop goes on from the first unsent
    // byte. MSG_NOSIGNAL turns a closed peer into an error return; otherwise SIGPIPE would end the
    // test process.
    while (sent < out.size()) {
        ssize_t n = send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            close(fd);
            reply.status = "error send";
            return reply;
        }
        sent += static_cast<size_t>(n);
    }
    // The answer: a status line, data lines, and a line holding a single ".".
    std::string in;
    auto deadline = std::chrono::steady_clock::now() + kDefaultWait;
    bool complete = false;
    // Waiting in slices of 100 ms lets the deadline be checked again while the simulator stays
    // silent. A timeout or an interrupted poll just goes round once more.
    while (!complete && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        int r = poll(&p, 1, 100);
        if (r < 0 && errno != EINTR) {
            break;
        }
        if (r <= 0) {
            continue;
        }
        char buf[4096];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            break;
        }
        in.append(buf, static_cast<size_t>(n));
        // The dot has to be a line of its own: data ending in "1." and a newline does not finish
        // the answer.
        complete = in == ".\n" || in.ends_with("\n.\n");
    }
    close(fd);
    if (!complete) {
        reply.status = "error no complete answer to: " + line;
        return reply;
    }
    std::istringstream s(in);
    std::string l;
    std::getline(s, reply.status);
    while (std::getline(s, l)) {
        if (l == ".") {
            break;
        }
        reply.lines.push_back(l);
    }
    // The space in "ok " matters: "ok id=4" passes, while a word that merely begins with those
    // letters does not.
    reply.ok = reply.status == "ok" || reply.status.starts_with("ok ");
    return reply;
}

// The failure is not fatal, so the caller carries on with whatever lines came, often none.
std::vector<std::string> SimControl::Must(const std::string& line) const {
    Reply r = Command(line);
    EXPECT_TRUE(r.ok) << "simulator control '" << line << "': " << r.status;
    return r.lines;
}

namespace {

// Keeps a value with spaces together as one field. Quotes and backslashes inside get a backslash,
// so a"b is sent as "a\"b".
std::string Quote(const std::string& v) {
    std::string q = "\"";
    for (char c : v) {
        if (c == '"' || c == '\\') {
            q.push_back('\\');
        }
        q.push_back(c);
    }
    return q + "\"";
}

}  // namespace

int SimControl::AddPlayer(const SimPlayer& p) const {
    std::ostringstream s;
    s << "player add name=" << Quote(p.name) << " ip=" << p.address << " port=" << p.port
      << " team=" << p.team << " score=" << p.score << " kills=" << p.kills
      << " deaths=" << p.deaths << " ping=" << p.ping << " bot=" << (p.bot ? 1 : 0);
    // Zero is a real id and is sent; a negative one is left out so that the simulator chooses.
    if (p.id >= 0) {
        s << " id=" << p.id;
    }
    if (!p.keyhash.empty()) {
        s << " hash=" << Quote(p.keyhash);
    }
    if (!p.guid.empty()) {
        s << " guid=" << Quote(p.guid);
    }
    Reply r = Command(s.str());
    if (!r.ok) {
        ADD_FAILURE() << "player add: " << r.status;
        return -1;
    }
    // "ok id=N"
    size_t at = r.status.find("id=");
    // Skips the three characters of "id=", so "ok id=12" gives 12. A success without an id gives
    // -1 and adds no test failure.
    return at == std::string::npos ? -1 : std::atoi(r.status.c_str() + at + 3);
}

bool SimControl::RemovePlayer(int id) const {
    return Command("player remove " + std::to_string(id)).ok;
}

// Sends all pairs in one command, with the values quoted and the field names as given.
bool SimControl::SetPlayer(int id,
                           const std::vector<std::pair<std::string, std::string>>& fields) const {
    std::string line = "player set " + std::to_string(id);
    for (const auto& [k, v] : fields) {
        line += " " + k + "=" + Quote(v);
    }
    return Command(line).ok;
}

// The text goes unquoted as the rest of the line, so its inner spaces and quotes are sent as they
// stand.
bool SimControl::Chat(int id, const std::string& text, bool team) const {
    return Command(std::string(team ? "teamchat " : "chat ") + std::to_string(id) + " " + text).ok;
}

bool SimControl::Event(const std::string& text) const {
    return Command("event " + text).ok;
}
bool SimControl::EndRound() const {
    return Command("round end").ok;
}
bool SimControl::NextRound() const {
    return Command("round next").ok;
}
bool SimControl::Pause(bool on) const {
    return Command(on ? "pause on" : "pause off").ok;
}
bool SimControl::CrashExit(int code) const {
    return Command("crash exit " + std::to_string(code)).ok;
}
bool SimControl::CrashSignal(int sig) const {
    return Command("crash signal " + std::to_string(sig)).ok;
}
bool SimControl::Hang(bool on) const {
    return Command(on ? "hang on" : "hang off").ok;
}
bool SimControl::RefuseLogins(bool on) const {
    return Command(on ? "logins refuse" : "logins accept").ok;
}
bool SimControl::DropConsole() const {
    return Command("console drop").ok;
}
bool SimControl::LimitBatch(int answers) const {
    return Command(answers < 0 ? "batch limit off" : "batch limit " + std::to_string(answers)).ok;
}

std::optional<std::string> SimControl::Get(const std::string& key) const {
    Reply r = Command("get " + key);
    if (!r.ok || r.lines.empty()) {
        return std::nullopt;
    }
    return r.lines[0];
}

std::vector<std::string> SimControl::State() const {
    return Command("state").lines;
}

// Requiring "=" right behind the key keeps "map" from matching a longer key that starts with it. A
// key with nothing after the sign gives an empty string, which differs from no value at all.
std::optional<std::string> SimControl::StateValue(const std::string& key) const {
    for (const auto& line : State()) {
        if (line.size() > key.size() && line.compare(0, key.size(), key) == 0 &&
            line[key.size()] == '=') {
            return line.substr(key.size() + 1);
        }
    }
    return std::nullopt;
}

// Finds the log through the socket's directory. A log that cannot be read gives an empty list, not
// a failure.
std::vector<std::string> SimControl::ConsoleLines() const {
    std::string dir = fs::path(socket_path_).parent_path().string();
    std::istringstream s(ReadFile(dir + "/gamesim-console.log"));
    std::vector<std::string> lines;
    std::string l;
    while (std::getline(s, l)) {
        lines.push_back(l);
    }
    return lines;
}

}  // namespace orvane::test
