// The end-to-end fixture itself: ports that parallel test processes cannot share, and
// every process of a server directory stopped by its pid, whatever its pid file says.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "support/server_fixture.h"

namespace orvane::test {
namespace {

// A live process (not a zombie).
bool Alive(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) {
        return false;
    }
    size_t close_paren = line.rfind(')');
    return close_paren != std::string::npos && close_paren + 2 < line.size() &&
           line[close_paren + 2] != 'Z' && line[close_paren + 2] != 'X';
}

bool BindAbstract(const std::string& name) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path + 1, name.data(), name.size());
    socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), len) == 0;
    close(fd);
    return ok;
}

TEST(ServerFixturePorts, PortsAreClaimedOutsideTheAutomaticRange) {
    int low = 0, high = 0;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
    ASSERT_GT(low, 0);
    for (int i = 0; i < 20; ++i) {
        int port = FreePort();
        SCOPED_TRACE(port);
        // A socket bound to port 0 anywhere on the machine (the daemon's status queries,
        // any outgoing connection) cannot take it before the game binds it.
        EXPECT_TRUE(port < low || port > high);
        EXPECT_GE(port, 1024);
        EXPECT_FALSE(port >= 22000 && port <= 23010) << "the daemon scans these for a status port";
        // Another process trying to claim it finds it taken.
        EXPECT_FALSE(BindAbstract(PortClaimName(port)));
    }
}

// Starts the simulator as an orphan (not a child of the test), as a daemon that has gone
// leaves it, and returns its pid.
pid_t StartOrphanSimulator(const ServerDir& dir) {
    const std::string pid_out = dir.scratch() + "/orphan.pid";
    ChildProcess shell(
        {"/bin/sh", "-c",
         "setsid ./bf1942_lnxded +statusMonitor 0 >/dev/null 2>&1 & echo $! >" + pid_out},
        dir.path(), dir.scratch() + "/shell.out");
    EXPECT_EQ(shell.Wait(), std::optional<ExitStatus>(Exited(0)));
    pid_t pid = static_cast<pid_t>(std::atol(ReadFile(pid_out).c_str()));
    EXPECT_EQ(dir.WaitForSimulator(), pid);
    return pid;
}

TEST(ServerFixtureProcesses, SimulatorIsStoppedWhateverItsPidFileSays) {
    struct Case {
        const char* what;
        bool remove;
        std::string content;
    };
    const Case cases[] = {
        {"pid file removed", true, ""},
        {"pid file names another process", false, std::to_string(getpid()) + "\n"},
        {"pid file garbled", false, "not a pid\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        pid_t pid = 0;
        {
            auto dir = std::make_unique<ServerDir>();
            dir->WriteGameConfig();
            pid = StartOrphanSimulator(*dir);
            ASSERT_GT(pid, 0);
            if (c.remove) {
                unlink(dir->File("bf1942.pid").c_str());
            } else {
                dir->Write("bf1942.pid", c.content);
            }
            EXPECT_EQ(dir->SimulatorPids(), std::vector<pid_t>{pid});
        }
        EXPECT_FALSE(Alive(pid)) << "the simulator outlived its server directory";
        if (Alive(pid)) {
            kill(pid, SIGKILL);
        }
    }
}

TEST(ServerFixtureProcesses, DetachedDaemonIsStoppedWithoutATrackedPidFile) {
    ServerDir dir;
    dir.WriteOrvaneCon();
    const std::string pid_file = dir.scratch() + "/orvaned.pid";
    pid_t detached = 0;
    {
        DaemonProcess daemon(dir, dir.DaemonArgs({"-daemon", "-pid", pid_file}));
        ASSERT_EQ(daemon.Wait(), std::optional<ExitStatus>(Exited(0))) << daemon.Output();
        for (int i = 0; i < 2000 && detached == 0; ++i) {
            detached = static_cast<pid_t>(std::atol(ReadFile(pid_file).c_str()));
            if (detached == 0) {
                usleep(10000);
            }
        }
        ASSERT_GT(detached, 0) << daemon.Log();
        ASSERT_TRUE(Alive(detached));
        // No TrackPidFile: the fixture finds it all the same.
    }
    EXPECT_FALSE(Alive(detached)) << "the detached daemon outlived its fixture";
    if (Alive(detached)) {
        kill(detached, SIGKILL);
    }
}

}  // namespace
}  // namespace orvane::test
