// Operating the real daemon: -daemon returns only once the detached daemon listens (or
// says why it could not), the service manager's notifications, -kill waiting for the end,
// the long options, and the fail2ban filter on the daemon's own log lines.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "client/client.h"
#include "support/server_fixture.h"

namespace orvane::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Runs the built orvaned program as a child process and judges it from outside, by its exit
// status, output, log, pid file and notifications. RunOrvaned, through RunProgram, serves commands
// that end by themselves; DaemonProcess holds a daemon that the test waits for and, when it stays
// in the foreground, stops with SIGTERM. NotifySocket plays the service manager and has to be
// bound before the daemon starts, since the daemon learns the socket's name from the environment
// it inherits.
struct RunResult {
    ExitStatus status;
    std::string output;  // standard output and error
};

// Runs a program to its end; its output goes to a new file next to `out` for each run.
RunResult RunProgram(const std::vector<std::string>& argv, const std::string& cwd,
                     const std::string& out) {
    // The counter is shared by all runs in this test process, so two runs given the same `out`
    // never write to the same file. If the first run writes usage.out.1, the three help runs after
    // it write help.out.2, help.out.3 and help.out.4.
    static int runs = 0;
    ChildProcess child(argv, cwd, out + "." + std::to_string(++runs));
    const std::optional<ExitStatus> status = child.Wait(seconds(60));
    EXPECT_TRUE(status.has_value()) << argv[0] << " did not end";
    // A program that outlives the 60 seconds has no status to return; the SIGKILL status stands in
    // for it, so a caller's comparison with a normal exit fails instead of reading an empty
    // optional.
    return RunResult{status.value_or(ExitStatus{true, SIGKILL}), child.Output()};
}

// The arguments are taken by value, so putting the program's path in front leaves the caller's
// list as it was.
RunResult RunOrvaned(std::vector<std::string> args, const std::string& cwd,
                     const std::string& out) {
    args.insert(args.begin(), ORVANED_BIN);
    return RunProgram(args, cwd, out);
}

// The long options and the usage text of -? beside them.
TEST(OpsCommandLine, LongOptionsAndTheUnchangedUsage) {
    TempDir dir;
    const RunResult usage = RunOrvaned({"-?"}, dir.path(), dir.File("usage.out"));
    ASSERT_EQ(usage.status, Exited(0));
    EXPECT_EQ(usage.output.find("--"), std::string::npos) << "-? lists no long option";
    for (const char* option : {"--help", "-h", "--HELP"}) {
        const RunResult help = RunOrvaned({option}, dir.path(), dir.File("help.out"));
        EXPECT_EQ(help.status, Exited(0)) << option;
        // Searching backwards from position 0 can match only at the very start, which makes this a
        // prefix test. The next check then compares everything after the usage text exactly.
        EXPECT_EQ(help.output.rfind(usage.output, 0), 0u) << option << ": usage text first";
        EXPECT_EQ(help.output.substr(usage.output.size()),
                  "Long options:\n"
                  "     \t--help, -h\tprints this text\n"
                  "     \t--version\tprints the version line\n"
                  "     \t--alert-command <program>\n"
                  "     \t\t\truns <program> on server and orvaned events (see orvaned(8))\n"
                  "     \t--penalty-exempt <ip>[,<ip>...]\n"
                  "     \t\t\tnever blocks these addresses after failed logins (still logged)\n"
                  "\n")
            << option;
    }
    const RunResult version = RunOrvaned({"--version"}, dir.path(), dir.File("version.out"));
    EXPECT_EQ(version.status, Exited(0));
    EXPECT_EQ(version.output, "Orvane v2.0 (final)\n");
    const RunResult missing = RunOrvaned({"--alert-command"}, dir.path(), dir.File("m.out"));
    EXPECT_EQ(missing.status, Exited(1));
    EXPECT_EQ(missing.output, ">>> Error: --alert-command requires an argument!\n");
    // Nothing of this touched the directory.
    EXPECT_FALSE(PathExists(dir.File("orvaned.log")));
}

