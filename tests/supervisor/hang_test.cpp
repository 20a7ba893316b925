// The silence of a game server, the end of a hung one and a stop that the passes finish,
// on the settable clock. The stand-in game is a copy of the shell run as bf1942_lnxded in
// a server directory (so that the process search takes it for the game server), in a
// session of its own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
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
#include "gamelink/console.h"
#include "supervisor/process.h"
#include "supervisor/start.h"
#include "supervisor/watch.h"
#include "support/client_events.h"
#include "support/log_capture.h"
#include "support/processes.h"
#include "support/socket_pair.h"
#include "support/state.h"

namespace orvane::test {
namespace {

constexpr std::int64_t kMoment = 1800000000;
constexpr char kHungLine[] = "Server has not answered for 10 seconds! Treating it as crashed.";

class HangTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetDaemonState();
        log_.Route();
        std::ofstream(log_.dir().File("orvaned.log"), std::ios::trunc).close();  // each case anew
        SetClock(kMoment);
        SetConsoleCredentials("admin", "secret");
        server_dir_ = log_.dir().File("server");
        mkdir(server_dir_.c_str(), 0755);
        std::ifstream in("/bin/sh", std::ios::binary);
        std::ofstream out(server_dir_ + "/bf1942_lnxded", std::ios::binary);
        out << in.rdbuf();
        out.close();
        chmod((server_dir_ + "/bf1942_lnxded").c_str(), 0755);
        SetPath(&DaemonPaths::server_dir, server_dir_);
    }
    void TearDown() override {
        game_.reset();
        ResetDaemonState();
    }

    // Starts the stand-in game with a shell script and waits until the search finds it;
    // the daemon then supervises it as a server it started.
    pid_t StartGame(const std::string& script) {
        game_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{server_dir_ + "/bf1942_lnxded", "-c", script}, server_dir_,
            log_.dir().File("game.out"), true);
        std::int32_t cell = game_->pid();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (FindServerProcess(&cell) != 1 && std::chrono::steady_clock::now() < deadline) {
            cell = game_->pid();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(cell, game_->pid());
        MarkServerRunning(game_->pid(), Now());
        return game_->pid();
    }

