// The console's admin session with the daemon, against a stand-in daemon: the keep-alive
// fence that tells answered, failed and unanswered commands apart, the replies that mean
// "unavailable", the end of a session, the rights check done before anything is sent, and
// the login exchange with every answer a daemon may give.
#include "web/daemon_link.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "client/client.h"
#include "fake_daemon.h"
#include "proto/protocol.h"
#include "web/scratch.h"

namespace orvane::web::test {
namespace {

// Drives DaemonLink over real loopback connections. WebLinkTest signs a link in to a FakeDaemon
// whose script answers on the daemon's own thread, while the test thread calls Act, Text or
// Download and checks the outcome; events that arrive in between go through the link's callback
// into seen_. The login test uses LoginPeer instead, because FakeDaemon gives just the good answer
// and the login has to meet wrong, short and absent ones too.
constexpr std::uint32_t kAdmin = 0xFFFFFFFF;

// Events in the order the link reported them. Readers outside Add() take the mutex themselves, as
// the callback need not run on the test's thread.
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
    // The link goes first, while its peer and seen_ still exist. The scratch directory goes last,
    // after everything that may use it.
    void TearDown() override {
        link_.reset();
        daemon_.reset();
        RemoveScratch();
    }
    // A test may call this several times: the assignments destroy the previous daemon and link, so
    // each call gives a new connection. A failed ASSERT here leaves this helper, not the test that
    // called it.
    void Open(std::uint32_t access, FakeDaemon::Script script) {
        // The daemon comes first, since its constructor picks the port that the link connects to.
        daemon_ = std::make_unique<FakeDaemon>(access, std::move(script));
        link_ = std::make_unique<DaemonLink>(
            [this](std::uint32_t code, const std::string& text) { seen_.Add(code, text); });
        std::string error;
        ASSERT_EQ(link_->Open("127.0.0.1", daemon_->port(), std::vector<std::uint8_t>(1024, 7),
                              "alice", "secret", &error),
                  client::kLoginOk)
            << error;
    }
    // Sends a kick that counts as done when kEventPlayerKicked arrives. A test that wants the link
    // to give up early passes a short wait.
    Outcome Kick(int wait_ms = DaemonLink::kActionWait) {
        const std::string text = "3,reason,";
        return link_->Act(kCmdKickPlayer, &text, {{kEventPlayerKicked, Result::kOk, "kicked"}},
                          false, wait_ms);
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
    const Case cases[] = {
        {"kicked", {kEventConsoleLine, kEventPlayerKicked}, Result::kOk},
        {"failed", {kEventActionFailed}, Result::kFailed},
        {"not carried out", {}, Result::kNoAnswer},
        {"only someone else's events", {kEventConsoleLine}, Result::kNoAnswer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open(kAdmin, [&c](FakeDaemon& d, std::uint32_t command) {
            if (command == kCmdKickPlayer) {
                // The text has to be read even where a test doesn't care for it: left in the
                // stream, its length word would be taken for the next command.
                EXPECT_EQ(d.ReadText(), "3,reason,");
                for (std::uint32_t e : c.events) {
                    d.Event(e, e == kEventConsoleLine ? "[ALL] Bob: hi" : "Bob");
                }
            } else if (command == kCmdKeepAlive) {
                // The script handles commands in order, so this answer leaves after every event of
                // the kick. Once the link sees it, an event that has not come yet will not come.
                d.KeepAliveAnswer();
            }
        });
        const Outcome out = Kick();
        EXPECT_EQ(out.result, c.expected) << out.message;
        // Two cases end here: no event at all, and a chat line that has nothing to do with the
        // kick.
        if (c.expected == Result::kNoAnswer) {
            EXPECT_NE(out.message.find("does not carry this out"), std::string::npos);
        }
        // Every event reached the page's log; the fence's own answer did not.
        std::lock_guard<std::mutex> lock(seen_.mu);
        // For the kicked case this is 2 and for the one not carried out 0. An extra entry would be
        // the fence's answer leaking into the log.
        EXPECT_EQ(seen_.events.size(), c.events.size());
        for (const auto& [code, text] : seen_.events) {
            EXPECT_NE(code, kEventKeepAlive);
        }
        // seen_ lives as long as the test, while daemon and link are new for each case; without
        // this the next count would include this one's events.
        seen_.events.clear();
        EXPECT_TRUE(link_->alive());
    }
}

TEST_F(WebLinkTest, CommandsWithoutAnAnswerOfTheirOwnSucceedSilently) {
    Open(kAdmin, [](FakeDaemon& d, std::uint32_t command) {
        if (command == kCmdKeepAlive) {
            d.KeepAliveAnswer();
        }
    });
    // No event is expected and the fourth argument is true, so reaching the fence in silence is
    // success. Kick() passes false there, and the same silence gives kNoAnswer.
    const Outcome out = link_->Act(kCmdStartServer, nullptr, {}, true, 5000);
    EXPECT_EQ(out.result, Result::kOk);
    // The fence travels behind the command. FakeDaemon records a command before it runs the
    // script, so both are in the list by the time Act returns.
    EXPECT_EQ(daemon_->commands(), (std::vector<std::uint32_t>{kCmdStartServer, kCmdKeepAlive}));
}

// A fence given up on leaves its answer on the way: the next exchange must not take it
// for its own.
TEST_F(WebLinkTest, ALateKeepAliveDoesNotEndTheNextExchange) {
    // Holds the daemon's thread inside the first kick until the test releases it. The release must
    // come before the daemon is destroyed, as its destructor waits for that thread.
    std::promise<void> first_given_up;
    auto given_up = first_given_up.get_future().share();
    int kicks = 0;
    Open(kAdmin, [&](FakeDaemon& d, std::uint32_t command) {
        if (command == kCmdKickPlayer) {
            d.ReadText();
            ++kicks;
            if (kicks == 1) {
                given_up.wait();  // the first kick is slow beyond the console's patience
            } else {
                d.Event(kEventPlayerKicked, "Bob");
            }
        } else if (command == kCmdKeepAlive) {
            d.KeepAliveAnswer();
        }
    });
    // The daemon is still blocked, so 200 ms pass without an event or a fence answer.
    EXPECT_EQ(Kick(200).result, Result::kNoAnswer);
    first_given_up.set_value();
    // The stream now brings the first fence's answer, then the kicked event, then the second
    // fence's answer. Taking the first answer for its own would end this kick as kNoAnswer
    // although Bob was kicked.
    const Outcome second = Kick();
    EXPECT_EQ(second.result, Result::kOk) << second.message;
    EXPECT_EQ(second.data, "Bob");
}

TEST_F(WebLinkTest, TextAndFileRepliesThatMeanUnavailable) {
    Open(kAdmin, [](FakeDaemon& d, std::uint32_t command) {
        if (command == kCmdGetStatusSummary) {
            d.Event(kEventConsoleLine, "before the reply");
            // A zero word has two meanings: in place of a text it says that there is none to give,
            // in place of a file it is a file without content. The first is kUnavailable, the
            // second kOk with empty data.
            d.Word(0);
        } else if (command == kCmdGetGameAddress) {
            d.Text("14567,0");
        } else if (command == kCmdGetBanList) {
            // This word stands where a transfer would begin, and the link must take it as a
            // refusal rather than as the start of a file.
            d.Word(0xBEEFBABE);
        } else if (command == kCmdGetLog) {
            d.Word(0);  // an empty file
        }
    });
    EXPECT_EQ(link_->Text(kCmdGetStatusSummary, false).result, Result::kUnavailable);
    const Outcome address = link_->Text(kCmdGetGameAddress, false);
    EXPECT_EQ(address.result, Result::kOk);
    EXPECT_EQ(address.data, "14567,0");
    EXPECT_EQ(link_->Download(kCmdGetBanList, false).result, Result::kUnavailable);
    const Outcome log = link_->Download(kCmdGetLog, false);
    EXPECT_EQ(log.result, Result::kOk);
    EXPECT_EQ(log.data, "");
    // The stream stayed in step through all of it.
    EXPECT_TRUE(link_->alive());
    std::lock_guard<std::mutex> lock(seen_.mu);
    // The console line came ahead of the reply to the status summary. It has to go to the callback
    // and not be taken for the reply itself.
    ASSERT_EQ(seen_.events.size(), 1u);
    EXPECT_EQ(seen_.events[0].second, "before the reply");
}

TEST_F(WebLinkTest, TheDaemonsDisconnectEndsTheSession) {
    Open(kAdmin, [](FakeDaemon& d, std::uint32_t command) {
        if (command == kCmdChatMessage) {
            d.ReadText();
            d.Event(kEventDisconnect);
        }
    });
    const std::string text = "hello";
    // The disconnect arrives where the fence's answer is due, so the action's outcome is kLost and
    // not kNoAnswer.
    EXPECT_EQ(link_->Act(kCmdChatMessage, &text, {}, false, 5000).result, Result::kLost);
    EXPECT_FALSE(link_->alive());
    EXPECT_NE(link_->end_reason().find("closed the admin session"), std::string::npos);
    // Once the session has ended, later calls give kLost as well, and the first reason stays
    // readable in end_reason().
    EXPECT_EQ(link_->Text(kCmdGetStatusSummary, false).result, Result::kLost);
}

TEST_F(WebLinkTest, ClosingEndsTheConnectionWithTheGivenReason) {
    Open(kAdmin, [](FakeDaemon&, std::uint32_t) {});
    link_->Close("Signed out.");
    EXPECT_FALSE(link_->alive());
    EXPECT_EQ(link_->end_reason(), "Signed out.");
    // The daemon notices the end on its own thread, so the test polls for up to 5 seconds (500
    // times 10 ms).
    for (int i = 0; i < 500 && !daemon_->ended(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(daemon_->ended());
}

TEST_F(WebLinkTest, ARefusalNamesTheMissingRightAndWhatTheAccountHas) {
    // The rights are 0x60: enough for the status summary, not for kicking or disconnecting. The
    // script is empty because May() and RefusalText() work from the access word of the login and
    // ask the daemon nothing.
    Open(0x20 | 0x40, [](FakeDaemon&, std::uint32_t) {});
    EXPECT_TRUE(link_->May(kCmdGetStatusSummary));
    EXPECT_FALSE(link_->May(kCmdKickPlayer));
    EXPECT_FALSE(link_->May(kCmdDisconnectClient));
    EXPECT_EQ(link_->RefusalText(kCmdKickPlayer, "Kicking a player"),
              "Kicking a player needs the right P; the account alice has sgfiaTMpbuhc.");
}

// A daemon's side of the login, scripted byte by byte: it checks the two enciphered
// credential fields, sends `answer`, and after a full answer reads the client's version.
class LoginPeer {
  public:
    // The port is left at 0, so the system picks a free one and getsockname tells which. Listening
    // starts before the thread does, so a client may connect before accept is reached.
    explicit LoginPeer(std::string answer, bool close_after = false) {
        listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(listen_, 1);
        getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this, answer, close_after] {
            const int fd = accept(listen_, nullptr, nullptr);
            if (fd < 0) {
                return;
            }
            std::string got(64, '\0');
            std::size_t n = 0;
            // One recv may bring just a part of the 64 bytes that the two credential fields take
            // together.
            while (n < got.size()) {
                const ssize_t k = recv(fd, got.data() + n, got.size() - n, 0);
                if (k <= 0) {
                    break;
                }
                n += static_cast<std::size_t>(k);
            }
            fields_ = got.substr(0, n);
            send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
            // A full answer is 6 bytes: the result, four of access, and the daemon's version.
            // After anything shorter the client sends no version, so waiting for one here would be
            // pointless.
            if (answer.size() >= 6) {
                char version = 0;
                if (recv(fd, &version, 1, 0) == 1) {
                    version_ = static_cast<std::uint8_t>(version);
                }
                const char running = 1;
                send(fd, &running, 1, MSG_NOSIGNAL);
            }
            // Closing at once makes the client meet the end of the stream in the middle of the
            // answer. Without it the connection stays open, and a silent peer is told from a
            // closed one.
            if (close_after) {
                close(fd);
                return;
            }
            char rest[16];
            // Reads and drops whatever comes until the client closes, so the thread lasts as long
            // as the client's connection.
            while (recv(fd, rest, sizeof rest, 0) > 0) {
            }
            close(fd);
        });
    }
    ~LoginPeer() {
        Join();
        close(listen_);
    }
    // Waits for the peer's end (after the client closed).
    void Join() {
        // Wakes an accept that no client ever reached; otherwise the join would wait for good.
        shutdown(listen_, SHUT_RDWR);
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    int port() const { return port_; }
    // fields_ and version_ are written by the peer's thread without a lock. Read them after
    // Join().
    std::string fields_;
    std::uint8_t version_ = 0;

  private:
    int listen_ = -1;
    int port_ = 0;
    std::thread thread_;
};

TEST(WebLinkLogin, EveryAnswerOfTheDaemonGivesItsStatus) {
    const std::vector<std::uint8_t> key(1024, 9);
    // Lengths are given because the strings hold zero bytes, at which a plain literal would end.
    // The access bytes 60 00 00 00 are 0x60, lowest byte first.
    const std::string ok_head = std::string("\0", 1) + std::string("\x60\x00\x00\x00", 4);
    struct Case {
        const char* name;
        std::string answer;
        bool close_after;
        int status;
    } cases[] = {
        {"accepted", ok_head + "\x24", false, client::kLoginOk},
        {"wrong password", "\x02", false, client::kLoginBadPassword},
        {"server full", "\x07", false, client::kLoginServerFull},
        {"a result outside 0..7", "\x09", false, client::kLoginBadResult},
        {"another protocol version", ok_head + "\x23", false, client::kLoginVersionMismatch},
        {"cut off after the result", std::string("\0", 1), true, client::kLoginSyncFailed},
        {"silent", "", false, client::kLoginNoAnswer},
    };
    std::vector<std::uint8_t> fields = client::CredentialField("alice", key);
    const std::vector<std::uint8_t> pw = client::CredentialField("s3cret", key);
    fields.insert(fields.end(), pw.begin(), pw.end());
    const std::string expected(fields.begin(), fields.end());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoginPeer peer(c.answer, c.close_after);
        DaemonLink link([](std::uint32_t, const std::string&) {});
        std::string error;
        const auto t0 = std::chrono::steady_clock::now();
        const int status =
            link.Open("127.0.0.1", peer.port(), key, "alice", "s3cret", &error, 2000, 400);
        EXPECT_EQ(status, c.status);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
        EXPECT_EQ(link.alive(), status == client::kLoginOk);
        if (status == client::kLoginOk) {
            EXPECT_EQ(link.access(), 0x60u);
            EXPECT_TRUE(error.empty());
        } else {
            EXPECT_EQ(error, client::LoginMessage(c.status));
        }
        // Close comes before Join: the peer's thread reads until the client closes, so the other
        // order would hang after a successful login.
        link.Close("done");
        peer.Join();
        EXPECT_EQ(peer.fields_, expected);
        // This holds for the other protocol version too: the client sends its own version after
        // any full answer, also when it then reports a mismatch.
        if (c.answer.size() >= 6) {
            EXPECT_EQ(peer.version_, kProtocolVersion);
        }
    }
}

}  // namespace
}  // namespace orvane::web::test
