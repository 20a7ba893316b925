// A scripted stand-in for the game server in the game link's unit tests: a console on a
// local TCP port and a status responder on a local UDP port, served by one thread. By
// default the console answers setting names from a table, game.listPlayers with a set
// listing and polls with the prompt and queued strings; a test can replace any answer
// with raw bytes (hostile counts and lengths, a cut-off reply, a closed connection).
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/options.h"
#include "clients/sessions.h"
#include "gamelink/console.h"
#include "gamelink/reset.h"
#include "settings/table.h"
#include "support/server_fixture.h"
#include "support/state.h"
#include "support/temp_dir.h"

namespace orvane::test {

// Little-endian word and length-prefixed strings, as the console speaks them.
inline std::string Word(std::uint32_t value) {
    std::string out;
    for (int i = 0; i < 4; ++i) {
        // The low byte goes first: 0x01020304 becomes 04 03 02 01.
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
    return out;
}

// The count comes first, then each string as its length, its characters and a zero byte that the
// length includes. Strings({"ab"}) gives the words 1 and 3 and three bytes, 11 bytes in all; an
// empty list gives just the word 0.
inline std::string Strings(const std::vector<std::string>& strings) {
    std::string out = Word(static_cast<std::uint32_t>(strings.size()));
    for (const std::string& s : strings) {
        out += Word(static_cast<std::uint32_t>(s.size() + 1)) + s + std::string(1, '\0');
    }
    return out;
}

// The 29 settings the daemon reads, with the console forms of their defaults.
inline std::map<std::string, std::string> DefaultConsoleSettings() {
    return {
        {"admin.bandwidthChokeLimit", "0"},
        {"admin.maxAllowedConnectionType", "CTLanT1"},
        {"admin.timeLimit", "0"},
        {"admin.scoreLimit", "0"},
        {"admin.timeToNextWave", "15"},
        {"admin.spawnWaveTime", "5"},
        {"admin.timeBeforeRestartMap", "10"},
        {"admin.soldierFFRatio", "1.00"},
        {"admin.soldierFFRatioOnSplash", "1.00"},
        {"admin.vehicleFFRatio", "1.00"},
        {"admin.vehicleFFRatioOnSplash", "1.00"},
        {"admin.kickback", "0.00"},
        {"admin.kickbackOnSplash", "0.00"},
        {"admin.tkPunishMode", "0"},
        {"admin.banPlayerOnTKKick", "0"},
        {"admin.nrOfTKToKick", "3"},
        {"admin.spawnDelayPenaltyForTK", "0.0"},
        {"admin.enableKickPlayerVote", "1"},
        {"admin.enableMapVote", "1"},
        {"admin.enableKickTeamPlayerVote", "1"},
        {"admin.autoBalanceTeam", "0"},
        {"admin.votingTime", "60"},
        {"admin.voteMapMajority", "0.60"},
        {"admin.voteKickPlayerMajority", "0.60"},
        {"admin.voteKickTeamPlayerMajority", "0.60"},
        {"admin.externalViews", "1"},
        {"admin.allowNoseCam", "1"},
        {"game.enableFreeCamera", "0"},
        {"admin.crossHairCenterPoint", "1"},
    };
}

// The test's thread sets answers and reads records while the worker thread serves the sockets,
// both under mutex_. The worker holds the lock while it handles an event, including the call of
// the override. An override must therefore not call the locking methods of its own FakeGame, since
// the mutex is not recursive. One console connection is served at a time.
class FakeGame {
  public:
    using Request = std::vector<std::string>;
    // The bytes go out unframed, so a test that wants a well-formed reply builds it with
    // Strings().
    struct Raw {
        std::string bytes;
        bool close = false;  // close the connection after sending the bytes
    };
    // Returns raw bytes to answer a request with, or nothing for the default answer.
    using Override = std::function<std::optional<Raw>(const Request&)>;

    // Sent as the first ten bytes of a connection and then used in Handle to undo the XOR of the
    // login fields.
    static constexpr std::uint8_t kKey[10] = {0x5A, 0x01, 0xFF, 0x80, 0x7F,
                                              0x33, 0xC4, 0x10, 0x00, 0xA5};

    // Both sockets are bound before the constructor returns, so a test can connect at once, even
    // before the thread has run. A failed bind is recorded as a test failure, but construction
    // goes on.
    FakeGame() : game_port_(FreePort()), console_port_(FreePort()), status_port_(FreePort()) {
        settings_ = DefaultConsoleSettings();
        listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        const sockaddr_in tcp = Loopback(console_port_);
        if (bind(listen_, reinterpret_cast<const sockaddr*>(&tcp), sizeof tcp) != 0 ||
            listen(listen_, 4) != 0) {
            ADD_FAILURE() << "console listen: " << std::strerror(errno);
        }
        udp_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const sockaddr_in udp = Loopback(status_port_);
        if (bind(udp_, reinterpret_cast<const sockaddr*>(&udp), sizeof udp) != 0) {
            ADD_FAILURE() << "status bind: " << std::strerror(errno);
        }
        status_keys_ = {{"hostport", std::to_string(game_port_)},
                        {"gamemode", "openplaying"},
                        {"numplayers", "0"}};
        // The thread is started here and not in the initialiser list because thread_ is declared
        // before mutex_ and the fields it guards, which must exist when Run begins.
        thread_ = std::thread([this] { Run(); });
    }
    // The worker notices stop_ when its poll returns, after 20 ms at the latest if nothing
    // arrives. The join has to come before the closes, or the worker could still be using the
    // descriptors.
    ~FakeGame() {
        stop_ = true;
        thread_.join();
        CloseConnection();
        close(listen_);
        close(udp_);
    }
    // The thread works on this very object through its captured pointer, so the object must stay
    // where it is.
    FakeGame(const FakeGame&) = delete;
    FakeGame& operator=(const FakeGame&) = delete;

    int game_port() const { return game_port_; }
    int console_port() const { return console_port_; }
    int status_port() const { return status_port_; }

    // Points the settings table at this game (127.0.0.1, its ports, a LAN server).
    void ConfigureSettings() const {
        SetSettingValue(Setting::kGameServerIP, 0x7F000001);
        SetSettingValue(Setting::kManagerConsolePort, console_port_);
        SetSettingValue(Setting::kGameServerPort, game_port_);
        SetSettingValue(Setting::kGameGameSpyLANPort, status_port_);
        SetSettingValue(Setting::kGameGameSpyPort, status_port_);
        SetSettingValue(Setting::kGameServerInternet, 0);
    }

    // --- What the game answers ---
    void SetSetting(const std::string& alias, const std::string& value) {
        std::lock_guard<std::mutex> lock(mutex_);
        settings_[alias] = value;
    }
    void EraseSetting(const std::string& alias) {
        std::lock_guard<std::mutex> lock(mutex_);
        // A query for an erased setting is answered with an empty string, not with an error.
        settings_.erase(alias);
    }
    std::string Setting(const std::string& alias) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Reading an unknown alias creates an empty entry, which the console answers just like a
        // missing one. The method shares its name with the Setting used in ConfigureSettings; that
        // works because a name before :: is looked up among types and namespaces only.
        return settings_[alias];
    }
    void SetListing(const std::string& listing) {
        std::lock_guard<std::mutex> lock(mutex_);
        listing_ = listing;
    }
    // Strings of the next poll reply, after the prompt ">".
    void QueuePoll(const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Strings pile up until a poll takes them all in order. A poll answered by an override
        // leaves them queued.
        poll_queue_.push_back(text);
    }
    // Keys of the one-segment status reply (queryid and final are added).
    void SetStatusKeys(const std::vector<std::pair<std::string, std::string>>& keys) {
        std::lock_guard<std::mutex> lock(mutex_);
        status_keys_ = keys;
        // Set segments take precedence over keys in AnswerStatus, so they are dropped here or the
        // new keys would have no effect.
        status_segments_.clear();
    }
    // Datagrams sent as they are, replacing the built reply.
    void SetStatusSegments(const std::vector<std::string>& segments) {
        std::lock_guard<std::mutex> lock(mutex_);
        // An empty list brings back the reply built from the keys.
        status_segments_ = segments;
    }
    void SetOverride(Override override) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Passing nullptr restores the default answers. The worker calls the override under the
        // same lock, so it is not replaced in the middle of a call.
        override_ = std::move(override);
    }
    void RefuseLogins() {
        std::lock_guard<std::mutex> lock(mutex_);
        refuse_ = true;
    }

