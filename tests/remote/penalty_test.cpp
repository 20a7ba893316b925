// The per-address login penalty on the settable clock: ten failures within a minute block
// an address for a minute, spread-out failures do not, and an address of --penalty-exempt
// is never blocked however often it fails.
#include "remote/penalty.h"

#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/options.h"
#include "base/util.h"
#include "support/state.h"

namespace orvane {
namespace {

// Checks when repeated login failures make RefuseConnection turn an address away. SetUp and
// TearDown reset the penalties and options and set or clear the clock, so no test inherits them
// from another. Fail records failures and advances the clock after each, and the tests then
// question two loopback addresses.
class Penalty : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetOptions();
        ResetPenalties();
        SetClock(1800000000);
    }
    void TearDown() override {
        ResetPenalties();
        ResetOptions();
        ClearClock();
    }
    static void Fail(std::uint32_t ip, int times, int seconds_apart = 1) {
        for (int i = 0; i < times; ++i) {
            RecordLoginFailure(ip);
            AdvanceClock(seconds_apart);
        }
    }
};

const std::uint32_t kWeb = ParseIPv4("127.0.0.2");
const std::uint32_t kLocal = ParseIPv4("127.0.0.1");

TEST_F(Penalty, TenFailuresWithinAMinuteBlockTheAddressForAMinute) {
    // Nine failures a second apart must not block; the tenth still falls within the minute and
    // does.
    Fail(kLocal, 9);
    EXPECT_FALSE(RefuseConnection(kLocal));
    Fail(kLocal, 1);
    EXPECT_TRUE(RefuseConnection(kLocal));
    EXPECT_FALSE(RefuseConnection(kWeb));
    EXPECT_EQ(PenalisedAddresses(), 1);
    // The block has already ended at exactly kPenaltySeconds.
    AdvanceClock(kPenaltySeconds);
    EXPECT_FALSE(RefuseConnection(kLocal));
    EXPECT_EQ(PenalisedAddresses(), 0);
}

TEST_F(Penalty, FailuresSpreadOverMoreThanAMinuteStartNothing) {
    // Seven seconds apart, a minute holds at most nine failures (0, 7, up to 56), one short of
    // ten.
    Fail(kLocal, 30, 7);
    EXPECT_FALSE(RefuseConnection(kLocal));
}

TEST_F(Penalty, AnExemptAddressIsNeverBlockedAndOthersStillAre) {
    test::SetOption(&DaemonOptions::penalty_exempt, std::vector<std::uint32_t>{kWeb});
    EXPECT_TRUE(PenaltyExempt(kWeb));
    EXPECT_FALSE(PenaltyExempt(kLocal));
    Fail(kWeb, 50, 0);
    EXPECT_FALSE(RefuseConnection(kWeb));
    EXPECT_EQ(PenalisedAddresses(), 0);
    Fail(kLocal, 10, 0);
    EXPECT_TRUE(RefuseConnection(kLocal));
    EXPECT_FALSE(RefuseConnection(kWeb));
}

TEST_F(Penalty, WithoutTheOptionNoAddressIsExempt) {
    EXPECT_FALSE(PenaltyExempt(kWeb));
    Fail(kWeb, 10, 0);
    EXPECT_TRUE(RefuseConnection(kWeb));
}

}  // namespace
}  // namespace orvane
