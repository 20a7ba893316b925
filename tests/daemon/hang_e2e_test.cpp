// A game server that stops answering: with -hangrestart it is ended and restarted as a
// crashed one; one that answers late, or a daemon without the option, leaves it alone.
// Throughout, another admin's keep-alives are answered; each test prints the round trips
// it saw (the loop's waits on the silent game show in them).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "client/client.h"
#include "support/server_fixture.h"

namespace orvane::test {
namespace {

constexpr std::uint32_t kKeepAlive = 0xBABE0032;
constexpr std::uint32_t kKeepAliveReply = 0xBEEF002E;
constexpr std::uint32_t kStopServer = 0xBABE001B;
constexpr char kHungLine[] = " seconds! Treating it as crashed.";
constexpr char kRestarting[] = "Auto-restart is enabled, restarting the server.";

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

class HangEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_.WriteOrvaneCon({"manager.monitorTimerPeriod 10"});
        dir_.WriteAccounts({{.name = "watcher", .password = "pw-watcher"}});
    }

    // An alert program that appends "EVENT pid=PID signal=SIGNAL" to events.log.
    std::vector<std::string> Args(std::initializer_list<std::string> extra) const {
        const std::string program = dir_.scratch() + "/alert";
        WriteFile(program,
                  "#!/bin/sh\nprintf '%s pid=%s signal=%s\\n' \"$1\" \"${ORVANE_PID-}\" "
                  "\"${ORVANE_SIGNAL-}\" >> " +
                      Events() + "\n");
        chmod(program.c_str(), 0755);
        std::vector<std::string> args = dir_.DaemonArgs(extra);
        args.push_back("--alert-command");
        args.push_back(program);
        return args;
    }
    std::string Events() const { return dir_.scratch() + "/events.log"; }

    // The watching admin: logged in, then one keep-alive after another.
    void LogIn() {
        std::vector<std::uint8_t> key;
        std::string error;
        ASSERT_TRUE(client::LoadKeyFile(dir_.SettingsFile("orvane.key"), &key, &error)) << error;
        ASSERT_TRUE(admin_.Connect("127.0.0.1", dir_.ports().daemon, &error)) << error;
        ASSERT_EQ(admin_.Login(key, "watcher", "pw-watcher"), client::kLoginOk);
    }
    // Keep-alives until `done` holds (checked between them) or `limit` passed. False when
    // one got no answer; every round trip is kept in trips_ms_.
    bool KeepAliveUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            const auto sent = std::chrono::steady_clock::now();
            client::Event e;
            if (!admin_.SendCommand(kKeepAlive) ||
                !admin_.WaitForEvent(kKeepAliveReply, &e, 15000)) {
                ADD_FAILURE() << "a keep-alive got no answer: " << admin_.error();
                return false;
            }
            trips_ms_.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent)
                    .count());
            admin_.PendingEvents().clear();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return true;
    }
    bool KeepAliveFor(std::chrono::milliseconds span) {
        const auto end = std::chrono::steady_clock::now() + span;
        return KeepAliveUntil([&] { return std::chrono::steady_clock::now() >= end; },
                              span + std::chrono::seconds(20));
    }
    // The round trips seen: how many, the longest, how many waited more than a second, and
    // the time spent in the slow ones.
    double ReportTrips(const char* what) {
        const double longest =
            trips_ms_.empty() ? 0.0 : *std::max_element(trips_ms_.begin(), trips_ms_.end());
        const auto slow = std::count_if(trips_ms_.begin(), trips_ms_.end(),
                                        [](double ms) { return ms > 1000.0; });
        double waited = 0;
        for (double ms : trips_ms_) {
            waited += ms > 200.0 ? ms : 0.0;
        }
        std::printf(
            "%s: %zu keep-alives, longest round trip %.0f ms, %ld over 1 s, %.1f s in "
            "round trips over 200 ms\n",
            what, trips_ms_.size(), longest, static_cast<long>(slow), waited / 1000.0);
        RecordProperty("longest_round_trip_ms", static_cast<int>(longest));
        return longest;
    }

    ServerDir dir_;
    client::Connection admin_;
    std::vector<double> trips_ms_;
};

