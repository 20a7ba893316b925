// Peers that try to hold or flood the daemon: silent and drip-feeding logins, a flood of
// connections, repeated failed logins from one address, a request that dribbles in, a
// client out of step and a client that keeps sending through the shutdown. Each test
// checks that the real client beside them is still served and that the daemon's log says
// what happened.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/client.h"
#include "support/server_fixture.h"

namespace orvane::test {
namespace {

using client::Connection;
using std::chrono::steady_clock;

// A plain TCP connection to the daemon from `source` (any address of 127/8); -1 on failure.
int RawConnect(int port, const char* source) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, source, &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// True once the daemon has closed `fd` (a read sees the end), waiting at most `wait`.
bool ClosedByDaemon(int fd, std::chrono::milliseconds wait) {
    const auto end = steady_clock::now() + wait;
    char chunk[256];
    while (steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) {
            continue;
        }
        const ssize_t k = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (k == 0 || (k < 0 && errno == ECONNRESET)) {
            return true;
        }
    }
    return false;
}

int Occurrences(const std::string& log, const std::string& text) {
    int n = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
        ++n;
    }
    return n;
}

class HostilePeers : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_.WriteOrvaneCon();
        dir_.WriteAccounts({{.name = "admin", .password = "Secret", .access = 0xFFFFFFFF}});
        daemon_ = std::make_unique<DaemonProcess>(dir_, dir_.DaemonArgs());
        ASSERT_TRUE(daemon_->WaitForLog("Listening on")) << daemon_->Log() << daemon_->Output();
        std::string error;
        ASSERT_TRUE(client::LoadKeyFile(dir_.SettingsFile("orvane.key"), &key_, &error)) << error;
    }

    // A logged-in client from `source`.
    std::unique_ptr<Connection> LogIn(const std::string& source) {
        auto c = std::make_unique<Connection>();
        c->SetSourceAddress(source);
        std::string error;
        EXPECT_TRUE(c->Connect("127.0.0.1", dir_.ports().daemon, &error)) << error;
        EXPECT_EQ(c->Login(key_, "admin", "Secret"), client::kLoginOk);
        return c;
    }

    // The round trip of one keep-alive; a minute when it was not answered.
    static std::chrono::milliseconds KeepAlive(Connection& c) {
        const auto start = steady_clock::now();
        client::Event e;
        if (!c.SendCommand(0xBABE0032) || !c.WaitForEvent(0xBEEF002E, &e, 20000)) {
            return std::chrono::minutes(1);
        }
        return std::chrono::duration_cast<std::chrono::milliseconds>(steady_clock::now() - start);
    }

    int port() const { return dir_.ports().daemon; }

    ServerDir dir_;
    std::unique_ptr<DaemonProcess> daemon_;
    std::vector<std::uint8_t> key_;
};

