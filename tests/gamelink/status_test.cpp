// Status queries against a scripted responder: key lookups, segment order and the final
// segment, the size limit, the status log and the configured port.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "base/clock.h"
#include "fake_game.h"
#include "gamelink/console.h"
#include "gamelink/game_state.h"
#include "gamelink/status.h"

namespace orvane::test {
namespace {

// Checks the status client from both ends: value lookup on fixed strings, then whole queries over
// a socket to the fake game's responder. A test loads the responder with segments or keys,
// queries, and then reads what the query left behind: the reply, LastError and the logs. The order
// of these calls matters, as a later query replaces the reply of an earlier one. The last test
// swaps the responder for a bound socket that stays silent, to show how one timeout affects the
// rest of a pass.
TEST(StatusValue, FindsTheFirstBackslashEnclosedKeyAndRunsToTheNextBackslash) {
    struct Case {
        const char* reply;
        const char* key;
        const char* value;  // null: absent
    };
    const Case cases[] = {
        {"\\hostport\\14567\\numplayers\\3", "hostport", "14567"},
        {"\\hostport\\14567\\numplayers\\3", "numplayers", "3"},  // at the very end
        {"\\a\\1\\a\\2", "a", "1"},                               // first occurrence
        {"\\HostPort\\1", "hostport", nullptr},                   // case-sensitive
        {"\\hostportx\\1", "hostport", nullptr},
        {"\\empty\\\\next\\1", "empty", ""},
        {"", "x", nullptr},
    };
    for (const Case& c : cases) {
        const char* value = StatusValueIn(c.reply, c.key);
        if (c.value == nullptr) {
            EXPECT_EQ(value, nullptr) << c.reply;
        } else {
            ASSERT_NE(value, nullptr) << c.reply;
            EXPECT_STREQ(value, c.value) << c.reply;
        }
    }
    const std::string long_reply = "\\k\\" + std::string(3000, 'v');
    EXPECT_EQ(std::string(StatusValueIn(long_reply.c_str(), "k")), std::string(1023, 'v'));
}

class StatusQueryTest : public FakeGameTest {
  protected:
    int Query() { return QueryServerStatusAt(game_.status_port(), "\\status\\"); }
};

TEST_F(StatusQueryTest, SegmentsInOrderWithFinalMakeTheReply) {
    game_.SetStatusSegments(
        {"\\a\\1\\queryid\\17.1", "\\b\\2\\queryid\\17.2", "\\c\\3\\queryid\\17.3\\final\\"});
    SetStatusPort(game_.status_port());
    ASSERT_EQ(QueryServerStatus("\\status\\"), 1);
    EXPECT_EQ(LastError, 0);
    EXPECT_STREQ(StatusReply(),
                 "\\a\\1\\queryid\\17.1\\b\\2\\queryid\\17.2\\c\\3\\queryid\\17.3\\final\\");
    EXPECT_STREQ(StatusValue("c"), "3");
    EXPECT_EQ(StatusValue("d"), nullptr);
}

TEST_F(StatusQueryTest, BrokenRepliesFailWithTheirLinesAndLastErrorZero) {
    struct Case {
        std::vector<std::string> segments;
        const char* line;
    };
    // The numbers after the dot must run 1, 2, 3 without a gap. In the first case 17.3 follows
    // 17.1, in the second the reply starts at 17.2, and a final marker rescues neither. A queryid
    // of plain 17 has no segment number and counts as no queryid at all.
    const Case cases[] = {
        {{"\\a\\1\\queryid\\17.1", "\\c\\3\\queryid\\17.3\\final\\"},
         "Couldn't get server status! Segment missing or out of order."},
        {{"\\a\\1\\queryid\\17.2\\final\\"},
         "Couldn't get server status! Segment missing or out of order."},
        {{"\\a\\1\\final\\"}, "Couldn't get server status! Segment did not contain a queryid."},
        {{"\\a\\1\\queryid\\17\\final\\"},
         "Couldn't get server status! Segment did not contain a queryid."},
    };
    for (const Case& c : cases) {
        game_.SetStatusSegments(c.segments);
        // A leftover value is planted so that the zero checked below can only come from the query.
        // Zero together with a result of 0 tells a malformed reply from a timeout.
        LastError = 5;
        EXPECT_EQ(Query(), 0) << c.segments[0];
        EXPECT_EQ(LastError, 0);
        EXPECT_TRUE(LogHas(c.line)) << c.segments[0];
    }
}

TEST_F(StatusQueryTest, AReplyWithoutFinalTimesOut) {
    // The segment itself is well formed, so the client goes on waiting for more, and the failure
    // shows up as ETIMEDOUT instead of the zero of a broken reply.
    game_.SetStatusSegments({"\\a\\1\\queryid\\1.1"});
    EXPECT_EQ(Query(), 0);
    EXPECT_EQ(LastError, ETIMEDOUT);
}

TEST_F(StatusQueryTest, AReplyBeyondTheBufferStopsAtItsSizeWithoutOverrun) {
    std::vector<std::string> segments;
    // Each segment is 1017 or 1018 bytes: 11 up to the dot, one or two digits, 5 for the pad key
    // and 1000 of filler. Together the 40 make 40711 bytes, which has to stay above
    // kStatusReplySize for the limit to be reached.
    for (int n = 1; n <= 40; ++n) {
        segments.push_back("\\queryid\\1." + std::to_string(n) + "\\pad\\" +
                           std::string(1000, 'p'));
    }
    game_.SetStatusSegments(segments);
    SetOption(&DaemonOptions::status_log, true);
    EXPECT_EQ(Query(), 0);
    EXPECT_EQ(LastError, 0);
    EXPECT_TRUE(LogHas("DEBUG: Status report exceeds maximum allowed size!"));
    EXPECT_TRUE(LogHas("Couldn't get server status! Response did not contain a final segment."));
    EXPECT_EQ(std::string(StatusReply()).size(), kStatusReplySize - 1);
    // The status log has the reply that reached the limit.
    EXPECT_NE(ReadFile(dir_.File("status.log")).find(" : [\\queryid\\1.1\\pad\\"),
              std::string::npos);
}

// A query clears only what the one before it wrote: nothing of a longer earlier reply (one
// that filled the buffer, one that broke off) may remain behind a shorter one.
TEST_F(StatusQueryTest, AShorterReplyLeavesNothingOfALongerOneBehindIt) {
    std::vector<std::string> segments;
    for (int n = 1; n <= 40; ++n) {
        segments.push_back("\\queryid\\1." + std::to_string(n) + "\\pad\\" +
                           std::string(1000, 'p'));
    }
    // Looks past the terminator, where strlen and string comparisons stop: the bytes from it to
    // the buffer's end must all be zero. This relies on StatusReply pointing at a buffer of
    // kStatusReplySize bytes.
    const auto zero_after_reply = [] {
        const char* reply = StatusReply();
        const std::string rest(reply + std::strlen(reply), reply + kStatusReplySize);
        return rest.find_first_not_of('\0') == std::string::npos;
    };
    const std::vector<std::vector<std::string>> earlier = {
        segments,  // up to the buffer's end
        {"\\queryid\\1.1\\pad\\" + std::string(9000, 'p'),
         "\\queryid\\1.3\\final\\"},  // broken off: a segment out of order
    };
    for (const auto& first : earlier) {
        game_.SetStatusSegments(first);
        EXPECT_EQ(Query(), 0);
        // Guards the premise: without a long reply first, the checks after the short one would
        // prove nothing. The first segment of the second case alone is 9017 bytes.
        ASSERT_GT(std::strlen(StatusReply()), 9000u);
        game_.SetStatusSegments({"\\numplayers\\2\\queryid\\1.1\\final\\"});
        ASSERT_EQ(Query(), 1);
        EXPECT_STREQ(StatusReply(), "\\numplayers\\2\\queryid\\1.1\\final\\");
        EXPECT_EQ(StatusValue("pad"), nullptr);
        EXPECT_TRUE(zero_after_reply());
    }
    // The port search leaves the reply of the port it chose, also behind a longer one, and
    // the next query clears that.
    game_.SetStatusSegments(segments);
    EXPECT_EQ(Query(), 0);
    const std::string port = std::to_string(game_.game_port());
    // The hostport has to equal the game port for the search to accept this port. The
    // 5000-character value gives the short query further down something to clear.
    game_.SetStatusKeys({{"hostport", port}, {"long", std::string(5000, 'l')}});
    SetSettingValue(Setting::kGameServerInternet, 1);
    ASSERT_EQ(IdentifyStatusPort(), 1);
    EXPECT_EQ(StatusValue("pad"), nullptr);
    EXPECT_STREQ(StatusValue("hostport"), port.c_str());
    EXPECT_TRUE(zero_after_reply());
    game_.SetStatusSegments({"\\numplayers\\2\\queryid\\1.1\\final\\"});
    ASSERT_EQ(Query(), 1);
    EXPECT_STREQ(StatusReply(), "\\numplayers\\2\\queryid\\1.1\\final\\");
    EXPECT_TRUE(zero_after_reply());
}

TEST_F(StatusQueryTest, StatusLogGetsOneLinePerCompleteReply) {
    SetOption(&DaemonOptions::status_log, true);
    game_.SetStatusKeys({{"numplayers", "2"}});
    ASSERT_EQ(Query(), 1);
    const std::string log = ReadFile(dir_.File("status.log"));
    // Stops here on a short log, since substr(19) would throw if fewer than 19 characters were
    // there.
    ASSERT_GT(log.size(), 22u);
    EXPECT_EQ(log.substr(19), " : [\\numplayers\\2\\queryid\\1.1\\final\\]\n");
}

TEST_F(StatusQueryTest, MissingPortOrQueryIsAnInvalidArgument) {
    EXPECT_EQ(QueryServerStatus("\\info\\"), 0);  // no status port known
    EXPECT_EQ(LastError, EINVAL);
    EXPECT_EQ(QueryServerStatusAt(game_.status_port(), ""), 0);
    EXPECT_EQ(LastError, EINVAL);
    // Both calls must be turned down before anything is sent; a check made after sending would
    // leave a query in the responder's list.
    EXPECT_TRUE(game_.StatusQueries().empty());
}

TEST_F(StatusQueryTest, TheConfiguredPortIsKeptWhenItsHostportMatches) {
    SetOption(&DaemonOptions::debug, true);
    SetSettingValue(Setting::kGameServerInternet, 1);
    SetSettingValue(Setting::kGameGameSpyLANPort, 1);  // not used for an internet server
    game_.SetStatusKeys({{"hostport", std::to_string(game_.game_port())}});
    ASSERT_EQ(IdentifyStatusPort(), 1);
    EXPECT_EQ(StatusPort(), game_.status_port());
    const std::string port = std::to_string(game_.status_port());
    EXPECT_TRUE(LogHas("DEBUG: Testing configured port (" + port + ")..."));
    EXPECT_TRUE(LogHas("DEBUG: Identified server status port (" + port + ")."));
    EXPECT_FALSE(LogHas("DEBUG: Testing status port"));
}

}  // namespace
}  // namespace orvane::test

