// The queued server actions against the real daemon and the simulator: the map actions,
// pause, chat and server messages (cut into pieces, quotes and line feeds neutralised in
// what the game receives), the console command, the kick, the own password change, the
// disconnection of a client, the screenshot without PunkBuster, and the order in which the
// clients learn of a crash and the restart.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "remote/live_daemon.h"

namespace orvane::test {
namespace {

using client::Connection;

// Sends actions to a running daemon over client connections and checks each from several sides:
// the events that come back, the daemon's log, and what the simulator received or now holds. The
// ActionsEndToEnd tests share one daemon and one game, so the map, the idle map and the passwords
// carry over from test to test, and a test that changes something others rely on puts it back.
// Marks taken before a command keep older log and console lines out of the checks. The crash test
// starts a daemon of its own because it brings the game down.
const SimPlayer kKickMe{.name = "Kick Me",
                        .id = 5,
                        .address = "10.0.0.9",
                        .keyhash = "fedcba9876543210fedcba9876543210"};

// The daemon and the simulator start once for the suite, while each test opens its own
// connections. Tests must not rely on state left by another beyond what the set-up provides.
class ActionsEndToEnd : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Each account other than admin has a single access bit, so the tests that log in with one
        // also show that this bit is enough for what they send or receive.
        live_ = new LiveDaemon({"manager.monitorTimerPeriod 60"},
                               {
                                   {.name = "admin", .password = "Secret"},
                                   {.name = "maps", .password = "mappw", .access = 0x40},
                                   {.name = "console", .password = "conpw", .access = 0x10000},
                                   {.name = "players", .password = "plpw", .access = 0x80},
                                   {.name = "changer", .password = "before", .access = 0x1},
                               },
                               {kKickMe});
    }
    static void TearDownTestSuite() {
        delete live_;
        live_ = nullptr;
    }
    // A fatal failure here makes the framework skip the test body, so no test talks to a daemon
    // that did not come up.
    void SetUp() override { ASSERT_TRUE(live_->ready()); }

    static std::unique_ptr<Connection> Open() { return live_->Open("admin", "Secret"); }
    static DaemonProcess& Daemon() { return live_->daemon(); }
    // The mark has to be a log size taken earlier; one beyond the end of the log would make substr
    // throw.
    static std::string LogSince(size_t mark) { return Daemon().Log().substr(mark); }
    // The console lines beginning with `prefix` that the game received after the first
    // `mark` lines (the daemon's own passes send commands of their own meanwhile).
    static std::vector<std::string> ConsoleSince(size_t mark, const std::string& prefix) {
        const std::vector<std::string> lines = live_->sim().ConsoleLines();
        std::vector<std::string> found;
        for (size_t i = mark; i < lines.size(); ++i) {
            // Searching backwards from position 0 can match only at the start of the line, so a
            // prefix further inside does not count.
            if (lines[i].rfind(prefix, 0) == 0) {
                found.push_back(lines[i]);
            }
        }
        return found;
    }
    // Take this before sending the command, or the lines it causes may fall in front of the mark.
    static size_t ConsoleMark() { return live_->sim().ConsoleLines().size(); }

    static LiveDaemon* live_;
};

LiveDaemon* ActionsEndToEnd::live_ = nullptr;

// The event's data as sent: the text and its terminating zero.
std::string Sent(const std::string& text) {
    // The zero is added as a counted string because appending the literal "\0" would add nothing.
    // Sent("Kick Me") is 8 bytes long.
    return text + std::string(1, '\0');
}

