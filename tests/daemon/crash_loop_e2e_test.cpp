// Sixteen clients at work while the game server crash-loops: the daemon restarts it after
// every crash, keeps no descriptor and no memory of the crashes, and serves every client to
// the end.
//
// Each crash comes after the daemon's console has connected to the new server, which starts
// the restart-loop guard again, so the restarts go on for as long as the test runs. The
// test runs ORVANE_SOAK_SECONDS seconds after its warm-up (default 20). For a soak of five
// minutes, run the test program directly (the suite gives each test at most 300 seconds):
//
//     ORVANE_SOAK_SECONDS=300 build/test_daemon_e2e --gtest_filter='CrashLoop*'
//
// It prints the descriptor counts and the private memory of the daemon at the start and the
// end of the soak.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <dirent.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/client.h"
#include "support/server_fixture.h"

namespace orvane::test {
namespace {

constexpr std::uint32_t kGetPlayerList = 0xBABE000C;
constexpr std::uint32_t kGetClientList = 0xBABE000D;
constexpr std::uint32_t kGetStatusSummary = 0xBABE0015;
constexpr std::uint32_t kKeepAlive = 0xBABE0032;
constexpr std::uint32_t kKeepAliveReply = 0xBEEF002E;
constexpr int kClients = 16;
constexpr int kReplyWait = 30000;
// Descriptors and private memory the daemon may differ by between two quiet moments. The
// memory bound is generous: on a loaded machine the allocator's high-water mark of a busy
// moment stays resident, which is no leak (a five-minute soak stays flat after its first
// seconds); a leak of every cycle grows with ORVANE_SOAK_SECONDS.
constexpr int kDescriptorSlack = 2;
constexpr long kPrivateGrowthLimitKiB = 1024;
// A crash-and-restart cycle takes a few status passes; a stuck one ends the test.
constexpr milliseconds kCycleWait{60000};

int SoakSeconds() {
    const char* text = std::getenv("ORVANE_SOAK_SECONDS");
    const int n = text != nullptr ? std::atoi(text) : 0;
    return n >= 1 && n <= 24 * 3600 ? n : 20;
}

int DescriptorCount(pid_t pid) {
    int n = 0;
    if (DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
        while (const dirent* entry = readdir(dir)) {
            n += entry->d_name[0] != '.' ? 1 : 0;
        }
        closedir(dir);
    }
    return n;
}

// Private_Clean + Private_Dirty of the whole process, in KiB (-1 when unreadable).
long PrivateKiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    if (!in) {
        return -1;
    }
    long total = 0;
    std::string key;
    long value = 0;
    std::string unit;
    while (in >> key) {
        if (key == "Private_Clean:" || key == "Private_Dirty:") {
            in >> value >> unit;
            total += value;
        }
    }
    return total;
}

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

class CrashLoopTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_.WriteOrvaneCon({"manager.monitorTimerPeriod 10"});
        std::vector<ServerDir::Account> accounts;
        for (int i = 0; i < kClients; ++i) {
            accounts.push_back({.name = User(i), .password = "pw-" + User(i)});
        }
        dir_.WriteAccounts(accounts);
    }
    static std::string User(int i) { return "admin" + std::to_string(i + 1); }

    // One command by client `i`; false when it got no answer. Events that come along are
    // dropped.
    bool Work(int i, int turn) {
        client::Connection& c = *clients_[static_cast<std::size_t>(i)];
        bool answered = false;
        switch ((turn + i) % 4) {
            case 0: {
                client::Event e;
                answered =
                    c.SendCommand(kKeepAlive) && c.WaitForEvent(kKeepAliveReply, &e, kReplyWait);
                break;
            }
            case 1: {
                std::string text;
                answered = c.SendCommand(kGetStatusSummary) &&
                           (c.ReadTextReply(&text, kReplyWait) || (!c.ended() && !c.timed_out()));
                break;
            }
            case 2:
            case 3: {
                std::string data;
                const std::uint32_t code = (turn + i) % 4 == 2 ? kGetClientList : kGetPlayerList;
                answered = c.GetFileData(code, &data, kReplyWait) != 0;
                break;
            }
        }
        c.PendingEvents().clear();
        return answered;
    }

    // Every client works, round after round, until `done` holds; false when `limit` passed
    // first or a client got no answer.
    bool WorkUntil(const std::function<bool()>& done, milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            for (int i = 0; i < kClients; ++i) {
                if (!Work(i, turn_)) {
                    ADD_FAILURE() << User(i) << " got no answer: " << clients_[i]->error();
                    return false;
                }
            }
            ++turn_;
        }
        return true;
    }

    // One cycle: the console of the running server has connected, the server crashes
    // (in one of three ways), the daemon restarts it.
    void CrashCycle() {
        ++cycles_;
        ASSERT_TRUE(WorkUntil([&] { return Count(daemon_->Log(), " : Connected\r") >= cycles_; },
                              kCycleWait))
            << "cycle " << cycles_ << "\n"
            << daemon_->Log().substr(daemon_->Log().size() > 4000 ? daemon_->Log().size() - 4000
                                                                  : 0);
        const pid_t game = dir_.WaitForSimulator();
        ASSERT_NE(game, 0);
        SimControl sim(dir_);
        switch (cycles_ % 3) {
            case 0:
                ASSERT_TRUE(sim.CrashSignal(SIGSEGV));
                break;
            case 1:
                ASSERT_TRUE(sim.CrashExit(3));
                break;
            case 2:
                ASSERT_EQ(kill(game, SIGKILL), 0);
                break;
        }
        ASSERT_TRUE(WorkUntil(
            [&] {
                return Count(daemon_->Log(), "Auto-restart is enabled, restarting the server.") >=
                       cycles_;
            },
            kCycleWait))
            << daemon_->Log();
    }

    // A quiet moment (the console connected to the running server, no client busy for
    // more than a status pass): the daemon's descriptors and private memory.
    std::pair<int, long> QuietFigures() {
        EXPECT_TRUE(WorkUntil(
            [&] { return Count(daemon_->Log(), " : Connected\r") >= cycles_ + 1; }, kCycleWait));
        std::this_thread::sleep_for(std::chrono::milliseconds(4500));
        return {DescriptorCount(daemon_->pid()), PrivateKiB(daemon_->pid())};
    }

    ServerDir dir_;
    std::unique_ptr<DaemonProcess> daemon_;
    std::vector<std::unique_ptr<client::Connection>> clients_;
    int cycles_ = 0;
    int turn_ = 0;
};

