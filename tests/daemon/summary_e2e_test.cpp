// The status summary and the round statistics against the real simulator, made in this
// process: the summary of a stopped server, of a running one with players, teams, the next
// and idle maps and PunkBuster, and after a crash found by the supervision pass; the
// statistics file over two rounds.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "base/action_queue.h"
#include "base/clock.h"
#include "base/options.h"
#include "daemon/executor.h"
#include "daemon/passes.h"
#include "daemon/reset.h"
#include "gamelink/console.h"
#include "gamelink/game_state.h"
#include "gamelink/player_stats.h"
#include "gamelink/players.h"
#include "gamelink/status.h"
#include "maps/maps.h"
#include "remote/status_summary.h"
#include "settings/rows.h"
#include "settings/table.h"
#include "supervisor/process.h"
#include "supervisor/watch.h"
#include "support/log_capture.h"
#include "support/server_fixture.h"
#include "support/state.h"

namespace orvane::test {
namespace {

// The tests work on a daemon clock fixed at this second, so the expected crash time and the
// statistics stamps can be computed instead of read from the real clock.
constexpr std::int64_t kTime = 1700000000;
const std::string kHash = "0123456789abcdef0123456789abcdef";

class SummaryE2E : public ::testing::Test {
  protected:
    explicit SummaryE2E(const ServerDirOptions& options = {}) : dir_(options) {}
    void SetUp() override {
        ResetDaemonState();
        SetClock(kTime);
        SetPath(&DaemonPaths::server_dir, dir_.path());
        DerivePaths();
        log_.Route();
        const ServerPorts& ports = dir_.ports();
        SetSettingText(Setting::kGameServerName, "Orvane Test");
        SetSettingValue(Setting::kGameServerIP, 0x7F000001);
        SetSettingValue(Setting::kGameServerPort, ports.game);
        SetSettingValue(Setting::kManagerConsolePort, ports.console);
        SetSettingValue(Setting::kGameGameSpyPort, ports.gamespy);
        SetSettingValue(Setting::kGameGameSpyLANPort, ports.gamespy_lan);
        SetSettingValue(Setting::kGameServerInternet, 0);
        SetSettingText(Setting::kManagerConsoleUsername, dir_.console_user().c_str());
        SetSettingText(Setting::kManagerConsolePassword, dir_.console_password().c_str());
        SetIdleMapCombo("wake GPM_CTF bf1942");
        // The statistics file lies in the working directory.
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        old_cwd_ = cwd;
        ASSERT_EQ(chdir(dir_.scratch().c_str()), 0);
    }
    void TearDown() override {
        EXPECT_EQ(chdir(old_cwd_.c_str()), 0);
        ResetDaemonState();
    }

    // The game server of `sim` runs under the daemon's watch with its console connected.
    void Adopt(const SimulatorProcess& sim) {
        ASSERT_TRUE(sim.ready());
        MarkServerRunning(sim.pid(), Now());
        // The credentials are copied before connecting, because the login needs the user name and
        // password that SetUp put into the settings.
        CopyConsoleCredentials();
        ASSERT_EQ(ConsoleConnect(), 1) << LastError << "\n" << log_.Text();
    }
    std::string Summary() {
        std::string text;
        // EXPECT rather than ASSERT, as a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_EQ(GetServerStatusString(text), 1) << log_.Text();
        return text;
    }
    std::string Address() const { return "127.0.0.1:" + std::to_string(dir_.ports().game); }

