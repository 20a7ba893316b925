// The main loop's wait: a signal that interrupts it is handled as a signal, whatever the
// work of the pass after the wait does.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "support/server_fixture.h"

namespace orvane::test {
namespace {

using std::chrono::milliseconds;

// A service manager that has gone: every notification fails (no socket at its name), the
// watchdog's at every pass a second or more after the last one. Those failures must not
// turn a wait cut short by SIGHUP into a failed wait that ends the daemon.
TEST(MainLoopWait, SurvivesSignalsWhileNotificationsFail) {
    ServerDir dir;
    dir.WriteOrvaneCon();
    setenv("NOTIFY_SOCKET", (dir.scratch() + "/gone").c_str(), 1);
    setenv("WATCHDOG_USEC", "1000000", 1);
    DaemonProcess daemon(dir, dir.DaemonArgs({"-debug"}));
    unsetenv("NOTIFY_SOCKET");
    unsetenv("WATCHDOG_USEC");
    ASSERT_TRUE(daemon.WaitForLog("Listening on")) << daemon.Log();

    for (int round = 0; round < 3; ++round) {
        std::this_thread::sleep_for(milliseconds(1200));  // the watchdog is due again
        const size_t mark = daemon.LogSize();
        ASSERT_TRUE(daemon.Signal(SIGHUP));
        ASSERT_TRUE(daemon.WaitForLog("DEBUG: Caught SIGHUP!", milliseconds(5000), mark))
            << daemon.Log();
    }
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_TRUE(daemon.Running()) << daemon.Log();
    EXPECT_EQ(daemon.Log().find("Select() returned an error!"), std::string::npos) << daemon.Log();

    daemon.Signal(SIGTERM);
    const auto status = daemon.Wait();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, Exited(15));
}

}  // namespace
}  // namespace orvane::test
