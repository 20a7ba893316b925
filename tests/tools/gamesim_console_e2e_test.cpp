// The simulator's remote console, driven by a console client written here from the
// protocol description: key, XORed credentials, accept byte, string-list messages.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "support/server_fixture.h"

namespace orvane::test {
namespace {

const std::string kHash = "0123456789abcdef0123456789abcdef";

// Appends the lowest byte first. The cast to unsigned comes before the shift so that negative
// numbers give their two's complement bytes: -5 becomes FB FF FF FF.
void PutLe(std::string& out, int32_t v) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF));
    }
}

// A blocking client for one console connection. Login has to come first, then Command and Poll
// each send a message and read its whole reply. After SendCommand or SendPoll the test must take
// the reply out with ReadBytes, or the next exchange would read those leftover bytes as its own
// answer.
class ConsoleClient {
  public:
    explicit ConsoleClient(int port) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        // Limits each receive to five seconds, so a simulator that stays silent makes a read fail
        // instead of hanging the test run.
        timeval tv{5, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A failed connect is only recorded here; tests ask connected() before they go on.
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~ConsoleClient() { close(fd_); }

    bool connected() const { return connected_; }

    // The login exchange; the accept byte, or nothing when the exchange broke.
    std::optional<int> Login(const std::string& user, const std::string& password) {
        std::string key;
        // The server speaks first: its ten key bytes must be in hand before the credentials can be
        // encoded.
        if (!ReadExactly(10, key)) {
            return std::nullopt;
        }
        std::string out;
        // User and password have the same form: a length that counts the closing zero, the
        // characters XORed with the key, then the zero unencoded. The key index restarts for each
        // text. A three-letter name goes out as length 4, three encoded bytes and the zero.
        for (const std::string* text : {&user, &password}) {
            PutLe(out, static_cast<int32_t>(text->size() + 1));
            for (size_t i = 0; i < text->size(); ++i) {
                out.push_back(static_cast<char>((*text)[i] ^ key[i % 10]));
            }
            out.push_back('\0');
        }
        if (!SendAll(out)) {
            return std::nullopt;
        }
        std::string answer;
        if (!ReadExactly(1, answer)) {
            return std::nullopt;
        }
        return static_cast<unsigned char>(answer[0]);
    }

    // A command message: header, one string per line, the CR string.
    std::optional<std::vector<std::string>> Command(const std::vector<std::string>& lines) {
        std::vector<std::string> strings = {"ConsoleMessage 0"};
        strings.insert(strings.end(), lines.begin(), lines.end());
        strings.push_back("\r");
        return Exchange(strings);
    }

    // Sends the run message with a single zero byte as its typed character. The answer starts with
    // the prompt string, and waiting events follow it.
    std::optional<std::vector<std::string>> Poll() {
        return Exchange({"ConsoleRun 0", std::string(1, '\0')});
    }

    bool SendRaw(const std::string& bytes) { return SendAll(bytes); }

    // A command message sent without reading its reply, and raw bytes of a reply.
    bool SendCommand(const std::vector<std::string>& lines) {
        std::vector<std::string> strings = {"ConsoleMessage 0"};
        strings.insert(strings.end(), lines.begin(), lines.end());
        strings.push_back("\r");
        return SendAll(Encode(strings));
    }
    bool SendPoll() { return SendAll(Encode({"ConsoleRun 0", std::string(1, '\0')})); }
    bool ReadBytes(size_t n, std::string& out) { return ReadExactly(n, out); }

    // True when the server closed the connection (a read gives end of file; the key
    // bytes of a connection that has not logged in are skipped).
    bool ClosedByPeer() {
        char buf[64];
        for (;;) {
            ssize_t n = recv(fd_, buf, sizeof buf, 0);
            // Zero is an orderly close. A negative result, such as the receive timeout or a reset,
            // counts as not closed, so a server that merely goes quiet fails the check.
            if (n <= 0) {
                return n == 0;
            }
        }
    }

  private:
    // Builds the message form used in both directions: the number of strings, then each string
    // behind its own length. Numbers are four bytes, lowest first.
    static std::string Encode(const std::vector<std::string>& strings) {
        std::string out;
        PutLe(out, static_cast<int32_t>(strings.size()));
        for (const auto& s : strings) {
            // The poll's typed character is the string itself (already with its zero).
            bool raw_char = s.size() == 1 && s[0] == '\0';
            // The length includes the terminator, so a string of two characters is announced as 3.
            PutLe(out, static_cast<int32_t>(raw_char ? 2 : s.size() + 1));
            out += s;
            out.push_back('\0');
        }
        return out;
    }

    // Gives no value when sending, reading or a size check fails. The stream may then stand in the
    // middle of a message, so the connection should not be used for another exchange.
    std::optional<std::vector<std::string>> Exchange(const std::vector<std::string>& strings) {
        if (!SendAll(Encode(strings))) {
            return std::nullopt;
        }
        std::string head;
        if (!ReadExactly(4, head)) {
            return std::nullopt;
        }
        int32_t count = Le(head);
        // Checks the count before the loop trusts it. A reply of zero strings is accepted and
        // gives an empty list.
        if (count < 0 || count > 10000) {
            return std::nullopt;
        }
        std::vector<std::string> reply;
        for (int32_t i = 0; i < count; ++i) {
            std::string len_bytes, bytes;
            if (!ReadExactly(4, len_bytes)) {
                return std::nullopt;
            }
            int32_t len = Le(len_bytes);
            // A length of 0 is impossible because the zero byte is counted. The range is tested
            // before the read, so a lying length neither becomes a huge size nor makes the client
            // wait for bytes.
            if (len < 1 || len > (1 << 20) || !ReadExactly(static_cast<size_t>(len), bytes)) {
                return std::nullopt;
            }
            // A missing zero is reported without ending the exchange; the last byte is then
            // removed all the same.
            EXPECT_EQ(bytes.back(), '\0') << "every string ends with a zero byte";
            bytes.pop_back();
            reply.push_back(bytes);
        }
        return reply;
    }

    // Goes from the highest byte down, so four FF bytes give -1. The cast to unsigned char stops
    // bytes from 80 upwards from being sign-extended into the result.
    static int32_t Le(const std::string& b) {
        uint32_t u = 0;
        for (int i = 3; i >= 0; --i) {
            u = (u << 8) | static_cast<unsigned char>(b[static_cast<size_t>(i)]);
        }
        return static_cast<int32_t>(u);
    }

    // Makes one send call and counts a partial send as a failure. MSG_NOSIGNAL keeps a connection
    // closed by the server from ending the test with SIGPIPE.
    bool SendAll(const std::string& out) {
        return send(fd_, out.data(), out.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(out.size());
    }

    bool ReadExactly(size_t n, std::string& out) {
        out.clear();
        while (out.size() < n) {
            char buf[4096];
            // Asks for no more than is still missing, so the start of a following message stays in
            // the socket for the next read.
            ssize_t r = recv(fd_, buf, std::min(sizeof buf, n - out.size()), 0);
            if (r <= 0) {
                return false;
            }
            out.append(buf, static_cast<size_t>(r));
        }
        return true;
    }

    int fd_ = -1;
    bool connected_ = false;
};

// Gives each test a fresh server directory and a running simulator. The voting time of 90 is the
// known value that many tests read back to see whether the console still answers properly.
class GamesimConsoleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The configuration has to be on disk before the simulator starts, which is why sim_ is an
        // optional filled here and not a plain member.
        dir_.WriteGameConfig("", "admin.votingTime 90\n");
        sim_.emplace(dir_);
        // A fatal failure in SetUp keeps the test body from running against a simulator that never
        // came up.
        ASSERT_TRUE(sim_->ready());
    }