    ServerDir dir_;
    LogCapture log_;
    std::string old_cwd_;
};

TEST_F(SummaryE2E, AStoppedServerShowsTheRotationAndNoGame) {
    EXPECT_EQ(Summary(), "\"Orvane Test\"," + Address() +
                             ",-- of ??,-,berlin GPM_CQ bf1942,wake GPM_CTF bf1942,Stopped,??,"
                             "Disconnected,??,??,??,??,??,??,??,??,??,Not installed,");
}

class PunkBusterSummaryE2E : public SummaryE2E {
  protected:
    // The option has to go through the constructor, since dir_ is built from it before SetUp runs.
    PunkBusterSummaryE2E() : SummaryE2E({.punkbuster = true}) {}
};

TEST_F(PunkBusterSummaryE2E, ARunningServerWithPlayersAndThenItsCrash) {
    dir_.WriteGameConfig("game.serverPunkBuster 1\ngame.serverPassword secret\n");
    SetSettingText(Setting::kGameServerPassword, "secret");
    SetOption(&DaemonOptions::punkbuster_installed, true);
    SimulatorProcess sim(dir_);
    SimControl control(dir_);
    ASSERT_GE(control.AddPlayer({.name = "Alpha Bravo", .team = 1, .score = 12}), 0);
    ASSERT_GE(control.AddPlayer({.name = "Charlie Delta", .team = 2, .score = 5}), 0);
    ASSERT_GE(control.AddPlayer({.name = "Echo Foxtrot", .team = 1, .score = -2}), 0);
    control.Must("tickets 150 75");
    Adopt(sim);
    // The status pass learns that PunkBuster runs on the game server.
    ASSERT_EQ(QueryServerStatus("\\info\\"), 1);
    ASSERT_STREQ(StatusValue("sv_punkbuster"), "1");
    SetPunkBusterOnServer(true);
    SetNextMapOverride("el_alamein GPM_CQ bf1942");

    const std::string running =
        "\"Orvane Test\"," + Address() +
        ",3 of 32,berlin GPM_CQ bf1942,el_alamein GPM_CQ bf1942,wake GPM_CTF bf1942,Running,??,"
        "Connected,openplaying,v1.61,Yes (secret),Forgive,Disabled,5 / 10 / 15,1 / 2 / 3,"
        "Unlimited,150 / 75,Enabled (v1.0 gamesim),,";
    // The first summary asks PunkBuster, whose answer is read a second later (the loop goes
    // on serving meanwhile); the summaries after it show the version.
    std::string asking = running;
    asking.replace(asking.find("(v1.0 gamesim)"), 14, "(version unknown)");
    EXPECT_EQ(Summary(), asking);
    ASSERT_EQ(WaitingContinuation(), kActionReadPunkBusterVersion);
    EXPECT_EQ(Summary(), asking);  // no second question while the first waits
    AdvanceClock(1);
    RunDueActions(ExecuteAction);
    EXPECT_FALSE(ContinuationWaiting());
    EXPECT_EQ(Summary(), running);
    // PunkBuster was asked once for this connection.
    EXPECT_EQ(Summary(), running);
    int asked = 0;
    for (const std::string& line : control.ConsoleLines()) {
        asked += line == "pb_sv_ver" ? 1 : 0;
    }
    EXPECT_EQ(asked, 1);

    // The game server dies; the supervision pass finds it gone.
    AdvanceClock(119);
    ASSERT_TRUE(control.CrashExit(3));
    ASSERT_TRUE(sim.Wait().has_value());
    SupervisionTick();
    ASSERT_TRUE(log_.Has("Server has crashed")) << log_.Text();
    ASSERT_FALSE(Server().running);
    const std::time_t crash = static_cast<std::time_t>(kTime + 120);
    char when[64];
    ASSERT_NE(ctime_r(&crash, when), nullptr);
    std::string ctime_text = when;
    ctime_text.pop_back();  // its line feed
    // The player limit is still the last one reported, the next map combo is the override,
    // PunkBuster is still known to be on (its version is not, without a console).
    EXPECT_EQ(Summary(),
              "\"Orvane Test\"," + Address() +
                  ",-- of 32,-,el_alamein GPM_CQ bf1942,wake GPM_CTF bf1942,Stopped," + ctime_text +
                  ",Disconnected,??,??,??,??,??,??,??,??,??,Enabled (version unknown),,");
}

// The game goes on through its rotation; the summary's map being played and next map follow.
class RotationSummaryE2E : public SummaryE2E {
  protected:
    // With `rotation` as the map list, each entry of `seen` ("current,next") holds for one
    // round, the rounds in order.
    void Follow(const std::string& rotation, const std::vector<std::string>& seen) {
        dir_.WriteSettings("servermaplist.con", rotation);
        dir_.WriteGameConfig();
        SimulatorProcess sim(dir_);
        SimControl control(dir_);
        Adopt(sim);
        for (std::size_t round = 0; round < seen.size(); ++round) {
            SCOPED_TRACE("round " + std::to_string(round + 1));
            if (round > 0) {
                ASSERT_TRUE(control.NextRound());
            }
            const std::string text = Summary();
            std::size_t at = 0;
            for (int field = 0; field < 3; ++field) {
                at = text.find(',', at) + 1;
            }
            const std::size_t end = text.find(',', text.find(',', at) + 1);
            EXPECT_EQ(text.substr(at, end - at), seen[round]);
        }
    }
};

TEST_F(RotationSummaryE2E, AFirstMapAmongTheLevelsStartsTheRotationThere) {
    Follow(
        "game.setCurrentLevel berlin GPM_CQ bf1942\n"
        "game.addLevel berlin GPM_CQ bf1942\n"
        "game.addLevel el_alamein GPM_CQ bf1942\n"
        "game.addLevel wake GPM_CTF bf1942\n",
        {"berlin GPM_CQ bf1942,el_alamein GPM_CQ bf1942",
         "el_alamein GPM_CQ bf1942,wake GPM_CTF bf1942", "wake GPM_CTF bf1942,berlin GPM_CQ bf1942",
         "berlin GPM_CQ bf1942,el_alamein GPM_CQ bf1942"});
}

TEST_F(RotationSummaryE2E, AFirstMapOfItsOwnIsPlayedAgainAfterTheLast) {
    Follow(
        "game.setCurrentLevel el_alamein GPM_CQ bf1942\n"
        "game.addLevel wake GPM_CTF bf1942\n"
        "game.addLevel berlin GPM_TDM bf1942\n",
        {"el_alamein GPM_CQ bf1942,wake GPM_CTF bf1942",
         "wake GPM_CTF bf1942,berlin GPM_TDM bf1942",
         "berlin GPM_TDM bf1942,el_alamein GPM_CQ bf1942",
         "el_alamein GPM_CQ bf1942,wake GPM_CTF bf1942"});
}

// The expected file is built up from the headers and one block for each round, and compared as a
// whole, so a repeated header or a changed older block would fail the test.
TEST_F(SummaryE2E, EachRoundEndAddsOneBlockBelowTheHeaders) {
    dir_.WriteGameConfig();
    SimulatorProcess sim(dir_);
    SimControl control(dir_);
    // The number is kept because the second round changes this same player's score through it.
    const int alpha = control.AddPlayer({.name = "Alpha Bravo",
                                         .address = "10.0.0.7",
                                         .keyhash = kHash,
                                         .team = 1,
                                         .score = 12,
                                         .kills = 4,
                                         .deaths = 1,
                                         .ping = 87});
    ASSERT_GE(alpha, 0);
    // The bot is missing from the player list but still gets a row in the statistics. Its address,
    // key hash and PunkBuster id are then written as [unknown].
    ASSERT_GE(control.AddPlayer({.name = "Bot", .team = 2, .bot = true}), 0);
    Adopt(sim);
    ASSERT_EQ(PlayerCount(), 1);  // bots are not listed

    // Gives the date and the time as two columns. It reads the daemon's clock when called, so each
    // block's stamp has to be taken before the clock is advanced again.
    const auto stamp = [] {
        const std::tm now = LocalTime(Now());
        char text[32];
        std::strftime(text, sizeof text, "%F,%H:%M:%S", &now);
        return std::string(text);
    };
    // Ends up in the last two columns of the round line as 0 and 40, Axis first.
    control.Must("tickets 0 40");
    ASSERT_TRUE(control.EndRound());
    ASSERT_EQ(LogPlayerStats("statistics.csv"), 1) << LastError << "\n" << log_.Text();
    // A block is one line for the round and one for each player, matching the two header lines.
    // Team 1 is written as Axis and team 2 as Allies.
    const std::string first = stamp() +
                              ",\"Orvane Test\",Berlin,conquest,3,0,0,40\n"
                              "\"Alpha Bravo\",Axis,12,4,1,87,10.0.0.7," +
                              kHash +
                              ",[unknown]\n"
                              "\"Bot\",Allies,0,0,0,50,[unknown],[unknown],[unknown]\n";
    const std::string headers =
        "date,time,server,map,gamemode,rounds,timelimit,axis_tickets,allied_tickets\n"
        "player,team,score,kills,deaths,ping,ip,keyhash,pbguid\n";
    EXPECT_EQ(ReadFile(dir_.scratch() + "/statistics.csv"), headers + first);

    // The next round, on the next map of the rotation.
    ASSERT_TRUE(control.NextRound());
    // Only these three values change, so the second row must read 30,9,3 and still have the ping
    // of 87 and the address from the first round.
    ASSERT_TRUE(control.SetPlayer(alpha, {{"score", "30"}, {"kills", "9"}, {"deaths", "3"}}));
    control.Must("tickets 55 0");
    // Half an hour later, so that the second block has a stamp different from the first.
    AdvanceClock(1800);
    ASSERT_TRUE(control.EndRound());
    ASSERT_EQ(LogPlayerStats("statistics.csv"), 1) << LastError << "\n" << log_.Text();
    const std::string second = stamp() +
                               ",\"Orvane Test\",El Alamein,conquest,3,0,55,0\n"
                               "\"Alpha Bravo\",Axis,30,9,3,87,10.0.0.7," +
                               kHash +
                               ",[unknown]\n"
                               "\"Bot\",Allies,0,0,0,50,[unknown],[unknown],[unknown]\n";
    // The headers appear once and the first block is unchanged, which shows that the second call
    // only appended.
    EXPECT_EQ(ReadFile(dir_.scratch() + "/statistics.csv"), headers + first + second);
}

}  // namespace
}  // namespace orvane::test
