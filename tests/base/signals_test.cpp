#include "base/signals.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "base/log.h"
#include "base/options.h"
#include "daemon/reset.h"
#include "support/state.h"
#include "support/temp_dir.h"

namespace orvane {
namespace {

using test::ReadFile;
using test::TempDir;

// Installs the daemon's handlers for one test and puts the defaults back afterwards, so
// that the SIGCHLD reaper never collects the children of other tests.
class SignalTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetDaemonState();
        test::SetOption(&DaemonOptions::daemon, true);
        test::SetPath(&DaemonPaths::server_dir, dir.path());
        DerivePaths();
        InstallSignalHandlers();
    }
    void TearDown() override {
        for (int signo : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) {
            signal(signo, SIG_DFL);
        }
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        sigprocmask(SIG_UNBLOCK, &pipe, nullptr);
        ResetDaemonState();
    }
    // Polls until the SIGCHLD handler has written the exit status cell.
    static bool WaitForExitStatus() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (ExitStatusCell() == -1 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return ExitStatusCell() != -1;
    }
    TempDir dir;
};

TEST_F(SignalTest, TerminationSignalsAreOnlyRecorded) {
    struct Case {
        int signo;
        int cell;
    } cases[] = {{SIGTERM, 15}, {SIGINT, 2}, {SIGHUP, 1}};
    for (const Case& c : cases) {
        raise(c.signo);  // the process survives: the handler only records
        EXPECT_EQ(PendingSignal(), c.cell);
        EXPECT_EQ(TakeSignal(), c.cell);
        EXPECT_EQ(TakeSignal(), 0);  // taking clears the cell
    }
}

TEST_F(SignalTest, HandlersInterruptAWaitExceptTheReaper) {
    // Termination signals must interrupt a waiting select(); only SIGCHLD restarts calls.
    struct Case {
        int signo;
        bool restarts;
    } cases[] = {{SIGTERM, false}, {SIGINT, false}, {SIGHUP, false}, {SIGCHLD, true}};
    for (const Case& c : cases) {
        struct sigaction action {};
        ASSERT_EQ(sigaction(c.signo, nullptr, &action), 0);
        EXPECT_NE(action.sa_handler, SIG_DFL) << c.signo;
        EXPECT_NE(action.sa_handler, SIG_IGN) << c.signo;
        EXPECT_EQ((action.sa_flags & SA_RESTART) != 0, c.restarts) << c.signo;
        EXPECT_EQ(action.sa_flags & (SA_RESETHAND | SA_NODEFER | SA_NOCLDSTOP), 0) << c.signo;
        for (int other : {SIGTERM, SIGINT, SIGHUP, SIGCHLD}) {
            EXPECT_EQ(sigismember(&action.sa_mask, other), 0) << c.signo << " masks " << other;
        }
    }
}

TEST_F(SignalTest, SigpipeIsBlocked) {
    sigset_t current;
    sigprocmask(SIG_BLOCK, nullptr, &current);
    EXPECT_EQ(sigismember(&current, SIGPIPE), 1);
}

TEST_F(SignalTest, ReaperRecordsHowAChildEnded) {
    struct Case {
        int exit_code;  // -1: killed by `signo`
        int signo;
        int cell;
    } cases[] = {{7, 0, 7}, {0, 0, 0}, {255, 0, 255}, {-1, SIGKILL, 9}, {-1, SIGTERM, 15}};
    for (const Case& c : cases) {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (c.exit_code >= 0) {
                _exit(c.exit_code);
            }
            // The handlers only record, so the default must come back before the signal
            // can end the child; a child that is never signalled ends by itself.
            signal(c.signo, SIG_DFL);
            alarm(30);
            const char byte = 1;
            (void)!write(ready[1], &byte, 1);
            for (;;) {
                pause();
            }
        }
        close(ready[1]);
        if (c.exit_code < 0) {
            char byte = 0;
            ASSERT_EQ(read(ready[0], &byte, 1), 1);
            kill(child, c.signo);
        }
        close(ready[0]);
        ASSERT_TRUE(WaitForExitStatus());
        EXPECT_EQ(LastReapedPid(), child);
        EXPECT_EQ(TakeExitStatus(), c.cell);
        EXPECT_EQ(TakeExitStatus(), -1);
        EXPECT_EQ(waitpid(child, nullptr, WNOHANG), -1);  // already collected, no zombie
    }
}

TEST_F(SignalTest, SetAndReadTheExitStatusCell) {
    EXPECT_EQ(ExitStatusCell(), -1);
    SetExitStatusCell(15);
    EXPECT_EQ(ExitStatusCell(), 15);
    EXPECT_EQ(TakeExitStatus(), 15);
    EXPECT_EQ(ExitStatusCell(), -1);
}

TEST_F(SignalTest, CaughtSignalsAreLoggedByTheLoopWithDebugOnly) {
    raise(SIGHUP);
    LogCaughtSignals();
    EXPECT_EQ(ReadFile(Paths().log_file), "");  // without -debug nothing, record cleared

    test::SetOption(&DaemonOptions::debug, true);
    LogCaughtSignals();
    EXPECT_EQ(ReadFile(Paths().log_file), "");

    raise(SIGTERM);
    raise(SIGINT);
    LogCaughtSignals();
    const std::string log = ReadFile(Paths().log_file);
    EXPECT_NE(log.find(" : DEBUG: Caught SIGTERM! \r\n"), std::string::npos);
    EXPECT_NE(log.find(" : DEBUG: Caught SIGINT! \r\n"), std::string::npos);
    EXPECT_EQ(log.find("SIGHUP"), std::string::npos);
    TakeSignal();
}

}  // namespace
}  // namespace orvane
