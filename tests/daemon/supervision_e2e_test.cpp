// The daemon against the game server simulator: starting, adopting and stopping the game
// server, crashes and restarts, signals and the exit statuses.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "client/client.h"
#include "support/server_fixture.h"

namespace orvane::test {
namespace {

// A short supervision period keeps the tests quick.
const std::vector<std::string> kQuickSupervision = {"manager.monitorTimerPeriod 10"};

// Each test runs the daemon as a process of its own and judges it from outside: by the lines in
// its log, its exit status and whether the simulator is alive. The waits on log lines also set the
// pace, as a step is taken only once the daemon has reported the one before it.
class DaemonE2ETest : public ::testing::Test {
  protected:
    // Tests that need another period or option write this file again before they start the daemon.
    void SetUp() override { dir_.WriteOrvaneCon(kQuickSupervision); }

    // The log lines, one per entry (time stamps included).
    static std::vector<std::string> Lines(const std::string& log) {
        // Splits at line feeds only, so a carriage return stays at the end of its entry. "a\n\nb"
        // gives "a", an empty entry and "b"; a line feed at the very end adds no further entry.
        std::vector<std::string> lines;
        size_t at = 0;
        while (at < log.size()) {
            size_t end = log.find('\n', at);
            // The last line may still be without its line feed while the daemon is writing; it is
            // then taken up to the end of the text.
            if (end == std::string::npos) {
                end = log.size();
            }
            lines.push_back(log.substr(at, end - at));
            at = end + 1;
        }
        return lines;
    }
    static int Count(const std::string& text, const std::string& what) {
        int n = 0;
        // The search goes on one character after each hit, so overlapping occurrences count too:
        // "aa" is found twice in "aaa".
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
            ++n;
        }
        return n;
    }
    // The line that follows the first one containing `what`.
    static std::string LineAfter(const std::string& log, const std::string& what) {
        const auto lines = Lines(log);
        // Written as i + 1 < size() because size() - 1 would wrap around for an empty log. A match
        // on the last line has no successor and gives the empty string, in which the callers' find
        // then fails.
        for (size_t i = 0; i + 1 < lines.size(); ++i) {
            if (lines[i].find(what) != std::string::npos) {
                return lines[i + 1];
            }
        }
        return "";
    }

