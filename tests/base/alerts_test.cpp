// The alert runner with real programs (small shell scripts in a temporary directory): what
// a run gets, what is logged when it fails or hangs, and that the SIGCHLD handler never
// takes a run's end for the game server's.
#include "base/alerts.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

#include "base/clock.h"
#include "base/log.h"
#include "base/options.h"
#include "base/signals.h"
#include "support/log_capture.h"
#include "support/state.h"
#include "support/temp_dir.h"

namespace orvane {
namespace {

using test::ReadFile;

class AlertsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Run before and after each test, so that neither starts with runs left over from
        // elsewhere.
        ResetAlerts();
        ResetSignalState();
        test::SetPath(&DaemonPaths::server_dir, std::string("/srv/game"));
        // The time limit of a run is measured on this pinned clock, so a test decides when it is
        // up; the scripts themselves run in real time.
        SetClock(1700000000);
    }
    void TearDown() override {
        ResetAlerts();
        ResetSignalState();
        ClearClock();
    }
    // Writes an executable shell script and returns its path.
    std::string Script(const std::string& name, const std::string& body) const {
        const std::string path = dir_.File(name);
        test::WriteFile(path, "#!/bin/sh\n" + body);
        // Without the execute bits the script couldn't be started by its path.
        chmod(path.c_str(), 0755);
        return path;
    }
    // Tends the runs until none is left (real time passes; the daemon's clock does not).
    static bool WaitForRunsToEnd() {
        // Measured on the steady clock because the daemon's clock stands still here. After 20
        // seconds the wait gives up and returns false, so a stuck run fails the test and doesn't
        // hang it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (AlertRunsGoing() > 0 && std::chrono::steady_clock::now() < deadline) {
            // Ended runs are collected and logged by this call, so just sleeping would not bring
            // the count down.
            TendAlerts();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return AlertRunsGoing() == 0;
    }
    // Suits files that a script writes under a ".part" name and then renames: once the final name
    // exists, the content is complete.
    static bool WaitForFile(const std::string& path) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!test::PathExists(path) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return test::PathExists(path);
    }

    test::LogCapture log_;
    test::TempDir dir_;
};

TEST_F(AlertsTest, ARunGetsTheEventAsItsArgumentAndTheDetailsInItsEnvironment) {
    const std::string out = dir_.File("run.out");
    // The script reports its argument, the variables of interest, its standard input, its open
    // descriptors and its process group. Field 5 of /proc/PID/stat is the group. The whole block
    // goes to a ".part" file that is renamed at the end.
    SetAlertProgram(Script("alert",
                           "{ echo \"argc=$# arg=$1\"\n"
                           "  env | grep -E '^(ORVANE_|KEEP_ME|NOTIFY_|WATCHDOG_)' | sort\n"
                           "  read line && echo \"stdin=$line\" || echo stdin=empty\n"
                           "  echo \"fds=$(ls /proc/self/fd | sort -n | tr '\\n' ' ')\"\n"
                           "  echo \"pid=$$ pgid=$(cut -d' ' -f5 /proc/$$/stat)\"\n"
                           "} > " +
                               out + ".part && mv " + out + ".part " + out + "\n"));
    // Has to be set before the alert is raised, since the program gets its environment when it
    // starts. The variables are removed again below so that later tests don't inherit them.
    setenv("KEEP_ME", "inherited", 1);
    setenv("ORVANE_EXIT_CODE", "stale", 1);     // the daemon's own value wins
    setenv("NOTIFY_SOCKET", "/run/notify", 1);  // never handed on
    // A descriptor of the daemon that would survive an exec: never handed on either.
    const int leaky = open("/dev/null", O_RDONLY);
    // With a number of 2 or less it would pass for a standard stream, and the descriptor list
    // further down would prove nothing.
    ASSERT_GT(leaky, 2);
    // The signal and the passes are left at their defaults, so the expected text has no line for
    // them.
    AlertDetails details;
    details.pid = 4242;
    details.exit_code = 3;
    details.map = "berlin conquest bf1942";
    details.players = 7;
    EXPECT_EQ(RaiseAlert(AlertEvent::kCrashed, details), 1);
    unsetenv("KEEP_ME");
    unsetenv("ORVANE_EXIT_CODE");
    unsetenv("NOTIFY_SOCKET");
    close(leaky);
    ASSERT_TRUE(WaitForRunsToEnd());
    ASSERT_TRUE(WaitForFile(out));

    const std::string text = ReadFile(out);
    // Worked out at run time, because the local form of the pinned time depends on the machine's
    // time zone.
    const std::string local = [] {
        const std::tm tm = LocalTime(1700000000);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%F %H:%M:%S", &tm);
        return std::string(stamp);
    }();
    // An exact comparison of everything up to "stdin=", so a variable too many fails as well: the
    // script's grep would let NOTIFY_ and WATCHDOG_ names through.
    EXPECT_EQ(text.substr(0, text.find("stdin=")),
              "argc=1 arg=crashed\n"
              "KEEP_ME=inherited\n"
              "ORVANE_EVENT=crashed\n"
              "ORVANE_EXIT_CODE=3\n"
              "ORVANE_LOCAL_TIME=" +
                  local +
                  "\n"
                  "ORVANE_MAP=berlin conquest bf1942\n"
                  "ORVANE_MESSAGE=Server has crashed (exit code 3)\n"
                  "ORVANE_PID=4242\n"
                  "ORVANE_PLAYERS=7\n"
                  "ORVANE_SERVER_DIR=/srv/game\n"
                  "ORVANE_TIME=1700000000\n");
    EXPECT_NE(text.find("stdin=empty\n"), std::string::npos) << text;
    // Only the standard streams reach the program (ls adds the one it reads the list with).
    EXPECT_NE(text.find("\nfds=0 1 2 3 \n"), std::string::npos) << text;
    // A process group of its own.
    const std::size_t at = text.find("pid=");
    // Takes what lies between "pid=" and the next space: for "pid=812 pgid=812" that is 7 - 0 - 4
    // = 3 characters, "812". An equal group number means the program leads its own group, so
    // killing the group later spares the daemon.
    const std::string pid = text.substr(at + 4, text.find(' ', at) - at - 4);
    EXPECT_NE(text.find("pgid=" + pid + "\n"), std::string::npos) << text;
    EXPECT_EQ(log_.Text().find("WARNING"), std::string::npos) << log_.Text();
}

