/*
 * Checks how repeated log lines are thinned out: in each window the first lines of a kind are
 * written, the rest are counted by address and told in one summary line. Fail() passes a peer to
 * LogCounted, whose result says whether the line was written, and the tests then look for text in
 * the captured log. The clock is pinned, so a test decides when a window ends: it moves the clock
 * and calls FlushLogSummaries or logs again, or it calls FlushAllLogSummaries, which does not wait
 * for the window's end.
 */
#include "base/log_summary.h"

#include <gtest/gtest.h>

#include <string>

#include "base/clock.h"
#include "daemon/reset.h"
#include "support/log_capture.h"

namespace orvane {
namespace {

constexpr std::int64_t kStart = 1058205909;

class LogSummaryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetDaemonState();
        log.Route();
        SetClock(kStart);
    }
    void TearDown() override { ResetDaemonState(); }

    // One failed login of `address` with a fresh port, as the login writes it.
    static bool Fail(const std::string& address, LogKind kind = LogKind::kFailedLogin) {
        static int port = 40000;
        const std::string peer = address + ":" + std::to_string(++port);
        return LogCounted(kind, peer.c_str(),
                          "SECURITY ALERT! Client at %s failed to authenticate! Bad username (%s).",
                          peer.c_str(), "ghost");
    }
    int Lines(const std::string& text) const { return log.Count(text); }

    test::LogCapture log;
};

TEST_F(LogSummaryTest, FirstLinesAreWrittenTheRestSummarisedWhenTheMinuteEnds) {
    for (int i = 0; i < kLogLinesPerWindow; ++i) {
        EXPECT_TRUE(Fail("10.0.0.1"));
    }
    for (int i = 0; i < 70; ++i) {
        EXPECT_FALSE(Fail("10.0.0.1"));
    }
    EXPECT_EQ(Lines("failed to authenticate!"), kLogLinesPerWindow);
    EXPECT_EQ(LogLinesLeftOut(LogKind::kFailedLogin), 70);

    // The summary comes once the minute is over, not before.
    AdvanceClock(kLogSummaryWindowSeconds - 1);
    // One second short of the window nothing is written; a second later, at exactly
    // kLogSummaryWindowSeconds, the window is over.
    FlushLogSummaries();
    EXPECT_EQ(Lines("... and"), 0);
    AdvanceClock(1);
    FlushLogSummaries();
    EXPECT_EQ(Lines("... and 70 more failed logins from 1 addresses in the last minute; the most "
                    "from 10.0.0.1 (70).\r\n"),
              1);
    EXPECT_EQ(LogLinesLeftOut(LogKind::kFailedLogin), 0);
    // The first summary cleared the counts, so neither flush has anything to tell and no empty
    // summary appears.
    FlushLogSummaries();
    FlushAllLogSummaries();
    EXPECT_EQ(Lines("... and"), 1);

    // A new minute writes its first lines again and counts afresh.
    EXPECT_TRUE(Fail("10.0.0.1"));
    EXPECT_EQ(Lines("failed to authenticate!"), kLogLinesPerWindow + 1);
    // With the line just written, the first kLogLinesPerWindow - 1 rounds fill the new share; the
    // last round is one too many and becomes the 1 in the summary.
    for (int i = 1; i <= kLogLinesPerWindow; ++i) {
        EXPECT_EQ(Fail("10.0.0.1"), i < kLogLinesPerWindow);
    }
    FlushAllLogSummaries();
    EXPECT_TRUE(
        log.Has("... and 1 more failed logins from 1 addresses in the last minute; the "
                "most from 10.0.0.1 (1).\r\n"))
        << log.Text();
}

// No flush is called here: LogCounted itself must close the expired window before it writes its
// own line, or the summary would stand after a line of the next minute.
TEST_F(LogSummaryTest, TheNextLineAfterTheMinuteWritesTheSummaryFirst) {
    for (int i = 0; i < kLogLinesPerWindow + 3; ++i) {
        Fail("10.0.0.1");
    }
    AdvanceClock(kLogSummaryWindowSeconds + 30);
    EXPECT_TRUE(Fail("10.0.0.2"));
    const std::string text = log.Text();
    const auto summary = text.find("... and 3 more failed logins from 1 addresses");
    const auto next = text.find("Client at 10.0.0.2:");
    ASSERT_NE(summary, std::string::npos) << text;
    ASSERT_NE(next, std::string::npos);
    EXPECT_LT(summary, next);
}