TEST_F(CrashLoopTest, SixteenClientsAreServedAndNothingLeaksWhileTheGameCrashLoops) {
    daemon_ = std::make_unique<DaemonProcess>(dir_, dir_.DaemonArgs({"-start", "-restart"}));
    ASSERT_TRUE(daemon_->WaitForLog("Listening on")) << daemon_->Log();
    std::vector<std::uint8_t> key;
    std::string error;
    ASSERT_TRUE(client::LoadKeyFile(dir_.SettingsFile("orvane.key"), &key, &error)) << error;
    for (int i = 0; i < kClients; ++i) {
        clients_.push_back(std::make_unique<client::Connection>());
        ASSERT_TRUE(clients_.back()->Connect("127.0.0.1", dir_.ports().daemon, &error)) << error;
        ASSERT_EQ(clients_.back()->Login(key, User(i), "pw-" + User(i)), client::kLoginOk)
            << User(i);
    }

    // Warm-up: every kind of crash once, every command by every client.
    for (int warm = 0; warm < 3; ++warm) {
        CrashCycle();
        if (HasFatalFailure()) {
            return;
        }
    }
    const auto [fds_start, private_start] = QuietFigures();
    ASSERT_GT(fds_start, 0);
    ASSERT_GT(private_start, 0);

    const int first_cycle = cycles_;
    const auto soak_end = std::chrono::steady_clock::now() + std::chrono::seconds(SoakSeconds());
    while (std::chrono::steady_clock::now() < soak_end) {
        CrashCycle();
        if (HasFatalFailure()) {
            return;
        }
    }
    const auto [fds_end, private_end] = QuietFigures();
    const int soak_cycles = cycles_ - first_cycle;
    std::printf(
        "crash loop: %d crashes in %d s; descriptors %d -> %d; private memory %ld KiB -> "
        "%ld KiB (%+ld KiB)\n",
        soak_cycles, SoakSeconds(), fds_start, fds_end, private_start, private_end,
        private_end - private_start);
    RecordProperty("crashes", soak_cycles);
    RecordProperty("descriptors_start", fds_start);
    RecordProperty("descriptors_end", fds_end);
    RecordProperty("private_kib_start", static_cast<int>(private_start));
    RecordProperty("private_kib_end", static_cast<int>(private_end));

    EXPECT_GT(soak_cycles, 0);
    EXPECT_LE(fds_end, fds_start + kDescriptorSlack);
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer keeps freed memory in its quarantine: private memory grows by design.
#else
    EXPECT_LE(private_end - private_start, kPrivateGrowthLimitKiB);
#endif
    // Every client is still served, and the daemon restarted the game after every crash.
    for (int i = 0; i < kClients; ++i) {
        client::Event e;
        EXPECT_TRUE(clients_[i]->SendCommand(kKeepAlive) &&
                    clients_[i]->WaitForEvent(kKeepAliveReply, &e, kReplyWait))
            << User(i);
    }
    const std::string log = daemon_->Log();
    EXPECT_EQ(Count(log, "Server has crashed"), cycles_);
    EXPECT_EQ(Count(log, "Server is in a restart loop"), 0);
    EXPECT_NE(dir_.WaitForSimulator(), 0);
    daemon_->Signal(SIGTERM);
    const auto status = daemon_->Wait();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, Exited(15)) << Describe(*status);
}

}  // namespace
}  // namespace orvane::test