TEST_F(AlertsTest, MessagesAndVariablesOfEachEvent) {
    // An exit code of -1, a signal of 0 and passes of 0 stand for "not known". For a crash, the
    // message gives the exit code or the signal if there is one, and neither if both are unknown.
    struct Case {
        AlertEvent event;
        int exit_code;
        int signal;
        int passes;
        const char* name;
        const char* message;
    } cases[] = {
        {AlertEvent::kStarted, -1, 0, 0, "started", "Server started"},
        {AlertEvent::kStopped, -1, 0, 0, "stopped", "Server stopped"},
        {AlertEvent::kCrashed, -1, 11, 0, "crashed", "Server has crashed (signal 11)"},
        {AlertEvent::kCrashed, -1, 0, 0, "crashed", "Server has crashed"},
        {AlertEvent::kRestartLoop, -1, 0, 0, "restart-loop",
         "Server is in a restart loop, auto-restart is disabled"},
        {AlertEvent::kConsoleLost, -1, 0, 11, "console-lost",
         "The remote console of the server has been lost for 11 status passes"},
        {AlertEvent::kExiting, 15, 0, 0, "exiting", "orvaned is exiting with status 15"},
    };
    for (const Case& c : cases) {
        AlertDetails details;
        details.exit_code = c.exit_code;
        details.signal = c.signal;
        details.passes = c.passes;
        EXPECT_STREQ(AlertEventName(c.event), c.name);
        EXPECT_EQ(AlertMessage(c.event, details), c.message);
    }
    // Unknown details stay out of the environment.
    const auto env = AlertEnvironment(AlertEvent::kStopped, {});
    for (const std::string& entry : env) {
        for (const char* name : {"ORVANE_PID=", "ORVANE_EXIT_CODE=", "ORVANE_SIGNAL=",
                                 "ORVANE_MAP=", "ORVANE_PLAYERS=", "ORVANE_PASSES="}) {
            // Searching backwards from position 0 can match just at the start, so a result of 0
            // means that the entry begins with the name.
            EXPECT_NE(entry.rfind(name, 0), 0u) << entry;
        }
    }
}