    // --- What the game received ---
    std::vector<Request> Requests() {
        std::lock_guard<std::mutex> lock(mutex_);
        // A copy is returned, so the test can examine it while the worker goes on recording.
        return requests_;
    }
    // Command lines of every ConsoleMessage so far (without header and CR string).
    std::vector<std::string> CommandLines() {
        std::vector<std::string> lines;
        for (const Request& r : Requests()) {
            // The size check keeps the range below valid: with a lone header, begin + 1 would lie
            // behind end - 1. From header, "a", "b" and CR the lines "a" and "b" are taken.
            if (!r.empty() && r[0] == "ConsoleMessage 0" && r.size() >= 2) {
                lines.insert(lines.end(), r.begin() + 1, r.end() - 1);
            }
        }
        return lines;
    }
    std::pair<std::string, std::string> Login() {
        std::lock_guard<std::mutex> lock(mutex_);
        // The fields are those of the latest login with the XOR undone, including a refused one,
        // and empty before the first.
        return {login_user_, login_password_};
    }
    std::vector<std::string> StatusQueries() {
        std::lock_guard<std::mutex> lock(mutex_);
        return status_queries_;
    }

  private:
    static sockaddr_in Loopback(int port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return a;
    }

    // Leftover input and the login state go with the connection; otherwise the next client's login
    // would be parsed behind old bytes or taken for a request. Calling it with no connection open
    // is harmless.
    void CloseConnection() {
        if (conn_ >= 0) {
            close(conn_);
        }
        conn_ = -1;
        in_.clear();
        logged_in_ = false;
    }