TEST_F(ActionsEndToEnd, MapActionsChangeTheGameAndTellEveryClient) {
    // The cases build on each other and must stay in this order: "next map" moves to the berlin
    // map that "set next map" chose, "restart map" stays on it, and the last case clears the idle
    // map set just before.
    struct Case {
        const char* label;
        std::uint32_t code;
        // Separate from an empty text: "clear idle map" sends a text command whose text is empty,
        // while "next map" sends no text.
        bool has_text;
        std::string text;
        std::uint32_t event;
        bool event_has_text;
        const char* state_key;  // the simulator's state afterwards ("" = not looked at)
        const char* state;
        std::string log;
    } cases[] = {
        {"change map", 0xBABE001E, true, "wake GPM_CTF bf1942", 0xBEEF001B, true, "map",
         "wake GPM_CTF bf1942", "changed the map to wake GPM_CTF bf1942."},
        {"set next map", 0xBABE0020, true, "berlin GPM_TDM bf1942", 0xBEEF001D, true, "next_map",
         "berlin GPM_TDM bf1942", "changed the next map to berlin GPM_TDM bf1942."},
        {"next map", 0xBABE001F, false, "", 0xBEEF001C, false, "map", "berlin GPM_TDM bf1942",
         "changed to the next map in the rotation."},
        {"restart map", 0xBABE0022, false, "", 0xBEEF001F, false, "map", "berlin GPM_TDM bf1942",
         "restarted the current map."},
        {"set idle map", 0xBABE0021, true, "el_alamein GPM_CQ bf1942", 0xBEEF001E, true, "", "",
         "changed the idle map to el_alamein GPM_CQ bf1942."},
        {"clear idle map", 0xBABE0021, true, "", 0xBEEF001E, true, "", "", "cleared the idle map."},
    };
    auto admin = Open();
    auto watcher = live_->Open("maps", "mappw");
    ASSERT_NE(admin, nullptr);
    ASSERT_NE(watcher, nullptr);
    const std::string who = "User admin at " + AddressOf(*admin) + " ";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const size_t mark = Daemon().LogSize();
        ASSERT_TRUE(c.has_text ? admin->SendCommandText(c.code, c.text)
                               : admin->SendCommand(c.code));
        // The sender gets the event too, not just the other clients.
        for (Connection* conn : {admin.get(), watcher.get()}) {
            client::Event e;
            ASSERT_TRUE(conn->WaitForEvent(c.event, &e, kEventWaitMillis));
            // An event with empty text still carries its terminating zero, one byte, while an
            // event without text carries no data.
            EXPECT_EQ(e.data, c.event_has_text ? Sent(c.text) : "");
        }
        EXPECT_TRUE(Daemon().WaitForLog(who + c.log, kDefaultWait, mark)) << LogSince(mark);
        if (c.state_key[0] != '\0') {
            // A missing value becomes "?", which matches no expected state, so it fails the check.
            EXPECT_EQ(live_->sim().StateValue(c.state_key).value_or("?"), c.state);
        }
    }
    // The idle map has no state key in the table, so its removal is checked in the map list file,
    // after the clearing case has run last.
    EXPECT_EQ(live_->dir().ReadSettings("servermaplist.con").find("game.setIdleLevel"),
              std::string::npos);
    // Event 0xBEEF0001 is what a client gets when an action fails, as in the screenshot test; none
    // may have come along with the successes.
    EXPECT_EQ(PendingCount(*admin, 0xBEEF0001), 0);
}

TEST_F(ActionsEndToEnd, IdleMapIsWrittenIntoTheRotation) {
    auto admin = Open();
    ASSERT_NE(admin, nullptr);
    client::Event e;
    ASSERT_TRUE(admin->SendCommandText(0xBABE0021, "wake GPM_CQ bf1942"));
    ASSERT_TRUE(admin->WaitForEvent(0xBEEF001E, &e, kEventWaitMillis));
    // The file is read as soon as the event arrives, without polling, so the daemon must write the
    // line before it tells the clients.
    EXPECT_NE(
        live_->dir().ReadSettings("servermaplist.con").find("game.setIdleLevel wake GPM_CQ bf1942"),
        std::string::npos);
    // An empty text takes the line out again, which also leaves the shared map list without an
    // idle map for the other tests.
    ASSERT_TRUE(admin->SendCommandText(0xBABE0021, ""));
    ASSERT_TRUE(admin->WaitForEvent(0xBEEF001E, &e, kEventWaitMillis));
    EXPECT_EQ(live_->dir().ReadSettings("servermaplist.con").find("game.setIdleLevel"),
              std::string::npos);
}

