// The console client against a scripted game: connecting and logging in, commands and
// polls, game events, the message log, and replies that announce absurd sizes.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "clients/session_io.h"
#include "fake_game.h"
#include "gamelink/console.h"
#include "gamelink/console_wire.h"
#include "gamelink/game_state.h"
#include "gamelink/live_settings.h"
#include "gamelink/players.h"
#include "gamelink/status.h"
#include "support/socket_pair.h"

namespace orvane::test {
namespace {

using ConsoleConnectTest = FakeGameTest;

TEST_F(ConsoleConnectTest, LogsInFindsThePortReadsSettingsAndPlayersThenLogsConnected) {
    SetOption(&DaemonOptions::debug, true);
    Connect();
    EXPECT_EQ(game_.Login(), std::make_pair(std::string("admin"), std::string("secret")));
    EXPECT_EQ(StatusPort(), game_.status_port());
    EXPECT_TRUE(LogHas("DEBUG: Identified server status port (" +
                       std::to_string(game_.status_port()) + ")."));
    EXPECT_TRUE(LogHas(" : Connected\r\n"));

    const std::vector<FakeGame::Request> requests = game_.Requests();
    ASSERT_EQ(requests.size(), 2u);
    // The batch is one ConsoleMessage: its header, 29 setting names and the closing CR string, 31
    // strings in all.
    EXPECT_EQ(requests[0].size(), 29u + 2u);  // the settings in one batch
    EXPECT_EQ(requests[0][1], "admin.bandwidthChokeLimit");
    EXPECT_EQ(requests[1], (FakeGame::Request{"ConsoleMessage 0", "game.listPlayers", "\r"}));
    const std::vector<std::string> queries = game_.StatusQueries();
    ASSERT_EQ(queries.size(), 2u);
    // The explicit length keeps the query's zero byte in the comparison: six characters and the
    // zero make 7, and likewise 9 for \status\.
    EXPECT_EQ(queries[0], std::string("\\info\\\0", 7));
    EXPECT_EQ(queries[1], std::string("\\status\\\0", 9));

    // Connected already: nothing new is opened.
    EXPECT_EQ(ConsoleConnect(), 1);
    // Still two requests, so the second ConsoleConnect returned 1 without repeating the
    // synchronisation.
    EXPECT_EQ(game_.Requests().size(), 2u);
}

TEST_F(ConsoleConnectTest, AKnownStatusPortIsNotSearchedAgain) {
    SetStatusPort(game_.status_port());
    Connect();
    EXPECT_EQ(game_.StatusQueries().size(), 1u);  // only the \status\ of the player list
}

// The fake answers the login with a zero byte and closes. The connection was never reported as
// made, so its end must not be reported either.
TEST_F(ConsoleConnectTest, RefusedLoginFailsWith30008AndNoDisconnectedLine) {
    game_.RefuseLogins();
    EXPECT_EQ(ConsoleConnect(), 0);
    EXPECT_EQ(LastError, kErrConsoleLogin);
    EXPECT_FALSE(ConsoleConnected());
    EXPECT_EQ(ConsoleSocket(), -1);
    EXPECT_FALSE(LogHas("Disconnected"));
}

TEST_F(ConsoleConnectTest, ZeroAddressOrPortIsLoggedAndLeavesLastErrorZero) {
    SetSettingValue(Setting::kManagerConsolePort, 0);
    // A stale error is planted so that the zero below proves ConsoleConnect clears LastError
    // itself.
    LastError = 5;
    EXPECT_EQ(ConsoleConnect(), 0);
    EXPECT_EQ(LastError, 0);
    EXPECT_TRUE(LogHas("Couldn't connect to console, port address is zero!"));
    // The port is still zero here, so this also shows that a zero address is reported when both
    // are missing.
    SetSettingValue(Setting::kGameServerIP, 0);
    EXPECT_EQ(ConsoleConnect(), 0);
    EXPECT_TRUE(LogHas("Couldn't connect to console, IP address is zero!"));
    EXPECT_TRUE(game_.Requests().empty());
}

TEST_F(ConsoleConnectTest, NothingListeningGivesTheSystemError) {
    SetSettingValue(Setting::kManagerConsolePort, FreePort());
    EXPECT_EQ(ConsoleConnect(), 0);
    EXPECT_EQ(LastError, ECONNREFUSED);
    EXPECT_EQ(ConsoleSocket(), -1);
}

// The three failures are provoked one after another on the same fixture. Each attempt has to
// disconnect completely, or the next one would be taken as already connected or would reuse the
// status port found before.
TEST_F(ConsoleConnectTest, EachFailedSynchronisationStepDisconnectsWithItsCode) {
    // The settings: the game answers the batch with nothing.
    game_.SetOverride([](const FakeGame::Request& r) -> std::optional<FakeGame::Raw> {
        // Of the requests sent while connecting, the settings batch is the one longer than three
        // strings; game.listPlayers has exactly three. The answer is a bare count of zero.
        if (r.size() > 3) {
            return FakeGame::Raw{Strings({})};
        }
        return std::nullopt;
    });
    SetOption(&DaemonOptions::debug, true);
    EXPECT_EQ(ConsoleConnect(), 0);
    EXPECT_EQ(LastError, kErrConsoleSettings);
    EXPECT_TRUE(LogHas("DEBUG: Couldn't sync current settings!"));
    EXPECT_EQ(LogCount("Disconnected"), 1);
    EXPECT_FALSE(ConsoleConnected());
    // The port had been found before the settings failed, and the disconnect forgot it again.
    EXPECT_EQ(StatusPort(), 0);

    // The player list: the status reply lacks numplayers.
    game_.SetOverride(nullptr);
    // The hostport is right, so the port search succeeds and the failure moves on to the player
    // list.
    game_.SetStatusKeys({{"hostport", std::to_string(game_.game_port())}});
    EXPECT_EQ(ConsoleConnect(), 0);
    EXPECT_EQ(LastError, kErrConsolePlayers);
    EXPECT_TRUE(LogHas("DEBUG: Couldn't sync player list!"));

    // The status port: no port answers with this server's game port.
    game_.SetStatusKeys({{"hostport", "1"}, {"numplayers", "0"}});
    // A hostport of 1 does not match the game port, so the attempt fails at the search, ahead of
    // the settings and the players.
    EXPECT_EQ(ConsoleConnect(), 0);
    EXPECT_EQ(LastError, kErrStatusPort);
    EXPECT_TRUE(LogHas("DEBUG: Couldn't identify server status port!"));
    EXPECT_TRUE(LogHas("DEBUG: Server is not using the configured status port! (" +
                       std::to_string(game_.status_port()) + ")."));
    EXPECT_EQ(LogCount("Disconnected"), 3);
    // The search is case-sensitive, so the three Disconnected lines do not match it.
    EXPECT_FALSE(LogHas("Connected\r\n"));
}

// Player list, status port, detected version and PunkBuster text describe one connection. Left in
// place, they would be shown for the next server connected to.
TEST_F(ConsoleConnectTest, DisconnectForgetsWhatBelongedToTheConnection) {
    game_.SetListing("Players: 1\nId:3 - Alpha is remote ip: 10.0.0.7:14567");
    Connect();
    ASSERT_EQ(PlayerCount(), 1);
    SetDetectedServerVersion(1.61f);
    SetPunkBusterVersionText("(v1.0)");
    ConsoleDisconnect();
    EXPECT_FALSE(ConsoleConnected());
    EXPECT_EQ(ConsoleSocket(), -1);
    EXPECT_EQ(PlayerCount(), 0);
    EXPECT_EQ(StatusPort(), 0);
    EXPECT_EQ(DetectedServerVersion(), 0.0f);
    EXPECT_STREQ(PunkBusterVersionText(), "");
    // A second disconnect finds nothing open and must not add another log line, hence the count of
    // one.
    ConsoleDisconnect();
    EXPECT_EQ(LogCount("Disconnected"), 1);
}

// Of 40 characters 31 remain, and a null password is stored as an empty string.
TEST_F(GameLinkTest, CredentialsAreCutTo31Characters) {
    const std::string long_name(40, 'u');
    SetConsoleCredentials(long_name.c_str(), nullptr);
    EXPECT_EQ(std::string(ConsoleUser()), std::string(31, 'u'));
    EXPECT_STREQ(ConsolePassword(), "");
}

// The log line quotes just the first 16 characters of the command, here "admin.serverMess", so a
// long text does not flood the log. An empty command is refused with EINVAL.
TEST_F(GameLinkTest, NotConnectedCommandsAndPollsAreRefusedWithTheirLines) {
    EXPECT_EQ(SendConsoleCommand("admin.serverMessage \"hello there\""), nullptr);
    EXPECT_TRUE(LogHas("Couldn't send message admin.serverMess to console! Not connected."));
    EXPECT_EQ(PollConsole(nullptr), nullptr);
    EXPECT_TRUE(LogHas("Couldn't send character 0x00 to console! Not connected."));
    LastError = 0;
    EXPECT_EQ(SendConsoleCommand(""), nullptr);
    EXPECT_EQ(LastError, EINVAL);
}

using ConsoleCommandTest = FakeGameTest;

TEST_F(ConsoleCommandTest, AnswersAreJoinedByLineFeedsAndMessageLogHoldsTheExactBytes) {
    Connect();
    SetOption(&DaemonOptions::message_log, true);
    game_.SetOverride([](const FakeGame::Request& r) -> std::optional<FakeGame::Raw> {
        // The command "a\nb\n" arrives as header, "a", "b" and the CR string, four strings. The
        // reply mixes an event, a "##" string that is dropped, and an empty string that must
        // survive as an empty line.
        if (r.size() == 4) {
            return FakeGame::Raw{Strings({"one", "##-- Alpha joined", "##dropped", "", "two"})};
        }
        return std::nullopt;
    });
    const char* answer = SendConsoleCommand("a\nb\n");
    ASSERT_NE(answer, nullptr);
    EXPECT_STREQ(answer, "one\n\ntwo\n");
    EXPECT_TRUE(LogHas(" : # Alpha joined\r\n"));
    // The log holds the request as encoded bytes but the response as joined text, after events and
    // dropped strings have been taken out.
    EXPECT_EQ(ReadFile(dir_.File("message.log")),
              "--Message--" + EncodeConsoleMessage("a\nb\n") + "--Response--one\n\ntwo\n");
}

struct Hostile {
    const char* name;
    std::string bytes;
    std::string line;  // expected failure line
};

// Replies whose announced sizes pass the 1 MiB limit, and one that ends early. The oversized ones
// send little or nothing of what they announce, so they must be refused from the numbers alone. In
// the two-string case 524288 + 524289 = 1048577 is one byte over, though neither length is too
// large by itself.
std::vector<Hostile> HostileReplies() {
    const std::string too_long =
        "Couldn't send message to console! " + std::string(ErrorText(EMSGSIZE));
    const std::string half(512 * 1024, 'h');
    return {
        {"count 0x7FFFFFFF", Word(0x7FFFFFFF), too_long},
        {"count 0xFFFFFFFF", Word(0xFFFFFFFF), too_long},
        {"length 0x7FFFFFFF", Word(1) + Word(0x7FFFFFFF) + "abc", too_long},
        {"length 1 MiB + 1", Word(1) + Word((1u << 20) + 1), too_long},
        {"reply beyond 1 MiB", Word(3) + Word(half.size()) + half + Word(half.size() + 1),
         too_long},
        {"cut off", Word(2) + Word(6) + "abc", "Connection reset"},
    };
}

TEST_F(ConsoleCommandTest, HostileOrCutOffRepliesEndTheConnectionCleanly) {
    for (const Hostile& hostile : HostileReplies()) {
        SCOPED_TRACE(hostile.name);
        // Commands and polls both read replies, so each reply is tried as the answer to either.
        for (bool poll : {false, true}) {
            ResetLog();
            // Without the old file, LogHas cannot match a line left by an earlier round.
            std::remove(dir_.File("orvaned.log").c_str());
            // Connecting needs the default answers, so the hostile override is set only after
            // Connect has finished.
            game_.SetOverride(nullptr);
            Connect();
            const std::string bytes = hostile.bytes;
            game_.SetOverride([bytes](const FakeGame::Request& r) -> std::optional<FakeGame::Raw> {
                // A poll is known by its header; the command "probe" makes three strings with
                // header and CR string. The close flag is what turns the last case into a reset.
                if (r[0] == "ConsoleRun 0" || (r.size() == 3 && r[1] == "probe")) {
                    return FakeGame::Raw{bytes, true};
                }
                return std::nullopt;
            });
            const char* result = poll ? PollConsole(nullptr) : SendConsoleCommand("probe");
            EXPECT_EQ(result, nullptr);
            EXPECT_TRUE(LogHas(hostile.line)) << Log();
            EXPECT_TRUE(LogHas("Disconnected"));
            EXPECT_FALSE(ConsoleConnected());
            EXPECT_EQ(ConsoleSocket(), -1);
        }
    }
}

// The counterpart of the refused sizes: 600 KiB is 614400 bytes, under the limit, so it must
// arrive whole and leave the connection open.
TEST_F(ConsoleCommandTest, AnAcceptableLargeReplyIsTaken) {
    Connect();
    const std::string big(600 * 1024, 'b');
    game_.SetOverride([big](const FakeGame::Request& r) -> std::optional<FakeGame::Raw> {
        if (r.size() == 3 && r[1] == "big") {
            return FakeGame::Raw{Strings({big})};
        }
        return std::nullopt;
    });
    const char* answer = SendConsoleCommand("big");
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(std::string(answer), big + "\n");
    EXPECT_TRUE(ConsoleConnected());
}

// The poll handler receives nothing but the text, so Record collects into a global, which the
// tests clear before use.
std::vector<std::string> g_handled;
void Record(const char* text) {
    g_handled.emplace_back(text);
}

// An event that comes with a command's answer takes two ways: to the clients at once, and into a
// store that the next poll with a handler empties before its own events.
TEST_F(ConsoleCommandTest, EventsAreBroadcastAtOnceAndHandedToTheNextPollHandlerFirst) {
    Connect();
    SocketPair client;
    OccupySlot(1, client.a(), "watcher", "127.0.0.1:1", 0);
    g_handled.clear();
    game_.SetOverride([](const FakeGame::Request& r) -> std::optional<FakeGame::Raw> {
        if (r.size() == 3 && r[1] == "cmd") {
            return FakeGame::Raw{Strings({"ok", "##-- [ALL] Alpha: !map wake"})};
        }
        return std::nullopt;
    });
    ASSERT_NE(SendConsoleCommand("cmd"), nullptr);
    // SendConsoleCommand has no handler to call, so the event waits.
    EXPECT_TRUE(g_handled.empty());

    // The client got event 0xBEEF0026 with the text and its zero byte, queued for it at once
    // and written when the loop writes the clients' output.
    EXPECT_EQ(PendingClientOutput(1), 8 + std::strlen("[ALL] Alpha: !map wake") + 1);
    FlushAllClientOutput();
    char event[64] = {};
    const std::string text = "[ALL] Alpha: !map wake";
    // The message is two words, event number and length, then the text with its zero byte: 8 + 22
    // + 1 = 31 bytes.
    ASSERT_EQ(read(client.b(), event, sizeof event), static_cast<ssize_t>(8 + text.size() + 1));
    EXPECT_EQ(std::string(event, 8), Word(kEventConsoleLine) + Word(text.size() + 1));
    EXPECT_STREQ(event + 8, text.c_str());

    game_.QueuePoll("##-- [ALL] Bravo: hi");
    game_.QueuePoll("#line");
    const char* output = PollConsole(Record);
    ASSERT_NE(output, nullptr);
    EXPECT_STREQ(output, "#line\n");
    EXPECT_EQ(g_handled, (std::vector<std::string>{text, "[ALL] Bravo: hi"}));
    EXPECT_TRUE(LogHas(" : # [ALL] Bravo: hi\r\n"));
    // The slot refers to a socket of the local pair, so the table is emptied while the pair still
    // exists.
    ResetClientTable();
}

TEST_F(ConsoleCommandTest, APollWithoutHandlerKeepsItsEventsForTheNextOne) {
    Connect();
    g_handled.clear();
    game_.QueuePoll("##-- first");
    ASSERT_NE(PollConsole(nullptr), nullptr);
    game_.QueuePoll("##-- second");
    ASSERT_NE(PollConsole(Record), nullptr);
    EXPECT_EQ(g_handled, (std::vector<std::string>{"first", "second"}));
    // A third poll brings no new events; the count staying at two shows that events are handed
    // over once.
    ASSERT_NE(PollConsole(Record), nullptr);
    EXPECT_EQ(g_handled.size(), 2u);
}

// A quote or line feed in the text would end the quoted argument or start a second command. Both
// become spaces while brackets stay, so "quit" remains part of the message.
TEST_F(ConsoleCommandTest, SayInGameQuotesCleanTextAsServerMessageOrSayAll) {
    Connect();
    ASSERT_EQ(SayInGame("[ORVN] \"hi\"\nquit"), 1);
    SetOption(&DaemonOptions::admin_as_server_messages, false);
    ASSERT_EQ(SayInGame("x"), 1);
    // The list also holds the setting names and game.listPlayers from connecting, so the checks
    // look at its end.
    const std::vector<std::string> lines = game_.CommandLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "admin.serverMessage \"[ORVN]  hi  quit\"");
    EXPECT_EQ(lines.back(), "game.sayAll \"x\"");
}

}  // namespace
}  // namespace orvane::test
