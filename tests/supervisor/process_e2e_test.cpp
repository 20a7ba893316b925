// Finding the game server among the machine's processes, with real processes started from
// throw-away server directories.
#include "supervisor/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/options.h"
#include "support/log_capture.h"
#include "support/server_fixture.h"
#include "support/state.h"

namespace orvane {
namespace {

using test::ChildProcess;
using test::ExecutableOf;

// Waits until the process runs `binary` (or `alternative`): its exec has happened.
bool WaitForExec(pid_t pid, const std::string& binary, const std::string& alternative = "") {
    // The limit runs on the steady clock, so a change of the wall clock neither shortens nor
    // stretches it. A timeout is reported as false, which the callers turn into a test failure.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string exe = ExecutableOf(pid);
        // An empty `alternative` means that there is none. Without that check, an empty path from
        // ExecutableOf would equal it and count as a finished exec.
        if (exe == binary || (!alternative.empty() && exe == alternative)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Waits until the process has ended (a zombie or gone).
bool WaitForEnd(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The command name stands in parentheses and may itself contain spaces or ')', so the last
        // ')' is taken. The state letter follows two places on: in "812 (bf1942_lnxded) Z 1" the
        // ')' is at 18 and the 'Z' at 20.
        const auto paren = stat.rfind(')');
        // A stat file that cannot be opened, or text too short to hold a state letter, counts as
        // ended: the process went away before or during the read.
        if (!in.is_open() || paren == std::string::npos || stat.size() < paren + 3 ||
            stat[paren + 2] == 'Z') {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::vector<pid_t> ChildrenOf(pid_t pid) {
    // The kernel lists here the children started by the process's main thread, which is enough for
    // a single-threaded shell. If the file cannot be read, the result is empty and the caller
    // tries again.
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    std::vector<pid_t> out;
    pid_t child;
    while (in >> child) {
        out.push_back(child);
    }
    return out;
}

// Both directories hold a program of the same name, so a process from the other one differs from
// our server by its path alone. The search is pointed at server_dir_ unless a test sets another
// directory.
class ProcessDiscoveryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetServerProcess();
        server_dir_ = log_.dir().File("server");
        other_dir_ = log_.dir().File("other");
        InstallBinary(server_dir_, "bf1942_lnxded");
        InstallBinary(other_dir_, "bf1942_lnxded");
        test::SetPath(&DaemonPaths::server_dir, server_dir_);
    }
    void InstallBinary(const std::string& dir, const std::string& name) {
        // The result is ignored because a test may install several programs into one directory,
        // which then exists already.
        mkdir(dir.c_str(), 0755);
        // A program that runs until killed, whatever arguments follow "--".
        std::ifstream in("/usr/bin/tail", std::ios::binary);
        std::ofstream out(dir + "/" + name, std::ios::binary);
        out << in.rdbuf();
        // Closed before the mode is set and the program run: buffered bytes would be missing from
        // the copy, and Linux refuses to execute a file that is still open for writing.
        out.close();
        chmod((dir + "/" + name).c_str(), 0755);
    }
    // Starts `dir/name args...` with the working directory `dir`.
    ChildProcess& Start(const std::string& dir, const std::string& name,
                        const std::vector<std::string>& args, bool session_leader = true) {
        // After "--" tail takes words such as "+overlayPath" as file names instead of options.
        // With -F it keeps retrying names that do not exist, so it stays alive with its argument
        // list there for the search to read.
        std::vector<std::string> argv{dir + "/" + name, "-F", "/dev/null", "--"};
        argv.insert(argv.end(), args.begin(), args.end());
        // The vector holds pointers, so the reference returned for one child stays valid when a
        // later Start makes the vector grow. The count before the insertion numbers the output
        // files: child-0.out, child-1.out.
        children_.push_back(std::make_unique<ChildProcess>(
            argv, dir, log_.dir().File("child-" + std::to_string(children_.size()) + ".out"),
            session_leader));
        // EXPECT and not ASSERT, since a function that returns a value cannot use gtest's fatal
        // checks. A failed wait is recorded and the test goes on.
        EXPECT_TRUE(WaitForExec(children_.back()->pid(), dir + "/" + name));
        return *children_.back();
    }

    // Members are destroyed in reverse order, so the child objects go before the capture whose
    // directory they run in.
    test::LogCapture log_;
    std::string server_dir_;
    std::string other_dir_;
    std::vector<std::unique_ptr<ChildProcess>> children_;
};

// Without an overlay in the daemon, the server's overlay argument does not matter. With one, the
// word after "+overlayPath" has to be the same text, or "---": for "/srv/ov/" the value "/srv/ov"
// fails for its missing slash, and "+overlaypath" fails for its case. An option with no value
// after it is no match either.
TEST_F(ProcessDiscoveryTest, OverlayRules) {
    struct Case {
        const char* daemon_overlay;
        std::vector<std::string> args;
        bool found;
    };
    const Case cases[] = {
        {"", {}, true},
        {"", {"+overlayPath", "/srv/other/"}, true},
        {"/srv/ov/", {}, false},
        {"/srv/ov/", {"+overlayPath", "/srv/other/"}, false},
        {"/srv/ov/", {"+overlayPath", "/srv/ov"}, false},
        {"/srv/ov/", {"+overlayPath", "/srv/ov/"}, true},
        {"/srv/ov/", {"+statusMonitor", "0", "+overlayPath", "---"}, true},
        {"/srv/ov/", {"+overlaypath", "/srv/ov/"}, false},
        {"/srv/ov/", {"+overlayPath"}, false},
    };
    for (const Case& c : cases) {
        test::SetPath(&DaemonPaths::overlay_dir, c.daemon_overlay);
        ChildProcess& child = Start(server_dir_, "bf1942_lnxded", c.args);
        // With -1 in the cell the search takes any matching process. A search that finds nothing
        // must leave the -1 in place.
        std::int32_t cell = -1;
        EXPECT_EQ(FindServerProcess(&cell), c.found ? 1 : 0)
            << "overlay '" << c.daemon_overlay << "' args " << c.args.size();
        if (c.found) {
            EXPECT_EQ(cell, child.pid());
        } else {
            EXPECT_EQ(cell, -1);
        }
        // Ended and collected before the next row, which would otherwise have a second candidate
        // to find.
        child.Signal(SIGKILL);
        child.Wait();
    }
}

// The rows differ from "our server" in one respect at a time. A name that continues after
// "bf1942_lnxded" is accepted, while the shorter "bf1942_lnx" is not.
TEST_F(ProcessDiscoveryTest, OnlyOurSessionLeadingBinaryFromTheServerDirectory) {
    InstallBinary(server_dir_, "bf1942_lnxded_v2");
    InstallBinary(server_dir_, "bf1942_lnx");
    const std::string link_dir = log_.dir().File("linked");
    ASSERT_EQ(symlink(server_dir_.c_str(), link_dir.c_str()), 0);
    struct Case {
        const char* what;
        std::string dir;
        std::string name;
        bool session_leader;
        std::string daemon_dir;
        bool found;
    };
    // In the last row the kernel reports the executable under its real path in server_dir_, while
    // the daemon is configured with the link's path, so the two do not match.
    const Case cases[] = {
        {"our server", server_dir_, "bf1942_lnxded", true, server_dir_, true},
        {"longer command name", server_dir_, "bf1942_lnxded_v2", true, server_dir_, true},
        {"other command name", server_dir_, "bf1942_lnx", true, server_dir_, false},
        {"not a session leader", server_dir_, "bf1942_lnxded", false, server_dir_, false},
        {"another server directory", other_dir_, "bf1942_lnxded", true, server_dir_, false},
        {"server directory through a link", link_dir, "bf1942_lnxded", true, link_dir, false},
    };
    for (const Case& c : cases) {
        test::SetPath(&DaemonPaths::server_dir, c.daemon_dir);
        std::vector<std::string> argv{c.dir + "/" + c.name, "-F", "/dev/null"};
        children_.push_back(std::make_unique<ChildProcess>(
            argv, c.dir, log_.dir().File(std::string("out-") + c.what), c.session_leader));
        ChildProcess& child = *children_.back();
        // Through the link the process runs the real file.
        ASSERT_TRUE(WaitForExec(child.pid(), server_dir_ + "/" + c.name, c.dir + "/" + c.name))
            << c.what;
        // The same process is sought once with no pid known and once by its own pid. Knowing the
        // pid must not get round the rules, and `own` keeps its value whether or not the search
        // succeeds.
        std::int32_t any = -1;
        std::int32_t own = child.pid();
        EXPECT_EQ(FindServerProcess(&any), c.found ? 1 : 0) << c.what;
        EXPECT_EQ(FindServerProcess(&own), c.found ? 1 : 0) << c.what;
        EXPECT_EQ(own, child.pid()) << c.what;
        child.Signal(SIGKILL);
        child.Wait();
    }
}

TEST_F(ProcessDiscoveryTest, LauncherChildIsFoundAndTakesTheCell) {
    // A launcher (not our server) whose child is the session-leading game server.
    const std::string binary = server_dir_ + "/bf1942_lnxded";
    // The word after the script becomes $0, here the game binary. The closing `wait` keeps the
    // shell alive, so the server stays its child while the test looks for it.
    children_.push_back(std::make_unique<ChildProcess>(
        std::vector<std::string>{"/bin/sh", "-c", "setsid \"$0\" -F /dev/null & wait", binary},
        server_dir_, log_.dir().File("launcher.out")));
    const pid_t launcher = children_.back()->pid();
    pid_t server = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (server == 0 && std::chrono::steady_clock::now() < deadline) {
        // A child may still be the shell's copy or setsid when it is first listed, so it counts
        // only once it runs the game binary.
        for (pid_t child : ChildrenOf(launcher)) {
            if (ExecutableOf(child) == binary) {
                server = child;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_NE(server, 0);
    // The search starts from the launcher's pid, which is not a game server itself, and has to
    // replace it with the child's.
    std::int32_t cell = launcher;
    EXPECT_EQ(FindServerProcess(&cell), 1);
    EXPECT_EQ(cell, server);
    kill(server, SIGKILL);
    ASSERT_TRUE(WaitForEnd(server));
    // Until its new parent collects it, the ended server is no candidate (and no error).
    std::int32_t any = -1;
    EXPECT_EQ(FindServerProcess(&any), 0);
    EXPECT_EQ(LastError, 0);
    EXPECT_EQ(log_.Text(), "");
}

TEST_F(ProcessDiscoveryTest, StalePidFindsNothingButAnySearchAdopts) {
    ChildProcess& running = Start(server_dir_, "bf1942_lnxded", {});
    ChildProcess& ended = Start(server_dir_, "bf1942_lnxded", {});
    const pid_t stale = ended.pid();
    ended.Signal(SIGKILL);
    ended.Wait();

    // A given pid that has ended yields 0 and stays in the cell, although `running` would match: a
    // search for one process does not switch to an unrelated one. A null cell yields 0 as well.
    std::int32_t cell = stale;
    EXPECT_EQ(FindServerProcess(&cell), 0);
    EXPECT_EQ(cell, stale);
    EXPECT_EQ(FindServerProcess(nullptr), 0);

    // The state check adopts the running server under its new pid.
    SetServerPid(stale);
    // Unlike the direct search above, the state check goes on to look for any server when the
    // remembered pid is stale.
    EXPECT_EQ(CheckServerState(), ServerState::kRunning);
    EXPECT_EQ(Server().pid, running.pid());

    running.Signal(SIGKILL);
    running.Wait();
    EXPECT_EQ(CheckServerState(), ServerState::kNotRunning);
    EXPECT_EQ(Server().pid, running.pid());  // the remembered pid is put back
    EXPECT_EQ(log_.Text(), "");
}

}  // namespace
}  // namespace orvane
