// The search for the status port against responders on the configured port and on ports
// of the two scanned ranges: the port chosen is the first in the search order whose answer
// has the expected hostport, the log is that of a one-by-one search up to that port, and
// silent ports cost one shared time budget, not one each.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "fake_game.h"
#include "gamelink/game_state.h"
#include "gamelink/status.h"

namespace orvane::test {
namespace {

// UDP responders on 127.0.0.1, served by one thread: each port answers every query with
// its datagrams, or stays silent when it has none. Tests running at the same time in other
// processes may have responders on other ports of the ranges: each test expects a game
// port of its own, so that no other test's responder can serve its search.
class Responders {
  public:
    ~Responders() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        for (const auto& [fd, port] : ports_) {
            close(fd);
        }
        for (int fd : claims_) {
            close(fd);
        }
    }
    // False when the port cannot be had (another process holds it).
    bool Add(int port, std::vector<std::string> datagrams, bool claim) {
        if (claim && !Claim(port)) {
            return false;
        }
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            if (fd >= 0) {
                close(fd);
            }
            return false;
        }
        ports_[fd] = port;
        answers_[port] = std::move(datagrams);
        return true;
    }
    void Start() {
        thread_ = std::thread([this] { Serve(); });
    }

  private:
    // The same machine-wide claim as FreePort's, so that no other test process binds the
    // port meanwhile.
    bool Claim(int port) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        const std::string name = PortClaimName(port);
        std::memcpy(a.sun_path + 1, name.data(), name.size());
        const auto length =
            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), length) != 0) {
            if (fd >= 0) {
                close(fd);
            }
            return false;
        }
        claims_.push_back(fd);
        return true;
    }
    void Serve() {
        std::vector<pollfd> fds;
        for (const auto& [fd, port] : ports_) {
            fds.push_back(pollfd{fd, POLLIN, 0});
        }
        while (!stop_) {
            if (poll(fds.data(), fds.size(), 50) <= 0) {
                continue;
            }
            for (pollfd& p : fds) {
                if ((p.revents & POLLIN) == 0) {
                    continue;
                }
                char query[64];
                sockaddr_in from{};
                socklen_t from_length = sizeof from;
                if (recvfrom(p.fd, query, sizeof query, 0, reinterpret_cast<sockaddr*>(&from),
                             &from_length) <= 0) {
                    continue;
                }
                for (const std::string& d : answers_[ports_[p.fd]]) {
                    sendto(p.fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&from),
                           from_length);
                }
            }
        }
    }

    std::map<int, int> ports_;  // fd -> port
    std::map<int, std::vector<std::string>> answers_;
    std::vector<int> claims_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

std::string Info(int hostport, const std::string& tag) {
    return "\\hostport\\" + std::to_string(hostport) + "\\tag\\" + tag + "\\queryid\\7.1\\final\\";
}

