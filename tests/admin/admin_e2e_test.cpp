// Player administration against the real simulator, driven from the test process: a ban by
// index, bans written while the game server is stopped and honoured at its next start, the
// expiry of a timed ban, and a menu entry that runs after its delay and lands in the admin
// log.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admin/actions.h"
#include "admin/ban_files.h"
#include "admin/bans.h"
#include "admin/menu.h"
#include "admin_fixture.h"
#include "base/clock.h"
#include "gamelink/console.h"
#include "gamelink/players.h"
#include "gamelink/status.h"
#include "supervisor/process.h"
#include "support/server_fixture.h"

namespace orvane::test {
namespace {

// Sets a real simulator process against the daemon's ban, menu and queue functions, which run
// inside the test process. Use() has to come before Connect(), because the console needs the ports
// and credentials it stores; the test for a stopped server calls Use() alone and starts the
// simulator after the bans. Results are read from both ends: SimControl gives the simulator's
// state and join refusals, while the files, the log and the action queue show the daemon's side.
// The daemon's state is shared by the whole process, so the fixture resets it before and after a
// test.
class AdminE2E : public ::testing::Test {
  protected:
    AdminE2E() {
        ResetDaemonState();
        SetOption(&DaemonOptions::daemon, true);
        SetPath(&DaemonPaths::log_file, log_.File("orvaned.log"));
    }
    ~AdminE2E() override {
        ResetAdmin();
        ResetDaemonState();
    }

    // The daemon's paths and settings point at the server directory and its simulator.
    void Use(const ServerDir& dir, bool internet) {
        SetPath(&DaemonPaths::server_dir, dir.path());
        DerivePaths();
        // Set again after DerivePaths(), so that the log stays in its own temporary directory
        // whatever path the derivation chose.
        SetPath(&DaemonPaths::log_file, log_.File("orvaned.log"));
        const ServerPorts& ports = dir.ports();
        SetSettingValue(Setting::kGameServerIP, 0x7F000001);
        SetSettingValue(Setting::kGameServerPort, ports.game);
        SetSettingValue(Setting::kManagerConsolePort, ports.console);
        SetSettingValue(Setting::kGameGameSpyPort, ports.gamespy);
        SetSettingValue(Setting::kGameGameSpyLANPort, ports.gamespy_lan);
        // Decides what a ban goes by: in these tests the internet server gets a key ban and the
        // LAN servers address bans.
        SetSettingValue(Setting::kGameServerInternet, internet ? 1 : 0);
        SetConsoleCredentials(dir.console_user().c_str(), dir.console_password().c_str());
    }
    // Connects the console to the running simulator.
    void Connect(const SimulatorProcess& sim) {
        ASSERT_EQ(ConsoleConnect(), 1) << LastError << "\n" << Log();
        MarkServerRunning(sim.pid(), 0);
    }

    std::string Log() const { return ReadFile(log_.File("orvaned.log")); }
    bool LogHas(const std::string& text) const { return Log().find(text) != std::string::npos; }

    // Whether the simulator refuses a player with these identifiers as banned.
    static bool JoinRefused(const SimControl& control, const std::string& ip,
                            const std::string& hash, const std::string& guid) {
        // The simulator itself judges the join, not the daemon's list. An empty hash or guid is
        // left out of the command, which lets a test try one identifier at a time.
        std::string line = "player add name=Joiner ip=" + ip;
        if (!hash.empty()) {
            line += " hash=" + hash;
        }
        if (!guid.empty()) {
            line += " guid=" + guid;
        }
        const SimControl::Reply reply = control.Command(line);
        // A command can fail for other reasons, so the status must name the ban as well. False
        // therefore means "not refused as banned", not that the player joined.
        return !reply.ok && reply.status.find("banned") != std::string::npos;
    }

    // RunAdminAction()'s result is dropped, so an action it does not take would end here; the
    // RunDue() of AutoAdminE2E hands such actions on to ExecuteAction().
    static void RunDue() {
        RunDueActions([](const QueuedAction& action) { RunAdminAction(action); });
    }