TEST(OpsCommandLine, UnknownOptionsAreNamedInOneWarning) {
    ServerDir dir;
    dir.WriteOrvaneCon();
    // The warning names the words that begin with a dash, the lone "-" included; "value" does not,
    // and is missing from the expected text.
    DaemonProcess daemon(dir, dir.DaemonArgs({"-frobnicate", "value", "--colour", "-"}));
    ASSERT_TRUE(daemon.WaitForLog("Listening on")) << daemon.Log();
    const std::string log = daemon.Log();
    const std::string warning =
        " : WARNING: Ignored unknown command-line options: -frobnicate "
        "--colour -\r\n";
    EXPECT_NE(log.find(warning), std::string::npos) << log;
    // The first and the last match lie at the same position only if there is a single match.
    EXPECT_EQ(log.find("WARNING: Ignored"), log.rfind("WARNING: Ignored")) << "one line";
    daemon.Signal(SIGTERM);
    EXPECT_TRUE(daemon.Wait().has_value());
}

// -daemon: the command returns once the detached daemon listens, or fails with its reason.
class ReadinessTest : public ::testing::Test {
  protected:
    void SetUp() override { dir_.WriteOrvaneCon(); }
    std::string pid_file() const { return dir_.scratch() + "/orvaned.pid"; }
    ServerDir dir_;
};

TEST_F(ReadinessTest, TheParentReturnsOnlyOnceTheDaemonListens) {
    DaemonProcess daemon(dir_, dir_.DaemonArgs({"-daemon", "-pid", pid_file()}));
    // The child started here is the parent that returns. The daemon it leaves behind is another
    // process, which the test can find only through the pid file.
    daemon.TrackPidFile(pid_file());
    const auto status = daemon.Wait();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, Exited(0)) << Describe(*status) << daemon.Output();
    // No polling: when the parent is back, the daemon listens.
    EXPECT_NE(ReadFile(dir_.daemon_log()).find("Listening on 127.0.0.1:"), std::string::npos)
        << ReadFile(dir_.daemon_log());
    EXPECT_EQ(daemon.Output(), "");
    const pid_t detached = daemon.DetachedPid();
    ASSERT_GT(detached, 0);
    // Signal 0 delivers nothing; the call only reports whether the process exists.
    EXPECT_EQ(kill(detached, 0), 0);
    client::Connection connection;
    std::string error;
    EXPECT_TRUE(connection.Connect("127.0.0.1", dir_.ports().daemon, &error)) << error;
}

TEST_F(ReadinessTest, AFailureAfterDetachingEndsTheParentWithItsReason) {
    // The listen port is taken.
    const int taken = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(dir_.ports().daemon));
    ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(taken, 1), 0);

    DaemonProcess daemon(dir_, dir_.DaemonArgs({"-daemon", "-pid", pid_file()}));
    daemon.TrackPidFile(pid_file());
    const auto status = daemon.Wait();
    // The port stays taken until the parent has returned. Released earlier, it could be free by
    // the time the detached daemon binds it, and the start would succeed.
    close(taken);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, Exited(1)) << Describe(*status);
    // The bind fails in the detached process, yet its reason has to come out of the parent. The
    // text ends its lines with \n here, while the same message in the log has a time in front and
    // ends with \r\n.
    EXPECT_EQ(daemon.Output(),
              "Couldn't bind server socket! Address already in use (98)\n"
              "Couldn't listen on 127.0.0.1 port " +
                  std::to_string(dir_.ports().daemon) + ".\n");
    // The detached daemon (which wrote its pid before it tried to listen) has ended too,
    // taking its pid file with it; the log lines are as ever.
    const auto detached_daemons = [&] {
        // Counts the detached daemons of this test by scanning /proc. A process counts if it works
        // in this test's server directory, runs the orvaned binary and is not the parent, so
        // daemons of tests running in parallel in other directories are left out.
        int found = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string name = entry.path().filename();
            // Names such as "self" or "meminfo" are no process directories, and std::stoi would
            // throw on them.
            if (name.find_first_not_of("0123456789") != std::string::npos) {
                continue;
            }
            std::error_code error;
            // A process can end between the listing and this call, and the link of another user's
            // process may be unreadable. With the error_code overload such an entry is left
            // uncounted instead of throwing.
            const auto cwd = std::filesystem::read_symlink(entry.path() / "cwd", error);
            const pid_t pid = std::stoi(name);
            found += !error && cwd == dir_.path() && pid != daemon.pid() &&
                             ExecutableOf(pid) == ORVANED_BIN
                         ? 1
                         : 0;
        }
        return found;
    };
    // The parent may return before the detached process has finished ending, so both the process
    // and its pid file get until the deadline to disappear. The checks after the loop decide the
    // result, whichever way it ended.
    const auto deadline = std::chrono::steady_clock::now() + kDefaultWait;
    while ((detached_daemons() > 0 || PathExists(pid_file())) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(20));
    }
    EXPECT_EQ(detached_daemons(), 0);
    EXPECT_FALSE(PathExists(pid_file()));
    EXPECT_NE(ReadFile(dir_.daemon_log())
                  .find(" : Couldn't bind server socket! Address already in use (98)\r\n"),
              std::string::npos);
}

