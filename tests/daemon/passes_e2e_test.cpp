// The two periodic passes against real processes: crash handling with the restart-loop
// guard, the console connection request and the process priority.
#include "daemon/passes.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/action_queue.h"
#include "base/clock.h"
#include "base/options.h"
#include "clients/session_io.h"
#include "clients/sessions.h"
#include "daemon/reset.h"
#include "settings/rows.h"
#include "settings/table.h"
#include "supervisor/process.h"
#include "support/log_capture.h"
#include "support/server_fixture.h"
#include "support/socket_pair.h"
#include "support/state.h"

namespace orvane {
namespace {

// Calls the status and supervision passes directly in the test process and checks what they leave
// in the action queue, the server record, the log and a client's socket. MarkServerRunning plants
// the record they work from, either with a pid that belongs to no process, which supervision takes
// for a crash, or with that of a real child. The tests set and advance the daemon's clock
// themselves, so that delays and the crash window can be hit to the second.
class TicksTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetDaemonState();
        log_.Route();
        SetClock(2000000);
    }
    void TearDown() override { ResetDaemonState(); }
    test::LogCapture log_;
};

TEST_F(TicksTest, ConsoleConnectionIsRequestedOnceWhileTheServerRuns) {
    struct Case {
        bool running;
        bool console;
        int queued;
    };
    const Case cases[] = {{true, true, 1}, {false, true, 0}, {true, false, 0}};
    for (const Case& c : cases) {
        ResetActionQueue();
        ResetServerProcess();
        SetSettingText(Setting::kManagerConsoleUsername, c.console ? "admin" : "");
        // The copy has to be renewed after the setting changes, or it would still hold the user
        // name of the case before.
        CopyConsoleCredentials();
        if (c.running) {
            // 0x3FFFFFF0 is 1073741808, far above 4194304, the highest limit Linux allows for
            // pids, so no process can have it.
            MarkServerRunning(0x3FFFFFF0, Now());
        }
        StatusMonitorTick();
        // The second pass finds the request already queued and must not add another, so the
        // expected count stays at 1.
        StatusMonitorTick();
        EXPECT_EQ(QueuedActionCount(), c.queued) << c.running << c.console;
        if (c.queued == 1) {
            EXPECT_EQ(QueuedActionAt(0)->code, kActionConnectConsole);
        }
    }
}

TEST_F(TicksTest, APassWaitsForAContinuationAndRunsItFirstOnceDue) {
    SetSettingText(Setting::kManagerConsoleUsername, "admin");
    CopyConsoleCredentials();
    MarkServerRunning(0x3FFFFFF0, Now());
    // PunkBuster's answer is awaited: the status pass leaves the console alone meanwhile.
    ASSERT_EQ(PostContinuation(kActionReadPunkBusterVersion, nullptr, 1000), 1);
    StatusMonitorTick();
    SupervisionTick();
    // The waiting continuation is not counted as a queued action, so 0 means that neither pass
    // added one, although the server is marked as running and a console user is set.
    EXPECT_EQ(QueuedActionCount(), 0);
    EXPECT_TRUE(ContinuationWaiting());
    // Once due it runs first (it finds no console), then the pass does its work.
    AdvanceClock(1);
    // A delay of 1000 is over once the clock has moved by 1: the delay is in milliseconds, the
    // clock in seconds.
    StatusMonitorTick();
    EXPECT_FALSE(ContinuationWaiting());
    ASSERT_EQ(QueuedActionCount(), 1);
    EXPECT_EQ(QueuedActionAt(0)->code, kActionConnectConsole);
}