TEST_F(ActionsEndToEnd, PauseTogglesTheGameAndTellsEveryClient) {
    auto admin = Open();
    auto watcher = live_->Open("maps", "mappw");
    ASSERT_NE(admin, nullptr);
    ASSERT_NE(watcher, nullptr);
    // Both steps send the same command, and the game's current state decides what it does. The
    // test therefore needs a running game at the start and leaves it running.
    const struct {
        std::uint32_t event;
        const char* paused;
        const char* log;
    } steps[] = {{0xBEEF0019, "1", "paused the server."},
                 {0xBEEF001A, "0", "unpaused the server."}};
    for (const auto& step : steps) {
        const size_t mark = Daemon().LogSize();
        ASSERT_TRUE(admin->SendCommand(0xBABE001C));
        for (Connection* conn : {admin.get(), watcher.get()}) {
            client::Event e;
            ASSERT_TRUE(conn->WaitForEvent(step.event, &e, kEventWaitMillis)) << step.log;
        }
        // Read right after the event, so the game must already have changed when the clients are
        // told.
        EXPECT_EQ(live_->sim().StateValue("paused").value_or("?"), step.paused);
        EXPECT_TRUE(Daemon().WaitForLog("User admin at " + AddressOf(*admin) + " " + step.log,
                                        kDefaultWait, mark));
    }
}

// What the game receives of chat and server messages: pieces of at most 63 bytes cut at
// the break byte (the chat's spaces travel as the byte 0x80), quotes and line feeds as
// spaces, each piece one command line of its own.
TEST_F(ActionsEndToEnd, MessagesAreCutAndStayOneCommandEach) {
    std::string hundred;
    for (int i = 0; i < 100; ++i) {
        hundred += static_cast<char>('a' + i % 26);
    }
    // The first piece may take 63 bytes, and the last space within that reach is at 50. It is cut
    // there: bytes 0 to 49 form the first piece, the space at 50 is dropped, and bytes 51 to 99
    // form the second. The spaces at 10 and 70 stay inside their pieces.
    hundred[10] = hundred[50] = hundred[70] = ' ';
    std::string first = hundred.substr(0, 50);
    std::string second = hundred.substr(51);
    std::replace(first.begin(), first.end(), ' ', '\x80');
    std::replace(second.begin(), second.end(), ' ', '\x80');
    // Of 300 characters 255 are kept, and without a space the cut falls at the limit: four pieces
    // of 63 make 252, and the last holds the remaining 3.
    const std::string x255(255, 'x');
    // In chat only the sender's own spaces become 0x80; the quotes and the line feed turn into
    // plain spaces. That is why 0x80 is followed by a space before "hi" and two plain spaces come
    // after it. The server message has plain spaces throughout.
    struct Case {
        const char* label;
        std::uint32_t code;
        std::string text;
        std::uint32_t confirmation;
        std::vector<std::string> received;
    } cases[] = {
        {"chat of 100 characters",
         0xBABE002C,
         hundred,
         0xBEEF0024,
         {"game.sayAll \"" + first + "\"", "game.sayAll \"" + second + "\""}},
        {"chat with a quote and a line feed",
         0xBABE002C,
         "he said \"hi\"\nquit",
         0xBEEF0024,
         {"game.sayAll \"he\x80said\x80 hi  quit\""}},
        {"server message with a quote and a line feed",
         0xBABE002D,
         "say \"hi\"\nquit now",
         0xBEEF0025,
         {"admin.serverMessage \"say  hi  quit now\""}},
        {"chat of 300 characters keeps 255",
         0xBABE002C,
         std::string(300, 'x'),
         0xBEEF0024,
         {"game.sayAll \"" + x255.substr(0, 63) + "\"",
          "game.sayAll \"" + x255.substr(0, 63) + "\"",
          "game.sayAll \"" + x255.substr(0, 63) + "\"",
          "game.sayAll \"" + x255.substr(0, 63) + "\"", "game.sayAll \"xxx\""}},
    };
    auto sender = live_->Open("changer", "before");
    auto watcher = live_->Open("maps", "mappw");
    ASSERT_NE(sender, nullptr);
    ASSERT_NE(watcher, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const size_t console = ConsoleMark();
        ASSERT_TRUE(sender->SendCommandText(c.code, c.text));
        client::Event e;
        ASSERT_TRUE(sender->WaitForEvent(c.confirmation, &e, kEventWaitMillis));
        // The console is read straight after the confirmation, so all pieces must have reached the
        // game before the sender hears of it. The comparison also fixes their order and number.
        EXPECT_EQ(
            ConsoleSince(console, c.code == 0xBABE002C ? "game.sayAll" : "admin.serverMessage"),
            c.received);
        // Another exchange with the daemon comes first, so the failure events are not counted
        // straight after the confirmation.
        ASSERT_TRUE(KeepAlive(*sender)) << "in step";
        EXPECT_EQ(PendingCount(*sender, 0xBEEF0001), 0);
    }
    // Had a line feed got through, the "quit" behind it would have run as a command of its own and
    // ended the game.
    EXPECT_TRUE(live_->sim().Command("ping").ok) << "the game still runs";
    ASSERT_TRUE(KeepAlive(*watcher));
    EXPECT_EQ(PendingCount(*watcher, 0xBEEF0024) + PendingCount(*watcher, 0xBEEF0025), 0)
        << "confirmations go to the sender alone";
}