TEST_F(AlertsTest, MissingOrFailingProgramsAreLoggedAndNothingElse) {
    SetAlertProgram(dir_.File("no-such-program"));
    // A program that can't be started is reported by the call itself, with 0 and the error in
    // LastError, and doesn't become a run that fails later.
    EXPECT_EQ(RaiseAlert(AlertEvent::kStarted, {}), 0);
    EXPECT_EQ(LastError, ENOENT);
    EXPECT_TRUE(log_.Has("Couldn't run alert program " + dir_.File("no-such-program") +
                         " for started! No such file or directory (2)"))
        << log_.Text();

    SetAlertProgram(Script("fails", "exit 3\n"));
    EXPECT_EQ(RaiseAlert(AlertEvent::kStopped, {}), 1);
    // The program is changed while the first run may still be going. The warnings below name
    // "fails" and "dies" separately, so a run has to keep the path it was started with.
    SetAlertProgram(Script("dies", "kill -TERM $$\n"));
    EXPECT_EQ(RaiseAlert(AlertEvent::kStopped, {}), 1);
    ASSERT_TRUE(WaitForRunsToEnd());
    EXPECT_TRUE(log_.Has("WARNING: Alert program " + dir_.File("fails") +
                         " for stopped ended with exit code 3."))
        << log_.Text();
    EXPECT_TRUE(log_.Has("WARNING: Alert program " + dir_.File("dies") +
                         " for stopped was ended by signal 15."))
        << log_.Text();

    // No program: nothing runs, nothing is logged.
    SetAlertProgram("");
    // The whole log is compared before and after, which also catches lines nobody thought to look
    // for.
    const std::string before = log_.Text();
    EXPECT_EQ(RaiseAlert(AlertEvent::kCrashed, {}), 0);
    EXPECT_EQ(log_.Text(), before);
}

TEST_F(AlertsTest, ABareNameIsLookedUpInPath) {
    const std::string out = dir_.File("bare.out");
    Script("orvane-test-alert", "echo \"$1\" > " + out + "\n");
    // getenv gives null for an unset variable, and a string can't be made from null.
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    // The directory goes in front, so this script is found before a program of the same name
    // elsewhere.
    setenv("PATH", (dir_.path() + ":" + old_path).c_str(), 1);
    SetAlertProgram("orvane-test-alert");
    EXPECT_EQ(RaiseAlert(AlertEvent::kRestartLoop, {}), 1);
    setenv("PATH", old_path.c_str(), 1);
    ASSERT_TRUE(WaitForRunsToEnd());
    EXPECT_EQ(ReadFile(out), "restart-loop\n");
}