    // Uses non-fatal checks because the fatal ones cannot stand in a function that returns a
    // value. After a failed login the caller still gets a client, whose exchanges then fail too.
    std::unique_ptr<ConsoleClient> LoggedIn() {
        auto c = std::make_unique<ConsoleClient>(dir_.ports().console);
        EXPECT_TRUE(c->connected());
        EXPECT_EQ(c->Login(dir_.console_user(), dir_.console_password()), std::optional<int>(1));
        return c;
    }

    // Declared first so that it is destroyed last: the simulator runs in this directory and must
    // be stopped before the directory goes.
    ServerDir dir_;
    std::optional<SimulatorProcess> sim_;
    SimControl control_{dir_};
};

// Each line has its own answer string, even when that is empty, so answer i belongs to line i. The
// setting is read before and after the change, which shows that the lines run in order.
TEST_F(GamesimConsoleTest, BatchIsAnsweredLineByLineInOrder) {
    ASSERT_EQ(control_.AddPlayer(
                  {.name = "Alpha Bravo", .id = 3, .address = "10.0.0.7", .keyhash = kHash}),
              3);
    auto console = LoggedIn();
    auto reply = console->Command({"admin.votingTime", "admin.votingTime 75", "admin.votingTime",
                                   "admin.voteMapMajority", "game.listPlayers"});
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->size(), 5u);
    EXPECT_EQ((*reply)[0], "90");  // from serverautoexec.con
    EXPECT_EQ((*reply)[1], "");    // setting prints nothing
    EXPECT_EQ((*reply)[2], "75");
    EXPECT_EQ((*reply)[3], "0.60");
    EXPECT_EQ((*reply)[4],
              "Players: 1\nId:3 - Alpha Bravo is remote ip: 10.0.0.7:14567 hash:" + kHash);
    EXPECT_EQ(control_.Get("admin.votingTime"), std::optional<std::string>("75"));
    // Every received line is in the console log, as sent.
    EXPECT_EQ(
        control_.ConsoleLines(),
        (std::vector<std::string>{"admin.votingTime", "admin.votingTime 75", "admin.votingTime",
                                  "admin.voteMapMajority", "game.listPlayers"}));
}

