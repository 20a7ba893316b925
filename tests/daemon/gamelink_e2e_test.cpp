// The daemon and its game server's console and status, end to end: the console link and its
// loss, chat and game events to the clients, pause changes, and the quit on a stop.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "client/client.h"
#include "support/server_fixture.h"

namespace orvane::test {
namespace {

using client::Connection;
using client::Event;

constexpr int kEventWait = 20000;

class GameLinkDaemonTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_.WriteOrvaneCon({"manager.monitorTimerPeriod 10"});
        dir_.WriteAccounts({{.name = "admin", .password = "Secret"}});
    }
    // A daemon that started the game server and has its console connected.
    void StartDaemon(std::initializer_list<std::string> extra = {"-start"}) {
        daemon_ = std::make_unique<DaemonProcess>(dir_, dir_.DaemonArgs(extra));
        ASSERT_TRUE(daemon_->WaitForLog(" : Connected\r")) << daemon_->Log();
    }
    std::unique_ptr<Connection> Client() {
        std::vector<std::uint8_t> key;
        std::string error;
        EXPECT_TRUE(client::LoadKeyFile(dir_.SettingsFile("orvane.key"), &key, &error)) << error;
        auto c = std::make_unique<Connection>();
        EXPECT_TRUE(c->Connect("127.0.0.1", dir_.ports().daemon, &error)) << error;
        EXPECT_EQ(c->Login(key, "admin", "Secret"), 0);
        return c;
    }
    static int Count(const std::string& text, const std::string& what) {
        int n = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
            ++n;
        }
        return n;
    }

    ServerDir dir_;
    std::unique_ptr<DaemonProcess> daemon_;
};

TEST_F(GameLinkDaemonTest, ConsoleConnectsSynchronisesAndRelaysChat) {
    StartDaemon({"-start", "-debug"});
    SimControl sim(dir_);
    // The settings went out as one batch, the player list was asked for.
    const std::vector<std::string> lines = sim.ConsoleLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "admin.votingTime"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "game.listPlayers"), lines.end());

    auto client = Client();
    const int id = sim.AddPlayer({.name = "Chatty"});
    ASSERT_GE(id, 0);
    ASSERT_TRUE(sim.Chat(id, "hello all"));
    Event event;
    ASSERT_TRUE(client->WaitForEvent(0xBEEF0026, &event, kEventWait));
    // The first console events may be the join; wait for the chat line itself.
    while (event.Text().find("hello all") == std::string::npos) {
        ASSERT_TRUE(client->WaitForEvent(0xBEEF0026, &event, kEventWait)) << event.Text();
    }
    EXPECT_EQ(event.Text(), "[ALL] Chatty: hello all");
    EXPECT_TRUE(daemon_->WaitForLog(" : # [ALL] Chatty: hello all"));
    // The status summary through the daemon: the server's name and the map being played.
    std::string summary;
    ASSERT_TRUE(client->SendCommand(0xBABE0015));
    ASSERT_TRUE(client->ReadTextReply(&summary));
    EXPECT_NE(summary.find("Orvane Test"), std::string::npos) << summary;
    EXPECT_NE(summary.find("berlin"), std::string::npos) << summary;
    // The game's version and PunkBuster state are read once per connection.
    ASSERT_TRUE(daemon_->WaitForLog("DEBUG: Detected server version "));
    EXPECT_EQ(Count(daemon_->Log(), "DEBUG: Detected server version "), 1);
    EXPECT_EQ(Count(daemon_->Log(), "DEBUG: PunkBuster is disabled."), 1);
}