    ServerDir dir_;
};

TEST_F(DaemonE2ETest, StartRunsTheServerAndTerminationEndsWithTheSignal) {
    pid_t sim = 0;
    {
        DaemonProcess daemon(dir_, dir_.DaemonArgs({"-start"}));
        ASSERT_TRUE(daemon.WaitForLog("Server started via command-line option.")) << daemon.Log();
        sim = dir_.WaitForSimulator();
        ASSERT_NE(sim, 0);
        // The signal is sent only after both the start and the listening line have been seen, so
        // it meets a daemon that is up.
        ASSERT_TRUE(daemon.WaitForLog("Listening on 127.0.0.1:"));
        // The written game files are there for the simulator.
        EXPECT_NE(dir_.ReadSettings("serversettings.con").find("game.serverName"),
                  std::string::npos);
        // The list the game reads must be the same, byte for byte, as the rotation the daemon
        // manages.
        EXPECT_EQ(dir_.ReadSettings("maplist.con"), dir_.ReadSettings("servermaplist.con"));
        daemon.Signal(SIGTERM);
        const auto status = daemon.Wait();
        ASSERT_TRUE(status.has_value());
        // SIGTERM is 15. The daemon handles it and exits with that number as its status, instead
        // of being killed by the signal.
        EXPECT_EQ(*status, Exited(15)) << Describe(*status);
        const std::string log = daemon.Log();
        EXPECT_NE(log.find("Exiting due to signal (15)."), std::string::npos);
        // The last "Exited" is taken, as the closing line has to come after the line about the
        // signal.
        EXPECT_LT(log.find("Exiting due to signal (15)."), log.rfind("Exited"));
    }
}

// Each half has its own scope, so the first simulator object is gone before the second one is
// started in the same directory.
TEST_F(DaemonE2ETest, RunningServerIsAdoptedOrStopped) {
    dir_.WriteGameConfig();
    {
        // A game server that runs before the daemon starts: -start has no effect.
        SimulatorProcess sim(dir_);
        ASSERT_TRUE(sim.ready());
        DaemonProcess daemon(dir_, dir_.DaemonArgs({"-start"}));
        ASSERT_TRUE(daemon.WaitForLog("Server is already running, monitoring enabled."))
            << daemon.Log();
        ASSERT_TRUE(daemon.WaitForLog("Listening on"));
        // "Server started" is also the beginning of the command-line line, so a count of 0 rules
        // out both.
        EXPECT_EQ(Count(daemon.Log(), "Server started"), 0);
        EXPECT_TRUE(sim.Running());
        daemon.Signal(SIGINT);
        const auto status = daemon.Wait();
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(*status, Exited(2)) << Describe(*status);
        EXPECT_NE(daemon.Log().find("Exiting due to signal (2)."), std::string::npos);
        // Without -exit the daemon leaves the game server running when it ends.
        EXPECT_TRUE(sim.Running());
    }
    {
        SimulatorProcess sim(dir_);
        ASSERT_TRUE(sim.ready());
        // Both daemons of this test write to the same log. Only the text after this mark belongs
        // to the second one; the first one's "Listening on" would make the check below fail.
        const size_t mark = ReadFile(dir_.daemon_log()).size();
        DaemonProcess daemon(dir_, dir_.DaemonArgs({"-stop"}));
        const auto status = daemon.Wait();
        ASSERT_TRUE(status.has_value());
        // With -stop the daemon does its one job and ends by itself with status 0; no signal is
        // sent and it never gets as far as listening.
        EXPECT_EQ(*status, Exited(0)) << Describe(*status);
        const std::string log = daemon.Log().substr(mark);
        EXPECT_NE(log.find("Server stopped via command-line option."), std::string::npos) << log;
        EXPECT_EQ(log.find("Listening on"), std::string::npos);
        EXPECT_TRUE(sim.Wait().has_value());
    }
}

// A failed start has to leave no game server behind, but the daemon itself stays up.
TEST_F(DaemonE2ETest, EmptyRotationOrRefusedSettingsNeverStartTheServer) {
    struct Case {
        std::vector<std::string> first_lines;
        std::string rotation;
        const char* message;
    };
    const Case cases[] = {
        {kQuickSupervision, "",
         "Couldn't start the server! The map rotation does not contain at least one level."},
        {{"manager.monitorTimerPeriod 10", "game.serverIP 0.0.0.0"},
         "keep",
         "Couldn't start the server! Server IP address is invalid."},
    };
    for (const Case& c : cases) {
        // Each case gets a directory of its own, so neither settings nor log lines carry over from
        // the case before.
        ServerDir dir;
        dir.WriteOrvaneCon(c.first_lines);
        // "keep" is a marker of this test, not file content: it leaves the rotation that ServerDir
        // provides as it is.
        if (c.rotation != "keep") {
            dir.WriteSettings("servermaplist.con", c.rotation);
        }
        DaemonProcess daemon(dir, dir.DaemonArgs({"-start"}));
        ASSERT_TRUE(daemon.WaitForLog("Couldn't start server via command-line option!"))
            << daemon.Log();
        // The reason is logged before the awaited line, so one reading of the log holds both.
        const std::string log = daemon.Log();
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
        EXPECT_EQ(log.find("Server started"), std::string::npos);
        EXPECT_EQ(dir.SimulatorPid(), 0);
        // The daemon goes on running after the refused start and has to be ended by the test.
        daemon.Signal(SIGTERM);
        EXPECT_TRUE(daemon.Wait().has_value());
    }
}

TEST_F(DaemonE2ETest, CrashIsHandledInThePassThatReapsIt) {
    // A long period: only the reaping can make the supervision run at once.
    dir_.WriteOrvaneCon({"manager.monitorTimerPeriod 60"});
    DaemonProcess daemon(dir_, dir_.DaemonArgs({"-start"}));
    ASSERT_TRUE(daemon.WaitForLog("Server started via command-line option.")) << daemon.Log();
    ASSERT_NE(dir_.WaitForSimulator(), 0);
    ASSERT_TRUE(daemon.WaitForLog("Listening on"));
    SimControl sim(dir_);
    ASSERT_TRUE(sim.CrashExit(3));
    ASSERT_TRUE(daemon.WaitForLog("Auto-restart is disabled, server will not be restarted."))
        << daemon.Log();
    const std::string log = daemon.Log();
    // The text of a log line begins at column 22, behind the time stamp and its separator. Finding
    // it exactly there proves that the crash is the very next line after the exit code, with
    // nothing logged in between.
    EXPECT_EQ(LineAfter(log, "Server terminated with exit code 3.").find("Server has crashed"), 22u)
        << log;
    EXPECT_LT(log.find("Server has crashed"), log.find("Server stopped"));
    EXPECT_EQ(Count(log, "Server started"), 2);  // the start and its command-line line
    daemon.Signal(SIGTERM);
    EXPECT_TRUE(daemon.Wait().has_value());
}

TEST_F(DaemonE2ETest, AutoRestartStopsAfterThreeQuickCrashes) {
    // Without a console no login between the crashes resets the restart-loop guard.
    dir_.WriteOrvaneCon({"manager.monitorTimerPeriod 10", "manager.enableRemoteConsole 0"});
    // The first start comes from -start, the later ones from -restart.
    DaemonProcess daemon(dir_, dir_.DaemonArgs({"-start", "-restart"}));
    ASSERT_TRUE(daemon.WaitForLog("Listening on")) << daemon.Log();
    for (int crash = 1; crash <= 3; ++crash) {
        // The carriage return makes this match only the plain line and not "Server started via
        // command-line option.", so the count equals the number of starts.
        ASSERT_TRUE(daemon.WaitForLogCount("Server started\r", crash)) << daemon.Log();
        ASSERT_NE(dir_.WaitForSimulator(), 0);
        // Made anew in each round, since every restart brings a different simulator process.
        ASSERT_TRUE(SimControl(dir_).CrashSignal(SIGSEGV));
        ASSERT_TRUE(daemon.WaitForLogCount("Server has crashed", crash)) << daemon.Log();
    }
    ASSERT_TRUE(daemon.WaitForLog("Server is in a restart loop, disabling auto-restart."))
        << daemon.Log();
    const std::string log = daemon.Log();
    // Three crashes give only two restarts, because the third one trips the guard: one start and
    // two restarts make the three starts counted below.
    EXPECT_EQ(Count(log, "Auto-restart is enabled, restarting the server."), 2);
    // 11 is the number of SIGSEGV. A death by signal is logged in the same words as an ordinary
    // exit, with the signal number as its code.
    EXPECT_EQ(Count(log, "Server terminated with exit code 11."), 3);
    EXPECT_EQ(Count(log, "Server started\r"), 3);
    EXPECT_EQ(dir_.SimulatorPid(), 0);
    daemon.Signal(SIGTERM);
    EXPECT_TRUE(daemon.Wait().has_value());
    // Counted again after the end, to show that no restart came late or during the shutdown.
    EXPECT_EQ(Count(daemon.Log(), "Server started\r"), 3);
}

// With -quit any end of the game server ends the daemon, even a clean exit with 0, and the
// daemon's own status is then 255.
TEST_F(DaemonE2ETest, QuitEndsTheDaemonWhenTheServerDies) {
    DaemonProcess daemon(dir_, dir_.DaemonArgs({"-start", "-quit"}));
    ASSERT_TRUE(daemon.WaitForLog("Listening on")) << daemon.Log();
    ASSERT_NE(dir_.WaitForSimulator(), 0);
    ASSERT_TRUE(SimControl(dir_).CrashExit(0));
    const auto status = daemon.Wait();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, Exited(255)) << Describe(*status);
    const std::string log = daemon.Log();
    EXPECT_NE(log.find("Server terminated with exit code 0."), std::string::npos) << log;
    // The decision to quit has to be the next line after the exit code, its text again at column
    // 22.
    EXPECT_EQ(LineAfter(log, "Server terminated with exit code 0.").find("Exiting due to -quit."),
              22u);
    EXPECT_NE(log.find("Exited"), std::string::npos);
}