TEST_F(TicksTest, CrashHandlingAndTheRestartLoopGuard) {
    struct Case {
        const char* what;
        bool auto_restart;
        int count_before;
        int seconds_since_start;
        int count_after;
        const char* last_line;
    };
    // The window includes its end: a crash 60 seconds after the start is quick and takes the count
    // from 1 to 2, one at 61 seconds leaves it at 2. The third quick crash, from 2 to 3, stops the
    // restarts. With auto-restart off the count is not touched.
    const Case cases[] = {
        {"no auto-restart", false, 0, 20, 0,
         "Auto-restart is disabled, server will not be restarted."},
        {"first quick crash", true, 0, 20, 1, "Auto-restart is enabled, restarting the server."},
        {"quick crash at the window's end", true, 1, 60, 2,
         "Auto-restart is enabled, restarting the server."},
        {"third quick crash", true, 2, 20, 3,
         "Server is in a restart loop, disabling auto-restart."},
        {"late crash", true, 2, 61, 2, "Auto-restart is enabled, restarting the server."},
    };
    for (const Case& c : cases) {
        test::LogCapture log;
        ResetSettings();
        SetSettingValue(Setting::kGameServerIP, 0);  // the restart itself is refused
        test::SetOption(&DaemonOptions::auto_restart, c.auto_restart);
        ResetActionQueue();
        ResetServerProcess();
        test::SocketPair client;
        // Gives the events a receiver: the daemon's side writes to one end of the pair, the test
        // reads them from the other.
        OccupySlot(2, client.a(), "u", "a", 1);
        // Earlier quick crashes, each right after a start.
        for (int i = 0; i < c.count_before; ++i) {
            MarkServerRunning(0x3FFFFFF0, Now());
            // Start and crash carry the same time, so each round lies within the 60 seconds and
            // adds one to the count.
            CountQuickCrash(Now(), 60);
        }
        const ServerProcess& server = Server();
        MarkServerRunning(0x3FFFFFF0, Now() - c.seconds_since_start);  // no such process
        SupervisionTick();
        EXPECT_EQ(server.quick_crash_count, c.count_after) << c.what;
        EXPECT_EQ(server.crash_time, Now()) << c.what;
        EXPECT_FALSE(server.running) << c.what;
        const std::string text = log.Text();
        const auto crashed = text.find("Server has crashed");
        const auto stopped = text.find("Server stopped");
        const auto last = text.find(c.last_line);
        EXPECT_NE(crashed, std::string::npos) << c.what;
        EXPECT_LT(crashed, stopped) << c.what;
        EXPECT_NE(last, std::string::npos) << c.what << "\n" << text;
        EXPECT_LT(stopped, last) << c.what;
        // The refused start leaves this line behind, so its presence shows that a restart was
        // tried: in the second, third and fifth case, but not without auto-restart or in a restart
        // loop.
        EXPECT_EQ(text.find("Couldn't start the server!") != std::string::npos,
                  c.count_after < 3 && c.auto_restart)
            << c.what;
        // The clients hear of the crash, then of the stop.
        FlushAllClientOutput();
        std::uint8_t events[16] = {};
        // Two events of 8 bytes each are expected, with their codes at offsets 0 and 8.
        // MSG_DONTWAIT makes a missing event fail at once instead of blocking the test.
        ASSERT_EQ(recv(client.b(), events, sizeof events, MSG_DONTWAIT), 16) << c.what;
        const auto word = [&events](int at) {
            // The bytes are put together with the lowest first. The top one is widened to unsigned
            // before the shift, as 0x80 or more shifted by 24 does not fit a signed int.
            return events[at] | events[at + 1] << 8 | events[at + 2] << 16 |
                   static_cast<std::uint32_t>(events[at + 3]) << 24;
        };
        EXPECT_EQ(word(0), kEventServerCrashed) << c.what;
        EXPECT_EQ(word(8), kEventServerStopped) << c.what;
        ResetClientTable();
    }
}

// A real process stands in for the running game server.
class RunningServerTicksTest : public TicksTest {
  protected:
    void SetUp() override {
        // The base resets the daemon's state, so it has to run before the path and the server
        // record are set.
        TicksTest::SetUp();
        dir_ = std::make_unique<test::ServerDir>();
        test::SetPath(&DaemonPaths::server_dir, dir_->path());
        // Free ports, so that parallel tests never fight over the simulator's defaults.
        dir_->WriteGameConfig();
        child_ = std::make_unique<test::ChildProcess>(std::vector<std::string>{dir_->binary()},
                                                      dir_->path(), dir_->scratch() + "/server.out",
                                                      true);
        MarkServerRunning(child_->pid(), Now());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::int32_t cell = child_->pid();
        // The new child may not be recognisable as the game server at once, and a supervision pass
        // before that could take it for crashed.
        while (FindServerProcess(&cell) != 1 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_EQ(FindServerProcess(&cell), 1) << child_->Output();
    }
    void TearDown() override {
        // The child goes before the directory it runs in.
        child_.reset();
        dir_.reset();
        TicksTest::TearDown();
    }
    std::unique_ptr<test::ServerDir> dir_;
    std::unique_ptr<test::ChildProcess> child_;
};

TEST_F(RunningServerTicksTest, PriorityIsAppliedOnceAndReappliedWhenChanged) {
    test::SetOption(&DaemonOptions::priority_given, true);
    test::SetOption(&DaemonOptions::priority, 5);
    SupervisionTick();
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(child_->pid())), 5);
    EXPECT_EQ(log_.Count("Changed server process priority to 5."), 1);
    // The process already has priority 5, so this pass changes nothing and the line is not logged
    // again.
    SupervisionTick();
    EXPECT_EQ(log_.Count("Changed server process priority to 5."), 1);
    // Going from 5 to 7 needs no privilege. The way back to 5 raises the priority, which Linux
    // grants only with CAP_SYS_NICE or a suitable RLIMIT_NICE.
    ASSERT_EQ(setpriority(PRIO_PROCESS, static_cast<id_t>(child_->pid()), 7), 0);
    SupervisionTick();
    EXPECT_EQ(log_.Count("Changed server process priority to 5."), 2);
    EXPECT_FALSE(log_.Has("Server has crashed"));
}

}  // namespace
}  // namespace orvane
