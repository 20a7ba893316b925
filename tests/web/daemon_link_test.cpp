// The console's admin session with the daemon, against a stand-in daemon: the keep-alive
// fence that tells answered, failed and unanswered commands apart, the replies that mean
// "unavailable", the end of a session, and the rights check done before anything is sent.
#include "web/daemon_link.h"

#include <gtest/gtest.h>

#include <future>

#include "client/protocol.h"
#include "fake_daemon.h"
#include "web/scratch.h"

namespace orvane::web::test {
namespace {

// Every bit is set, so no rights check on the console's side can stop a command in the tests that
// log in with this mask.
constexpr std::uint32_t kAdmin = 0xFFFFFFFF;

// Events as the link's callback delivers them. The lock lets the callback run on a thread other
// than the test's, so a test must hold `mu` while it reads `events`.
struct Seen {
    std::mutex mu;
    std::vector<std::pair<std::uint32_t, std::string>> events;
    void Add(std::uint32_t code, const std::string& text) {
        std::lock_guard<std::mutex> lock(mu);
        events.emplace_back(code, text);
    }
};

class WebLinkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(OpenScratch(&error)) << error;
    }
    // The link goes first, while the daemon it is connected to still exists. `seen_` is declared
    // before both and outlives them, which the callback needs because it writes there through
    // `this`.
    void TearDown() override {
        link_.reset();
        daemon_.reset();
        RemoveScratch();
    }
    // Starts a fake daemon with the given rights and logs a new link in to it. A test may call it
    // again, as the fence test does for each case, and both objects are then replaced. A failed
    // ASSERT in here leaves this helper alone; the test body goes on.
    void Open(std::uint32_t access, FakeDaemon::Script script) {
        daemon_ = std::make_unique<FakeDaemon>(access, std::move(script));
        link_ = std::make_unique<DaemonLink>(
            [this](std::uint32_t code, const std::string& text) { seen_.Add(code, text); });
        std::string error;
        // The fake daemon reads the login bytes without looking at them, so any key, name and
        // password get in. The name matters later, in the refusal text.
        ASSERT_EQ(link_->Open("127.0.0.1", daemon_->port(), std::vector<std::uint8_t>(1024, 7),
                              "alice", "secret", &error),
                  client::kLoginOk)
            << error;
    }
    // Queues a kick whose success is the event `kEvPlayerKicked`. The `false` means that a fence
    // coming back without a listed event counts as `kNoAnswer` instead of success. Tests pass a
    // short `wait_ms` to make the console give up early.
    Outcome Kick(int wait_ms = DaemonLink::kActionWait) {
        const std::string text = "3,reason,";
        return link_->Act(client::kKickPlayer, &text,
                          {{client::kEvPlayerKicked, Result::kOk, "kicked"}}, false, wait_ms);
    }

    Seen seen_;
    std::unique_ptr<FakeDaemon> daemon_;
    std::unique_ptr<DaemonLink> link_;
};