    void Send(const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            // send may take only part of a large reply, hence the loop. MSG_NOSIGNAL turns a write
            // to a client that has hung up into an error instead of a SIGPIPE that would end the
            // test program. The error is dropped here, and Run finds the closed connection at its
            // next read.
            const ssize_t n = send(conn_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) {
                return;
            }
            done += static_cast<std::size_t>(n);
        }
    }

    // Reads the word from its last byte to its first, so that the first ends up lowest: 11 00 00
    // 00 in hex is 17. The caller must have checked that four bytes are there.
    static std::uint32_t Get(const std::string& in, std::size_t at) {
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i) {
            v = (v << 8) | static_cast<unsigned char>(in[at + static_cast<std::size_t>(i)]);
        }
        return v;
    }

    // One string at `at`: false when incomplete.
    static bool Take(const std::string& in, std::size_t& at, std::string& out) {
        // On an incomplete string neither the position nor the output changes, so the caller can
        // try again when more has arrived.
        if (in.size() < at + 4) {
            return false;
        }
        const std::uint32_t length = Get(in, at);
        if (in.size() < at + 4 + length) {
            return false;
        }
        out.assign(in, at + 4, length);
        // Just one zero byte is taken off. A poll's second string, two zero bytes long, therefore
        // remains a string of one zero character.
        if (!out.empty() && out.back() == '\0') {
            out.pop_back();
        }
        at += 4 + length;
        return true;
    }

    // Gives the default reply. The request must not be empty, which Handle sees to before calling.
    std::string Answer(const Request& request) {
        std::vector<std::string> reply;
        if (request[0] == "ConsoleRun 0") {
            reply.push_back(">");
            while (!poll_queue_.empty()) {
                reply.push_back(poll_queue_.front());
                poll_queue_.pop_front();
            }
            return Strings(reply);
        }
        // Skips the header and the closing CR string. Every line between them adds exactly one
        // reply string, so the answers match the lines by position.
        for (std::size_t i = 1; i + 1 < request.size(); ++i) {
            const std::string& line = request[i];
            const std::size_t space = line.find(' ');
            if (line == "game.listPlayers") {
                reply.push_back(listing_);
            } else if (space != std::string::npos) {
                // A line with a space counts as an assignment: "admin.timeLimit 30" stores "30"
                // under "admin.timeLimit" and is answered with an empty string. Commands with
                // arguments, such as admin.serverMessage, are stored the same way.
                settings_[line.substr(0, space)] = line.substr(space + 1);
                reply.push_back("");
            } else {
                auto it = settings_.find(line);
                reply.push_back(it != settings_.end() ? it->second : "");
            }
        }
        return Strings(reply);
    }

    // Handles what arrived on the connection; false when it is to be closed.
    bool Handle() {
        // One read may bring several messages or part of one, so the loop runs until what is left
        // is incomplete. Input is erased only once a whole message has been parsed; a partial one
        // is parsed again from its start later.
        for (;;) {
            std::size_t at = 0;
            if (!logged_in_) {
                std::string user, password;
                // The login counts once both fields are complete. A user name that arrives alone
                // stays in the buffer.
                if (!Take(in_, at, user) || !Take(in_, at, password)) {
                    return true;
                }
                in_.erase(0, at);
                for (std::size_t i = 0; i < user.size(); ++i) {
                    // The key position restarts with each field and wraps after ten, so the
                    // eleventh character uses kKey[0] again.
                    user[i] = static_cast<char>(user[i] ^ kKey[i % 10]);
                }
                for (std::size_t i = 0; i < password.size(); ++i) {
                    password[i] = static_cast<char>(password[i] ^ kKey[i % 10]);
                }
                login_user_ = user;
                login_password_ = password;
                // The login's answer is a single byte, 1 for accepted and 0 for refused.
                Send(std::string(1, refuse_ ? '\0' : '\1'));
                if (refuse_) {
                    return false;
                }
                logged_in_ = true;
                // The first request may already lie behind the login in the buffer.
                continue;
            }
            if (in_.size() < 4) {
                return true;
            }
            const std::uint32_t count = Get(in_, 0);
            at = 4;
            Request request;
            for (std::uint32_t i = 0; i < count; ++i) {
                std::string s;
                if (!Take(in_, at, s)) {
                    return true;
                }
                request.push_back(std::move(s));
            }
            in_.erase(0, at);
            // A count of zero ends the connection, since both Answer and the overrides read the
            // first string.
            if (request.empty()) {
                return false;
            }
            // Recorded before the reply is sent, so a test whose command has returned finds its
            // request in the list.
            requests_.push_back(request);
            if (override_) {
                // The override is asked first; when it returns nothing, the default answer below
                // is sent.
                if (std::optional<Raw> raw = override_(request)) {
                    Send(raw->bytes);
                    if (raw->close) {
                        return false;
                    }
                    continue;
                }
            }
            Send(Answer(request));
        }
    }

    void AnswerStatus() {
        char buffer[2048];
        sockaddr_in peer{};
        socklen_t size = sizeof peer;
        const ssize_t n =
            recvfrom(udp_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&peer), &size);
        if (n <= 0) {
            return;
        }
        // The datagram is kept with its zero byte. It is added before the reply is built, so the
        // first reply carries queryid 1.1 and the second 2.1.
        status_queries_.emplace_back(buffer, static_cast<std::size_t>(n));
        std::vector<std::string> segments = status_segments_;
        if (segments.empty()) {
            std::string text;
            for (const auto& [key, value] : status_keys_) {
                text += "\\" + key + "\\" + value;
            }
            segments.push_back(text + "\\queryid\\" + std::to_string(status_queries_.size()) +
                               ".1\\final\\");
        }
        for (const std::string& segment : segments) {
            sendto(udp_, segment.data(), segment.size(), 0, reinterpret_cast<sockaddr*>(&peer),
                   size);
        }
    }

    // The worker's loop waits without the lock and takes it only to handle what has arrived, so
    // tests can change answers while nothing is going on.
    void Run() {
        while (!stop_) {
            pollfd fds[3] = {{listen_, POLLIN, 0}, {udp_, POLLIN, 0}, {conn_, POLLIN, 0}};
            // Without a connection the third entry is left out. The 20 ms limit bounds how long a
            // stop can go unnoticed.
            const int n = poll(fds, conn_ >= 0 ? 3 : 2, 20);
            if (n <= 0) {
                continue;
            }
            std::lock_guard<std::mutex> lock(mutex_);
            if (fds[0].revents & POLLIN) {
                const int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    // A new client replaces the old one, whose buffered bytes and login must not
                    // carry over.
                    CloseConnection();
                    conn_ = fd;
                    Send(std::string(reinterpret_cast<const char*>(kKey), sizeof kKey));
                }
                // The poll result for the connection belongs to the descriptor just replaced, so
                // it must not be used for the new one. A waiting datagram is reported again by the
                // next poll.
                continue;
            }
            if (fds[1].revents & POLLIN) {
                AnswerStatus();
            }
            // Hang-ups and errors also lead to the read, which then fails and closes the
            // connection. If they were ignored, poll would return at once again and again.
            if (conn_ >= 0 && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) {
                char buffer[65536];
                const ssize_t got = recv(conn_, buffer, sizeof buffer, 0);
                if (got <= 0) {
                    CloseConnection();
                    continue;
                }
                in_.append(buffer, static_cast<std::size_t>(got));
                if (!Handle()) {
                    CloseConnection();
                }
            }
        }
    }

    const int game_port_;
    const int console_port_;
    const int status_port_;
    int listen_ = -1;
    int udp_ = -1;
    // Belongs to the worker; the destructor touches it only after the join.
    int conn_ = -1;
    // Atomic because the loop reads it without holding the mutex.
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    // Guarded by mutex_:
    std::map<std::string, std::string> settings_;
    std::string listing_ = "Players: 0";
    std::deque<std::string> poll_queue_;
    std::vector<std::pair<std::string, std::string>> status_keys_;
    std::vector<std::string> status_segments_;
    Override override_;
    bool refuse_ = false;
    std::vector<Request> requests_;
    std::string login_user_;
    std::string login_password_;
    std::vector<std::string> status_queries_;
    // Connection state, used by the thread only.
    std::string in_;
    bool logged_in_ = false;
};

