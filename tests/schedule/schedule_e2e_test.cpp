// Scheduled events acting on a real game server process: the simulator in a throw-away
// server directory, started by a start event with its own settings and map list, warned
// about and stopped by a stop event.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <vector>

#include "base/action_queue.h"
#include "base/clock.h"
#include "base/options.h"
#include "daemon/reset.h"
#include "schedule/schedule.h"
#include "settings/rows.h"
#include "settings/table.h"
#include "supervisor/process.h"
#include "supervisor/start.h"
#include "support/log_capture.h"
#include "support/server_fixture.h"
#include "support/state.h"

namespace orvane {
namespace {

constexpr const char* kNightMaps =
    "game.setCurrentLevel wake GPM_CTF bf1942\n"
    "game.addLevel wake GPM_CTF bf1942\n";

TEST(ScheduleServerTest, AStartEventStartsTheServerWithItsFilesAndAStopEventStopsIt) {
    ResetDaemonState();
    ResetSchedule();
    test::ServerDir dir;
    test::LogCapture log;
    test::SetPath(&DaemonPaths::server_dir, dir.path());
    test::SetPath(&DaemonPaths::settings_dir, dir.settings_dir());
    test::SetOption(&DaemonOptions::listen_port, dir.ports().daemon);
    // The table as the daemon starts: it could not start a server (no address). The start
    // event's settings file holds everything a start needs.
    dir.WriteOrvaneCon({"manager.enableRemoteConsole 0"});
    dir.WriteSettings("night.con", dir.ReadSettings("orvane.con"));
    dir.WriteSettings("nightmaps.con", kNightMaps);
    const std::int64_t start = 1717236000;  // 2024-06-01 10:00 UTC
    dir.WriteSettings("serverschedule.con", std::to_string(start) +
                                                ",start,none,night.con,nightmaps.con,1\n" +
                                                std::to_string(start + 300) + ",stop,none,*,*,1\n");
    ASSERT_EQ(LoadSchedule(dir.SettingsFile("serverschedule.con").c_str()), 1) << log.Text();

    SetClock(start);
    ASSERT_EQ(CheckSchedule(), 1) << log.Text();
    EXPECT_TRUE(log.Has("Starting server per scheduled event.")) << log.Text();
    ASSERT_TRUE(Server().running) << log.Text();
    const pid_t pid = dir.WaitForSimulator();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(pid, Server().pid);
    EXPECT_EQ(dir.ReadSettings("servermaplist.con"), kNightMaps);
    EXPECT_EQ(dir.ReadSettings("maplist.con"), kNightMaps);
    EXPECT_STREQ(SettingText(Setting::kGameServerName), "Orvane Test");
    EXPECT_EQ(ScheduleTable()[0].enabled, 0);

    // Two minutes ahead of the stop the players hear of it.
    ResetActionQueue();
    SetClock(start + 300 - 120);
    EXPECT_EQ(CheckSchedule(), 0);
    ASSERT_EQ(QueuedActionCount(), 1);
    EXPECT_EQ(QueuedActionAt(0)->code, kActionServerMessage);
    EXPECT_STREQ(QueuedActionAt(0)->text, "[ORVN] Server is scheduled to stop in two minutes!");

    SetClock(start + 300);
    EXPECT_EQ(CheckSchedule(), 1);
    EXPECT_TRUE(log.Has("Stopping server per scheduled event."));
    EXPECT_TRUE(dir.WaitForSimulatorGone());
    EXPECT_FALSE(Server().running);
    AwaitServerEnd();  // (without a loop the stop is finished here)
    EXPECT_NE(kill(pid, 0), 0);

    ResetSchedule();
    ResetDaemonState();
}

}  // namespace
}  // namespace orvane
