// Two people's admin sessions with their daemons are served side by side: while one
// session's download is still arriving, another session's request is answered.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "fake_daemon.h"
#include "proto/protocol.h"
#include "proto/transfer.h"
#include "web/daemon_link.h"
#include "web/scratch.h"

namespace orvane::web::test {
namespace {

constexpr std::uint32_t kAdmin = 0xFFFFFFFF;
// The header words and the first bytes of the transfer that go out at once.
constexpr std::size_t kFirstPiece = 12 + 4096;

std::string Noise(std::size_t n) {
    std::string out(n, '\0');
    std::uint32_t seed = 11;
    for (char& c : out) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 24);
    }
    return out;
}

class ConcurrentSessionsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(OpenScratch(&error)) << error;
        ASSERT_EQ(InitCompression(), 1);
    }
    void TearDown() override { RemoveScratch(); }

    static void SignIn(DaemonLink& link, const FakeDaemon& daemon) {
        std::string error;
        ASSERT_EQ(link.Open("127.0.0.1", daemon.port(), std::vector<std::uint8_t>(1024, 7), "alice",
                            "secret", &error),
                  client::kLoginOk)
            << error;
    }
};

TEST_F(ConcurrentSessionsTest, ADownloadStillArrivingHoldsUpNoOtherSession) {
    // The log that session A downloads, framed as the daemon frames it.
    const std::string content = Noise(256 * 1024);
    const std::string source = ScratchFile();
    ASSERT_FALSE(source.empty());
    std::ofstream(source, std::ios::binary) << content;
    std::string item;
    ASSERT_TRUE(FrameFile(source.c_str(), &item).ok());
    ASSERT_GT(item.size(), kFirstPiece + 1000);

    std::promise<void> b_served;
    const std::shared_future<void> b_done = b_served.get_future().share();
    std::atomic<bool> a_started{false};
    std::atomic<bool> a_held_until_b{false};
    // A's daemon sends the first piece, then holds the rest back until B has been served:
    // one byte every 50 ms meanwhile keeps A's receive from giving up on a silent peer.
    FakeDaemon daemon_a(kAdmin, [&](FakeDaemon& d, std::uint32_t command) {
        if (command != kCmdGetLog) {
            return;
        }
        d.Raw(item.substr(0, kFirstPiece));
        a_started = true;
        std::size_t at = kFirstPiece;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (b_done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready &&
               std::chrono::steady_clock::now() < give_up && at + 1 < item.size()) {
            d.Raw(item.substr(at, 1));
            ++at;
        }
        a_held_until_b = b_done.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        d.Raw(item.substr(at));
    });
    FakeDaemon daemon_b(kAdmin, [](FakeDaemon& d, std::uint32_t command) {
        if (command == kCmdGetGameAddress) {
            d.Text("14567,1");
        }
    });
    const auto ignore = [](std::uint32_t, const std::string&) {};
    DaemonLink link_a(ignore);
    DaemonLink link_b(ignore);
    SignIn(link_a, daemon_a);
    SignIn(link_b, daemon_b);

    std::future<Outcome> download =
        std::async(std::launch::async, [&] { return link_a.Download(kCmdGetLog, false); });
    for (int i = 0; i < 1000 && !a_started; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(a_started);

    const Outcome b = link_b.Text(kCmdGetGameAddress, false);
    // B was answered while A's transfer was still being held back.
    const bool a_in_progress =
        download.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
    b_served.set_value();
    const Outcome a = download.get();

    EXPECT_EQ(b.result, Result::kOk) << b.message;
    EXPECT_EQ(b.data, "14567,1");
    EXPECT_TRUE(a_in_progress);
    EXPECT_TRUE(a_held_until_b);
    EXPECT_EQ(a.result, Result::kOk) << a.message;
    EXPECT_TRUE(a.data == content) << a.data.size() << " bytes";
    EXPECT_TRUE(link_a.alive());
    EXPECT_TRUE(link_b.alive());
}

}  // namespace
}  // namespace orvane::web::test