// How the daemon may answer a queued kick, and what the console makes of it.
TEST_F(WebLinkTest, TheFenceTellsTheAnswersOfAnActionApart) {
    struct Case {
        const char* name;
        std::vector<std::uint32_t> events;  // sent before the keep-alive's answer
        Result expected;
    };
    // A console line is chat or server output and says nothing about the kick, so it must not
    // change the outcome: the first case still succeeds with one in front, and the last still
    // counts as unanswered.
    const Case cases[] = {
        {"kicked", {client::kEvConsoleLine, client::kEvPlayerKicked}, Result::kOk},
        {"failed", {client::kEvActionFailed}, Result::kFailed},
        {"not carried out", {}, Result::kNoAnswer},
        {"only someone else's events", {client::kEvConsoleLine}, Result::kNoAnswer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open(kAdmin, [&c](FakeDaemon& d, std::uint32_t command) {
            if (command == client::kKickPlayer) {
                // The text has to be read here. It follows the command word in the same stream,
                // and if it were left there Serve would take its length for the next command.
                EXPECT_EQ(d.ReadText(), "3,reason,");
                for (std::uint32_t e : c.events) {
                    d.Event(e, e == client::kEvConsoleLine ? "[ALL] Bob: hi" : "Bob");
                }
            } else if (command == client::kKeepAlive) {
                d.KeepAliveAnswer();
            }
        });
        const Outcome out = Kick();
        EXPECT_EQ(out.result, c.expected) << out.message;
        if (c.expected == Result::kNoAnswer) {
            EXPECT_NE(out.message.find("does not carry this out"), std::string::npos);
        }
        // Every event reached the page's log; the fence's own answer did not.
        std::lock_guard<std::mutex> lock(seen_.mu);
        // The events were sent before the keep-alive's answer on the same stream, so they can be
        // counted as soon as Kick has returned: two for "kicked", none for "not carried out".
        EXPECT_EQ(seen_.events.size(), c.events.size());
        for (const auto& [code, text] : seen_.events) {
            EXPECT_NE(code, client::kEvKeepAlive);
        }
        // The log belongs to the fixture and is shared by all cases, so without this the next case
        // would count these events too.
        seen_.events.clear();
        // A failed or unanswered action is a result, not a broken connection, so the session must
        // still be usable.
        EXPECT_TRUE(link_->alive());
    }
}

TEST_F(WebLinkTest, CommandsWithoutAnAnswerOfTheirOwnSucceedSilently) {
    Open(kAdmin, [](FakeDaemon& d, std::uint32_t command) {
        if (command == client::kKeepAlive) {
            d.KeepAliveAnswer();
        }
    });
    // This command has no text, so the script reads nothing after the command word. With no events
    // listed and `true` passed, the fence coming back without a failure is the success.
    const Outcome out = link_->Act(client::kStartServer, nullptr, {}, true, 5000);
    EXPECT_EQ(out.result, Result::kOk);
    // Serve records a word before it runs the script, so both words are in the list once the fence
    // has been answered. The exact match also shows that logging in sends no command word of its
    // own.
    EXPECT_EQ(daemon_->commands(),
              (std::vector<std::uint32_t>{client::kStartServer, client::kKeepAlive}));
}

// A fence given up on leaves its answer on the way: the next exchange must not take it
// for its own.
TEST_F(WebLinkTest, ALateKeepAliveDoesNotEndTheNextExchange) {
    // Holds the fake daemon's single thread inside the first kick. Until the promise is set, that
    // thread can neither read the first keep-alive nor answer it.
    std::promise<void> first_given_up;
    auto given_up = first_given_up.get_future().share();
    // After this line it is touched on the fake daemon's thread alone, so it needs no lock.
    int kicks = 0;
    Open(kAdmin, [&](FakeDaemon& d, std::uint32_t command) {
        if (command == client::kKickPlayer) {
            d.ReadText();
            ++kicks;
            if (kicks == 1) {
                given_up.wait();  // the first kick is slow beyond the console's patience
            } else {
                d.Event(client::kEvPlayerKicked, "Bob");
            }
        } else if (command == client::kKeepAlive) {
            d.KeepAliveAnswer();
        }
    });
    EXPECT_EQ(Kick(200).result, Result::kNoAnswer);
    // From here the stream carries the answer to the first fence, then "Bob" for the second kick,
    // then the answer to the second fence. If the second exchange stopped at the first of these,
    // it would report `kNoAnswer` before the kick's event was read.
    first_given_up.set_value();
    const Outcome second = Kick();
    EXPECT_EQ(second.result, Result::kOk) << second.message;
    // The text of the event that decided the outcome is handed on as the data.
    EXPECT_EQ(second.data, "Bob");
}

TEST_F(WebLinkTest, TextAndFileRepliesThatMeanUnavailable) {
    Open(kAdmin, [](FakeDaemon& d, std::uint32_t command) {
        if (command == client::kGetStatusSummary) {
            // An event may come between a command and its reply. The link has to pass it to the
            // callback and go on looking for the reply behind it.
            d.Event(client::kEvConsoleLine, "before the reply");
            d.Word(0);
        } else if (command == client::kGetGameAddress) {
            d.Text("14567,0");
        } else if (command == client::kGetBanList) {
            // In a download this word stands in place of the size and means there is no file to
            // give. A size of 0 is a valid empty file there, whereas in a text reply a length of 0
            // means unavailable.
            d.Word(0xBEEFBABE);
        } else if (command == client::kGetLog) {
            d.Word(0);  // an empty file
        }
    });
    EXPECT_EQ(link_->Text(client::kGetStatusSummary, false).result, Result::kUnavailable);
    const Outcome address = link_->Text(client::kGetGameAddress, false);
    EXPECT_EQ(address.result, Result::kOk);
    EXPECT_EQ(address.data, "14567,0");
    EXPECT_EQ(link_->Download(client::kGetBanList, false).result, Result::kUnavailable);
    const Outcome log = link_->Download(client::kGetLog, false);
    EXPECT_EQ(log.result, Result::kOk);
    EXPECT_EQ(log.data, "");
    // The stream stayed in step through all of it.
    EXPECT_TRUE(link_->alive());
    std::lock_guard<std::mutex> lock(seen_.mu);
    // Exactly one event shows that none of the reply words was mistaken for an event code. The
    // ASSERT also guards the index below.
    ASSERT_EQ(seen_.events.size(), 1u);
    EXPECT_EQ(seen_.events[0].second, "before the reply");
}

TEST_F(WebLinkTest, TheDaemonsDisconnectEndsTheSession) {
    Open(kAdmin, [](FakeDaemon& d, std::uint32_t command) {
        if (command == client::kChatMessage) {
            d.ReadText();
            // The script leaves the keep-alive without an answer, so the result `kLost` can come
            // from this event and not from a fence.
            d.Event(client::kEvDisconnected);
        }
    });
    const std::string text = "hello";
    EXPECT_EQ(link_->Act(client::kChatMessage, &text, {}, false, 5000).result, Result::kLost);
    EXPECT_FALSE(link_->alive());
    EXPECT_NE(link_->end_reason().find("closed the admin session"), std::string::npos);
    // An ended session refuses later calls as well. The script has no reply for this command, so
    // the result comes from the state of the link.
    EXPECT_EQ(link_->Text(client::kGetStatusSummary, false).result, Result::kLost);
}

TEST_F(WebLinkTest, ClosingEndsTheConnectionWithTheGivenReason) {
    Open(kAdmin, [](FakeDaemon&, std::uint32_t) {});
    link_->Close("Signed out.");
    EXPECT_FALSE(link_->alive());
    EXPECT_EQ(link_->end_reason(), "Signed out.");
    // The fake daemon notices the end on its own thread, when its next read fails, so the test
    // polls for up to 500 times 10 ms, which is 5 seconds.
    for (int i = 0; i < 500 && !daemon_->ended(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(daemon_->ended());
}

TEST_F(WebLinkTest, ARefusalNamesTheMissingRightAndWhatTheAccountHas) {
    // Bits 5 and 6 are the letters T and M, which is why those two are capitals in the account's
    // letters below. Kicking needs P, bit 7 (0x80), which this mask lacks.
    Open(0x20 | 0x40, [](FakeDaemon&, std::uint32_t) {});
    EXPECT_TRUE(link_->May(client::kGetStatusSummary));
    EXPECT_FALSE(link_->May(client::kKickPlayer));
    EXPECT_FALSE(link_->May(client::kDisconnectClient));
    EXPECT_EQ(link_->RefusalText(client::kKickPlayer, "Kicking a player"),
              "Kicking a player needs the right P; the account alice has sgfiaTMpbuhc.");
}

}  // namespace
}  // namespace orvane::web::test