TEST_F(ActionsEndToEnd, MapComboWithALineFeedStaysOneCommand) {
    auto admin = Open();
    ASSERT_NE(admin, nullptr);
    const size_t console = ConsoleMark();
    ASSERT_TRUE(admin->SendCommandText(0xBABE001E, "wake GPM_CQ bf1942\nquit"));
    client::Event e;
    ASSERT_TRUE(admin->WaitForEvent(0xBEEF001B, &e, kEventWaitMillis));
    // The line feed arrives as a space, so "quit" ends up as one more word of the changeMap line.
    EXPECT_EQ(ConsoleSince(console, "admin.changeMap"),
              std::vector<std::string>{"admin.changeMap wake GPM_CQ bf1942 quit"});
    // Matches only a line that begins with "quit", so the joined line above does not count.
    EXPECT_EQ(ConsoleSince(console, "quit"), std::vector<std::string>{});
    EXPECT_TRUE(live_->sim().Command("ping").ok) << "the game still runs";
}

TEST_F(ActionsEndToEnd, ConsoleCommandGoesToTheGameAsItIs) {
    auto conn = live_->Open("console", "conpw");
    ASSERT_NE(conn, nullptr);
    const size_t mark = Daemon().LogSize();
    ASSERT_TRUE(conn->SendCommandText(0xBABE002E, "admin.votingTime 90"));
    client::Event e;
    ASSERT_TRUE(conn->WaitForEvent(0xBEEF0002, &e, kEventWaitMillis));
    // The simulator's own setting is checked, which shows that the command was carried out and not
    // just logged.
    EXPECT_EQ(live_->sim().Get("admin.votingTime").value_or("?"), "90");
    EXPECT_TRUE(Daemon().WaitForLog(
        "User console at " + AddressOf(*conn) + " issued console command 'admin.votingTime 90'.",
        kDefaultWait, mark));
}

