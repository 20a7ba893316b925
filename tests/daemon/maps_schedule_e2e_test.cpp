// The daemon with its maps and its schedule, end to end: the mod and map lists written at
// start-up, the unpure mods line of the game's settings, a scheduled restart with its
// warning to the players, and the map a restart after a crash resumes.
#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/server_fixture.h"

namespace orvane::test {
namespace {

class MapsScheduleDaemonTest : public ::testing::Test {
  protected:
    void SetUp() override { dir_.WriteOrvaneCon({"manager.monitorTimerPeriod 10"}); }
    static int Count(const std::string& text, const std::string& what) {
        int n = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
            ++n;
        }
        return n;
    }
    ServerDir dir_;
};

TEST_F(MapsScheduleDaemonTest, ModsAndMapsAtStartUpAndTheUnpureModsLine) {
    dir_.AddMod("mymod");
    dir_.AddMap("mymod", "stalingrad", kConquest);
    DaemonProcess daemon(dir_, dir_.DaemonArgs({"-start"}));
    ASSERT_TRUE(daemon.WaitForLog("Server started")) << daemon.Log();
    const std::string mods = dir_.ReadSettings("mods.con");
    EXPECT_NE(mods.find("bf1942"), std::string::npos) << mods;
    EXPECT_NE(mods.find("mymod"), std::string::npos) << mods;
    const std::string maps = dir_.ReadSettings("maps.con");
    EXPECT_NE(maps.find("berlin"), std::string::npos) << maps;
    EXPECT_NE(maps.find("stalingrad"), std::string::npos) << maps;
    // The game's settings end with the mods that have no content check.
    const std::string settings = dir_.ReadSettings("serversettings.con");
    const auto last = settings.rfind("game.serverUnpureMods ");
    ASSERT_NE(last, std::string::npos) << settings;
    EXPECT_NE(settings.find("mymod", last), std::string::npos) << settings.substr(last);
}

TEST_F(MapsScheduleDaemonTest, AScheduledRestartWarnsThePlayersAndFires) {
    // Due 15 seconds from now: the first periods warn, the one after restarts the server.
    const long due = static_cast<long>(time(nullptr)) + 15;
    dir_.WriteSettings("serverschedule.con", std::to_string(due) + ",start,none,*,*,1\n");
    DaemonProcess daemon(dir_, dir_.DaemonArgs({"-start"}));
    ASSERT_TRUE(daemon.WaitForLog(" : Connected\r")) << daemon.Log();
    ASSERT_TRUE(daemon.WaitForLog("Restarting server per scheduled event.",
                                  std::chrono::milliseconds(40000)))
        << daemon.Log();
    ASSERT_TRUE(daemon.WaitForLogCount("Server started\r", 2)) << daemon.Log();
    // The warning went out as a server message before the restart.
    const std::string console = ReadFile(dir_.File("gamesim-console.log"));
    EXPECT_NE(console.find("Server is scheduled to restart in one minute or less!"),
              std::string::npos)
        << console;
}

TEST_F(MapsScheduleDaemonTest, ARestartAfterACrashResumesTheMapBeingPlayed) {
    DaemonProcess daemon(dir_, dir_.DaemonArgs({"-start", "-restart"}));
    ASSERT_TRUE(daemon.WaitForLog(" : Connected\r")) << daemon.Log();
    SimControl sim(dir_);
    sim.Must("round next");  // el_alamein, the second map of the rotation
    ASSERT_EQ(sim.StateValue("map"), std::optional<std::string>("el_alamein GPM_CQ bf1942"));
    // A supervision period sees the map being played (every 10 seconds, at the next pass
    // of the 3-second loop).
    std::this_thread::sleep_for(std::chrono::seconds(16));
    ASSERT_TRUE(sim.CrashSignal(SIGSEGV));
    ASSERT_TRUE(daemon.WaitForLogCount("Server started\r", 2)) << daemon.Log();
    ASSERT_NE(dir_.WaitForSimulator(), 0);
    EXPECT_NE(dir_.ReadSettings("maplist.con").find("game.setCurrentLevel el_alamein GPM_CQ"),
              std::string::npos)
        << dir_.ReadSettings("maplist.con");
    EXPECT_EQ(SimControl(dir_).StateValue("map"),
              std::optional<std::string>("el_alamein GPM_CQ bf1942"));
}

}  // namespace
}  // namespace orvane::test
