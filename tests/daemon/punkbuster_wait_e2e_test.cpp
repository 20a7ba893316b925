// The waits for PunkBuster's answers against the real daemon and the simulator: with ban
// syncing on, every supervision period asks PunkBuster for its player list and reads the
// answer a second later. The game gets the same commands in the same order as when the
// daemon waited in place, and other clients are served while the answer is awaited.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/client.h"
#include "support/server_fixture.h"

namespace orvane::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

const std::string kGuid = "0123456789abcdef0123456789abcdef";
const std::string kStopWarning =
    "admin.serverMessage \"[ORVN] Server is scheduled to stop in three minutes!\"";

// A daemon that adopts a simulator with PunkBuster and one player whose ping draws a warning
// in every period; a stop is scheduled far enough ahead that every period warns about it.
class PunkBusterWaitTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_.WriteOrvaneCon({"manager.monitorTimerPeriod 10", "manager.banInBFandPB 1",
                             "manager.autoKickPing 1", "manager.autoKickPingValue 500",
                             "manager.highPingWarnings 1", "game.serverPunkBuster 1"});
        dir_.WriteAccounts({{"watcher", "secret"}});
        const long due = static_cast<long>(time(nullptr)) + 170;
        dir_.WriteSettings("serverschedule.con", std::to_string(due) + ",stop,none,*,*,1\n");
        dir_.WriteGameConfig("game.serverPunkBuster 1\n");
        sim_ = std::make_unique<SimulatorProcess>(dir_);
        ASSERT_TRUE(sim_->ready());
        ASSERT_GE(SimControl(dir_).AddPlayer(
                      {.name = "Alpha Bravo", .id = 3, .ping = 600, .guid = kGuid}),
                  0);
        daemon_ = std::make_unique<DaemonProcess>(dir_, dir_.DaemonArgs());
        ASSERT_TRUE(daemon_->WaitForLog("Connected")) << daemon_->Log();
        std::string error;
        ASSERT_TRUE(client::LoadKeyFile(dir_.SettingsFile("orvane.key"), &key_, &error)) << error;
    }

    std::unique_ptr<client::Connection> Open(const std::string& user) {
        auto c = std::make_unique<client::Connection>();
        std::string error;
        if (!c->Connect("127.0.0.1", dir_.ports().daemon, &error)) {
            ADD_FAILURE() << error;
            return nullptr;
        }
        if (c->Login(key_, user, "secret") != client::kLoginOk) {
            ADD_FAILURE() << "login of " << user;
            return nullptr;
        }
        return c;
    }

    // Waits until the simulator has received `count` lines equal to `line`.
    bool WaitForConsoleLine(const std::string& line, int count, milliseconds timeout) {
        const auto end = steady_clock::now() + timeout;
        while (steady_clock::now() < end) {
            const std::vector<std::string> lines = SimControl(dir_).ConsoleLines();
            if (std::count(lines.begin(), lines.end(), line) >= count) {
                return true;
            }
            std::this_thread::sleep_for(milliseconds(5));
        }
        return false;
    }

    ServerDir dir_{ServerDirOptions{.punkbuster = true}};
    std::unique_ptr<SimulatorProcess> sim_;
    std::unique_ptr<DaemonProcess> daemon_;
    std::vector<std::uint8_t> key_;
};

// The lines that follow the first pb_sv_plist, up to the next game.listPlayers.
std::vector<std::string> PeriodAfterPlayerList(const std::vector<std::string>& lines) {
    const auto plist = std::find(lines.begin(), lines.end(), "pb_sv_plist");
    if (plist == lines.end()) {
        return {};
    }
    const auto next = std::find(plist, lines.end(), "game.listPlayers");
    return std::vector<std::string>(plist, next);
}

TEST_F(PunkBusterWaitTest, TheGameGetsTheSameCommandsInTheSameOrder) {
    // The first period warns before the console is connected; the second is the first with
    // PunkBuster known, and its warning ends it.
    ASSERT_TRUE(WaitForConsoleLine(kStopWarning, 2, milliseconds(40000))) << daemon_->Log();
    const std::vector<std::string> lines = SimControl(dir_).ConsoleLines();
    // The period's player list, its GUIDs, then the ping rule's warning said directly, then
    // the queued schedule warning: queued actions wait for the end of the period.
    const auto listed = std::find(lines.begin(), lines.end(), "pb_sv_plist");
    ASSERT_NE(listed, lines.begin());
    EXPECT_EQ(*(listed - 1), "game.listPlayers");
    const std::vector<std::string> expected = {
        "pb_sv_plist",
        "admin.serverMessage \"[ORVN] Alpha Bravo ping 600 exceeds maximum of 500 for 1 times\"",
        kStopWarning,
    };
    EXPECT_EQ(PeriodAfterPlayerList(lines), expected);
    EXPECT_EQ(daemon_->Log().find("Couldn't auto-refresh player list!"), std::string::npos)
        << daemon_->Log();
}

TEST_F(PunkBusterWaitTest, AnotherClientIsServedWhileTheAnswerIsAwaited) {
    auto watcher = Open("watcher");
    ASSERT_NE(watcher, nullptr);
    ASSERT_TRUE(WaitForConsoleLine("pb_sv_plist", 1, milliseconds(40000))) << daemon_->Log();
    // The keep-alive answer comes while PunkBuster's player list still waits in the game for
    // the poll that reads it, that is before the wait is over.
    client::Event answer;
    ASSERT_TRUE(watcher->SendCommand(0xBABE0032));
    ASSERT_TRUE(watcher->WaitForEvent(0xBEEF002E, &answer, 20000));
    const std::optional<std::string> pending = SimControl(dir_).StateValue("pending");
    ASSERT_TRUE(pending.has_value());
    EXPECT_GT(std::stoi(*pending), 0) << "the poll came before the keep-alive was answered";
    // And the answer is read after all.
    ASSERT_TRUE(WaitForConsoleLine(
        "admin.serverMessage \"[ORVN] Alpha Bravo ping 600 exceeds maximum of 500 for 1 times\"", 1,
        milliseconds(20000)))
        << daemon_->Log();
    EXPECT_EQ(daemon_->Log().find("Couldn't auto-refresh player list!"), std::string::npos)
        << daemon_->Log();
}

}  // namespace
}  // namespace orvane::test
