// A game server the daemon found running at start-up is no child of the daemon and sends
// it no SIGCHLD: its end is still noticed within a status pass, long before the next
// supervision period, and handled as a crash (with the restart of -restart).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "supervisor/process.h"
#include "support/server_fixture.h"

namespace orvane::test {
namespace {

// The longest supervision period the settings allow: the first supervision runs when the
// loop begins, the next one a minute later.
const std::vector<std::string> kSlowSupervision = {"manager.monitorTimerPeriod 60"};
// Well inside the supervision period, and ten status passes.
constexpr milliseconds kNoticeWait{30000};

int ParentOf(pid_t pid) {
    ProcessStat stat;
    return ReadProcessStat(pid, &stat) ? stat.ppid : -1;
}

TEST(AdoptedServerE2E, ItsEndIsNoticedWithinAStatusPass) {
    struct Case {
        const char* what;
        bool restart;
        bool collect;  // the test (its parent) collects it at once; else it stays a zombie
    };
    const Case cases[] = {
        {"without -restart, ended but not collected", false, false},
        {"with -restart, collected", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ServerDir dir;
        dir.WriteOrvaneCon(kSlowSupervision);
        dir.WriteGameConfig();
        SimulatorProcess sim(dir);
        ASSERT_TRUE(sim.ready());
        DaemonProcess daemon(dir, c.restart ? dir.DaemonArgs({"-restart"}) : dir.DaemonArgs());
        ASSERT_TRUE(daemon.WaitForLog("Server is already running, monitoring enabled."))
            << daemon.Log();
        // The loop runs and watches the game through its console.
        ASSERT_TRUE(daemon.WaitForLog("Connected")) << daemon.Log();
        const size_t mark = daemon.LogSize();
        const pid_t adopted = sim.pid();
        ASSERT_TRUE(sim.Signal(SIGKILL));
        if (c.collect) {
            ASSERT_TRUE(sim.Wait().has_value());
        }
        ASSERT_TRUE(daemon.WaitForLog("Server has crashed", kNoticeWait, mark)) << daemon.Log();
        const char* verdict = c.restart ? "Auto-restart is enabled, restarting the server."
                                        : "Auto-restart is disabled, server will not be restarted.";
        ASSERT_TRUE(daemon.WaitForLog(verdict, kDefaultWait, mark)) << daemon.Log();
        if (c.restart) {
            ASSERT_TRUE(daemon.WaitForLog("Server started", kDefaultWait, mark)) << daemon.Log();
            const pid_t restarted = dir.WaitForSimulator();
            ASSERT_NE(restarted, 0);
            EXPECT_NE(restarted, adopted);
            // The new one is the daemon's own child.
            EXPECT_EQ(ParentOf(restarted), daemon.pid());
        } else {
            EXPECT_EQ(dir.SimulatorPid(), 0);
        }
        const std::string log = daemon.Log().substr(mark);
        EXPECT_LT(log.find("Server has crashed"), log.find("Server stopped")) << log;
        EXPECT_LT(log.find("Server stopped"), log.find(verdict)) << log;
        // Not a child: nothing was collected, the crash came from the look at the process.
        EXPECT_EQ(log.find("Server terminated with exit code"), std::string::npos) << log;
        EXPECT_EQ(log.find("Server has crashed"), log.rfind("Server has crashed")) << log;
        EXPECT_TRUE(daemon.Running());
        daemon.Signal(SIGTERM);
        const auto status = daemon.Wait();
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(*status, Exited(15)) << Describe(*status);
        if (!c.collect) {
            sim.Wait();
        }
    }
}

}  // namespace
}  // namespace orvane::test