TEST_F(ActionsEndToEnd, KickTakesThePlayerOffTheGame) {
    auto admin = Open();
    auto watcher = live_->Open("players", "plpw");
    ASSERT_NE(admin, nullptr);
    ASSERT_NE(watcher, nullptr);
    constexpr std::uint32_t kGetPlayerList = 0xBABE000C;
    std::string listed;
    ASSERT_EQ(watcher->GetFileData(kGetPlayerList, &listed), 1) << watcher->error();
    // The player must be listed first, or the absence after the kick would prove nothing.
    ASSERT_NE(listed.find("Kick Me"), std::string::npos) << listed;
    const size_t mark = Daemon().LogSize();
    // The text holds the player's id and the reason, with a comma after each. Id 5 is the player
    // the suite put into the game, and the log shows the reason without its closing comma.
    ASSERT_TRUE(admin->SendCommandText(0xBABE0023, "5,too much ping,"));
    for (Connection* conn : {admin.get(), watcher.get()}) {
        client::Event e;
        ASSERT_TRUE(conn->WaitForEvent(0xBEEF0020, &e, kEventWaitMillis));
        // The command names the player by id, but the event carries the name.
        EXPECT_EQ(e.data, Sent("Kick Me"));
    }
    // Told of the kick, a client's next download no longer lists the player.
    ASSERT_EQ(watcher->GetFileData(kGetPlayerList, &listed), 1) << watcher->error();
    EXPECT_EQ(listed.find("Kick Me"), std::string::npos) << listed;
    EXPECT_TRUE(Daemon().WaitForLog("User admin at " + AddressOf(*admin) +
                                        " kicked player Kick Me (fedcba9876543210fedcba9876543210) "
                                        "at 10.0.0.9 for too much ping.",
                                    kDefaultWait, mark))
        << LogSince(mark);
    // Asks the game itself as well, since the downloaded list is only the daemon's account of who
    // is playing.
    for (const std::string& line : live_->sim().Must("players")) {
        EXPECT_EQ(line.find("Kick Me"), std::string::npos) << line;
    }
}

TEST_F(ActionsEndToEnd, ScreenshotNeedsPunkBuster) {
    auto conn = live_->Open("players", "plpw");
    ASSERT_NE(conn, nullptr);
    const size_t mark = Daemon().LogSize();
    ASSERT_TRUE(conn->SendCommandText(0xBABE0031, "1"));
    client::Event e;
    // The refusal comes back to the sender as an event, while the reason is looked for in the log.
    ASSERT_TRUE(conn->WaitForEvent(0xBEEF0001, &e, kEventWaitMillis));
    EXPECT_TRUE(Daemon().WaitForLog("Couldn't take player screenshot! PunkBuster is not enabled.",
                                    kDefaultWait, mark));
}

TEST_F(ActionsEndToEnd, OwnPasswordChangeTakesEffectForTheNextLogin) {
    auto changer = live_->Open("changer", "before");
    auto watcher = live_->Open("maps", "mappw");
    ASSERT_NE(changer, nullptr);
    ASSERT_NE(watcher, nullptr);
    // The session stays logged in after its password changes, and the end of the test uses it
    // again to restore the old one.
    ASSERT_TRUE(changer->SendCommandText(0xBABE002F, "after-pw"));
    client::Event e;
    ASSERT_TRUE(changer->WaitForEvent(0xBEEF0014, &e, kEventWaitMillis));
    EXPECT_TRUE(watcher->WaitForEvent(0xBEEF000E, &e, kEventWaitMillis));
    EXPECT_NE(live_->Open("changer", "after-pw"), nullptr);
    // Logs in by hand because the result code is needed: it has to be a wrong password, where a
    // null from Open would not tell why the login failed.
    Connection stale;
    ASSERT_TRUE(stale.Connect("127.0.0.1", live_->dir().ports().daemon));
    std::vector<std::uint8_t> key;
    std::string error;
    ASSERT_TRUE(client::LoadKeyFile(live_->dir().SettingsFile("orvane.key"), &key, &error));
    EXPECT_EQ(stale.Login(key, "changer", "before"), client::kLoginBadPassword);
    // Put it back for the other tests.
    ASSERT_TRUE(changer->SendCommandText(0xBABE002F, "before"));
    // Waiting for the confirmation makes sure the old password is back before another test logs in
    // as "changer".
    ASSERT_TRUE(changer->WaitForEvent(0xBEEF0014, &e, kEventWaitMillis));
}