// The whole list is one answer string with line breaks inside, hence a reply of size 1. A player
// without a key has no hash part, and a bot has no address either.
TEST_F(GamesimConsoleTest, PlayerListLinesKeepTheirFixedPositions) {
    struct Case {
        SimPlayer player;
        std::string line;
    };
    const Case cases[] = {
        {{.name = "Alpha Bravo", .id = 3, .address = "10.0.0.7", .keyhash = kHash},
         "Id:3 - Alpha Bravo is remote ip: 10.0.0.7:14567 hash:" + kHash},
        {{.name = "NoKey", .id = 12, .address = "192.168.1.20", .port = 2000},
         "Id:12 - NoKey is remote ip: 192.168.1.20:2000"},
        {{.name = "Bot Smith", .id = 20, .bot = true}, "Id:20 - Bot Smith is an AI bot"},
    };
    // The ids 3, 12 and 20 rise in the order of adding, so the expected text is the same whether
    // the list goes by id or by arrival.
    for (const auto& c : cases) {
        ASSERT_EQ(control_.AddPlayer(c.player), c.player.id);
    }
    auto console = LoggedIn();
    auto reply = console->Command({"game.listPlayers"});
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->size(), 1u);
    std::string expected = "Players: 3";
    for (const auto& c : cases) {
        expected += "\n" + c.line;
    }
    EXPECT_EQ((*reply)[0], expected);
    // The header never looks like a player line.
    EXPECT_NE((*reply)[0].rfind("Id:", 0), 0u);
}

TEST_F(GamesimConsoleTest, PollDeliversChatEventsOnce) {
    int id = control_.AddPlayer({.name = "Alpha Bravo"});
    auto console = LoggedIn();
    // Takes the join event out of the queue; otherwise the next poll would hold four strings
    // instead of the prompt and two chat lines.
    auto first = console->Poll();  // the join event
    ASSERT_TRUE(first);
    ASSERT_TRUE(control_.Chat(id, "hello there"));
    ASSERT_TRUE(control_.Chat(id, "team only", /*team=*/true));
    auto reply = console->Poll();
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->size(), 3u);
    EXPECT_EQ((*reply)[0], ">");  // the prompt the client skips
    EXPECT_EQ((*reply)[1], "##-- [ALL] Alpha Bravo: hello there");
    EXPECT_EQ((*reply)[2], "##-- [TEAM] Alpha Bravo: team only");
    auto again = console->Poll();
    ASSERT_TRUE(again);
    // Delivered events are gone, and an empty queue still gives the prompt.
    EXPECT_EQ(*again, std::vector<std::string>{">"});
    // Events wait for polls: a command reply carries only the answers.
    ASSERT_TRUE(control_.Chat(id, "later"));
    auto command = console->Command({"admin.votingTime"});
    ASSERT_TRUE(command);
    EXPECT_EQ(*command, std::vector<std::string>{"90"});
}

// A refusal has two parts, both checked: the accept byte 0 and then the close of the connection.
// The last case shows that the refuse switch also overrides correct credentials.
TEST_F(GamesimConsoleTest, LoginIsRefusedForWrongCredentials) {
    struct Case {
        const char* what;
        std::string user;
        std::string password;
        bool refuse_all;
    };
    const Case cases[] = {
        {"wrong password", dir_.console_user(), "wrong", false},
        {"wrong user", "someone", dir_.console_password(), false},
        {"password with extra character", dir_.console_user(), dir_.console_password() + "x",
         false},
        {"empty credentials", "", "", false},
        {"right credentials while logins are refused", dir_.console_user(), dir_.console_password(),
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Set afresh for each case, so the order of the table does not matter.
        ASSERT_TRUE(control_.RefuseLogins(c.refuse_all));
        ConsoleClient console(dir_.ports().console);
        ASSERT_TRUE(console.connected());
        EXPECT_EQ(console.Login(c.user, c.password), std::optional<int>(0));
        EXPECT_TRUE(console.ClosedByPeer());
    }
    // After five refusals a normal login must work again.
    ASSERT_TRUE(control_.RefuseLogins(false));
    LoggedIn();
}

TEST(GamesimConsoleLogin, LongCredentialsUseTheKeyOverAndOver) {
    // Beyond ten characters the key starts again at its first byte.
    const std::string user = "a-rather-long-console-user";
    const std::string password = "Pass-Word-0123456789-xyz";
    ServerDir dir;
    // Names the test's own credentials together with the directory's console port, because that is
    // the port the clients below connect to.
    dir.WriteGameConfig("", "admin.enableRemoteConsole " + user + " " + password + " " +
                                std::to_string(dir.ports().console) + "\n");
    SimulatorProcess sim(dir);
    ASSERT_TRUE(sim.ready());
    struct Case {
        std::string user;
        std::string password;
        int answer;
    };
    // Index 10 of the password is the first character encoded with key byte 0 again, so changing
    // just that one checks the wrap. The last case sends the first ten characters of the user
    // name, exactly one key length, and must not pass for the whole name.
    const Case cases[] = {
        {user, password, 1},
        {user, password.substr(0, 10) + "X" + password.substr(11), 0},  // 11th character
        {user, password.substr(0, password.size() - 1) + "Z", 0},       // last character
        {user.substr(0, 10), password, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user + " / " + c.password);
        ConsoleClient console(dir.ports().console);
        ASSERT_TRUE(console.connected());
        EXPECT_EQ(console.Login(c.user, c.password), std::optional<int>(c.answer));
    }
}

// Only the name is quoted; all that follows is the message. The double space and the leading dot
// of ".5" would be lost if the simulator split the text into words and joined them again.
TEST_F(GamesimConsoleTest, ChatByQuotedNameKeepsTheWholeText) {
    ASSERT_GE(control_.AddPlayer({.name = "Alpha Bravo"}), 0);
    auto console = LoggedIn();
    ASSERT_TRUE(console->Poll());  // the join event
    // Sent as a raw command because SimControl::Chat addresses a player by id, not by name.
    control_.Must("chat \"Alpha Bravo\" !kick  .5 now");
    auto reply = console->Poll();
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, (std::vector<std::string>{">", "##-- [ALL] Alpha Bravo: !kick  .5 now"}));
}