namespace orvane::test {
namespace {

// A game whose status responder has stopped: a bound socket that never answers. Counts
// the queries that reached it.
class SilentResponder {
  public:
    SilentResponder() {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The zeroed address leaves the port at 0, so bind picks a free one and getsockname below
        // reads back which.
        bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local);
        socklen_t size = sizeof local;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &size);
        port_ = ntohs(local.sin_port);
    }
    ~SilentResponder() { close(fd_); }
    int port() const { return port_; }
    // Empties the socket's queue and adds to a running total, so a later call returns earlier
    // queries too. One recv takes one datagram, even one longer than the 64 bytes, and
    // MSG_DONTWAIT ends the loop with -1 once the queue is empty.
    int Received() {
        char buffer[64];
        while (recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
            ++received_;
        }
        return received_;
    }

  private:
    int fd_ = -1;
    int port_ = 0;
    int received_ = 0;
};

TEST_F(StatusQueryTest, ASilentGameCostsOneWaitPerPassAndAnAnswerIsNoted) {
    // A clock set by hand stands still between calls, so the noted time and the current one can be
    // compared for equality.
    SetClock(1800000000);
    SetStatusPort(game_.status_port());
    ASSERT_EQ(QueryServerStatus("\\info\\"), 1);
    EXPECT_EQ(GameAnsweredAtMillis(), MonotonicMillis());

    // Being bound matters: the kernel queues the datagrams and the client waits out its timeout,
    // whereas an unbound port could be refused at once.
    SilentResponder silent;
    SetStatusPort(silent.port());
    BeginGamePass();
    EXPECT_EQ(QueryServerStatus("\\info\\"), 0);
    EXPECT_EQ(LastError, ETIMEDOUT);
    EXPECT_TRUE(GameSilentInThisPass());
    // The rest of the pass asks nothing: no query, no console connection.
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(QueryServerStatus("\\status\\"), 0);
    EXPECT_EQ(LastError, ETIMEDOUT);
    EXPECT_EQ(ConsoleConnect(), 0);
    EXPECT_EQ(LastError, ETIMEDOUT);
    EXPECT_FALSE(ConsoleConnected());
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(500));
    EXPECT_EQ(silent.Received(), 1);
    // Other ports (the port search's) are asked as always.
    EXPECT_EQ(QueryServerStatusAt(game_.status_port(), "\\info\\"), 1);
    // The next pass asks again.
    BeginGamePass();
    EXPECT_FALSE(GameSilentInThisPass());
    EXPECT_EQ(QueryServerStatus("\\info\\"), 0);
    // The total includes the query of the first pass, so 2 means one new query.
    EXPECT_EQ(silent.Received(), 2);
    // A pass later the game answers again; its answer is noted.
    AdvanceClock(7);
    // The clock has moved on by now, so the answer noted at the start of the test no longer equals
    // the current time; a stale note would fail the last check.
    SetStatusPort(game_.status_port());
    BeginGamePass();
    ASSERT_EQ(QueryServerStatus("\\info\\"), 1);
    EXPECT_FALSE(GameSilentInThisPass());
    EXPECT_EQ(GameAnsweredAtMillis(), MonotonicMillis());
    ClearClock();
}

}  // namespace
}  // namespace orvane::test
