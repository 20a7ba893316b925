// Alerts end to end: the real daemon supervising the simulator runs an alert program (a
// shell script that records what it got) on crashes, restarts and a restart loop, kills one
// that hangs, and none of it disturbs the supervision.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/server_fixture.h"

namespace orvane::test {
namespace {

using std::chrono::seconds;

// A short supervision period keeps the tests quick.
const std::vector<std::string> kQuickSupervision = {"manager.monitorTimerPeriod 10"};

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

class AlertsEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override { dir_.WriteOrvaneCon(kQuickSupervision); }

    // An alert program that appends one line per run to events.log: the event, then the
    // variables the daemon set. `extra` runs first (it may hang).
    std::string Recorder(const std::string& extra = "") const {
        const std::string path = dir_.scratch() + "/alert";
        WriteFile(path, "#!/bin/sh\n" + extra +
                            "printf '%s exit=%s signal=%s pid=%s dir=%s passes=%s\\n' \"$1\" "
                            "\"${ORVANE_EXIT_CODE-}\" \"${ORVANE_SIGNAL-}\" \"${ORVANE_PID-}\" "
                            "\"${ORVANE_SERVER_DIR-}\" \"${ORVANE_PASSES-}\" >> " +
                            events() + "\n");
        chmod(path.c_str(), 0755);
        return path;
    }
    std::string events() const { return dir_.scratch() + "/events.log"; }
    std::string Events() const { return ReadFile(events()); }
    bool WaitForEvent(const std::string& text, int count = 1,
                      std::chrono::milliseconds timeout = kDefaultWait) const {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (Count(Events(), text) < count) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }
    std::vector<std::string> Args(std::initializer_list<std::string> extra,
                                  const std::string& program) const {
        std::vector<std::string> args = dir_.DaemonArgs(extra);
        args.push_back("--alert-command");
        args.push_back(program);
        return args;
    }

    ServerDir dir_;
};

TEST_F(AlertsEndToEnd, CrashesWithRestartRunTheProgramUpToTheRestartLoop) {
    // Without a console no login between the crashes resets the restart-loop guard.
    dir_.WriteOrvaneCon({"manager.monitorTimerPeriod 10", "manager.enableRemoteConsole 0"});
    DaemonProcess daemon(dir_, Args({"-start", "-restart"}, Recorder()));
    ASSERT_TRUE(daemon.WaitForLog("Listening on")) << daemon.Log();
    const std::string where = " dir=" + dir_.path() + " passes=\n";

    // First crash: an exit code.
    pid_t sim = dir_.WaitForSimulator();
    ASSERT_NE(sim, 0);
    ASSERT_TRUE(WaitForEvent("started exit= signal= pid=" + std::to_string(sim) + where));
    ASSERT_TRUE(SimControl(dir_).CrashExit(7));
    ASSERT_TRUE(WaitForEvent("crashed exit=7 signal= pid=" + std::to_string(sim) + where))
        << Events() << daemon.Log();
    // Two more quick crashes, by a signal: the third is the restart loop.
    for (int crash = 2; crash <= 3; ++crash) {
        ASSERT_TRUE(daemon.WaitForLogCount("Server started\r", crash)) << daemon.Log();
        sim = dir_.WaitForSimulator();
        ASSERT_NE(sim, 0);
        ASSERT_TRUE(SimControl(dir_).CrashSignal(SIGSEGV));
        ASSERT_TRUE(WaitForEvent("crashed exit= signal=11 pid=" + std::to_string(sim), 1))
            << Events();
    }
    ASSERT_TRUE(WaitForEvent("restart-loop ")) << Events() << daemon.Log();
    ASSERT_TRUE(WaitForEvent("stopped ", 3)) << Events();

    // The runs ended around the crashes; none was taken for the game server's end.
    const std::string log = daemon.Log();
    EXPECT_EQ(Count(log, "Server terminated with exit code"), 3) << log;
    EXPECT_EQ(Count(log, "Server has crashed"), 3) << log;
    EXPECT_EQ(Count(log, "Server is in a restart loop, disabling auto-restart."), 1);
    EXPECT_EQ(log.find("Alert program"), std::string::npos) << "no run failed: " << log;
    const std::string events = Events();
    EXPECT_EQ(Count(events, "started "), 3) << events;
    EXPECT_EQ(Count(events, "crashed "), 3) << events;
    EXPECT_EQ(Count(events, "restart-loop "), 1) << events;

    // The daemon's own end is the last alert, and it waits for it.
    daemon.Signal(SIGTERM);
    const auto status = daemon.Wait();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, Exited(15)) << Describe(*status);
    EXPECT_EQ(Count(Events(), "exiting exit=15 signal= pid=" + where), 1) << Events();
}

