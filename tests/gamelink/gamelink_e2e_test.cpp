// The game link against the real simulator, driven directly from the test process:
// connecting and synchronising, players, chat through the poll handler, settings both ways,
// a dropped or hostile console, and finding the status port by scanning.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/action_queue.h"
#include "fake_game.h"
#include "gamelink/console.h"
#include "gamelink/game_state.h"
#include "gamelink/live_settings.h"
#include "gamelink/players.h"
#include "gamelink/status.h"
#include "support/server_fixture.h"

namespace orvane::test {
namespace {

const std::string kHash = "0123456789abcdef0123456789abcdef";
const std::string kGuid = "fedcba9876543210fedcba9876543210";

// PollConsole() is given a plain function, which cannot carry state, so the events are collected
// in a global. A test has to clear it before it polls.
std::vector<std::string> g_events;
void Record(const char* text) {
    g_events.emplace_back(text);
}

class GameLinkE2E : public GameLinkTest {
  protected:
    // Points the settings and the console credentials at the simulator of `dir`.
    void Configure(const ServerDir& dir) {
        const ServerPorts& ports = dir.ports();
        SetSettingValue(Setting::kGameServerIP, 0x7F000001);
        SetSettingValue(Setting::kGameServerPort, ports.game);
        SetSettingValue(Setting::kManagerConsolePort, ports.console);
        SetSettingValue(Setting::kGameGameSpyPort, ports.gamespy);
        SetSettingValue(Setting::kGameGameSpyLANPort, ports.gamespy_lan);
        SetSettingValue(Setting::kGameServerInternet, 0);
        SetConsoleCredentials(dir.console_user().c_str(), dir.console_password().c_str());
    }
};

TEST_F(GameLinkE2E, ConnectReadsSettingsInOneBatchAndListsThePlayers) {
    ServerDir dir;
    dir.WriteGameConfig();
    SimulatorProcess sim(dir);
    ASSERT_TRUE(sim.ready());
    SimControl control(dir);
    ASSERT_EQ(control.AddPlayer({.name = "Alpha Bravo",
                                 .id = 3,
                                 .address = "10.0.0.7",
                                 .keyhash = kHash,
                                 .team = 2,
                                 .score = 12,
                                 .kills = 4,
                                 .deaths = 1,
                                 .ping = 87}),
              3);
    ASSERT_GE(control.AddPlayer({.name = "Bot", .bot = true}), 0);
    control.Must("set admin.votingTime 90");
    control.Must("set admin.timeLimit 899");
    Configure(dir);
    SetOption(&DaemonOptions::message_log, true);

    ASSERT_EQ(ConsoleConnect(), 1) << LastError << "\n" << Log();
    EXPECT_TRUE(LogHas(" : Connected\r\n"));
    EXPECT_EQ(StatusPort(), dir.ports().gamespy_lan);
    EXPECT_EQ(SettingValue(Setting::kAdminVotingTime), 90);
    EXPECT_EQ(SettingValue(Setting::kGameServerGameTime), 14);

    // The 29 names went out as one message, in table order, then the player list.
    std::vector<std::string> names;
    for (int i = 0; i < kSettingCount; ++i) {
        if (IsReadFromServer(i)) {
            names.emplace_back(SettingAt(i)->alias);
        }
    }
    const std::vector<std::string> lines = control.ConsoleLines();
    auto first = std::find(lines.begin(), lines.end(), names[0]);
    ASSERT_NE(first, lines.end());
    ASSERT_GE(lines.end() - first, 30);
    EXPECT_EQ(std::vector<std::string>(first, first + 29), names);
    EXPECT_NE(std::find(first + 29, lines.end(), "game.listPlayers"), lines.end());
    const std::string log = ReadFile(dir_.File("message.log"));
    ASSERT_EQ(log.compare(0, 11, "--Message--"), 0);
    EXPECT_EQ(log.substr(11, 4), Word(29 + 2));

    ASSERT_EQ(PlayerCount(), 1);  // the bot is not listed
    const PlayerRecord& alpha = *PlayerAt(0);
    EXPECT_STREQ(alpha.name, "Alpha Bravo");
    EXPECT_EQ(alpha.id, 3);
    EXPECT_STREQ(alpha.address, "10.0.0.7");
    EXPECT_EQ(std::string(alpha.key_hash), kHash);
    EXPECT_STREQ(alpha.team, "allied");
    EXPECT_STREQ(alpha.score, "12");
    EXPECT_STREQ(alpha.kills, "4");
    EXPECT_STREQ(alpha.deaths, "1");
    EXPECT_STREQ(alpha.ping, "87");
    EXPECT_STREQ(TeamPlayerSummary(), "1 / 0 / 1");
    EXPECT_STREQ(TeamScoreSummary(), "12 / 0 / 12");

    // A change pushed back reaches the game in its own units.
    SetSettingValue(Setting::kAdminVotingTime, 75);
    SetSettingValue(Setting::kGameServerGameTime, 15);
    ASSERT_EQ(PushSettingChanges(), 1);
    EXPECT_EQ(control.Get("admin.votingTime"), "75");
    EXPECT_EQ(control.Get("admin.timeLimit"), "900");
}

TEST_F(GameLinkE2E, ChatComesBackThroughThePollHandlerAndADroppedConsoleIsNoticed) {
    ServerDir dir;
    dir.WriteGameConfig();
    SimulatorProcess sim(dir);
    ASSERT_TRUE(sim.ready());
    SimControl control(dir);
    // No id is given, so the simulator picks one, and the chat call below uses whatever it
    // returned.
    const int id = control.AddPlayer({.name = "Alpha Bravo", .address = "10.0.0.7"});
    ASSERT_GE(id, 0);
    Configure(dir);
    ASSERT_EQ(ConsoleConnect(), 1) << LastError << "\n" << Log();

    g_events.clear();
    ASSERT_TRUE(control.Chat(id, "!map wake please"));
    ASSERT_NE(PollConsole(Record), nullptr);
    // The handler gets the text without the "# " mark that the log line below still has.
    EXPECT_NE(std::find(g_events.begin(), g_events.end(), "[ALL] Alpha Bravo: !map wake please"),
              g_events.end());
    EXPECT_TRUE(LogHas(" : # [ALL] Alpha Bravo: !map wake please\r\n"));

    ASSERT_TRUE(control.DropConsole());
    EXPECT_EQ(PollConsole(Record), nullptr);
    EXPECT_FALSE(ConsoleConnected());
    // The loss can show up while sending the poll or while reading its reply, depending on timing,
    // so either message will do.
    EXPECT_TRUE(LogHas("Connection reset") || LogHas("Couldn't send message to console! "))
        << Log();
    EXPECT_TRUE(LogHas("Disconnected"));
    // Losing the console empties the player list. The player is still in the simulator, which is
    // why the list has one entry again after the reconnect below.
    EXPECT_EQ(PlayerCount(), 0);

    // The link connects again afterwards.
    ASSERT_EQ(ConsoleConnect(), 1) << LastError;
    EXPECT_EQ(PlayerCount(), 1);
}

TEST_F(GameLinkE2E, HostileRepliesDisconnectCleanlyAndTheLinkRecovers) {
    ServerDir dir;
    dir.WriteGameConfig();
    SimulatorProcess sim(dir);
    ASSERT_TRUE(sim.ready());
    SimControl control(dir);
    Configure(dir);
    // Each pass starts with a new connection, so it also proves that the link has recovered from
    // the bad reply of the pass before.
    for (const char* kind : {"count", "length", "negative", "cut"}) {
        SCOPED_TRACE(kind);
        ASSERT_EQ(ConsoleConnect(), 1) << LastError << "\n" << Log();
        // The log grows over all passes, so the count is taken first. Exactly one more line is
        // expected, which would catch a disconnect that is handled twice.
        const int disconnected = LogCount("Disconnected");
        control.Must(std::string("console hostile ") + kind);
        EXPECT_EQ(SendConsoleCommand("admin.votingTime"), nullptr);
        EXPECT_FALSE(ConsoleConnected());
        EXPECT_EQ(LogCount("Disconnected"), disconnected + 1);
    }
    // Strings without their zero byte are still read in step.
    ASSERT_EQ(ConsoleConnect(), 1);
    control.Must("console hostile nozero");
    const char* answer = SendConsoleCommand("admin.votingTime");
    ASSERT_NE(answer, nullptr);
    // The answer is the joined console text, in which each line ends with a line feed, and not the
    // bare value.
    EXPECT_STREQ(answer, "60\n");
    EXPECT_TRUE(ConsoleConnected());
}

// A port of the scanned LAN range that is free for UDP on 127.0.0.1 now, or 0.
int FreeScanPort() {
    for (int port = kStatusLanScanFirst; port <= kStatusLanScanLast; ++port) {
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The bind is only a probe. The socket is closed at once so that the simulator can take
        // the port, and a UDP port is free again right after the close.
        const bool free = bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
        close(fd);
        if (free) {
            return port;
        }
    }
    // The caller asserts that the result is not 0, so a machine with the whole range in use fails
    // with a clear cause.
    return 0;
}

TEST_F(GameLinkE2E, TheStatusPortIsFoundByScanningWhenTheConfiguredOneIsWrong) {
    const int scan_port = FreeScanPort();
    ASSERT_NE(scan_port, 0);
    ServerDir dir;
    // Moves the port in the game's own configuration only. dir.ports() keeps the old number, which
    // Configure() then hands to the link.
    dir.WriteGameConfig("game.gameSpyLANPort " + std::to_string(scan_port) + "\n");
    SimulatorProcess sim(dir);
    ASSERT_TRUE(sim.ready());
    Configure(dir);  // still names the fixture's LAN port, where nothing answers
    // The checks at the end read DEBUG lines, so the option has to be set before connecting.
    SetOption(&DaemonOptions::debug, true);
    ASSERT_EQ(ConsoleConnect(), 1) << LastError << "\n" << Log();
    EXPECT_EQ(StatusPort(), scan_port);
    EXPECT_TRUE(LogHas("DEBUG: Testing configured port (" +
                       std::to_string(dir.ports().gamespy_lan) + ")..."));
    EXPECT_TRUE(LogHas("DEBUG: Testing status port 23009 ..."));
    EXPECT_TRUE(
        LogHas("DEBUG: Identified server status port (" + std::to_string(scan_port) + ")."));
}

TEST_F(GameLinkE2E, PunkBusterGuidsJoinThePlayerList) {
    ServerDir dir({.punkbuster = true});
    dir.WriteGameConfig("game.serverPunkBuster 1\n");
    SimulatorProcess sim(dir);
    ASSERT_TRUE(sim.ready());
    SimControl control(dir);
    ASSERT_EQ(control.AddPlayer({.name = "Alpha Bravo", .id = 3, .guid = kGuid}), 3);
    Configure(dir);
    SetPunkBusterOnServer(true);
    SetSettingValue(Setting::kManagerBanInBFandPB, 1);
    ASSERT_EQ(ConsoleConnect(), 1) << LastError << "\n" << Log();
    // The link stands at once; the GUIDs follow with PunkBuster's answer, a second later.
    EXPECT_STREQ(PlayerGuidById(3), "[unknown]");
    ASSERT_EQ(WaitingContinuation(), kActionReadPlayerGuids);
    EXPECT_LE(ContinuationDueIn(), kPunkBusterAnswerMillis);
    ResetActionQueue();
    ASSERT_EQ(ReadPlayerGuids(), 1);
    EXPECT_EQ(std::string(PlayerGuidById(3)), kGuid);
}

}  // namespace
}  // namespace orvane::test
