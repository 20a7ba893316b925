// Sign-ins: idle ones end after the time-out (background polls do not count), ended ones
// remember why, the sign-in form's tokens are good once and not for ever, and cookies and
// secrets are read and compared as they must be.
#include "web/sessions.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <thread>

#include "base/clock.h"
#include "fake_daemon.h"
#include "proto/protocol.h"
#include "web/http.h"

namespace orvane::web::test {
namespace {

class WebSessionsTest : public ::testing::Test {
  protected:
    void SetUp() override { SetClock(1'800'000'000); }
    void TearDown() override {
        ResetSessions();
        ClearClock();
    }
    std::shared_ptr<WebSession> SignIn(const std::string& user) {
        daemons_.push_back(
            std::make_unique<FakeDaemon>(0xFFFFFFFF, [](FakeDaemon& d, std::uint32_t command) {
                if (command == kCmdKeepAlive) {
                    d.KeepAliveAnswer();
                }
            }));
        auto s = std::make_shared<WebSession>(user);
        std::string error;
        EXPECT_EQ(s->link().Open("127.0.0.1", daemons_.back()->port(),
                                 std::vector<std::uint8_t>(1024, 1), user, "pw", &error),
                  client::kLoginOk)
            << error;
        EXPECT_TRUE(AddSession(s));
        return s;
    }
    std::vector<std::unique_ptr<FakeDaemon>> daemons_;
};

TEST_F(WebSessionsTest, IdleSignInsEndAndSayWhy) {
    auto idle = SignIn("idle");
    auto busy = SignIn("busy");
    AdvanceClock(500);
    busy->Touch();
    AdvanceClock(450);  // idle: 950 s without a request, busy: 450 s
    const auto ended = ReapSessions(900);
    // Only the one past 900 seconds may go. The ASSERT keeps the index below from reading an empty
    // list.
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].first, "idle");
    EXPECT_EQ(FindSession(idle->id()), nullptr);
    EXPECT_EQ(FindSession(busy->id()), busy);
    EXPECT_NE(EndedReason(idle->id()).find("without activity"), std::string::npos);
    // Its admin session with the daemon was closed, and its event streams end.
    EXPECT_FALSE(idle->link().alive());
    EXPECT_TRUE(idle->events().closed());
    // The connection's end is seen on the fake daemon's thread, so it is waited for, up to 5
    // seconds.
    for (int i = 0; i < 500 && !daemons_[0]->ended(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(daemons_[0]->ended());
    EXPECT_FALSE(daemons_[1]->ended());
}

TEST_F(WebSessionsTest, ALostDaemonSessionEndsTheSignIn) {
    auto s = SignIn("alice");
    daemons_.back().reset();  // the daemon goes away
    const std::string text = "hi";
    EXPECT_EQ(s->link().Act(kCmdChatMessage, &text, {}, false, 5000).result, Result::kLost);
    ASSERT_EQ(ReapSessions(900).size(), 1u);
    EXPECT_EQ(FindSession(s->id()), nullptr);
    EXPECT_NE(EndedReason(s->id()), "");
}

TEST_F(WebSessionsTest, SigningOutForgetsTheCookieValue) {
    auto s = SignIn("alice");
    EndSession(s->id(), "Signed out.");
    EXPECT_EQ(FindSession(s->id()), nullptr);
    // The reason is kept under the old id after the session is gone. An id that never existed
    // gives an empty text, so the two can be told apart.
    EXPECT_EQ(EndedReason(s->id()), "Signed out.");
    EXPECT_EQ(EndedReason("no such cookie"), "");
}

TEST_F(WebSessionsTest, SessionValuesAreLongAndRandom) {
    auto a = SignIn("a");
    auto b = SignIn("b");
    for (const std::string& v : {a->id(), a->csrf(), b->id()}) {
        // 64 hex digits stand for 32 bytes. The form token must differ from the id, since the id
        // is the cookie's value.
        EXPECT_EQ(v.size(), 64u);
        EXPECT_EQ(v.find_first_not_of("0123456789abcdef"), std::string::npos);
    }
    EXPECT_NE(a->id(), b->id());
    EXPECT_NE(a->id(), a->csrf());
}

TEST_F(WebSessionsTest, LoginTokensAreGoodOnceAndNotForEver) {
    const std::string once = IssueLoginToken();
    EXPECT_TRUE(TakeLoginToken(once));
    EXPECT_FALSE(TakeLoginToken(once));
    const std::string old = IssueLoginToken();
    // This token has not been taken yet, so its age of 960 seconds is what gets it refused.
    AdvanceClock(16 * 60);
    EXPECT_FALSE(TakeLoginToken(old));
    EXPECT_FALSE(TakeLoginToken(""));
}

TEST_F(WebSessionsTest, TheChartKeepsOneSampleAPeriod) {
    auto s = SignIn("alice");
    s->AddSample(1, 32);
    AdvanceClock(10);
    s->AddSample(2, 32);  // too soon: dropped
    AdvanceClock(kSampleEvery);
    // This comes 10 seconds plus a full period after the first sample, so it is kept. The list
    // then holds the players 1 and 3.
    s->AddSample(3, 32);
    const auto samples = s->Samples();
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples[1].players, 3);
    // Both kept samples are now older than the history reaches, so adding the next one leaves that
    // one alone.
    AdvanceClock(kHistorySeconds + 1);
    s->AddSample(4, 32);
    EXPECT_EQ(s->Samples().size(), 1u);
}

// Several pages poll the status; a daemon that cannot give it is asked less often.
TEST_F(WebSessionsTest, AStatusReportIsReusedBrieflyAnUnavailableOneLonger) {
    auto s = SignIn("alice");
    nlohmann::json got;
    EXPECT_FALSE(s->RecentStatus(&got));
    s->KeepStatus({{"summary_result", "ok"}});
    // The limit itself is already too late: a report is reused up to one second before
    // `kStatusReuse` and no longer at exactly that age. The unavailable report below follows the
    // same rule with `kUnavailableRetry`.
    AdvanceClock(kStatusReuse - 1);
    EXPECT_TRUE(s->RecentStatus(&got));
    AdvanceClock(1);
    EXPECT_FALSE(s->RecentStatus(&got));
    s->KeepStatus({{"summary_result", "unavailable"}});
    AdvanceClock(kUnavailableRetry - 1);
    EXPECT_TRUE(s->RecentStatus(&got));
    EXPECT_EQ(got["summary_result"], "unavailable");
    AdvanceClock(1);
    EXPECT_FALSE(s->RecentStatus(&got));
}

TEST(WebCookies, TheSessionCookieIsFoundByItsExactName) {
    struct Case {
        std::vector<std::string> headers;
        const char* expected;
    };
    // The third case has names that merely end or begin with the wanted one, so a plain search for
    // the text would find them. The fourth has the cookie in a second Cookie header, which must be
    // looked at too.
    const Case cases[] = {
        {{"orvane_session=abc"}, "abc"},
        {{"a=1; orvane_session=abc; b=2"}, "abc"},
        {{"xorvane_session=evil; orvane_session_x=evil"}, ""},
        {{"a=1", "orvane_session=second"}, "second"},
        {{""}, ""},
    };
    for (const Case& c : cases) {
        httplib::Request req;
        for (const std::string& h : c.headers) {
            req.headers.emplace("Cookie", h);
        }
        EXPECT_EQ(CookieValue(req, kSessionCookie), c.expected);
    }
    // With -1 the text names no lifetime, so the browser keeps the cookie for its own session; the
    // last argument adds Secure.
    EXPECT_EQ(CookieText(kSessionCookie, "v", "/", -1, true),
              "orvane_session=v; Path=/; HttpOnly; SameSite=Strict; Secure");
}

TEST(WebSecrets, CompareOnlyEqualNonEmptyValues) {
    EXPECT_TRUE(SameSecret("abc", "abc"));
    EXPECT_FALSE(SameSecret("abc", "abd"));
    EXPECT_FALSE(SameSecret("abc", "ab"));
    // Two empty values do not match, so a missing token cannot pass by being compared with an
    // unset one.
    EXPECT_FALSE(SameSecret("", ""));
}

// A page that went away keeps its stream until the stream's next write; a new page of the
// same sign-in supersedes the oldest stream instead of being refused, and the superseded
// stream's wait ends at once.
TEST(WebStreams, ANewPageSupersedesTheOldestStream) {
    WebSession s("admin");
    const std::uint64_t first = s.OpenStream();
    const std::uint64_t second = s.OpenStream();
    EXPECT_TRUE(s.StreamLive(first));
    EXPECT_TRUE(s.StreamLive(second));
    std::thread waiter([&] {
        // Nothing arrives: only the supersession ends this wait early.
        EXPECT_TRUE(s.events().After(s.events().last_seq(), std::chrono::seconds(60)).empty());
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the waiter waits
    const auto began = std::chrono::steady_clock::now();
    const std::uint64_t third = s.OpenStream();
    waiter.join();
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(30));
    EXPECT_FALSE(s.StreamLive(first));
    EXPECT_TRUE(s.StreamLive(second));
    EXPECT_TRUE(s.StreamLive(third));
    s.CloseStream(first);  // its provider ends: nothing else changes
    EXPECT_TRUE(s.StreamLive(second));
    s.CloseStream(second);
    EXPECT_FALSE(s.StreamLive(second));
    EXPECT_TRUE(s.StreamLive(s.OpenStream()));
    EXPECT_TRUE(s.StreamLive(third));
}

}  // namespace
}  // namespace orvane::web::test