TEST_F(GamesimConsoleTest, SteeringCutsBatchesAndDropsConnections) {
    auto console = LoggedIn();
    // With a limit of 2, three lines get a reply that announces two strings. It is a well-formed
    // message, so the client can notice the cut only by comparing the count with what it asked
    // for.
    ASSERT_TRUE(control_.LimitBatch(2));
    auto cut = console->Command({"admin.votingTime", "admin.timeLimit", "admin.scoreLimit"});
    ASSERT_TRUE(cut);
    EXPECT_EQ(*cut, (std::vector<std::string>{"90", "0"}));
    // A negative limit is sent as "batch limit off".
    ASSERT_TRUE(control_.LimitBatch(-1));
    auto whole = console->Command({"admin.votingTime", "admin.timeLimit", "admin.scoreLimit"});
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->size(), 3u);

    ASSERT_TRUE(control_.DropConsole());
    // The dropped connection shows up as an exchange without a value, either in the send or in the
    // first read.
    EXPECT_FALSE(console->Command({"admin.votingTime"}));
    LoggedIn();  // a new connection is welcome
}

TEST_F(GamesimConsoleTest, AdminCommandsChangeTheGame) {
    int alpha = control_.AddPlayer({.name = "Alpha", .address = "10.0.0.7", .keyhash = kHash});
    int bravo = control_.AddPlayer({.name = "Bravo", .address = "10.0.0.8"});
    int charlie = control_.AddPlayer({.name = "Charlie", .address = "10.0.0.9"});
    auto console = LoggedIn();
    // Nine commands in one message, run in order. The first three remove the three players in
    // different ways: a kick, a ban by address and a ban by key.
    auto reply = console->Command({
        "admin.kickPlayer " + std::to_string(charlie),
        "admin.banPlayer " + std::to_string(bravo),
        "admin.banPlayerKey " + std::to_string(alpha),
        "admin.addAddressToBanList 1.2.3.4:0 Perm",
        "admin.changeMap wake GPM_CTF bf1942",
        "admin.setNextLevel el_alamein GPM_CQ bf1942",
        "admin.toggleGamePause",
        "admin.serverMessage \"[ORVN] hello\"",
        "game.sayAll \"[ORVN] to all\"",
    });
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->size(), 9u);
    EXPECT_EQ(control_.StateValue("players"), std::optional<std::string>("0"));
    EXPECT_EQ(control_.StateValue("banned_addresses"),
              std::optional<std::string>("10.0.0.8,1.2.3.4"));
    EXPECT_EQ(control_.StateValue("banned_keys"), std::optional<std::string>(kHash));
    // changeMap acts at once, while the level from setNextLevel waits for runNextLevel in the
    // second batch.
    EXPECT_EQ(control_.StateValue("map"), std::optional<std::string>("wake GPM_CTF bf1942"));
    EXPECT_EQ(control_.StateValue("gamemode"), std::optional<std::string>("pause"));
    // Server messages and sayAll texts end up in one list, in the order sent and without their
    // quotes.
    EXPECT_EQ(control_.Must("messages"),
              (std::vector<std::string>{"[ORVN] hello", "[ORVN] to all"}));
    // The game keeps its ban file in the line forms it reads at start.
    EXPECT_EQ(dir_.ReadSettings("banlist.con"),
              "admin.addAddressToBanList 10.0.0.8:0 Perm\n"
              "admin.addAddressToBanList 1.2.3.4:0 Perm\n"
              "admin.addKeyToBanList " +
                  kHash + " Perm\n");
    // A banned player cannot come back, by address or by key.
    EXPECT_FALSE(control_.Command("player add name=Again ip=10.0.0.8").ok);
    // Uses an address that is not banned, so the hash alone must cause the refusal.
    EXPECT_FALSE(control_.Command("player add name=Again ip=10.9.9.9 hash=" + kHash).ok);

    // The second toggle ends the pause, the stored level becomes the map, and the address leaves
    // the ban list.
    auto next = console->Command(
        {"admin.toggleGamePause", "admin.runNextLevel", "admin.removeAddressFromBanList 10.0.0.8"});
    ASSERT_TRUE(next);
    EXPECT_EQ(control_.StateValue("map"), std::optional<std::string>("el_alamein GPM_CQ bf1942"));
    EXPECT_EQ(control_.StateValue("gamemode"), std::optional<std::string>("openplaying"));
    // The same command failed above, so its success shows that removing the address really lifts
    // the ban.
    EXPECT_TRUE(control_.Command("player add name=Again ip=10.0.0.8").ok);
}