TEST_F(LogSummaryTest, NewAddressesStillShowTheirFirstLineUpToABound) {
    // 50 lines of one address fill the plain share of the minute.
    for (int i = 0; i < kLogLinesPerWindow; ++i) {
        Fail("10.0.0.1");
    }
    // Each further address shows its first line (and only that), while the bound lasts.
    for (int a = 0; a < kLogNewAddressLines + 20; ++a) {
        const std::string address = "10.1.0." + std::to_string(a);
        EXPECT_EQ(Fail(address), a < kLogNewAddressLines) << address;
        for (int i = 0; i < a % 4; ++i) {
            EXPECT_FALSE(Fail(address));
        }
    }
    EXPECT_EQ(Lines("failed to authenticate!"), kLogLinesPerWindow + kLogNewAddressLines);
    // Left out: 20 first lines beyond the bound, the repeats (0+1+2+3 per four addresses)
    // and 10.1.0.103 as the most: its first line came past the bound, then three repeats.
    int repeats = 0;
    int addresses = 0;
    for (int a = 0; a < kLogNewAddressLines + 20; ++a) {
        repeats += a % 4;
        addresses += (a % 4 != 0 || a >= kLogNewAddressLines) ? 1 : 0;
    }
    const int left_out = 20 + repeats;
    EXPECT_EQ(LogLinesLeftOut(LogKind::kFailedLogin), left_out);
    FlushAllLogSummaries();
    EXPECT_TRUE(log.Has("... and " + std::to_string(left_out) + " more failed logins from " +
                        std::to_string(addresses) +
                        " addresses in the last minute; the most from 10.1.0.103 (4)."))
        << log.Text();
}

TEST_F(LogSummaryTest, KindsAreCountedApartWithTheirOwnSummaries) {
    struct Case {
        LogKind kind;
        const char* summary;
    } cases[] = {
        {LogKind::kFailedLogin, "... and 2 more failed logins from 1 addresses"},
        {LogKind::kDeadlineClosure,
         "... and 2 more connections closed at their deadline from 1 "
         "addresses"},
        {LogKind::kBogusCommand, "... and 2 more bogus commands from 1 addresses"},
        {LogKind::kRefusedCommand, "... and 2 more refused commands from 1 addresses"},
    };
    // All four shares are filled from the same address before any kind overflows; a counter shared
    // between kinds would refuse lines in this loop.
    for (const Case& c : cases) {
        for (int i = 0; i < kLogLinesPerWindow; ++i) {
            EXPECT_TRUE(Fail("10.0.0.9", c.kind));
        }
    }
    for (const Case& c : cases) {
        EXPECT_FALSE(Fail("10.0.0.9", c.kind));
        EXPECT_FALSE(Fail("10.0.0.9", c.kind));
        EXPECT_EQ(LogLinesLeftOut(c.kind), 2);
    }
    AdvanceClock(kLogSummaryWindowSeconds);
    FlushLogSummaries();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.summary);
        EXPECT_EQ(
            Lines(std::string(c.summary) + " in the last minute; the most from 10.0.0.9 (2).\r\n"),
            1);
    }
    EXPECT_EQ(Lines("failed to authenticate!"), 4 * kLogLinesPerWindow);
}

TEST_F(LogSummaryTest, AddressesBeyondTheTableAreCountedTogether) {
    // Every line from another address: the table fills, the rest counts as others.
    const int total = kLogSummaryAddresses + 300;
    for (int a = 0; a < total; ++a) {
        Fail("10.2." + std::to_string(a / 250) + "." + std::to_string(a % 250));
    }
    const int written = kLogLinesPerWindow + kLogNewAddressLines;
    EXPECT_EQ(Lines("failed to authenticate!"), written);
    FlushAllLogSummaries();
    // The table's addresses past the written ones, and more beyond it.
    const int told = kLogSummaryAddresses - written;
    EXPECT_TRUE(log.Has("... and " + std::to_string(total - written) +
                        " more failed logins from more than " + std::to_string(told) +
                        " addresses in the last minute; the most from 10.2.0.150 (1)."))
        << log.Text();
}

TEST_F(LogSummaryTest, AClockSetBackEndsTheWindow) {
    for (int i = 0; i < kLogLinesPerWindow + 1; ++i) {
        Fail("10.0.0.1");
    }
    // The clock now stands before the window's start. That must count as the end of the window, or
    // lines would stay suppressed until the clock had caught up the hour.
    SetClock(kStart - 3600);
    FlushLogSummaries();
    EXPECT_TRUE(log.Has("... and 1 more failed logins from 1 addresses")) << log.Text();
    EXPECT_TRUE(Fail("10.0.0.1"));
}

TEST_F(LogSummaryTest, OddAddressesAreCountedAsTheyAre) {
    struct Case {
        const char* address;
        const char* named;
    } cases[] = {
        {"local", "local"},           {"", "[unknown]"},
        {nullptr, "[unknown]"},       {"fe80::1", "fe80::1"},  // more than one colon: kept whole
        {"10.0.0.5:123", "10.0.0.5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named);
        ResetLogSummaries();
        for (int i = 0; i <= kLogLinesPerWindow; ++i) {
            LogCounted(LogKind::kFailedLogin, c.address, "line %d", i);
        }
        FlushAllLogSummaries();
        EXPECT_TRUE(log.Has(std::string("the most from ") + c.named + " (1).")) << log.Text();
    }
    // A very long address text is cut, never overflows.
    const std::string longer(500, 'x');
    // No reset is needed, since the flush above ended the window: one of these lines is left out,
    // and its address is told by its first 23 characters.
    for (int i = 0; i <= kLogLinesPerWindow; ++i) {
        LogCounted(LogKind::kFailedLogin, longer.c_str(), "line %d", i);
    }
    FlushAllLogSummaries();
    EXPECT_TRUE(log.Has("the most from " + std::string(23, 'x') + " (1).")) << log.Text();
}

}  // namespace
}  // namespace orvane