    // Waits (by the real clock) until the game's process has ended.
    static bool WaitForEnd(pid_t pid) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        ProcessStat stat;
        while (ReadProcessStat(pid, &stat) && stat.state != 'Z') {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    LogCapture log_;
    std::string server_dir_;
    std::unique_ptr<ChildProcess> game_;
};

TEST_F(HangTest, SilenceCountsFromTheLastAnswerOrTheFirstLookAtTheServer) {
    // The test process itself stands for a running server: only the counting is asked.
    MarkServerRunning(getpid(), 0);
    struct Step {
        const char* what;
        int advance;
        void (*act)();
        int silent;
    };
    const Step steps[] = {
        {"first look", 0, nullptr, 0},
        {"no answer yet", 5, nullptr, 5},
        {"an answer", 0, [] { NoteGameAnswered(); }, 0},
        {"silent since the answer", 7, nullptr, 7},
        {"a server under another pid starts afresh", 3, [] { MarkServerRunning(getppid(), 0); }, 0},
        {"its own silence", 4, nullptr, 4},
        {"no console in use: nothing to tell", 0, [] { SetConsoleCredentials("", ""); }, 0},
        {"a console again: watched from now", 20, [] { SetConsoleCredentials("a", "b"); }, 0},
        {"stopped: nothing is watched", 0, [] { MarkServerStopped(); }, 0},
        {"running again", 30, [] { MarkServerRunning(getppid(), 0); }, 0},
        {"and silent", 11, nullptr, 11},
    };
    for (const Step& step : steps) {
        AdvanceClock(step.advance);
        if (step.act != nullptr) {
            step.act();
        }
        EXPECT_EQ(ServerSilentSeconds(), step.silent) << step.what;
    }
    // Without -hangrestart nothing is ever taken for a hang.
    AdvanceClock(100000);
    EXPECT_FALSE(CheckHungServer());
    EXPECT_FALSE(StopInProgress());
    EXPECT_FALSE(log_.Has("has not answered"));
}

TEST_F(HangTest, AHungGameIsEndedInLaterPassesAndThenHandledAsACrash) {
    struct Case {
        const char* what;
        const char* script;
        bool needs_sigkill;
    };
    const Case cases[] = {
        {"ends on SIGTERM", "while :; do sleep 1; done", false},
        {"ignores SIGTERM", "trap '' TERM; while :; do sleep 1; done", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        SetOption(&DaemonOptions::hang_restart, 10);
        const pid_t pid = StartGame(c.script);
        NoteGameAnswered();
        ResetActionQueue();
        SocketPair client;
        OccupySlot(2, client.a(), "u", "a", 1);

        AdvanceClock(9);
        EXPECT_FALSE(CheckHungServer());
        EXPECT_FALSE(log_.Has("has not answered"));
        AdvanceClock(1);
        ASSERT_TRUE(CheckHungServer());
        EXPECT_EQ(log_.Count(kHungLine), 1);
        EXPECT_TRUE(StopInProgress());
        EXPECT_TRUE(Server().running);    // until the crash handling
        EXPECT_FALSE(CheckHungServer());  // once

        if (c.needs_sigkill) {
            // (Only a game that ignores SIGTERM is surely still there: one that obeys may
            // already have ended, and a start would then finish its end first.)
            EXPECT_EQ(StartServer(), 0);
            EXPECT_TRUE(log_.Has(
                "Couldn't start the server! The previous server process has not ended yet."));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            TendServerEnd();  // within the grace: it is left alone
            ProcessStat stat;
            ASSERT_TRUE(ReadProcessStat(pid, &stat));
            EXPECT_NE(stat.state, 'Z');
            EXPECT_TRUE(StopInProgress());
            AdvanceClock(2);
            TendServerEnd();  // the grace is over: SIGKILL
            EXPECT_TRUE(StopInProgress());
        }
        ASSERT_TRUE(WaitForEnd(pid));
        EXPECT_FALSE(log_.Has("Server has crashed"));
        TendServerEnd();
        EXPECT_FALSE(StopInProgress());
        EXPECT_FALSE(Server().running);
        const std::string text = log_.Text();
        const auto hung = text.find(kHungLine);
        const auto crashed = text.find("Server has crashed");
        const auto stopped = text.find("Server stopped");
        const auto verdict = text.find("Auto-restart is disabled, server will not be restarted.");
        ASSERT_NE(verdict, std::string::npos) << text;
        EXPECT_LT(hung, crashed);
        EXPECT_LT(crashed, stopped);
        EXPECT_LT(stopped, verdict);
        EXPECT_EQ(QueuedActionCount(), 0);
        EXPECT_EQ(EventCodes(client.b()),
                  (std::vector<std::uint32_t>{kEventServerCrashed, kEventServerStopped}));
        EXPECT_EQ(Server().crash_time, Now());
        game_.reset();
    }
}

TEST_F(HangTest, AStopThatIsNotObeyedEndsWithSigkillInALaterPass) {
    const pid_t pid = StartGame("trap '' TERM; while :; do sleep 1; done");
    ResetActionQueue();
    SocketPair client;
    OccupySlot(2, client.a(), "u", "a", 1);
    // No console link: the game is asked with SIGTERM, and the call returns at once.
    EXPECT_EQ(StopServer(), 1);
    EXPECT_FALSE(Server().running);
    EXPECT_TRUE(StopInProgress());
    EXPECT_FALSE(log_.Has("Server stopped"));
    EXPECT_EQ(StopServer(), 1);  // a second stop joins the first
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    TendServerEnd();
    EXPECT_TRUE(StopInProgress());
    EXPECT_EQ(StartServer(), 0);
    AdvanceClock(3);
    TendServerEnd();  // SIGKILL
    ASSERT_TRUE(WaitForEnd(pid));
    TendServerEnd();
    EXPECT_FALSE(StopInProgress());
    EXPECT_EQ(log_.Count("Server stopped"), 1);
    EXPECT_EQ(QueuedActionCount(), 0);
    EXPECT_EQ(EventCodes(client.b()), (std::vector<std::uint32_t>{kEventServerStopped}));
    EXPECT_FALSE(log_.Has("Server has crashed"));
}

TEST_F(HangTest, WithoutALoopTheStopIsWaitedFor) {
    const pid_t pid = StartGame("while :; do sleep 1; done");
    EXPECT_EQ(StopServer(), 1);
    AwaitServerEnd();
    EXPECT_FALSE(StopInProgress());
    EXPECT_TRUE(log_.Has("Server stopped"));
    ProcessStat stat;
    EXPECT_FALSE(ReadProcessStat(pid, &stat) && stat.state != 'Z');
}

}  // namespace
}  // namespace orvane::test