TEST_F(ReadinessTest, AFailureBeforeDetachingSaysWhyToo) {
    // Without the server binary the start fails while the command is still in the foreground, so
    // there is no pid file to track and Wait sees the failing process itself.
    unlink(dir_.binary().c_str());
    DaemonProcess daemon(dir_, dir_.DaemonArgs({"-daemon"}));
    const auto status = daemon.Wait();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, Exited(1));
    EXPECT_EQ(daemon.Output(), "Couldn't find server binary in " + dir_.path() +
                                   "! Use -path to specify server directory and/or verify "
                                   "bf1942_lnxded link exists.\n");
}

// The service manager's side: a datagram socket named by NOTIFY_SOCKET.
class NotifySocket {
  public:
    // A constructor cannot use gtest's fatal assertions, so the outcome of the bind is kept for
    // the test to check through bound().
    explicit NotifySocket(const std::string& path) : path_(path) {
        // Close-on-exec keeps the descriptor out of the programs the test starts; they can reach
        // the socket only by its name.
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The structure is zeroed and one byte is held back, so the name always ends in a null. On
        // Linux that leaves 107 bytes for the path; a longer one is cut and the socket is bound
        // under a different name.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~NotifySocket() { close(fd_); }
    bool bound() const { return bound_; }
    // Collects datagrams until one equal to `message` (or starting with it) has come.
    bool WaitFor(const std::string& message, seconds timeout = seconds(20)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            // Everything received since construction is looked at first and nothing is ever
            // removed, so a message that came before the call matches at once. A caller that needs
            // a new occurrence has to use Count. The match is by prefix: "READY=1" also finds
            // "READY=1\nSTATUS=...".
            for (const std::string& got : received_) {
                if (got.rfind(message, 0) == 0) {
                    return true;
                }
            }
            const auto left = std::chrono::duration_cast<milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // The time left is worked out anew in each round, so unrelated datagrams do not
            // prolong the wait. Less than a millisecond is cut to 0 and counts as expired.
            if (left.count() <= 0) {
                return false;
            }
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) == 1) {
                char buffer[4096];
                // One recv takes exactly one datagram, so a message of several lines stays a
                // single entry. Anything beyond 4096 bytes of it would be lost.
                const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
                if (n >= 0) {
                    received_.emplace_back(buffer, static_cast<std::size_t>(n));
                }
            }
        }
    }
    // Compares whole messages, unlike WaitFor, and counts only what WaitFor has already collected;
    // it does not read the socket itself.
    int Count(const std::string& message) const {
        int n = 0;
        for (const std::string& got : received_) {
            n += got == message ? 1 : 0;
        }
        return n;
    }
    const std::vector<std::string>& received() const { return received_; }

  private:
    std::string path_;
    int fd_ = -1;
    bool bound_ = false;
    std::vector<std::string> received_;
};