// The counterpart to adoption without -exit, where the game server outlives the daemon: here it
// has to be stopped between the line about the signal and the closing one.
TEST_F(DaemonE2ETest, ExitStopsTheServerAtShutdown) {
    DaemonProcess daemon(dir_, dir_.DaemonArgs({"-start", "-exit"}));
    ASSERT_TRUE(daemon.WaitForLog("Listening on")) << daemon.Log();
    ASSERT_NE(dir_.WaitForSimulator(), 0);
    daemon.Signal(SIGTERM);
    const auto status = daemon.Wait();
    ASSERT_TRUE(status.has_value());
    // The signal number, unless the SIGCHLD handler collected the stopped server, whose
    // status then counts (SIGTERM ends the simulator: also 15, or 0 for a clean exit).
    EXPECT_TRUE(*status == Exited(15) || *status == Exited(0)) << Describe(*status);
    EXPECT_TRUE(dir_.WaitForSimulatorGone());
    const std::string log = daemon.Log();
    EXPECT_LT(log.find("Exiting due to signal (15)."), log.find("Server stopped"));
    EXPECT_LT(log.find("Server stopped"), log.rfind("Exited"));
}

TEST_F(DaemonE2ETest, HangUpInTheForegroundReloadsAndGoesOn) {
    DaemonProcess daemon(dir_, dir_.DaemonArgs({"-debug"}));
    ASSERT_TRUE(daemon.WaitForLog("Listening on")) << daemon.Log();
    // An accounts file that cannot be read makes the queued reload visible.
    ASSERT_EQ(unlink(dir_.SettingsFile("useraccess.con").c_str()), 0);
    // A directory under the file's name cannot be read as a file even by root, which removing the
    // read permission would not ensure. The file is unlinked first because mkdir fails on an
    // existing name.
    ASSERT_EQ(mkdir(dir_.SettingsFile("useraccess.con").c_str(), 0755), 0);
    daemon.Signal(SIGHUP);
    ASSERT_TRUE(daemon.WaitForLog("Couldn't reload user file!")) << daemon.Log();
    EXPECT_TRUE(daemon.WaitForLog("DEBUG: Caught SIGHUP!"));
    // The default action of SIGHUP would have ended the process.
    EXPECT_TRUE(daemon.Running());
    rmdir(dir_.SettingsFile("useraccess.con").c_str());
    daemon.Signal(SIGTERM);
    const auto status = daemon.Wait();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, Exited(15));
}