TEST_F(AlertsEndToEnd, AProgramThatHangsIsKilledAndSupervisionGoesOn) {
    // The run for "started" hangs (with a child of its own); the others record and end.
    const std::string hung = dir_.scratch() + "/hung.pid";
    const std::string program =
        Recorder("if [ \"$1\" = started ]; then echo $$ > " + hung + ".part && mv " + hung +
                 ".part " + hung + "; sleep 300 & sleep 300; fi\n");
    DaemonProcess daemon(dir_, Args({"-start"}, program));
    ASSERT_TRUE(daemon.WaitForLog("Listening on")) << daemon.Log();
    ASSERT_NE(dir_.WaitForSimulator(), 0);
    const auto deadline = std::chrono::steady_clock::now() + kDefaultWait;
    while (ReadFile(hung).empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_FALSE(ReadFile(hung).empty());
    const pid_t hung_pid = std::stoi(ReadFile(hung));

    // While it hangs, the game server crashes: handled at once, with its own alert.
    ASSERT_TRUE(SimControl(dir_).CrashExit(5));
    ASSERT_TRUE(daemon.WaitForLog("Auto-restart is disabled, server will not be restarted."))
        << daemon.Log();
    ASSERT_TRUE(WaitForEvent("crashed exit=5 ")) << Events();
    EXPECT_EQ(kill(hung_pid, 0), 0) << "still hanging";

    // Its time is up after 30 seconds.
    ASSERT_TRUE(daemon.WaitForLog(
        "WARNING: Alert program " + program + " for started ran for 30 seconds and was killed.",
        seconds(60)))
        << daemon.Log();
    const auto gone_by = std::chrono::steady_clock::now() + kDefaultWait;
    while (kill(hung_pid, 0) == 0 && std::chrono::steady_clock::now() < gone_by) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_NE(kill(hung_pid, 0), 0) << "collected, not left as a zombie";
    const std::string log = daemon.Log();
    EXPECT_EQ(Count(log, "Server terminated with exit code"), 1) << log;
    EXPECT_NE(log.find("Server terminated with exit code 5."), std::string::npos) << log;

    // The loop still serves: the shutdown runs as always, with the last alert.
    daemon.Signal(SIGTERM);
    const auto status = daemon.Wait(seconds(40));
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, Exited(15)) << Describe(*status);
    EXPECT_TRUE(WaitForEvent("exiting exit=15 ")) << Events();
}

TEST_F(AlertsEndToEnd, AConsoleLostForMoreThanTenStatusPassesRunsTheProgramOnce) {
    DaemonProcess daemon(dir_, Args({"-start"}, Recorder()));
    ASSERT_TRUE(daemon.WaitForLog(" : Connected\r")) << daemon.Log();
    const pid_t sim = dir_.WaitForSimulator();
    ASSERT_NE(sim, 0);
    // The game keeps running but takes no console login any more.
    SimControl control(dir_);
    ASSERT_TRUE(control.RefuseLogins(true));
    ASSERT_TRUE(control.DropConsole());
    ASSERT_TRUE(WaitForEvent("console-lost exit= signal= pid=" + std::to_string(sim) +
                                 " dir=" + dir_.path() + " passes=11\n",
                             1, seconds(90)))
        << Events() << daemon.Log();
    // Once: the next passes without the console (each logs its refused login) raise
    // nothing new.
    const std::string refused =
        "Couldn't connect to server console! The Remote Console "
        "username and/or password is invalid.";
    const int seen = Count(daemon.Log(), refused);
    EXPECT_GE(seen, 10) << daemon.Log();
    ASSERT_TRUE(daemon.WaitForLogCount(refused, seen + 2)) << daemon.Log();
    ASSERT_TRUE(WaitForEvent("console-lost ", 1));  // a run still writing has finished
    EXPECT_EQ(Count(Events(), "console-lost "), 1) << Events() << daemon.Log();
    daemon.Signal(SIGTERM);
    EXPECT_TRUE(daemon.Wait().has_value());
}

TEST_F(AlertsEndToEnd, AMissingProgramIsLoggedAndTheServerStartsAllTheSame) {
    const std::string missing = dir_.scratch() + "/no-such-alert";
    DaemonProcess daemon(dir_, Args({"-start"}, missing));
    ASSERT_TRUE(daemon.WaitForLog("Listening on")) << daemon.Log();
    EXPECT_NE(dir_.WaitForSimulator(), 0);
    const std::string log = daemon.Log();
    EXPECT_NE(log.find("Couldn't run alert program " + missing +
                       " for started! No such file or directory (2)"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Server started via command-line option."), std::string::npos) << log;
    daemon.Signal(SIGTERM);
    const auto status = daemon.Wait();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, Exited(15)) << Describe(*status);
    EXPECT_NE(daemon.Log().find(" for exiting! No such file or directory (2)"), std::string::npos);
}

}  // namespace
}  // namespace orvane::test