class StatusSearchTest : public GameLinkTest {
  protected:
    StatusSearchTest() {
        SetOption(&DaemonOptions::debug, true);
        SetSettingValue(Setting::kGameServerIP, 0x7F000001);
        game_port_ = FreePort();
        SetSettingValue(Setting::kGameServerPort, game_port_);
        SetSettingValue(Setting::kGameServerInternet, 0);
        configured_ = FreePort();
        SetSettingValue(Setting::kGameGameSpyLANPort, configured_);
    }
    // Adds responders on ports of the scanned ranges; false when one of them is taken on
    // this machine.
    bool Scanned(const std::vector<std::pair<int, std::vector<std::string>>>& ports) {
        for (const auto& [port, datagrams] : ports) {
            if (!responders_.Add(port, datagrams, true)) {
                return false;
            }
        }
        return true;
    }
    // Runs the search; the seconds it took.
    double Search(int* result) {
        responders_.Start();
        const auto start = std::chrono::steady_clock::now();
        *result = IdentifyStatusPort();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    // The log as lines without their time stamps: all of them, or only the DEBUG lines
    // (lines of other tests' responders that a search consults are not DEBUG lines).
    std::vector<std::string> LogLines(bool debug_only) const {
        std::vector<std::string> lines;
        const std::string log = Log();
        std::size_t start = 0;
        while (start < log.size()) {
            std::size_t end = log.find('\n', start);
            if (end == std::string::npos) {
                end = log.size();
            }
            std::string line = log.substr(start, end - start);
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            const std::size_t cut = line.find(" : ");
            if (cut != std::string::npos &&
                (!debug_only || line.compare(cut + 3, 7, "DEBUG: ") == 0)) {
                lines.push_back(line.substr(cut + 3));
            }
            start = end + 1;
        }
        return lines;
    }

    int game_port_ = 0;
    int configured_ = 0;
    Responders responders_;
};

TEST_F(StatusSearchTest, FirstMatchInScanOrderWinsWithinOneBudget) {
    // The configured port answers for another server; before the right port come a silent
    // port and one that answers for another server; after it comes another right one.
    ASSERT_TRUE(responders_.Add(configured_, {Info(game_port_ + 1, "configured")}, false));
    if (!Scanned({
            {23002, {}},  // silent: a one-by-one search would wait 2 seconds here
            {23003, {}},  // silent
            {23004, {}},  // silent
            {23005, {Info(game_port_ + 2, "other")}},
            {22001, {}},  // silent
            {22003, {Info(game_port_, "ours")}},
            {22007, {Info(game_port_, "later")}},
        })) {
        GTEST_SKIP() << "a scanned port is taken on this machine";
    }
    int result = 0;
    const double seconds = Search(&result);

    ASSERT_EQ(result, 1) << Log();
    EXPECT_EQ(StatusPort(), 22003);
    // The reply buffer holds the chosen port's reply, as after its own query.
    EXPECT_STREQ(StatusValue("tag"), "ours");
    // One budget of 2 seconds for all; one by one it would be 8 (a generous bound).
    EXPECT_LT(seconds, 6.0);

    std::vector<std::string> expected = {
        "DEBUG: Testing configured port (" + std::to_string(configured_) + ")...",
        "DEBUG: Server is not using the configured status port! (" + std::to_string(configured_) +
            ").",
    };
    for (int port = 23000; port <= 23009; ++port) {
        expected.push_back("DEBUG: Testing status port " + std::to_string(port) + " ...");
    }
    for (int port = 22000; port <= 22003; ++port) {
        expected.push_back("DEBUG: Testing status port " + std::to_string(port) + " ...");
    }
    expected.push_back("DEBUG: Identified server status port (22003).");
    EXPECT_EQ(LogLines(true), expected);
}

TEST_F(StatusSearchTest, ConfiguredPortDecidesAtOnce) {
    ASSERT_TRUE(responders_.Add(configured_, {Info(game_port_, "configured")}, false));
    if (!Scanned({{23000, {}}})) {  // silent, but after the configured port: never waited for
        GTEST_SKIP() << "a scanned port is taken on this machine";
    }
    int result = 0;
    const double seconds = Search(&result);
    ASSERT_EQ(result, 1) << Log();
    EXPECT_EQ(StatusPort(), configured_);
    EXPECT_STREQ(StatusValue("tag"), "configured");
    EXPECT_LT(seconds, 1.5);
    EXPECT_FALSE(LogHas("DEBUG: Testing status port"));
}

TEST_F(StatusSearchTest, BrokenRepliesAreLoggedOnlyForPortsBeforeTheChoice) {
    // A segment without queryid before the right port, a reply without final after it.
    if (!Scanned({
            {23001, {"\\hostport\\" + std::to_string(game_port_) + "\\final\\"}},
            {23004, {Info(game_port_, "ours")}},
            {23006, {"\\hostport\\1\\queryid\\3.1"}},
        })) {
        GTEST_SKIP() << "a scanned port is taken on this machine";
    }
    int result = 0;
    Search(&result);
    ASSERT_EQ(result, 1) << Log();
    EXPECT_EQ(StatusPort(), 23004);
    const std::vector<std::string> lines = LogLines(false);
    const auto at = [&lines](const std::string& text) {
        for (std::size_t n = 0; n < lines.size(); ++n) {
            if (lines[n] == text) {
                return static_cast<int>(n);
            }
        }
        return -1;
    };
    const int testing = at("DEBUG: Testing status port 23001 ...");
    const int broken = at("Couldn't get server status! Segment did not contain a queryid.");
    ASSERT_GE(testing, 0) << Log();
    EXPECT_EQ(broken, testing + 1) << Log();
    EXPECT_EQ(at("DEBUG: Testing status port 23006 ..."), -1);
    EXPECT_FALSE(LogHas("Response did not contain a final segment"));
}

TEST_F(StatusSearchTest, NoPortServingUsEndsWithinOneBudget) {
    if (!Scanned({{23003, {}},
                  {23006, {}},
                  {22002, {}},
                  {22005, {}},
                  {22010, {Info(game_port_ + 5, "last")}}})) {
        GTEST_SKIP() << "a scanned port is taken on this machine";
    }
    int result = 0;
    const double seconds = Search(&result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(StatusPort(), 0);
    // One by one the four silent ports alone would take 8 seconds (a generous bound).
    EXPECT_LT(seconds, 6.0);
    // As after the last query of a one-by-one search: the last port's reply.
    EXPECT_STREQ(StatusValue("tag"), "last");
    EXPECT_TRUE(LogHas("DEBUG: Testing status port 22010 ..."));
    EXPECT_FALSE(LogHas("DEBUG: Identified"));
}

}  // namespace
}  // namespace orvane::test