// Every game link test: a fresh table, link state and client table, the log in a temporary
// directory that is also the working directory (message.log, status.log).
class GameLinkTest : public ::testing::Test {
  protected:
    // Options, log, settings and link state are global to the process, so they are reset before a
    // test as well as after it. dir_ is a member and therefore exists by the time its path is used
    // here.
    GameLinkTest() {
        ResetOptions();
        ResetLog();
        SetOption(&DaemonOptions::daemon, true);
        SetPath(&DaemonPaths::log_file, dir_.File("orvaned.log"));
        ResetClientTable();
        RestoreBuiltInSettings();
        ResetSettings();
        ResetGameLink();
        LastError = 0;
        char cwd[4096];
        // If the directory cannot be read, old_cwd_ stays empty and the destructor does not try to
        // go back.
        if (getcwd(cwd, sizeof cwd) != nullptr) {
            old_cwd_ = cwd;
        }
        EXPECT_EQ(chdir(dir_.path().c_str()), 0);
    }
    ~GameLinkTest() override {
        ResetGameLink();
        RestoreBuiltInSettings();
        ResetClientTable();
        ResetLog();
        ResetOptions();
        if (!old_cwd_.empty()) {
            // The members are destroyed after this body, so the process has left the temporary
            // directory before dir_ goes.
            EXPECT_EQ(chdir(old_cwd_.c_str()), 0);
        }
    }

    std::string Log() const { return ReadFile(dir_.File("orvaned.log")); }
    bool LogHas(const std::string& text) const { return Log().find(text) != std::string::npos; }
    int LogCount(const std::string& text) const {
        const std::string log = Log();
        int n = 0;
        // The search resumes one character after a match, so overlapping matches would count too.
        for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
            ++n;
        }
        return n;
    }

    TempDir dir_;
    std::string old_cwd_;
};

// A game link test with a fake game, configured and connected by Connect().
class FakeGameTest : public GameLinkTest {
  protected:
    // The base constructor has already reset the settings and the link, and game_ already has its
    // ports, so this configuration is not overwritten. At the end game_ is destroyed first, and
    // the base destructor resets the link with the game gone.
    FakeGameTest() {
        game_.ConfigureSettings();
        SetConsoleCredentials("admin", "secret");
    }
    // Connects through the whole ConsoleConnect path.
    void Connect() {
        // A failed ASSERT leaves Connect but not the calling test, which runs on without a
        // connection.
        ASSERT_EQ(ConsoleConnect(), 1) << "LastError " << LastError << "\n" << Log();
        ASSERT_TRUE(ConsoleConnected());
    }

    FakeGame game_;
};

}  // namespace orvane::test
