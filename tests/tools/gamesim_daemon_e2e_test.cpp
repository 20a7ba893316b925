// The simulator started by the real daemon: what the daemon writes and passes is what the
// simulator reads, and the fixture stops both by pid.
#include <gtest/gtest.h>
#include <signal.h>

#include <optional>
#include <string>

#include "support/server_fixture.h"

namespace orvane::test {
namespace {

TEST(GamesimWithDaemon, DaemonStartsTheSimulatorWithItsConfiguration) {
    ServerDir dir;
    dir.WriteOrvaneCon({"game.serverMaxPlayers 20"});
    pid_t sim_pid = 0;
    {
        DaemonProcess daemon(dir, dir.DaemonArgs({"-start"}));
        ASSERT_TRUE(daemon.WaitForLog("Server started")) << daemon.Log() << daemon.Output();
        sim_pid = dir.WaitForSimulator();
        ASSERT_NE(sim_pid, 0) << daemon.Output();
        SimControl control(dir);
        // The daemon's game configuration, as the simulator took it.
        EXPECT_EQ(control.StateValue("args"), std::optional<std::string>("+statusMonitor 0"));
        EXPECT_EQ(control.StateValue("console_port"),
                  std::optional<std::string>(std::to_string(dir.ports().console)));
        EXPECT_EQ(control.StateValue("console_user"),
                  std::optional<std::string>(dir.console_user()));
        EXPECT_EQ(control.StateValue("status_port"),
                  std::optional<std::string>(std::to_string(dir.ports().gamespy_lan)));
        EXPECT_EQ(control.StateValue("game_port"),
                  std::optional<std::string>(std::to_string(dir.ports().game)));
        EXPECT_EQ(control.StateValue("server_name"), std::optional<std::string>("Orvane Test"));
        EXPECT_EQ(control.StateValue("max_players"), std::optional<std::string>("20"));
        EXPECT_EQ(control.StateValue("map"), std::optional<std::string>("berlin GPM_CQ bf1942"));

        ASSERT_TRUE(daemon.Signal(SIGTERM));
        auto status = daemon.Wait();
        ASSERT_TRUE(status) << "the daemon did not end after SIGTERM";
        EXPECT_EQ(*status, Exited(SIGTERM)) << Describe(*status);
        // Without -exit the game server outlives the daemon ...
        EXPECT_EQ(dir.SimulatorPid(), sim_pid);
    }
    // ... until the fixture stops it by its pid.
    EXPECT_TRUE(dir.WaitForSimulatorGone());
}

}  // namespace
}  // namespace orvane::test