TEST(ServiceNotifications, ReadyStatusWatchdogAndStopping) {
    ServerDir dir;
    dir.WriteOrvaneCon();
    dir.WriteAccounts({{.name = "admin", .password = "Secret"}});
    NotifySocket manager(dir.scratch() + "/notify");
    ASSERT_TRUE(manager.bound());
    // The environment a service manager gives its service; the daemon inherits it.
    setenv("NOTIFY_SOCKET", (dir.scratch() + "/notify").c_str(), 1);
    // The value is in microseconds, so this asks for a sign of life within 2 seconds. Both
    // variables are removed again once the daemon has started, or programs started later by this
    // process would inherit them.
    setenv("WATCHDOG_USEC", "2000000", 1);
    DaemonProcess daemon(dir, dir.DaemonArgs({"-start"}));
    unsetenv("NOTIFY_SOCKET");
    unsetenv("WATCHDOG_USEC");

    ASSERT_TRUE(
        manager.WaitFor("READY=1\nSTATUS=Game server running, 0 players, 0 admins "
                        "connected"))
        << daemon.Log();
    EXPECT_NE(daemon.Log().find("Listening on"), std::string::npos) << "ready once it listens";
    // The watchdog comes from the main loop's passes (at most 3 seconds apart).
    ASSERT_TRUE(manager.WaitFor("WATCHDOG=1"));
    const auto deadline = std::chrono::steady_clock::now() + seconds(30);
    while (manager.Count("WATCHDOG=1") < 3 && std::chrono::steady_clock::now() < deadline) {
        // No datagram starts with "never", so this call just collects whatever arrives during one
        // second. Without it the loop would spin on a count that cannot change.
        manager.WaitFor("never", seconds(1));
    }
    EXPECT_GE(manager.Count("WATCHDOG=1"), 3);

    // The game server never gets the socket to speak for the daemon.
    const pid_t sim = dir.WaitForSimulator();
    ASSERT_NE(sim, 0);
    // This file shows the environment the process was started with, which is what the daemon
    // handed to the game server.
    const std::string environ = ReadFile("/proc/" + std::to_string(sim) + "/environ");
    EXPECT_EQ(environ.find("NOTIFY_SOCKET="), std::string::npos);
    EXPECT_EQ(environ.find("WATCHDOG_USEC="), std::string::npos);

    // The status line follows the game server and the connected admins.
    std::vector<std::uint8_t> key;
    std::string error;
    ASSERT_TRUE(client::LoadKeyFile(dir.SettingsFile("orvane.key"), &key, &error)) << error;
    client::Connection admin;
    ASSERT_TRUE(admin.Connect("127.0.0.1", dir.ports().daemon, &error)) << error;
    ASSERT_EQ(admin.Login(key, "admin", "Secret"), client::kLoginOk);
    // The connection has to stay open through the next status check as well, which still expects
    // one admin. The noun follows the number: "0 admins" before, "1 admin" now.
    EXPECT_TRUE(manager.WaitFor("STATUS=Game server running, 0 players, 1 admin connected"));
    ASSERT_TRUE(SimControl(dir).CrashExit(0));
    // The player count drops out of the status once the game server is down.
    EXPECT_TRUE(manager.WaitFor("STATUS=Game server not running, 1 admin connected"));

    daemon.Signal(SIGTERM);
    EXPECT_TRUE(manager.WaitFor("STOPPING=1"));
    EXPECT_TRUE(daemon.Wait().has_value());
    int ready = 0;
    // Readiness is announced once, however often the status changes later. The prefix is compared
    // because the READY datagram carries the first status in the same message.
    for (const std::string& message : manager.received()) {
        ready += message.rfind("READY=1", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(ready, 1);
}

TEST(KillWaits, ForTheDaemonToEndAndSaysSo) {
    ServerDir dir;
    dir.WriteOrvaneCon();
    const std::string pid_file = dir.scratch() + "/orvaned.pid";
    DaemonProcess daemon(dir, dir.DaemonArgs({"-pid", pid_file}));
    ASSERT_TRUE(daemon.WaitForLog("Listening on")) << daemon.Log();
    const RunResult run =
        RunOrvaned({"-kill", "-pid", pid_file}, dir.scratch(), dir.scratch() + "/kill.out");
    EXPECT_EQ(run.status, Exited(0));
    const std::string pid = std::to_string(daemon.pid());
    EXPECT_EQ(run.output, "Sent SIGTERM to pid " + pid + ".\nPid " + pid + " has ended.\n");
    // By then the shutdown (with its quiet drain of 5 seconds) is over.
    EXPECT_NE(daemon.Log().find(" : Exited\r\n"), std::string::npos) << daemon.Log();
    // One second is enough because -kill returned only after reporting the end; a long wait here
    // would hide a -kill that returned too early.
    const auto status = daemon.Wait(milliseconds(1000));
    ASSERT_TRUE(status.has_value());
    // The daemon handles the signal and exits by itself with 15, the number of SIGTERM.
    EXPECT_EQ(*status, Exited(15));
}

// fail2ban's own matcher over the lines the daemon wrote for failed logins, in the log
// file's form and in the system log's.
TEST(Fail2Ban, FilterMatchesTheDaemonsFailedLogins) {
    if (system("command -v fail2ban-regex >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "fail2ban-regex is not installed (scripts/install-deps.sh installs it)";
    }
    ServerDir dir;
    dir.WriteOrvaneCon();
    dir.WriteAccounts({{.name = "admin", .password = "Secret"}});
    DaemonProcess daemon(dir, dir.DaemonArgs());
    ASSERT_TRUE(daemon.WaitForLog("Listening on")) << daemon.Log();
    std::vector<std::uint8_t> key;
    std::string error;
    ASSERT_TRUE(client::LoadKeyFile(dir.SettingsFile("orvane.key"), &key, &error)) << error;
    // Three attempts fail and one succeeds. The third user name imitates a log message with
    // another address, so the filter must take the address from the daemon's own part of the line
    // and still find 127.0.0.1.
    struct Attempt {
        const char* user;
        const char* password;
        int result;
    } attempts[] = {
        {"ghost", "x", client::kLoginBadUser},
        {"admin", "guess", client::kLoginBadPassword},
        {"Client at 10.9.8.7 failed", "x", client::kLoginBadUser},  // a name that lies
        {"admin", "Secret", client::kLoginOk},
    };
    for (const Attempt& a : attempts) {
        client::Connection c;
        ASSERT_TRUE(c.Connect("127.0.0.1", dir.ports().daemon, &error)) << error;
        EXPECT_EQ(c.Login(key, a.user, a.password), a.result) << a.user;
    }
    // The log is read as a whole further down, so all four outcomes must have been written by
    // then.
    ASSERT_TRUE(daemon.WaitForLogCount("failed to authenticate!", 3)) << daemon.Log();
    ASSERT_TRUE(daemon.WaitForLog("connected as user admin")) << daemon.Log();

    // The same lines as a syslog daemon writes them ("Mon DD HH:MM:SS host orvaned[pid]: ").
    const std::string log = daemon.Log();
    std::string syslog;
    // Walks the log by its \r\n line ends; a last line still without one is left out.
    for (std::size_t at = 0; at < log.size();) {
        std::size_t end = log.find("\r\n", at);
        if (end == std::string::npos) {
            break;
        }
        const std::string line = log.substr(at, end - at);
        at = end + 2;
        std::tm tm{};
        // A converted line needs its 19 characters of date and time and the 3 of " : ", together
        // the 22 that substr drops below. Shorter lines and those that do not start with a time
        // are skipped; the length test also keeps substr from throwing.
        if (line.size() < 22 || strptime(line.c_str(), "%Y-%m-%d %H:%M:%S", &tm) == nullptr) {
            continue;
        }
        char stamp[32];
        // %e pads a one-digit day with a space, as the traditional syslog time stamp does.
        std::strftime(stamp, sizeof stamp, "%b %e %H:%M:%S", &tm);
        syslog += std::string(stamp) + " gamehost orvaned[" + std::to_string(daemon.pid()) +
                  "]: " + line.substr(22) + "\n";
    }
    WriteFile(dir.scratch() + "/syslog", syslog);

    const std::string filter = std::string(SOURCE_DIR) + "/contrib/fail2ban/filter.d/orvaned.conf";
    for (const std::string& file : {dir.daemon_log(), dir.scratch() + "/syslog"}) {
        // The words after the script become $0 and $1, so the log file and the filter reach the
        // command without being quoted into the script. exec replaces the shell, which makes the
        // exit status that of fail2ban-regex itself.
        const RunResult run =
            RunProgram({"/bin/sh", "-c", "exec fail2ban-regex -o ip \"$0\" \"$1\"", file, filter},
                       dir.scratch(), dir.scratch() + "/f2b.out");
        EXPECT_EQ(run.status, Exited(0)) << run.output;
        EXPECT_EQ(run.output, "127.0.0.1\n127.0.0.1\n127.0.0.1\n") << file << "\n" << log;
    }
    daemon.Signal(SIGTERM);
    EXPECT_TRUE(daemon.Wait().has_value());
}

}  // namespace
}  // namespace orvane::test
