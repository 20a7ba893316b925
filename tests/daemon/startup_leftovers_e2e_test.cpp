// What a start-up leaves behind: a start that fails at the listen port ends the game server
// it started and takes back its pid file; a detached daemon's first game server is its own
// child, writing to the log; the pid file goes at an orderly end only while it names the
// daemon.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/server_fixture.h"
#include "support/sim_control.h"

namespace orvane::test {
namespace {

// Holds a listening socket on 127.0.0.1:port for the life of the object.
class TakenPort {
  public:
    explicit TakenPort(int port) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        taken_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 listen(fd_, 1) == 0;
    }
    ~TakenPort() { close(fd_); }
    TakenPort(const TakenPort&) = delete;
    TakenPort& operator=(const TakenPort&) = delete;
    bool taken() const { return taken_; }

  private:
    int fd_;
    bool taken_ = false;
};

// Polls `done` until it holds or the default wait has passed.
template <typename Condition>
bool Eventually(Condition done) {
    const auto deadline = std::chrono::steady_clock::now() + kDefaultWait;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(milliseconds(20));
    }
    return true;
}

// The parent process id of `pid` (from /proc/PID/stat), 0 when it cannot be read.
pid_t ParentOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) {
        return 0;
    }
    std::istringstream rest(text.substr(close + 1));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    return parent;
}