TEST_F(GamesimConsoleTest, MalformedMessagesCloseOnlyThatConnection) {
    // Opened before the bad connections and used after them, to show that closing those leaves it
    // untouched.
    auto good = LoggedIn();
    struct Case {
        const char* what;
        std::string bytes;
    };
    auto le = [](int32_t v) {
        std::string s;
        PutLe(s, v);
        return s;
    };
    // Each message stops right after the bad number, so the simulator has to judge by that number
    // alone. If it waited for the announced data, ClosedByPeer would run into its timeout and
    // return false.
    const Case cases[] = {
        {"negative count", le(-1)},
        {"zero count", le(0)},
        {"huge count", le(1 << 30)},
        {"negative string length", le(1) + le(-5)},
        {"huge string length", le(1) + le(0x7FFFFFFF)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto bad = LoggedIn();
        ASSERT_TRUE(bad->SendRaw(c.bytes));
        EXPECT_TRUE(bad->ClosedByPeer());
    }
    // A login with a nonsense length is dropped as well.
    ConsoleClient raw(dir_.ports().console);
    // This client has not logged in, so its first four bytes are read as the length of the user
    // name.
    ASSERT_TRUE(raw.SendRaw(le(-3)));
    EXPECT_TRUE(raw.ClosedByPeer());
    // The simulator and the other connection carry on.
    auto reply = good->Command({"admin.votingTime"});
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, std::vector<std::string>{"90"});
    // The control channel also turns down bad requests without harm to the simulator, as the ping
    // at the end shows.
    EXPECT_FALSE(control_.Command("no such command").ok);
    EXPECT_FALSE(control_.Command("player add id=4").ok) << "a player needs a name";
    EXPECT_TRUE(control_.Command("ping").ok);
}

// The answer to quit must reach the client before the process ends, so the reply is read first and
// the exit status after it.
TEST_F(GamesimConsoleTest, QuitAnswersAndEndsWithStatusZero) {
    auto console = LoggedIn();
    auto reply = console->Command({"quit"});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->size(), 1u);
    EXPECT_EQ(sim_->Wait(), std::optional<ExitStatus>(Exited(0)));
}

// Returns what PutLe appends, so that an expected reply can be written as one expression.
std::string Le32(int32_t v) {
    std::string s;
    PutLe(s, v);
    return s;
}

TEST_F(GamesimConsoleTest, SettingsBatchGetsOneAnswerPerAliasInItsConsoleForm) {
    // The settings read in one batch when a console client connects, in that order.
    struct Case {
        const char* alias;
        const char* value;
    };
    // The values also fix the printed form: ratios carry two decimals, the spawn delay penalty
    // one, switches are 0 or 1, and the connection type is text. The voting time is 90 because the
    // fixture configures it.
    const Case cases[] = {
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
        {"admin.votingTime", "90"},
        {"admin.voteMapMajority", "0.60"},
        {"admin.voteKickPlayerMajority", "0.60"},
        {"admin.voteKickTeamPlayerMajority", "0.60"},
        {"admin.externalViews", "1"},
        {"admin.allowNoseCam", "1"},
        {"game.enableFreeCamera", "0"},
        {"admin.crossHairCenterPoint", "1"},
    };
    std::vector<std::string> batch, expected;
    for (const auto& c : cases) {
        batch.push_back(c.alias);
        expected.push_back(c.value);
    }
    // Both lists come from the same table, so a lost row would shrink them together and the
    // comparison would still pass. The fixed count catches that.
    ASSERT_EQ(batch.size(), 29u);
    auto console = LoggedIn();
    EXPECT_EQ(console->Command(batch), std::optional<std::vector<std::string>>(expected));
}