TEST_F(HangEndToEnd, AStoppedGameIsEndedAndRestartedAsACrashedOne) {
    DaemonProcess daemon(dir_, Args({"-start", "-restart", "-hangrestart", "10"}));
    ASSERT_TRUE(daemon.WaitForLog("Connected")) << daemon.Log();
    const pid_t game = dir_.WaitForSimulator();
    ASSERT_NE(game, 0);
    LogIn();

    // A deadlocked game: its process is there, it answers nothing.
    ASSERT_EQ(kill(game, SIGSTOP), 0);
    const auto stopped = std::chrono::steady_clock::now();
    const bool restarted =
        KeepAliveUntil([&] { return daemon.Log().find(kRestarting) != std::string::npos; },
                       std::chrono::seconds(40));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped).count();
    kill(game, SIGCONT);  // (when the test failed; a killed game is gone)
    ASSERT_TRUE(restarted) << daemon.Log();
    std::printf("restarted %.1f s after the game stopped answering\n", seconds);
    EXPECT_GE(seconds, 9.0);
    EXPECT_LE(seconds, 25.0);

    // The lines of a crash, after the one that says why.
    const std::string log = daemon.Log();
    const auto hung = log.find("Server has not answered for ");
    ASSERT_NE(hung, std::string::npos) << log;
    const std::string line = log.substr(hung, log.find('\r', hung) - hung);
    int silent = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "Server has not answered for %d", &silent), 1) << line;
    EXPECT_GE(silent, 10);
    EXPECT_EQ(line, "Server has not answered for " + std::to_string(silent) + kHungLine);
    const auto crashed = log.find("Server has crashed", hung);
    const auto gone = log.find("Server stopped", hung);
    const auto restart = log.find(kRestarting, hung);
    EXPECT_LT(hung, crashed) << log;
    EXPECT_LT(crashed, gone) << log;
    EXPECT_LT(gone, restart) << log;
    EXPECT_EQ(Count(log, "Server has not answered for "), 1) << log;

    // The new game runs and is supervised; the old one is gone.
    ASSERT_TRUE(KeepAliveUntil([&] { return Count(daemon.Log(), "Connected\r") >= 2; },
                               std::chrono::seconds(30)))
        << daemon.Log();
    const pid_t second = dir_.WaitForSimulator();
    EXPECT_NE(second, game);
    EXPECT_NE(kill(game, 0), 0);
    // The crash alert, with the signal that ended the old game.
    const std::string events = ReadFile(Events());
    const auto alert = events.find("crashed pid=" + std::to_string(game) + " signal=");
    ASSERT_NE(alert, std::string::npos) << events;
    const std::string signal = events.substr(alert, events.find('\n', alert) - alert);
    EXPECT_TRUE(signal.ends_with("signal=15") || signal.ends_with("signal=9")) << signal;
    EXPECT_NE(events.find("stopped pid=" + std::to_string(game)), std::string::npos) << events;

    // The loop served the admin throughout: no round trip waited for more than a few waits.
    EXPECT_LT(ReportTrips("stopped game, -hangrestart 10"), 6000.0);
}