TEST(StartUpLeftovers, AStartThatFailsAtTheListenPortLeavesNoGameServerAndNoPidFile) {
    struct Case {
        const char* what;
        std::vector<std::string> options;
        bool detached;
    };
    const Case cases[] = {
        {"foreground -start -exit", {"-start", "-exit"}, false},
        {"-daemon -start", {"-daemon", "-start"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ServerDir dir;
        dir.WriteOrvaneCon();
        const TakenPort port(dir.ports().daemon);
        ASSERT_TRUE(port.taken());
        const std::string pid_file = dir.scratch() + "/orvaned.pid";
        std::vector<std::string> args = dir.DaemonArgs({"-pid", pid_file});
        args.insert(args.end(), c.options.begin(), c.options.end());
        DaemonProcess daemon(dir, args);
        daemon.TrackPidFile(pid_file);
        const auto status = daemon.Wait();
        ASSERT_TRUE(status.has_value()) << daemon.Log();
        EXPECT_EQ(*status, Exited(1)) << Describe(*status);

        const std::string failure = "Couldn't bind server socket! Address already in use (98)";
        const std::string where =
            "Couldn't listen on 127.0.0.1 port " + std::to_string(dir.ports().daemon) + ".";
        if (c.detached) {
            // The caller learns why at once, both lines, while the daemon cleans up.
            EXPECT_EQ(daemon.Output(), failure + "\n" + where + "\n");
        }
        // The game server had been started, and is ended as a stop ends it; the pid file
        // goes with the daemon.
        ASSERT_TRUE(Eventually([&] {
            return daemon.Log().find("Server stopped") != std::string::npos;
        })) << daemon.Log();
        EXPECT_TRUE(Eventually([&] { return dir.SimulatorPids().empty(); })) << daemon.Log();
        EXPECT_TRUE(Eventually([&] { return !PathExists(pid_file); }));
        const std::string log = daemon.Log();
        const std::size_t started = log.find("Server started via command-line option.");
        const std::size_t failed = log.find(" : " + failure + "\r\n");
        ASSERT_NE(started, std::string::npos) << log;
        ASSERT_NE(failed, std::string::npos) << log;
        EXPECT_LT(started, failed);
        // The address and port on the line after the failure.
        const std::size_t next = log.find('\n', failed) + 1;
        EXPECT_EQ(log.substr(next + 22, where.size() + 2), where + "\r\n") << log;
        EXPECT_GT(log.find("Server stopped", failed), failed);
    }
}

TEST(StartUpLeftovers, AFailedForegroundStartEndsThePipeOfItsOutput) {
    // "orvaned -start ... | cat" ends: nothing started holds the pipe once the daemon ends.
    ServerDir dir;
    dir.WriteOrvaneCon();
    const TakenPort port(dir.ports().daemon);
    ASSERT_TRUE(port.taken());
    std::string command = std::string("{ '") + ORVANED_BIN + "'";
    for (const std::string& arg : dir.DaemonArgs({"-start"})) {
        command += " '" + arg + "'";
    }
    command += "; echo status=$?; } | cat";
    ChildProcess shell({"/bin/sh", "-c", command}, dir.path(), dir.scratch() + "/pipe.out");
    const auto status = shell.Wait();
    ASSERT_TRUE(status.has_value()) << "the pipe stayed open\n" << shell.Output();
    EXPECT_NE(shell.Output().find("Server started via command-line option."), std::string::npos)
        << shell.Output();
    EXPECT_NE(shell.Output().find("status=1\n"), std::string::npos) << shell.Output();
}

TEST(StartUpLeftovers, ADetachedDaemonsFirstGameServerIsItsChildAndItsCrashIsLoggedWithTheCode) {
    ServerDir dir;
    dir.WriteOrvaneCon({"manager.monitorTimerPeriod 10"});
    const std::string pid_file = dir.scratch() + "/orvaned.pid";
    // An alert program that records the event and the exit code it is given.
    const std::string alert = dir.scratch() + "/alert";
    const std::string events = dir.scratch() + "/events.log";
    WriteFile(alert, "#!/bin/sh\nprintf '%s exit=%s\\n' \"$1\" \"${ORVANE_EXIT_CODE-}\" >> " +
                         events + "\n");
    ASSERT_EQ(chmod(alert.c_str(), 0755), 0);
    std::vector<std::string> args = dir.DaemonArgs({"-daemon", "-start", "-pid", pid_file});
    args.insert(args.end(), {"--alert-command", alert});
    DaemonProcess daemon(dir, args);
    daemon.TrackPidFile(pid_file);
    const auto status = daemon.Wait();
    ASSERT_TRUE(status.has_value());
    ASSERT_EQ(*status, Exited(0)) << Describe(*status) << daemon.Output();
    EXPECT_EQ(daemon.Output(), "");  // nothing of the game on the caller's terminal
    const pid_t detached = daemon.DetachedPid();
    ASSERT_GT(detached, 0);
    const pid_t sim = dir.WaitForSimulator();
    ASSERT_NE(sim, 0);
    EXPECT_EQ(ParentOf(sim), detached);
    // The game writes where a restarted one does: into the daemon's log.
    EXPECT_TRUE(daemon.WaitForLog("Game server simulator running")) << daemon.Log();

    const std::size_t mark = daemon.LogSize();
    SimControl control(dir);
    ASSERT_TRUE(control.CrashExit(7));
    EXPECT_TRUE(daemon.WaitForLog("Server terminated with exit code 7.", kDefaultWait, mark))
        << daemon.Log();
    EXPECT_TRUE(daemon.WaitForLog("Server has crashed", kDefaultWait, mark)) << daemon.Log();
    EXPECT_TRUE(Eventually([&] {
        return ReadFile(events).find("crashed exit=7\n") != std::string::npos;
    })) << ReadFile(events);
    ASSERT_EQ(kill(detached, SIGTERM), 0);
    EXPECT_TRUE(Eventually([&] { return kill(detached, 0) != 0; }));
    EXPECT_FALSE(PathExists(pid_file));
}

TEST(StartUpLeftovers, AnOrderlyEndRemovesThePidFileOnlyWhileItNamesTheDaemon) {
    struct Case {
        const char* what;
        const char* replace_with;  // the pid file's new content; null: left as written
        bool link;                 // a link to a file holding the daemon's pid
        bool removed;
    };
    const Case cases[] = {
        {"written by the daemon", nullptr, false, true},
        {"another daemon's since", "4194300\n", false, false},
        {"a link at its name is never followed", nullptr, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ServerDir dir;
        dir.WriteOrvaneCon();
        const std::string pid_file = dir.scratch() + "/orvaned.pid";
        const std::string elsewhere = dir.scratch() + "/elsewhere";
        DaemonProcess daemon(dir, dir.DaemonArgs({"-pid", pid_file}));
        ASSERT_TRUE(daemon.WaitForLog("Listening on 127.0.0.1:")) << daemon.Log();
        ASSERT_EQ(ReadFile(pid_file), std::to_string(daemon.pid()));
        if (c.replace_with != nullptr) {
            WriteFile(pid_file, c.replace_with);
        }
        if (c.link) {
            WriteFile(elsewhere, std::to_string(daemon.pid()));
            ASSERT_EQ(unlink(pid_file.c_str()), 0);
            ASSERT_EQ(symlink(elsewhere.c_str(), pid_file.c_str()), 0);
        }
        daemon.Signal(SIGTERM);
        const auto status = daemon.Wait();
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(*status, Exited(15));
        struct stat st {};
        EXPECT_EQ(lstat(pid_file.c_str(), &st) != 0, c.removed);
        if (c.replace_with != nullptr) {
            EXPECT_EQ(ReadFile(pid_file), c.replace_with);
        }
        if (c.link) {
            EXPECT_TRUE(S_ISLNK(st.st_mode));
            EXPECT_EQ(ReadFile(elsewhere), std::to_string(daemon.pid()));
        }
    }
}

}  // namespace
}  // namespace orvane::test