TEST_F(GamesimConsoleTest, HostileRepliesLieAboutSizesAndServingGoesOn) {
    // The proper answer to admin.votingTime: count 1, length 3, "90" and its zero byte.
    const std::string ninety("90\0", 3);
    struct Case {
        const char* kind;
        std::string bytes;  // the hostile reply, byte for byte
        bool closes;
    };
    // Each row spoils one thing in the proper answer of 4 + 4 + 3 = 11 bytes: a count or length
    // far beyond the data, a length of -1, a missing zero byte, or an end after five bytes. Only
    // the cut reply also closes the connection.
    const Case cases[] = {
        {"count", Le32(0x7FFFFFFF) + Le32(3) + ninety, false},
        {"length", Le32(1) + Le32(0x7FFFFFF0) + ninety, false},
        {"negative", Le32(1) + Le32(-1) + ninety, false},
        {"nozero", Le32(1) + Le32(2) + "90", false},
        {"cut", (Le32(1) + Le32(3) + ninety).substr(0, 5), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        auto console = LoggedIn();
        control_.Must(std::string("console hostile ") + c.kind);
        // Sends without parsing, because Command would reject such a reply and leave part of it
        // unread. The raw bytes can then be compared one by one.
        ASSERT_TRUE(console->SendCommand({"admin.votingTime"}));
        std::string bytes;
        // Takes exactly the bytes of the bad reply. The next Command then starts at a message
        // boundary, provided nothing extra was sent.
        ASSERT_TRUE(console->ReadBytes(c.bytes.size(), bytes));
        EXPECT_EQ(bytes, c.bytes);
        if (c.closes) {
            EXPECT_TRUE(console->ClosedByPeer());
        } else {
            // Only the one reply lies: the same connection gets proper answers again.
            EXPECT_EQ(console->Command({"admin.votingTime"}),
                      std::optional<std::vector<std::string>>({"90"}));
        }
    }

    // "always" lies in every reply, polls included, until switched off.
    auto console = LoggedIn();
    control_.Must("console hostile count always");
    for (bool poll : {false, true}) {
        SCOPED_TRACE(poll ? "poll" : "command");
        ASSERT_TRUE(poll ? console->SendPoll() : console->SendCommand({"admin.votingTime"}));
        std::string bytes;
        // What follows the false count is the honest reply: the prompt with length 2 for a poll,
        // or "90" with length 3 for the command. With the count that makes 10 and 11 bytes.
        const std::string rest = poll ? Le32(2) + std::string(">\0", 2) : Le32(3) + ninety;
        ASSERT_TRUE(console->ReadBytes(4 + rest.size(), bytes));
        EXPECT_EQ(bytes, Le32(0x7FFFFFFF) + rest);
    }
    // Switching off must work on the connection that has just received bad replies, without a new
    // login.
    control_.Must("console hostile off");
    EXPECT_EQ(console->Command({"admin.votingTime"}),
              std::optional<std::vector<std::string>>({"90"}));
    // An unknown kind and a repeat of 0 are both refused.
    EXPECT_FALSE(control_.Command("console hostile huge").ok);
    EXPECT_FALSE(control_.Command("console hostile count 0").ok);
    // The simulator itself never took harm.
    EXPECT_EQ(control_.StateValue("pid"), std::optional<std::string>(std::to_string(sim_->pid())));
    EXPECT_EQ(LoggedIn()->Command({"admin.votingTime"}),
              std::optional<std::vector<std::string>>({"90"}));
}

// Polls until `count` event strings have come, or a generous time has passed.
std::vector<std::string> CollectEvents(ConsoleClient& console, size_t count,
                                       const std::string& until = "") {
    // Gathers across polls, since the events may be spread over several replies. The result can
    // hold more than `count` because each reply is taken whole, or fewer after a timeout or a
    // broken connection.
    std::vector<std::string> events;
    auto deadline = std::chrono::steady_clock::now() + kDefaultWait;
    while (std::chrono::steady_clock::now() < deadline) {
        auto reply = console.Poll();
        if (!reply) {
            break;
        }
        // Starts at 1 because string 0 is the prompt.
        for (size_t i = 1; i < reply->size(); ++i) {
            events.push_back((*reply)[i]);
        }
        // Both conditions must hold. With a count of 0 and a text in `until`, the loop waits for
        // that one event however many others come before it.
        bool seen = until.empty() || std::find(events.begin(), events.end(), until) != events.end();
        if (events.size() >= count && seen) {
            break;
        }
        usleep(20000);
    }
    return events;
}

// Looks a player up in the control channel's list. The text on both sides of the name makes the
// match exact, so "Alpha" does not find "Alpha Bravo". Gives -1 when nobody has that name.
int IdOf(const SimControl& control, const std::string& name) {
    for (const auto& line : control.Must("players")) {
        if (line.find(" name=" + name + " ip=") != std::string::npos) {
            return std::atoi(line.c_str() + 3);  // "id=N ..."
        }
    }
    return -1;
}

TEST_F(GamesimConsoleTest, ScriptedPlayersJoinChatAndComeBackAfterAKick) {
    auto console = LoggedIn();
    // The period of 20 ms is short, so the whole script fits well within the waiting time of
    // CollectEvents.
    control_.Must("script demo on 20");
    const std::vector<std::string> opening = {
        "##-- Player Alpha Bravo joined the game",
        "##-- [ALL] Alpha Bravo: hello everybody",
        "##-- Player Charlie Delta joined the game",
        "##-- [ALL] Charlie Delta: hi Alpha, which map is next?",
        "##-- [ALL] Alpha Bravo: !nextmap",
        "##-- Player Echo Foxtrot joined the game",
        "##-- [TEAM] Echo Foxtrot: cover me at the flag",
        "##-- Player Golf Hotel joined the game",
        "##-- [ALL] Golf Hotel: good evening all",
    };
    auto events = CollectEvents(*console, opening.size());
    // This check has to be fatal: with fewer events the range below would run past the end of the
    // vector. Further events after the opening are allowed.
    ASSERT_GE(events.size(), opening.size());
    EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + opening.size()), opening);
    auto list = console->Command({"game.listPlayers"});
    ASSERT_TRUE(list);
    EXPECT_EQ(list->front().rfind("Players: 4\n", 0), 0u) << list->front();

    // A kicked player comes back with the script's next round of arrivals; a banned one is
    // refused at the same moment.
    int charlie = IdOf(control_, "Charlie Delta");
    int golf = IdOf(control_, "Golf Hotel");
    ASSERT_GE(charlie, 0);
    ASSERT_GE(golf, 0);
    // Kicks one player and bans the other in a single message, so that both are gone while the
    // script runs on.
    ASSERT_TRUE(console->Command({"admin.kickPlayer " + std::to_string(charlie),
                                  "admin.banPlayer " + std::to_string(golf)}));
    const std::string back = "##-- Player Charlie Delta joined the game";
    // The events of the opening were already taken, so this join line can only come from a return.
    events = CollectEvents(*console, 0, back);
    ASSERT_NE(std::find(events.begin(), events.end(), back), events.end());
    EXPECT_GE(IdOf(control_, "Charlie Delta"), 0);
    EXPECT_EQ(IdOf(control_, "Golf Hotel"), -1);

    control_.Must("script off");
    EXPECT_EQ(control_.StateValue("script"), std::optional<std::string>(""));
    // Of the four scripted players only the banned one is missing; stopping the script removes
    // nobody.
    EXPECT_EQ(control_.StateValue("players"), std::optional<std::string>("3")) << "they stay";
    EXPECT_FALSE(control_.Command("script nosuch on").ok);
    EXPECT_FALSE(control_.Command("script demo on 5").ok) << "a period below 10 ms";
}

