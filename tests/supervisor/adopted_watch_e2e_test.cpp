// The status-pass look at a game server that is no child of the daemon: its end is handled
// in the first look after it, a server restarted outside under a new pid is adopted, and a
// child of the daemon is left to SIGCHLD. Real processes from a throw-away server directory.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/options.h"
#include "daemon/reset.h"
#include "supervisor/process.h"
#include "supervisor/watch.h"
#include "support/log_capture.h"
#include "support/server_fixture.h"
#include "support/state.h"

namespace orvane {
namespace {

using test::ChildProcess;
using test::ExecutableOf;

// Waits until the process has ended: gone, or waiting for its parent to collect it.
bool WaitForEnd(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    ProcessStat stat;
    while (ReadProcessStat(pid, &stat) && stat.state != 'Z') {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

class AdoptedWatchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetDaemonState();
        log_.Route();
        server_dir_ = log_.dir().File("server");
        mkdir(server_dir_.c_str(), 0755);
        // A program that runs until killed.
        std::ifstream in("/usr/bin/tail", std::ios::binary);
        std::ofstream out(Binary(), std::ios::binary);
        out << in.rdbuf();
        out.close();
        chmod(Binary().c_str(), 0755);
        test::SetPath(&DaemonPaths::server_dir, server_dir_);
    }
    void TearDown() override {
        for (pid_t pid : orphans_) {
            if (ExecutableOf(pid) == Binary()) {
                kill(pid, SIGKILL);
            }
        }
        ResetDaemonState();
    }
    std::string Binary() const { return server_dir_ + "/bf1942_lnxded"; }

    // A game server that is not a child of this process (as one found at start-up): its
    // launcher starts it as a session leader and ends; 0 when it did not come up.
    pid_t StartOrphan() {
        const std::string out = log_.dir().File("launch-" + std::to_string(orphans_.size()));
        ChildProcess launcher(
            {"/bin/sh", "-c", "setsid \"$0\" -F /dev/null </dev/null >/dev/null 2>&1 & echo $!",
             Binary()},
            server_dir_, out);
        if (!launcher.Wait().has_value()) {
            return 0;
        }
        const pid_t pid = static_cast<pid_t>(std::stol("0" + launcher.Output()));
        orphans_.push_back(pid);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (ExecutableOf(pid) != Binary()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return 0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return pid;
    }

    // As the start-up does with a server it finds running.
    void Adopt() {
        std::int32_t pid = -1;
        ASSERT_EQ(FindServerProcess(&pid), 1);
        SetServerPid(pid);
        MarkServerRunning(pid, 0);
    }

    test::LogCapture log_;
    std::string server_dir_;
    std::vector<pid_t> orphans_;
};

TEST_F(AdoptedWatchTest, TheEndOfAnAdoptedServerIsHandledAtTheFirstLook) {
    const pid_t server = StartOrphan();
    ASSERT_NE(server, 0);
    Adopt();
    EXPECT_EQ(Server().pid, server);
    EXPECT_NE(Server().parent, getpid());
    EXPECT_TRUE(WatchedServerAlive());
    EXPECT_FALSE(CheckAdoptedServer());
    EXPECT_EQ(log_.Text(), "");

    ASSERT_EQ(kill(server, SIGKILL), 0);
    ASSERT_TRUE(WaitForEnd(server));
    EXPECT_TRUE(CheckAdoptedServer());
    const std::string log = log_.Text();
    const auto crashed = log.find("Server has crashed");
    const auto stopped = log.find("Server stopped");
    const auto no_restart = log.find("Auto-restart is disabled, server will not be restarted.");
    ASSERT_NE(no_restart, std::string::npos) << log;
    EXPECT_LT(crashed, stopped);
    EXPECT_LT(stopped, no_restart);
    EXPECT_FALSE(Server().running);
    // Handled once: a stopped server is not looked at.
    EXPECT_FALSE(CheckAdoptedServer());
    EXPECT_EQ(log_.Count("Server has crashed"), 1);
}

TEST_F(AdoptedWatchTest, AServerRestartedOutsideUnderANewPidIsAdopted) {
    const pid_t first = StartOrphan();
    ASSERT_NE(first, 0);
    Adopt();
    ASSERT_EQ(kill(first, SIGKILL), 0);
    ASSERT_TRUE(WaitForEnd(first));
    const pid_t second = StartOrphan();
    ASSERT_NE(second, 0);
    EXPECT_FALSE(CheckAdoptedServer());
    EXPECT_EQ(Server().pid, second);
    EXPECT_TRUE(Server().running);
    EXPECT_TRUE(WatchedServerAlive());
    EXPECT_EQ(log_.Text(), "");

    ASSERT_EQ(kill(second, SIGKILL), 0);
    ASSERT_TRUE(WaitForEnd(second));
    EXPECT_TRUE(CheckAdoptedServer());
    EXPECT_EQ(log_.Count("Server has crashed"), 1);
}

// A child's end comes by SIGCHLD, which runs the supervision: the look leaves it alone,
// also while it waits, ended, to be collected.
TEST_F(AdoptedWatchTest, AChildOfTheDaemonIsLeftToItsSigchld) {
    ChildProcess child({Binary(), "-F", "/dev/null"}, server_dir_, log_.dir().File("child.out"),
                       true);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (ExecutableOf(child.pid()) != Binary() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    MarkServerRunning(child.pid(), 1000);
    EXPECT_EQ(Server().parent, getpid());
    ASSERT_TRUE(child.Signal(SIGKILL));
    ASSERT_TRUE(WaitForEnd(child.pid()));
    EXPECT_TRUE(WatchedServerAlive());
    EXPECT_FALSE(CheckAdoptedServer());
    EXPECT_TRUE(Server().running);
    EXPECT_EQ(log_.Text(), "");
    child.Wait();
}

}  // namespace
}  // namespace orvane