    TempDir log_;
};

TEST_F(AdminE2E, ABanByIndexOnAnInternetServerSendsOnlyTheKeyBan) {
    ServerDir dir;
    dir.WriteGameConfig("", "", true);
    SimulatorProcess sim(dir);
    ASSERT_TRUE(sim.ready());
    SimControl control(dir);
    ASSERT_EQ(control.AddPlayer(
                  {.name = "Alpha Bravo", .id = 5, .address = "10.0.0.7", .keyhash = kKeyA}),
              5);
    Use(dir, true);
    Connect(sim);
    // Connecting has already filled the daemon's player list; the test asks for no refresh.
    ASSERT_EQ(PlayerCount(), 1);

    // Marks where the console traffic of the connection ends, so that the comparison below sees
    // just what the ban sent.
    const std::size_t mark = control.ConsoleLines().size();
    ASSERT_EQ(BanPlayer("Alpha Bravo", 5, "10.0.0.7", kKeyA, "[unknown]", "alice", 1700000000, 0,
                        "cheating"),
              1)
        << Log();
    const std::vector<std::string> lines = control.ConsoleLines();
    // Comparing the whole rest, instead of searching it, shows that no address ban went out beside
    // the key ban.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<long>(mark), lines.end()),
              (std::vector<std::string>{"admin.banPlayerKey 5"}));
    // The row leaves * for the address, although it was known, and for the unknown guid.
    EXPECT_EQ(ReadFile(ServerBanListPath()),
              "\"Alpha Bravo\",*," + std::string(kKeyA) + ",*,\"alice\",1700000000,0,cheating\n");
    EXPECT_EQ(PlayerCount(), 0);
    EXPECT_EQ(control.StateValue("banned_keys"), kKeyA);
    // The address is a new one, so the refusal can come only from the key.
    EXPECT_TRUE(JoinRefused(control, "10.0.0.99", kKeyA, ""));
}

TEST_F(AdminE2E, BansWrittenWhileStoppedHoldAtTheNextStart) {
    ServerDir dir({.punkbuster = true});
    Use(dir, false);
    SetOption(&DaemonOptions::punkbuster_installed, true);
    ASSERT_EQ(BanPlayer("Alpha", -1, "10.0.0.7", kKeyA, kGuidA, "alice", 1700000000, 0, "r"), 1)
        << Log();
    // With neither address nor guid, this ban can hold by its key alone.
    ASSERT_EQ(BanPlayer("Bravo", -1, "[unknown]", kKeyB, "", "alice", 1700000000, 0, "r"), 1);

    dir.WriteGameConfig("game.serverPunkBuster 1\n");
    SimulatorProcess sim(dir);
    ASSERT_TRUE(sim.ready());
    SimControl control(dir);
    // Each join offers one banned identifier and leaves the others out or gives an unbanned
    // address, so address, key and guid are each shown to hold on their own.
    EXPECT_TRUE(JoinRefused(control, "10.0.0.7", "", ""));
    EXPECT_TRUE(JoinRefused(control, "10.0.0.8", kKeyA, ""));
    EXPECT_TRUE(JoinRefused(control, "10.0.0.8", kKeyB, ""));
    EXPECT_TRUE(JoinRefused(control, "10.0.0.9", "", kGuidA));
    // Guards against a server that refuses everybody. No id is asked for, so any id from 0 up is a
    // success.
    EXPECT_GE(control.AddPlayer({.name = "Welcome",
                                 .address = "10.0.0.10",
                                 .keyhash = "00000000000000000000000000000001",
                                 .guid = "0000000000000000000000000000000f"}),
              0);
    // The files and the daemon's list agree.
    EXPECT_EQ(VerifyBanListSync(), 1);
}

TEST_F(AdminE2E, ATimedBanIsLiftedAtTheFirstPassAtOrAfterItsExpiry) {
    ServerDir dir;
    dir.WriteGameConfig();
    SimulatorProcess sim(dir);
    ASSERT_TRUE(sim.ready());
    SimControl control(dir);
    Use(dir, false);
    Connect(sim);
    const std::int64_t t = 1700000000;
    SetClock(t);
    ASSERT_EQ(BanPlayer("Alpha", -1, "10.0.0.7", "", "", "alice", t, t + 60, "cooling off"), 1);
    EXPECT_EQ(control.StateValue("banned_addresses"), "10.0.0.7");
    EXPECT_TRUE(JoinRefused(control, "10.0.0.7", "", ""));

    SetClock(t + 59);
    // The pass returns 1 also when nothing has expired, so the log and the simulator's list have
    // to tell the two passes apart. At t + 59 the ban stays; at t + 60, the expiry second itself,
    // it goes.
    ASSERT_EQ(ExpireTimedBans(), 1);
    EXPECT_FALSE(LogHas("Removed timed-ban"));
    EXPECT_EQ(control.StateValue("banned_addresses"), "10.0.0.7");

    SetClock(t + 60);
    ASSERT_EQ(ExpireTimedBans(), 1);
    EXPECT_TRUE(LogHas("Removed timed-ban on player Alpha (*), the ban has expired."));
    EXPECT_EQ(control.StateValue("banned_addresses"), "");
    EXPECT_EQ(ReadFile(ServerBanListPath()), "");
    EXPECT_FALSE(JoinRefused(control, "10.0.0.7", "", ""));
}

TEST_F(AdminE2E, AMenuBanRunsAfterItsDelayAndIsWrittenToTheAdminLog) {
    ServerDir dir;
    dir.WriteGameConfig();
    SimulatorProcess sim(dir);
    ASSERT_TRUE(sim.ready());
    SimControl control(dir);
    ASSERT_EQ(control.AddPlayer(
                  {.name = "Alpha Bravo", .id = 3, .address = "10.0.0.7", .keyhash = kKeyA}),
              3);
    ASSERT_EQ(
        control.AddPlayer({.name = "Charlie", .id = 4, .address = "10.0.0.8", .keyhash = kKeyB}),
        4);
    Use(dir, false);
    Connect(sim);
    ASSERT_EQ(QueryServerStatus("\\info\\"), 1);
    // A std::string must not be built from null, so a missing map name becomes an empty one and
    // fails the next check.
    const std::string map = StatusValue("mapname") != nullptr ? StatusValue("mapname") : "";
    ASSERT_FALSE(map.empty());
    SetOption(&DaemonOptions::admin_log, true);
    // The second entry bans for 3600 seconds under the alias tk, and its label becomes the reason
    // in the admin log.
    WriteFile(SettingsFile("playermenu.con"), "Kick|kick\n\"Team killing\"|ban,3600,[tk]\n");

    const std::int64_t t = 1700000000;
    SetClock(t);
    // The alias is found in either case, and the result is the entry's line counted from 1.
    const int line = FindMenuCommand("TK");
    ASSERT_EQ(line, 2);
    ASSERT_EQ(RunMenuCommand(3, line, 0), 1);
    ASSERT_EQ(QueuedActionCount(), 2);
    EXPECT_EQ(QueuedActionAt(0)->code, kActionServerMessage);
    EXPECT_EQ(QueuedActionAt(1)->code, kActionBanPlayer);
    EXPECT_EQ(QueuedActionAt(1)->due, t + 12);

    RunDue();  // the message goes; the ban waits
    SetClock(t + 11);
    RunDue();
    ASSERT_EQ(QueuedActionCount(), 1);
    EXPECT_EQ(control.StateValue("banned_addresses"), "");

    SetClock(t + 12);
    RunDue();
    EXPECT_EQ(QueuedActionCount(), 0);
    EXPECT_EQ(control.StateValue("banned_addresses"), "10.0.0.7");
    EXPECT_TRUE(LogHas("User operator at console banned player Alpha Bravo (" + std::string(kKeyA) +
                       ") until "))
        << Log();

    // With -nodelay the ban is due at once.
    SetOption(&DaemonOptions::kick_delay, false);
    ASSERT_EQ(RunMenuCommand(4, line, 0), 1);
    // The clock still stands at t + 12, so this means now; with the delay it would be t + 24.
    EXPECT_EQ(QueuedActionAt(1)->due, t + 12);
    RunDue();
    EXPECT_EQ(QueuedActionCount(), 0);
    EXPECT_EQ(control.StateValue("banned_addresses"), "10.0.0.7,10.0.0.8");

    const std::string header =
        "player, address, keyhash, guid, admin, bantime, map, action, expires, reason\n";
    // Both bans ran at t + 12 = 1700000012, and 3600 seconds more give 1700003612. The length
    // counts from the moment a ban runs: counted from its queueing at t, the first would end at
    // 1700003600.
    const std::string tail = ",\"operator\",1700000012," + map + ",ban,1700003612,Team killing\n";
    const std::string log = ReadFile(AdminLogPath());
    ASSERT_EQ(log.rfind(header, 0), 0u) << log;
    std::vector<std::string> rows;
    for (std::size_t at = header.size(); at < log.size();) {
        const std::size_t end = log.find('\n', at);
        // The newline stays on the row, because tail ends in one.
        rows.push_back(log.substr(at, end + 1 - at));
        at = end + 1;
    }
    ASSERT_EQ(rows.size(), 2u) << log;
    EXPECT_EQ(rows[0].rfind("\"Alpha Bravo\",10.0.0.7," + std::string(kKeyA) + ",", 0), 0u);
    EXPECT_EQ(rows[1].rfind("\"Charlie\",10.0.0.8," + std::string(kKeyB) + ",", 0), 0u);
    for (const std::string& row : rows) {
        EXPECT_EQ(row.substr(row.size() - tail.size()), tail);
    }
}

}  // namespace
}  // namespace orvane::test