TEST(GamesimScript, ScriptStartsFromTheCommandLine) {
    ServerDir dir;
    dir.WriteGameConfig();
    // An unknown script ends the start before anything is set up.
    ChildProcess bad({dir.binary(), "+gamesimScript", "nosuch"}, dir.path(),
                     dir.scratch() + "/bad.out");
    // Waits for the process to end before looking at its output, so that the message has been
    // written by then.
    EXPECT_EQ(bad.Wait(), std::optional<ExitStatus>(Exited(1)));
    EXPECT_NE(bad.Output().find("unknown script nosuch"), std::string::npos) << bad.Output();
    EXPECT_FALSE(PathExists(dir.File("bf1942.pid")));

    SimulatorProcess sim(
        dir, {"+statusMonitor", "0", "+gamesimScript", "demo", "+gamesimScriptPeriod", "20"});
    ASSERT_TRUE(sim.ready());
    SimControl control(dir);
    EXPECT_EQ(control.StateValue("script"), std::optional<std::string>("demo"));
    auto deadline = std::chrono::steady_clock::now() + kDefaultWait;
    // The script adds its players one after another, so the number is read every 20 ms until it is
    // 4. The check after the loop reports the last number if the deadline passes first.
    while (control.StateValue("players") != std::optional<std::string>("4") &&
           std::chrono::steady_clock::now() < deadline) {
        usleep(20000);
    }
    EXPECT_EQ(control.StateValue("players"), std::optional<std::string>("4"));
}

