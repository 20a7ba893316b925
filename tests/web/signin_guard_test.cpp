// The console's own sign-in penalty on the settable clock, the browser's address behind a
// trusted reverse proxy (and only behind it), and the options that set both up.
#include "web/signin_guard.h"

#include <gtest/gtest.h>

#include "base/clock.h"
#include "web/options.h"

namespace orvane::web {
namespace {

class SignInGuard : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetSignInGuard();
        SetClock(1'800'000'000);
    }
    void TearDown() override {
        ResetSignInGuard();
        ClearClock();
    }
    static bool FailTimes(const std::string& address, int times, int seconds_apart) {
        bool started = false;
        for (int i = 0; i < times; ++i) {
            started = RecordSignInFailure(address) || started;
            AdvanceClock(seconds_apart);
        }
        return started;
    }
};

TEST_F(SignInGuard, TenFailuresWithinAMinuteBlockOnlyThatAddressForAMinute) {
    EXPECT_FALSE(FailTimes("203.0.113.9", 9, 2));
    EXPECT_EQ(SignInBlocked("203.0.113.9"), 0);
    EXPECT_TRUE(RecordSignInFailure("203.0.113.9"));
    EXPECT_EQ(SignInBlocked("203.0.113.9"), kSignInBlockSeconds);
    EXPECT_EQ(SignInBlocked("203.0.113.10"), 0);
    EXPECT_EQ(BlockedAddresses(), 1);
    // Failures while blocked neither extend nor restart it.
    EXPECT_FALSE(FailTimes("203.0.113.9", 5, 10));
    EXPECT_EQ(SignInBlocked("203.0.113.9"), 10);
    AdvanceClock(10);
    EXPECT_EQ(SignInBlocked("203.0.113.9"), 0);
    // A new count begins after the block.
    EXPECT_FALSE(FailTimes("203.0.113.9", 9, 0));
    EXPECT_EQ(SignInBlocked("203.0.113.9"), 0);
}

TEST_F(SignInGuard, FailuresSpreadOverMoreThanAMinuteBlockNothing) {
    EXPECT_FALSE(FailTimes("198.51.100.1", 40, 7));
    EXPECT_EQ(SignInBlocked("198.51.100.1"), 0);
}

TEST_F(SignInGuard, TendingEndsBlocksAndForgetsQuietAddresses) {
    FailTimes("198.51.100.2", 10, 0);
    FailTimes("198.51.100.3", 3, 0);
    TendSignInBlocks();
    EXPECT_EQ(BlockedAddresses(), 1);
    AdvanceClock(kSignInBlockSeconds);
    TendSignInBlocks();
    EXPECT_EQ(BlockedAddresses(), 0);
    EXPECT_EQ(SignInBlocked("198.51.100.2"), 0);
}

TEST_F(SignInGuard, ManyAddressesNeverPushOutABlockedOne) {
    FailTimes("192.0.2.1", 10, 0);
    for (std::size_t i = 0; i < kSignInAddresses + 100; ++i) {
        RecordSignInFailure("10." + std::to_string(i / 65536) + "." +
                            std::to_string((i / 256) % 256) + "." + std::to_string(i % 256));
    }
    EXPECT_GT(SignInBlocked("192.0.2.1"), 0);
}

TEST_F(SignInGuard, SignInsWaitingForTheDaemonCountAsFailuresThatMayCome) {
    // Eight failures, then three at once: only two are let through to the daemon.
    FailTimes("203.0.113.20", 8, 1);
    EXPECT_EQ(BeginSignIn("203.0.113.20"), 0);
    EXPECT_EQ(BeginSignIn("203.0.113.20"), 0);
    EXPECT_GT(BeginSignIn("203.0.113.20"), 0);
    EXPECT_EQ(BlockedAddresses(), 0);
    // One succeeds: its place is free again; the other fails and starts the block only
    // with the next failure.
    EndSignIn("203.0.113.20", false);
    EndSignIn("203.0.113.20", true);
    EXPECT_EQ(BeginSignIn("203.0.113.20"), 0);
    EndSignIn("203.0.113.20", true);
    EXPECT_EQ(BlockedAddresses(), 1);
    EXPECT_GT(BeginSignIn("203.0.113.20"), 0);
    // Another address is not held up.
    EXPECT_EQ(BeginSignIn("203.0.113.21"), 0);
    EndSignIn("203.0.113.21", false);
    // The quiet records go; none with a sign-in still waiting.
    EXPECT_EQ(BeginSignIn("203.0.113.22"), 0);
    AdvanceClock(kSignInBlockSeconds + kSignInWindowSeconds);
    TendSignInBlocks();
    EndSignIn("203.0.113.22", true);
    EXPECT_EQ(BeginSignIn("203.0.113.20"), 0);
    EndSignIn("203.0.113.20", false);
}

TEST(BrowserAddressOf, TheForwardedHeaderCountsOnlyFromATrustedProxy) {
    const std::vector<std::string> trusted = {"127.0.0.5", "::1"};
    struct Case {
        const char* peer;
        const char* forwarded;
        const char* browser;
    } cases[] = {
        {"127.0.0.5", "198.51.100.7", "198.51.100.7"},
        // The last entry is the one the proxy added; earlier ones are the browser's say.
        {"127.0.0.5", "10.9.9.9, 198.51.100.7", "198.51.100.7"},
        {"127.0.0.5", "10.9.9.9,198.51.100.7 ", "198.51.100.7"},
        {"::1", "2001:db8::1", "2001:db8::1"},
        {"::ffff:127.0.0.5", "198.51.100.7", "198.51.100.7"},
        // From anywhere else the header is the browser's own claim: ignored.
        {"127.0.0.6", "198.51.100.7", "127.0.0.6"},
        {"203.0.113.4", "127.0.0.5", "203.0.113.4"},
        // A trusted proxy's request without a usable header is the proxy's own.
        {"127.0.0.5", "", "127.0.0.5"},
        {"127.0.0.5", "198.51.100.7, not-an-address", "127.0.0.5"},
        {"127.0.0.5", "198.51.100.7:4431", "127.0.0.5"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BrowserAddress(c.peer, c.forwarded, trusted), c.browser)
            << c.peer << " / " << c.forwarded;
    }
    EXPECT_EQ(BrowserAddress("127.0.0.5", "198.51.100.7", {}), "127.0.0.5");
}

TEST(WebOptionsOf, DaemonSourceAndTrustedProxies) {
    WebOptions o;
    std::string error;
    ASSERT_TRUE(ParseWebOptions({"--key", "k", "--daemon-source", "127.0.0.2", "--trusted-proxy",
                                 "127.0.0.5,::1", "--trusted-proxy", "[::ffff:10.0.0.1]"},
                                &o, &error))
        << error;
    EXPECT_EQ(o.daemon_source, "127.0.0.2");
    EXPECT_EQ(o.trusted_proxies, (std::vector<std::string>{"127.0.0.5", "::1", "10.0.0.1"}));
    struct Bad {
        std::vector<std::string> args;
        const char* error;
    } bad[] = {
        {{"--key", "k", "--daemon-source", "localhost"},
         "--daemon-source wants an IPv4 address of this machine, not \"localhost\""},
        {{"--key", "k", "--daemon-source"}, "--daemon-source needs a value"},
        {{"--key", "k", "--trusted-proxy", "127.0.0.5,"},
         "--trusted-proxy wants IP addresses separated by commas, not \"127.0.0.5,\""},
        {{"--key", "k", "--trusted-proxy", "proxy.example"},
         "--trusted-proxy wants IP addresses separated by commas, not \"proxy.example\""},
    };
    for (const Bad& b : bad) {
        WebOptions fresh;
        EXPECT_FALSE(ParseWebOptions(b.args, &fresh, &error));
        EXPECT_EQ(error, b.error);
    }
}

}  // namespace
}  // namespace orvane::web