TEST_F(ActionsEndToEnd, AdministratorDisconnectsAClient) {
    auto admin = Open();
    auto victim = live_->Open("maps", "mappw");
    ASSERT_NE(admin, nullptr);
    ASSERT_NE(victim, nullptr);
    // The victim's slot, from the client list.
    std::string clients;
    ASSERT_EQ(admin->GetFileData(0xBABE000D, &clients), 1) << admin->error();
    const std::string address = AddressOf(*victim);
    // The commas on both sides make the match exact; without them an address ending in port 4000
    // would also be found inside one ending in 40001.
    const auto at = clients.find("," + address + ",");
    ASSERT_NE(at, std::string::npos) << clients;
    const auto comma = clients.rfind(',', at - 1);
    const std::string slot = clients.substr(comma + 1, at - comma - 1);
    const size_t mark = Daemon().LogSize();
    ASSERT_TRUE(admin->SendCommandText(0xBABE0024, slot));
    client::Event e;
    ASSERT_TRUE(victim->WaitForEvent(0xBEEF0003, &e, kEventWaitMillis));
    // False can mean a timeout or a closed connection, and the check of ended() that follows tells
    // which.
    EXPECT_FALSE(victim->NextEvent(&e, kEventWaitMillis));
    EXPECT_TRUE(victim->ended()) << "the daemon closed the connection";
    EXPECT_TRUE(Daemon().WaitForLog(
        "User admin at " + AddressOf(*admin) + " disconnected client maps at " + address + ".",
        kDefaultWait, mark))
        << LogSince(mark);
    EXPECT_TRUE(
        Daemon().WaitForLog("Client at " + address + " has disconnected.", kDefaultWait, mark));
    // The administrator's own session must survive the removal of the other client.
    ASSERT_TRUE(KeepAlive(*admin));
}

// A crash with auto-restart: the clients learn "crashed", "stopped" and "started" in that
// order.
TEST(CrashEvents, ReachTheClientsInTheOrderTheyHappened) {
    ServerDir dir;
    dir.WriteOrvaneCon({"manager.monitorTimerPeriod 60"});
    dir.WriteAccounts({{.name = "admin", .password = "Secret"}});
    // "-start" launches the game with the daemon, and "-restart" has it brought back after the
    // crash, which the third event depends on.
    DaemonProcess daemon(dir, dir.DaemonArgs({"-start", "-restart"}));
    ASSERT_TRUE(daemon.WaitForLog("Listening on")) << daemon.Log();
    ASSERT_NE(dir.WaitForSimulator(), 0);
    std::vector<std::uint8_t> key;
    std::string error;
    ASSERT_TRUE(client::LoadKeyFile(dir.SettingsFile("orvane.key"), &key, &error)) << error;
    Connection admin;
    ASSERT_TRUE(admin.Connect("127.0.0.1", dir.ports().daemon));
    ASSERT_EQ(admin.Login(key, "admin", "Secret"), client::kLoginOk);
    // The session answers before the crash is set off, so the client is surely there to be told of
    // all three events.
    ASSERT_TRUE(KeepAlive(admin));
    ASSERT_TRUE(SimControl(dir).CrashExit(1));
    std::vector<std::uint32_t> seen;
    client::Event e;
    while (seen.size() < 3 && admin.NextEvent(&e, kEventWaitMillis)) {
        // Other events may arrive in between and are passed over, so only the order of these three
        // counts.
        if (e.code >= 0xBEEF0004 && e.code <= 0xBEEF0006) {
            seen.push_back(e.code);
        }
    }
    // The codes run downwards: crashed is 0xBEEF0006, stopped 0xBEEF0005 and started 0xBEEF0004. A
    // missing event leaves the list short and fails as well.
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{0xBEEF0006, 0xBEEF0005, 0xBEEF0004}));
    EXPECT_TRUE(daemon.WaitForLog("Auto-restart is enabled, restarting the server."));
}

}  // namespace
}  // namespace orvane::test