TEST_F(HostilePeers, SilentAndDripFeedingLoginsDoNotHoldARealClient) {
    auto real = LogIn("127.0.0.2");
    ASSERT_TRUE(real->connected());
    std::vector<int> silent;
    for (int i = 0; i < 50; ++i) {
        const int fd = RawConnect(port(), "127.0.0.3");
        ASSERT_GE(fd, 0) << i;
        silent.push_back(fd);
    }
    std::vector<int> drip;
    for (int i = 0; i < 3; ++i) {
        const int fd = RawConnect(port(), "127.0.0.4");
        ASSERT_GE(fd, 0) << i;
        drip.push_back(fd);
    }
    // For eight seconds: a byte of each drip-feeding login every 1.5 seconds, and the real
    // client's keep-alives in between.
    std::chrono::milliseconds slowest{0};
    const auto end = steady_clock::now() + std::chrono::seconds(8);
    auto next_drip = steady_clock::now();
    while (steady_clock::now() < end) {
        if (steady_clock::now() >= next_drip) {
            for (int fd : drip) {
                const char byte = 'x';
                send(fd, &byte, 1, MSG_NOSIGNAL);
            }
            next_drip += std::chrono::milliseconds(1500);
        }
        slowest = std::max(slowest, KeepAlive(*real));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Bounded far above a normal round trip (well below a millisecond), far below what one
    // blocking login used to cost (seconds).
    EXPECT_LT(slowest, std::chrono::milliseconds(1000));
    // Every one of them was closed at its deadline, each with one line.
    for (int fd : silent) {
        EXPECT_TRUE(ClosedByDaemon(fd, std::chrono::seconds(10)));
        close(fd);
    }
    for (int fd : drip) {
        EXPECT_TRUE(ClosedByDaemon(fd, std::chrono::seconds(10)));
        close(fd);
    }
    // The first 50 closures of the minute have their lines; the other 3 are told in the
    // minute's summary line.
    const char* kTimedOut = "Couldn't authenticate client! Connection timed out";
    EXPECT_TRUE(daemon_->WaitForLogCount(kTimedOut, 50));
    EXPECT_EQ(Occurrences(daemon_->Log(), kTimedOut), 50);
    EXPECT_LT(KeepAlive(*real), std::chrono::seconds(5));
}

TEST_F(HostilePeers, AVersionByteThatNeverComesEndsAtItsDeadline) {
    auto real = LogIn("127.0.0.2");
    Connection waiting;
    waiting.SetSourceAddress("127.0.0.5");
    ASSERT_TRUE(waiting.Connect("127.0.0.1", port()));
    const auto field_user = client::CredentialField("admin", key_);
    const auto field_password = client::CredentialField("Secret", key_);
    ASSERT_TRUE(waiting.SendRaw(field_user.data(), field_user.size()));
    ASSERT_TRUE(waiting.SendRaw(field_password.data(), field_password.size()));
    // The daemon answers (result, access, version) and waits for the client's version byte,
    // serving the others meanwhile.
    EXPECT_LT(KeepAlive(*real), std::chrono::seconds(1));
    EXPECT_TRUE(ClosedByDaemon(waiting.fd(), std::chrono::seconds(15)));
    EXPECT_TRUE(
        daemon_->WaitForLog("failed to authenticate! Couldn't get client protocol version."));
    EXPECT_EQ(Occurrences(daemon_->Log(), "connected as user"), 1);
    // It never held a slot: sixteen clients fit beside the real one.
    std::vector<std::unique_ptr<Connection>> clients;
    for (int i = 0; i < 15; ++i) {
        clients.push_back(LogIn("127.0.0.2"));
    }
}

TEST_F(HostilePeers, AFloodOfConnectionsLeavesRoomForARealLogin) {
    std::atomic<int> cycles{0};
    std::thread flood([&] {
        while (cycles < 1000) {
            const int fd = RawConnect(port(), "127.0.0.1");
            if (fd >= 0) {
                close(fd);
            }
            ++cycles;
        }
    });
    while (cycles < 100) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto start = steady_clock::now();
    auto real = LogIn("127.0.0.2");
    const auto login = steady_clock::now() - start;
    const bool served = real->connected() && KeepAlive(*real) < std::chrono::minutes(1);
    flood.join();
    EXPECT_TRUE(served);
    // Generous: the point is that the login is not queued behind the flood.
    EXPECT_LT(login, std::chrono::seconds(5));
    // One summary line instead of one line for each refused connection.
    const std::string log = daemon_->Log();
    EXPECT_EQ(Occurrences(log, "failed to log in 10 times within 60 seconds!"), 1) << log;
    EXPECT_LE(Occurrences(log, "Couldn't authenticate client!"), 10) << log;
    EXPECT_TRUE(daemon_->Running());
}

// A request that dribbles in is collected in its session's input while everybody else is
// served; it runs once it is whole, however long that took.
TEST_F(HostilePeers, ADripFedRequestHoldsNobodyAndRunsWhenWhole) {
    auto real = LogIn("127.0.0.2");
    auto slow = LogIn("127.0.0.2");
    // A chat message of 20 bytes, one byte every 150 milliseconds.
    ASSERT_TRUE(slow->SendCommand(0xBABE002C));
    ASSERT_TRUE(slow->SendWord(20));
    std::chrono::milliseconds slowest{0};
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(slow->SendRaw("x", 1));
        slowest = std::max(slowest, KeepAlive(*real));
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    EXPECT_LT(slowest, std::chrono::milliseconds(1000));
    EXPECT_TRUE(daemon_->WaitForLog("said '" + std::string(20, 'x') + "'.")) << daemon_->Log();
    client::Event sent;
    EXPECT_TRUE(slow->WaitForEvent(0xBEEF0024, &sent, 10000));
    EXPECT_LT(KeepAlive(*slow), std::chrono::seconds(5)) << "the stream stayed in step";
    EXPECT_EQ(Occurrences(daemon_->Log(), "Disconnecting."), 0) << daemon_->Log();
}

// Nine words that are no command: each is logged, and the ninth ends the session with one
// line of its own.
TEST_F(HostilePeers, UnknownWordsInARowEndTheSession) {
    auto real = LogIn("127.0.0.2");
    auto lost = LogIn("127.0.0.2");
    // Eight unknown words, then a real command: the count starts again.
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(lost->SendWord(0x12345678));
    }
    EXPECT_LT(KeepAlive(*lost), std::chrono::seconds(5));
    for (int i = 0; i < 9; ++i) {
        ASSERT_TRUE(lost->SendWord(0xBABE0033));
    }
    EXPECT_TRUE(ClosedByDaemon(lost->fd(), std::chrono::seconds(10)));
    EXPECT_TRUE(daemon_->WaitForLog("sent 9 unknown command words in a row! Disconnecting."))
        << daemon_->Log();
    const std::string log = daemon_->Log();
    EXPECT_EQ(Occurrences(log, "Received bogus command 12345678 from client at"), 8) << log;
    EXPECT_EQ(Occurrences(log, "Received bogus command BABE0033 from client at"), 9) << log;
    EXPECT_EQ(Occurrences(log, "unknown command words in a row"), 1) << log;
    EXPECT_EQ(Occurrences(log, "has disconnected."), 0) << "one line for the end" << log;
    EXPECT_LT(KeepAlive(*real), std::chrono::seconds(5));
}

TEST_F(HostilePeers, ShutdownEndsWhileAClientKeepsSending) {
    auto noisy = LogIn("127.0.0.2");
    ASSERT_TRUE(daemon_->Signal(SIGTERM));
    // Once the daemon says goodbye it drains the connections; this client never stops.
    client::Event goodbye;
    ASSERT_TRUE(noisy->WaitForEvent(0xBEEF0003, &goodbye, 20000));
    std::atomic<bool> stop{false};
    std::thread sender([&] {
        const std::string burst(4096, 'z');
        while (!stop) {
            if (send(noisy->fd(), burst.data(), burst.size(), MSG_NOSIGNAL) < 0 &&
                errno != EAGAIN && errno != EWOULDBLOCK) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    const auto status = daemon_->Wait(std::chrono::seconds(60));
    stop = true;
    sender.join();
    ASSERT_TRUE(status.has_value()) << daemon_->Log();
    EXPECT_EQ(*status, Exited(15));
    EXPECT_NE(daemon_->Log().find("Stopped draining client connections after 15 seconds."),
              std::string::npos)
        << daemon_->Log();
    EXPECT_NE(daemon_->Log().find("Exited"), std::string::npos);
}

}  // namespace
}  // namespace orvane::test