// A console login shows the game came up: the restart-loop guard starts counting again.
TEST_F(GameLinkDaemonTest, AConsoleLoginBetweenQuickCrashesKeepsTheRestartsGoing) {
    daemon_ = std::make_unique<DaemonProcess>(dir_, dir_.DaemonArgs({"-start", "-restart"}));
    SimControl sim(dir_);
    for (int crash = 1; crash <= 4; ++crash) {
        ASSERT_TRUE(daemon_->WaitForLogCount("Server started\r", crash)) << daemon_->Log();
        if (crash == 3) {
            // Two quick crashes so far; a login to this start's console resets the count.
            const std::string log = daemon_->Log();
            size_t started = 0;
            for (int n = 0; n < 3; ++n) {
                started = log.find("Server started\r", started + 1);
            }
            ASSERT_TRUE(
                daemon_->WaitForLog(" : Connected\r", std::chrono::milliseconds(20000), started))
                << daemon_->Log();
        }
        ASSERT_NE(dir_.WaitForSimulator(), 0);
        ASSERT_TRUE(sim.CrashSignal(SIGSEGV));
        ASSERT_TRUE(daemon_->WaitForLogCount("Server has crashed", crash)) << daemon_->Log();
    }
    ASSERT_TRUE(daemon_->WaitForLogCount("Server started\r", 5)) << daemon_->Log();
    EXPECT_EQ(Count(daemon_->Log(), "Server is in a restart loop"), 0);
}

TEST_F(GameLinkDaemonTest, ADroppedConsoleIsNoticedAndConnectedAgain) {
    StartDaemon();
    const size_t mark = daemon_->LogSize();
    ASSERT_TRUE(SimControl(dir_).DropConsole());
    ASSERT_TRUE(daemon_->WaitForLog("Disconnected", std::chrono::milliseconds(20000), mark))
        << daemon_->Log();
    const std::string after = daemon_->Log().substr(mark);
    EXPECT_TRUE(after.find("Connection reset") != std::string::npos ||
                after.find("Couldn't send message to console!") != std::string::npos)
        << after;
    EXPECT_TRUE(daemon_->WaitForLog(" : Connected\r", std::chrono::milliseconds(20000), mark));
}

TEST_F(GameLinkDaemonTest, PauseAndUnpauseReachTheClientsOnceEach) {
    StartDaemon();
    auto client = Client();
    SimControl sim(dir_);
    ASSERT_TRUE(sim.Pause(true));
    Event event;
    ASSERT_TRUE(client->WaitForEvent(0xBEEF0019, &event, kEventWait));
    ASSERT_TRUE(sim.Pause(false));
    ASSERT_TRUE(client->WaitForEvent(0xBEEF001A, &event, kEventWait));
    // Two more status passes bring nothing new.
    const size_t mark = daemon_->LogSize();
    ASSERT_TRUE(sim.EndRound());
    EXPECT_TRUE(daemon_->WaitForLog(" : # ", std::chrono::milliseconds(20000), mark));
    int pauses = 0;
    while (client->NextEvent(&event, 4000)) {
        pauses += event.code == 0xBEEF0019 || event.code == 0xBEEF001A ? 1 : 0;
    }
    EXPECT_EQ(pauses, 0);
}

// A stop through the console: the game quits by itself, nothing is killed.
TEST_F(GameLinkDaemonTest, StopSendsQuitAndTheGameEndsByItself) {
    StartDaemon({"-start"});
    daemon_->LeaveSimulatorRunning();
    daemon_->Signal(SIGKILL);
    ASSERT_TRUE(daemon_->Wait().has_value());
    ASSERT_NE(dir_.SimulatorPid(), 0);

    DaemonProcess stopper(dir_, dir_.DaemonArgs({"-stop"}));
    const auto status = stopper.Wait();
    ASSERT_TRUE(status.has_value()) << stopper.Log();
    EXPECT_EQ(*status, Exited(0)) << Describe(*status) << stopper.Log();
    EXPECT_TRUE(dir_.WaitForSimulatorGone());
    const std::vector<std::string> lines = SimControl(dir_).ConsoleLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "quit"), lines.end());
    const std::string log = stopper.Log();
    EXPECT_NE(log.find("Server stopped via command-line option."), std::string::npos) << log;
    EXPECT_EQ(log.find("Couldn't kill"), std::string::npos) << log;
    EXPECT_NE(ReadFile(dir_.path() + "/gamesim.log").find("quit"), std::string::npos);
}

}  // namespace
}  // namespace orvane::test