TEST_F(HangEndToEnd, AGameThatAnswersLateIsLeftAlone) {
    DaemonProcess daemon(dir_, dir_.DaemonArgs({"-start", "-restart", "-hangrestart", "20"}));
    ASSERT_TRUE(daemon.WaitForLog("Connected")) << daemon.Log();
    const pid_t game = dir_.WaitForSimulator();
    ASSERT_NE(game, 0);
    LogIn();

    // Silent for 5 seconds: with the passes around it, well under the limit.
    SimControl sim(dir_);
    ASSERT_TRUE(sim.Hang(true));
    EXPECT_TRUE(KeepAliveFor(std::chrono::seconds(5)));
    ASSERT_TRUE(sim.Hang(false));
    // The console is taken down by the silence and comes back once the game answers.
    ASSERT_TRUE(KeepAliveUntil([&] { return Count(daemon.Log(), "Connected\r") >= 2; },
                               std::chrono::seconds(30)))
        << daemon.Log();
    EXPECT_TRUE(KeepAliveFor(std::chrono::seconds(3)));
    const std::string log = daemon.Log();
    EXPECT_EQ(log.find("has not answered"), std::string::npos) << log;
    EXPECT_EQ(log.find("Server has crashed"), std::string::npos) << log;
    EXPECT_EQ(dir_.WaitForSimulator(), game);
    EXPECT_EQ(kill(game, 0), 0);
    EXPECT_LT(ReportTrips("late game, -hangrestart 20"), 6000.0);
}

TEST_F(HangEndToEnd, WithoutTheOptionAStoppedGameIsOnlyWaitedOn) {
    DaemonProcess daemon(dir_, dir_.DaemonArgs({"-start", "-restart"}));
    ASSERT_TRUE(daemon.WaitForLog("Connected")) << daemon.Log();
    const pid_t game = dir_.WaitForSimulator();
    ASSERT_NE(game, 0);
    LogIn();

    ASSERT_EQ(kill(game, SIGSTOP), 0);
    const bool served = KeepAliveFor(std::chrono::seconds(14));
    const std::string log = daemon.Log();
    ASSERT_EQ(kill(game, SIGCONT), 0);
    EXPECT_TRUE(served);
    EXPECT_EQ(log.find("has not answered"), std::string::npos) << log;
    EXPECT_EQ(log.find("Server has crashed"), std::string::npos) << log;
    // Once it runs again the console comes back.
    ASSERT_TRUE(KeepAliveUntil([&] { return Count(daemon.Log(), "Connected\r") >= 2; },
                               std::chrono::seconds(30)))
        << daemon.Log();
    EXPECT_EQ(dir_.WaitForSimulator(), game);
    EXPECT_LT(ReportTrips("stopped game, no -hangrestart"), 6000.0);
}

TEST_F(HangEndToEnd, AStopWaitsForTheGameOutsideTheLoop) {
    // Without a console the stop asks with SIGTERM, which a stopped process does not act
    // on: it is killed when its 3 seconds are up, and the loop serves meanwhile.
    dir_.WriteOrvaneCon({"manager.monitorTimerPeriod 10", "manager.enableRemoteConsole 0"});
    DaemonProcess daemon(dir_, dir_.DaemonArgs({"-start"}));
    ASSERT_TRUE(daemon.WaitForLog("Listening on")) << daemon.Log();
    const pid_t game = dir_.WaitForSimulator();
    ASSERT_NE(game, 0);
    LogIn();
    ASSERT_TRUE(KeepAliveFor(std::chrono::milliseconds(500)));
    trips_ms_.clear();

    ASSERT_EQ(kill(game, SIGSTOP), 0);
    ASSERT_TRUE(admin_.SendCommand(kStopServer));
    const bool served =
        KeepAliveUntil([&] { return daemon.Log().find("Server stopped") != std::string::npos; },
                       std::chrono::seconds(20));
    kill(game, SIGCONT);
    ASSERT_TRUE(served) << daemon.Log();
    const std::string log = daemon.Log();
    EXPECT_LT(log.find("stopped the server."), log.find("Server stopped")) << log;
    EXPECT_NE(log.find("Server terminated with exit code 9."), std::string::npos) << log;
    EXPECT_TRUE(dir_.WaitForSimulatorGone());
    // The stop's 3 seconds were spent serving: no keep-alive waited for them.
    EXPECT_GE(trips_ms_.size(), 5u);
    EXPECT_LT(ReportTrips("a stop that ends in SIGKILL"), 2000.0);
}

}  // namespace
}  // namespace orvane::test