TEST_F(DaemonE2ETest, PriorityIsAppliedToTheServer) {
    DaemonProcess daemon(dir_, dir_.DaemonArgs({"-start", "-priority", "5"}));
    ASSERT_TRUE(daemon.WaitForLog("Changed server process priority to 5.")) << daemon.Log();
    const pid_t sim = dir_.WaitForSimulator();
    ASSERT_NE(sim, 0);
    // getpriority can return -1 as a valid priority, so errno has to be cleared beforehand if it
    // is to tell an error apart.
    errno = 0;
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(sim)), 5);
    EXPECT_EQ(Count(daemon.Log(), "Changed server process priority to 5."), 1);
    daemon.Signal(SIGTERM);
    EXPECT_TRUE(daemon.Wait().has_value());
}

// At a termination signal every logged-in client is told goodbye; a client that then
// closes is released during the drain, which ends once the connections stay quiet.
TEST_F(DaemonE2ETest, TerminationSaysGoodbyeToEveryClientAndDrains) {
    dir_.WriteAccounts({{.name = "admin", .password = "Secret"}});
    DaemonProcess daemon(dir_, dir_.DaemonArgs());
    ASSERT_TRUE(daemon.WaitForLog("Listening on")) << daemon.Log();
    std::vector<std::uint8_t> key;
    std::string error;
    ASSERT_TRUE(client::LoadKeyFile(dir_.SettingsFile("orvane.key"), &key, &error)) << error;
    // Held by pointer, so the connections stay where they are when the vector grows.
    std::vector<std::unique_ptr<client::Connection>> clients;
    for (int i = 0; i < 2; ++i) {
        clients.push_back(std::make_unique<client::Connection>());
        ASSERT_TRUE(clients.back()->Connect("127.0.0.1", dir_.ports().daemon, &error)) << error;
        ASSERT_EQ(clients.back()->Login(key, "admin", "Secret"), 0) << i;
        // Waits for each login in turn. Both clients are then known to the daemon before the
        // signal and must both get the goodbye.
        ASSERT_TRUE(daemon.WaitForLogCount("connected as user admin", i + 1)) << daemon.Log();
    }
    daemon.Signal(SIGTERM);
    for (auto& c : clients) {
        client::Event event;
        EXPECT_TRUE(c->WaitForEvent(0xBEEF0003, &event, 20000));
    }
    ASSERT_TRUE(daemon.WaitForLog("Exiting due to signal (15)."));
    // Closes only after the line about the signal, so that the release falls into the drain. The
    // second client stays open on purpose.
    clients[0]->Close();
    const auto status = daemon.Wait();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, Exited(15)) << Describe(*status);
    const std::string log = daemon.Log();
    const auto exiting = log.find("Exiting due to signal (15).");
    // Searched from the line about the signal onwards, so an earlier disconnection could not
    // satisfy the check.
    const auto released = log.find("has disconnected.", exiting);
    EXPECT_NE(released, std::string::npos) << log;
    // Only the client that closed by itself gets this line; the one still open at the end does
    // not.
    EXPECT_EQ(Count(log, "has disconnected."), 1) << log;
    EXPECT_LT(released, log.rfind("Exited"));
    // The other client's connection ends with the daemon.
    client::Event event;
    // No event and ended() together show that the connection was closed, rather than that the wait
    // ran out.
    EXPECT_FALSE(clients[1]->NextEvent(&event, 20000));
    EXPECT_TRUE(clients[1]->ended());
}

}  // namespace
}  // namespace orvane::test