TEST_F(AlertsTest, ARunThatHangsIsKilledWithItsGroupWhenItsTimeIsUp) {
    // "$$" is the script's own process and "$!" the sleep it put in the background, so the file
    // holds both numbers, separated by a space.
    const std::string pids = dir_.File("pids");
    // The program starts a child of its own that hangs too.
    SetAlertProgram(Script("hangs", "sleep 300 &\necho \"$$ $!\" > " + pids + ".part && mv " +
                                        pids + ".part " + pids + "\nsleep 300\n"));
    ASSERT_EQ(RaiseAlert(AlertEvent::kConsoleLost, {}), 1);
    ASSERT_TRUE(WaitForFile(pids));
    const std::string text = ReadFile(pids);
    // stoi stops at the space and so reads the first number; the next line starts behind the space
    // for the second.
    const pid_t program = std::stoi(text);
    const pid_t child = std::stoi(text.substr(text.find(' ') + 1));

    // One second short of the limit the run must be left alone; the next single second reaches it.
    // The log line shows the limit as 30, so this is 29 and then 30.
    AdvanceClock(kAlertTimeLimit - 1);
    TendAlerts();
    EXPECT_EQ(AlertRunsGoing(), 1);
    // Signal 0 sends nothing and just tells whether the process exists.
    EXPECT_EQ(kill(program, 0), 0);

    AdvanceClock(1);
    TendAlerts();
    EXPECT_TRUE(log_.Has("WARNING: Alert program " + dir_.File("hangs") +
                         " for console-lost ran for 30 seconds and was killed."))
        << log_.Text();
    ASSERT_TRUE(WaitForRunsToEnd());
    EXPECT_EQ(log_.Count("was killed"), 1);
    EXPECT_FALSE(log_.Has("was ended by signal")) << "a killed run is reported once";
    // The program is collected; its child (reparented elsewhere) was killed with the group.
    EXPECT_NE(kill(program, 0), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The child isn't the test's own, so it can't be waited for. It counts as dead once it is gone
    // or its stat line shows state Z, which follows the program name in parentheses; whoever
    // inherited it may take a while to collect it.
    while (kill(child, 0) == 0 &&
           ReadFile("/proc/" + std::to_string(child) + "/stat").find(") Z ") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::string stat = ReadFile("/proc/" + std::to_string(child) + "/stat");
    EXPECT_TRUE(stat.empty() || stat.find(") Z ") != std::string::npos) << stat;
}

TEST_F(AlertsTest, OnlyEightRunsGoAtATime) {
    SetAlertProgram(Script("slow", "sleep 300\n"));
    // Each script sleeps for 300 seconds, so none ends by itself and frees a place before the
    // ninth alert is raised.
    for (int i = 0; i < kAlertRunsMax; ++i) {
        EXPECT_EQ(RaiseAlert(AlertEvent::kStarted, {}), 1);
    }
    EXPECT_EQ(RaiseAlert(AlertEvent::kStopped, {}), 0);
    EXPECT_TRUE(log_.Has("for stopped not run: 8 runs are still going.")) << log_.Text();
    EXPECT_EQ(AlertRunsGoing(), kAlertRunsMax);
    ResetAlerts();  // kills and collects them
    EXPECT_EQ(AlertRunsGoing(), 0);
    // The reset has to clear this count together with the runs, so that no ended process stays on
    // watch.
    EXPECT_EQ(WatchedSideChildren(), 0);
}

// With the daemon's handlers installed: a run's end never reaches the exit status cell,
// while the end of another child that ends at the same time still does.
class AlertsWithHandlersTest : public AlertsTest {
  protected:
    // The base class resets the signal state first; the handlers then start from a cleared exit
    // status cell.
    void SetUp() override {
        AlertsTest::SetUp();
        InstallSignalHandlers();
    }
    void TearDown() override {
        // Handlers belong to the whole process, so they would stay in place for the tests that
        // follow.
        for (int signo : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) {
            signal(signo, SIG_DFL);
        }
        // A blocked signal is part of the signal mask, which setting the default action doesn't
        // change, so SIGPIPE has to be unblocked separately.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        sigprocmask(SIG_UNBLOCK, &pipe, nullptr);
        // Comes last, so runs that are still going are killed when the daemon's handler is no
        // longer installed.
        AlertsTest::TearDown();
    }
};

TEST_F(AlertsWithHandlersTest, RunsAreNeverTakenForTheGameServer) {
    SetAlertProgram(Script("quick", "exit 7\n"));
    // Several children that end close together may raise a single SIGCHLD, since a pending signal
    // isn't counted twice.
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(RaiseAlert(AlertEvent::kStarted, {}), 1);
    }
    ASSERT_TRUE(WaitForRunsToEnd());
    // -1 and a process number of 0 are the values before any game server has ended; five runs with
    // exit code 7 must not change them.
    EXPECT_EQ(ExitStatusCell(), -1);
    EXPECT_EQ(LastReapedPid(), 0);
    EXPECT_EQ(log_.Count("ended with exit code 7."), 5) << log_.Text();

    // A "game server" and a run ending together: the one signal may stand for both.
    SetAlertProgram(Script("together", "exit 9\n"));
    // Forked directly and not through RaiseAlert, so nothing marks it as a run and its end has to
    // be taken for the game server's.
    const pid_t server = fork();
    ASSERT_GE(server, 0);
    if (server == 0) {
        usleep(100 * 1000);
        // Leaves without the exit handlers and buffered output copied from the test program, which
        // would otherwise be run and written twice.
        _exit(42);
    }
    ASSERT_EQ(RaiseAlert(AlertEvent::kStopped, {}), 1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // TendAlerts isn't called in this loop, so the status can't come from tending the runs; it has
    // to arrive through the signal handler.
    while (ExitStatusCell() == -1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(ExitStatusCell(), 42);
    EXPECT_EQ(LastReapedPid(), server);
    EXPECT_TRUE(WIFEXITED(LastReapedWaitStatus()) && WEXITSTATUS(LastReapedWaitStatus()) == 42);
    ASSERT_TRUE(WaitForRunsToEnd());
    // Checked again after the run was collected: its exit code 9 must not replace the server's 42.
    EXPECT_EQ(ExitStatusCell(), 42);
    EXPECT_TRUE(log_.Has(" for stopped ended with exit code 9.")) << log_.Text();
}

}  // namespace
}  // namespace orvane