TEST(GamesimCrash, CrashesEndAsRequested) {
    ServerDir dir;
    dir.WriteGameConfig();
    struct Case {
        const char* command;
        ExitStatus status;
    };
    // Signals 11 and 6 are SIGSEGV and SIGABRT. They must appear as deaths by signal and not as
    // exit codes, because the two kinds are told apart in ExitStatus.
    const Case cases[] = {
        {"crash exit 3", Exited(3)},
        {"crash signal 11", Killed(SIGSEGV)},
        {"crash signal 6", Killed(SIGABRT)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        // A new simulator for each case, in the directory where the one before it crashed, so
        // leftovers of a crash must not hinder the next start.
        SimulatorProcess sim(dir);
        ASSERT_TRUE(sim.ready());
        // The reply is not checked, since the process may be gone before it has answered in full.
        SimControl(dir).Command(c.command);
        auto status = sim.Wait();
        ASSERT_TRUE(status);
        EXPECT_EQ(*status, c.status) << Describe(*status);
    }
}

// Prepares only the directory with PunkBuster in it. The test writes the configuration first and
// then starts the simulator itself.
class GamesimPunkBusterTest : public ::testing::Test {
  protected:
    GamesimPunkBusterTest() : dir_(ServerDirOptions{.punkbuster = true}) {}
    ServerDir dir_;
};

TEST_F(GamesimPunkBusterTest, PlayerListAndBansThroughPunkBuster) {
    dir_.WriteGameConfig("game.serverPunkBuster 1\n");
    SimulatorProcess sim(dir_);
    ASSERT_TRUE(sim.ready());
    SimControl control(dir_);
    const std::string guid = "fedcba9876543210fedcba9876543210";
    ASSERT_EQ(
        control.AddPlayer({.name = "Alpha Bravo", .id = 4, .address = "10.0.0.7", .guid = guid}),
        4);
    ConsoleClient console(dir_.ports().console);
    ASSERT_EQ(console.Login(dir_.console_user(), dir_.console_password()), std::optional<int>(1));
    // Clears the join event, so that the next poll holds the output of the PunkBuster command.
    ASSERT_TRUE(console.Poll());

    // PunkBuster output does not come in the reply to the command but like an event, with the next
    // poll.
    ASSERT_TRUE(console.Command({"pb_sv_plist"}));
    auto out = console.Poll();
    ASSERT_TRUE(out);
    // The player's line: name after " (W) ", GUID five characters after the first ":" and
    // up to the next "(".
    std::string line;
    // Looks for the marker in each string because the list has other lines too, among them the
    // prompt.
    for (const auto& s : *out) {
        if (s.find(" (W) ") != std::string::npos) {
            line = s;
        }
    }
    ASSERT_FALSE(line.empty());
    // The marker is five characters long with its two spaces, and the name runs to the end of the
    // line.
    EXPECT_EQ(line.substr(line.find(" (W) ") + 5), "Alpha Bravo");
    size_t colon = line.find(':');
    // The GUID starts five characters after the colon and ends right before the parenthesis, so
    // its length is the distance between the two less 5, here 32.
    EXPECT_EQ(line.substr(colon + 5, line.find('(', colon) - colon - 5), guid);
    // The slot sits in two columns from the second character after the colon, so the player with
    // id 4 appears as "5" and a space.
    EXPECT_EQ(line.substr(colon + 2, 2), "5 ");  // PunkBuster slot = id + 1

    ASSERT_TRUE(console.Command({"pb_sv_ver"}));
    out = console.Poll();
    ASSERT_TRUE(out);
    // The prompt and a single version line.
    ASSERT_EQ(out->size(), 2u);
    EXPECT_NE((*out)[1].find("(v1.0 gamesim)"), std::string::npos);
    // Another version line, for clients that must cope with one without a version.
    control.Must("pb version PunkBuster Server: version withheld");
    ASSERT_TRUE(console.Command({"pb_sv_ver"}));
    EXPECT_EQ(console.Poll(), std::optional<std::vector<std::string>>(
                                  {">", "PunkBuster Server: version withheld"}));

    ASSERT_TRUE(console.Command({"pb_sv_banguid " + guid + " \"Alpha Bravo\""}));
    // The ban also removes the player from the running game.
    EXPECT_EQ(control.StateValue("players"), std::optional<std::string>("0"));
    std::string bans = ReadFile(dir_.File("pb/pbbans.dat"));
    // Each entry ends with two empty quoted fields and a blank line, with CR LF line ends.
    EXPECT_NE(bans.find(" " + guid + " \"\" \"\" \r\n\r\n"), std::string::npos) << bans;
    ASSERT_TRUE(console.Command({"pb_sv_unbanguid " + guid}));
    // An empty string means that the key is still reported but its list is empty; a missing key
    // would give no value and fail here.
    EXPECT_EQ(control.StateValue("banned_guids"), std::optional<std::string>(""));
}

TEST(GamesimPunkBuster, CommandsAreUnknownWithoutPunkBuster) {
    ServerDir dir;  // no pb/pbsv.so, although the setting asks for it
    dir.WriteGameConfig("game.serverPunkBuster 1\n");
    SimulatorProcess sim(dir);
    ASSERT_TRUE(sim.ready());
    ConsoleClient console(dir.ports().console);
    ASSERT_EQ(console.Login(dir.console_user(), dir.console_password()), std::optional<int>(1));
    // Here the answer comes in the command's own reply, unlike PunkBuster output, which waits for
    // a poll.
    auto reply = console.Command({"pb_sv_plist"});
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, std::vector<std::string>{"Unknown command: pb_sv_plist"});
}

}  // namespace
}  // namespace orvane::test
