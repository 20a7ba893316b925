// Logins against the real daemon on 127.0.0.1 through the client library: every result
// with its log line, the version byte, the sixteen-client limit, disconnections, and
// connections that misbehave without disturbing the next real login.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "client/client.h"
#include "support/server_fixture.h"

namespace orvane::test {
namespace {

using client::Connection;

class LoginEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_.WriteOrvaneCon();
        dir_.WriteAccounts({
            {.name = "admin", .password = "Secret"},
            {.name = "maps", .password = "mappw", .access = 0x40},
            {.name = "multi", .password = "multipw", .access = 0x4040},
            {.name = "off", .password = "offpw", .access = 0x40, .active = 0},
            {.name = "none", .password = "nonepw", .access = 0},
        });
        daemon_ = std::make_unique<DaemonProcess>(dir_, dir_.DaemonArgs());
        ASSERT_TRUE(daemon_->WaitForLog("Listening on")) << daemon_->Log() << daemon_->Output();
        std::string error;
        ASSERT_TRUE(client::LoadKeyFile(dir_.SettingsFile("orvane.key"), &key_, &error)) << error;
    }

    std::unique_ptr<Connection> Open() {
        auto c = std::make_unique<Connection>();
        std::string error;
        EXPECT_TRUE(c->Connect("127.0.0.1", dir_.ports().daemon, &error)) << error;
        return c;
    }

    // A connection from another local address (the whole of 127/8 reaches the daemon).
    std::unique_ptr<Connection> OpenFrom(const std::string& source) {
        auto c = std::make_unique<Connection>();
        c->SetSourceAddress(source);
        std::string error;
        EXPECT_TRUE(c->Connect("127.0.0.1", dir_.ports().daemon, &error)) << error;
        return c;
    }

    // "127.0.0.1:<local port>" of a connection, as the daemon names it.
    static std::string AddressOf(const Connection& c) {
        sockaddr_in a{};
        socklen_t n = sizeof a;
        getsockname(c.fd(), reinterpret_cast<sockaddr*>(&a), &n);
        return "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    }

    bool KeepAlive(Connection& c) {
        client::Event e;
        return c.SendCommand(0xBABE0032) && c.WaitForEvent(0xBEEF002E, &e, 20000);
    }

    ServerDir dir_;
    std::unique_ptr<DaemonProcess> daemon_;
    std::vector<std::uint8_t> key_;
};

TEST_F(LoginEndToEnd, EveryResultWithItsLogLine) {
    struct Case {
        const char* user;
        const char* password;
        int result;
        std::string log;  // with %A for the client's address; "" = no line expected
    } cases[] = {
        {"admin", "Secret", 0, "Client at %A connected as user admin with access -- admin --."},
        {"MAPS", "MAPPW", 0, "Client at %A connected as user MAPS with access sgfiatMpbuhc."},
        {"ghost", "x", 1,
         "SECURITY ALERT! Client at %A failed to authenticate! Bad username (ghost)."},
        {"maps", "guess123", 2,
         "SECURITY ALERT! Client at %A failed to authenticate! Bad password (********) for user "
         "account (maps)."},
        {"off", "offpw", 3,
         "SECURITY ALERT! Client at %A failed to authenticate! User account (off) is "
         "inactive."},
        {"none", "nonepw", 4, ""},
        {"maps", "mappw", 6, ""},  // "maps" (case differs) is still logged in from above
    };
    std::vector<std::unique_ptr<Connection>> kept;
    for (const Case& c : cases) {
        auto conn = Open();
        const std::string address = AddressOf(*conn);
        const size_t mark = daemon_->LogSize();
        EXPECT_EQ(conn->Login(key_, c.user, c.password), c.result) << c.user;
        if (!c.log.empty()) {
            std::string line = c.log;
            line.replace(line.find("%A"), 2, address);
            EXPECT_TRUE(daemon_->WaitForLog(line, kDefaultWait, mark)) << line << "\n"
                                                                       << daemon_->Log();
        }
        if (c.result == 0) {
            EXPECT_TRUE(KeepAlive(*conn));
            kept.push_back(std::move(conn));
        } else {
            // The daemon closes a refused connection.
            client::Event e;
            EXPECT_FALSE(conn->NextEvent(&e, 20000));
            EXPECT_TRUE(conn->ended()) << c.user;
        }
    }
    EXPECT_EQ(daemon_->Log().find("guess123"), std::string::npos);
    // Accounts with bit 14 may log in twice.
    auto m1 = Open();
    auto m2 = Open();
    EXPECT_EQ(m1->Login(key_, "multi", "multipw"), 0);
    EXPECT_EQ(m2->Login(key_, "multi", "multipw"), 0);
    EXPECT_EQ(m2->access(), 0x4040u);
    EXPECT_FALSE(m2->server_running());
}

TEST_F(LoginEndToEnd, SixteenClientsFillTheTableAndAReleasedSlotIsReused) {
    std::vector<std::unique_ptr<Connection>> clients;
    for (int i = 0; i < 16; ++i) {
        clients.push_back(Open());
        ASSERT_EQ(clients.back()->Login(key_, "admin", "Secret"), 0) << i;
    }
    for (const char* password : {"Secret", "wrong"}) {
        auto extra = Open();
        const std::string address = AddressOf(*extra);
        const size_t mark = daemon_->LogSize();
        EXPECT_EQ(extra->Login(key_, "admin", password), client::kLoginServerFull) << password;
        EXPECT_TRUE(daemon_->WaitForLog("Client at " + address +
                                            " failed to authenticate! Maximum number of "
                                            "connected clients (16) has been reached.",
                                        kDefaultWait, mark));
    }
    EXPECT_EQ(daemon_->Log().find("Bad password"), std::string::npos);

    const std::string leaving = AddressOf(*clients[3]);
    clients[3]->Close();
    EXPECT_TRUE(daemon_->WaitForLog("Client at " + leaving + " has disconnected."));
    auto again = Open();
    EXPECT_EQ(again->Login(key_, "admin", "Secret"), 0);
    EXPECT_TRUE(KeepAlive(*again));
}

TEST_F(LoginEndToEnd, AnotherVersionByteIsRefusedAfterTheMask) {
    auto conn = Open();
    const std::string address = AddressOf(*conn);
    EXPECT_EQ(conn->Login(key_, "admin", "Secret", '#'), client::kLoginVersionMismatch);
    EXPECT_TRUE(daemon_->WaitForLog("Client at " + address +
                                    " failed to authenticate! Client is using a different "
                                    "protocol version."));
    // The refused connection holds no slot: sixteen others still fit.
    std::vector<std::unique_ptr<Connection>> clients;
    for (int i = 0; i < 16; ++i) {
        clients.push_back(Open());
        ASSERT_EQ(clients.back()->Login(key_, "admin", "Secret"), 0) << i;
    }
}

TEST_F(LoginEndToEnd, MisbehavingConnectionsLeaveTheDaemonServing) {
    {
        // Garbage instead of credentials: deciphered, it names no account.
        auto garbage = Open();
        std::string junk;
        for (int i = 0; i < 200; ++i) {
            junk += static_cast<char>((i * 37 + 11) & 0xFF);
        }
        ASSERT_TRUE(garbage->SendRaw(junk.data(), junk.size()));
    }
    {
        // Half a login, then the connection ends.
        auto half = Open();
        ASSERT_TRUE(half->SendPartialLogin(key_, "admin", "Secret", 40));
    }
    // Connections that close at once, each a failed login of its own: with the two above,
    // ten failures from 127.0.0.1 within a minute.
    const char* kRefused = "Couldn't authenticate client!";
    ASSERT_TRUE(daemon_->WaitForLogCount(kRefused, 1));  // the half login
    for (int i = 1; i <= 8; ++i) {
        auto quick = Open();
        quick.reset();
        ASSERT_TRUE(daemon_->WaitForLogCount(kRefused, 1 + i)) << i;
    }
    ASSERT_TRUE(
        daemon_->WaitForLog("SECURITY ALERT! Client at 127.0.0.1 failed to log in 10 "
                            "times within 60 seconds! Its connections are refused for "
                            "60 seconds."));
    // From now on its connections are closed at once, without a line each; a real login from
    // there is refused too.
    for (int i = 0; i < 200; ++i) {
        auto quick = Open();
        quick.reset();
    }
    auto blocked = Open();
    EXPECT_NE(blocked->Login(key_, "admin", "Secret"), 0);

    // Another address is served as ever, and nothing of it took a slot: sixteen clients fit.
    auto conn = OpenFrom("127.0.0.2");
    EXPECT_EQ(conn->Login(key_, "admin", "Secret"), 0);
    EXPECT_TRUE(KeepAlive(*conn));
    EXPECT_TRUE(daemon_->Running());
    std::vector<std::unique_ptr<Connection>> clients;
    for (int i = 0; i < 15; ++i) {
        clients.push_back(OpenFrom("127.0.0.2"));
        ASSERT_EQ(clients.back()->Login(key_, "admin", "Secret"), 0) << i;
    }
    const std::string log = daemon_->Log();
    int lines = 0;
    for (auto at = log.find(kRefused); at != std::string::npos; at = log.find(kRefused, at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, 9) << log;
}

TEST_F(LoginEndToEnd, UnknownCommandsKeepTheSessionInStep) {
    auto conn = Open();
    ASSERT_EQ(conn->Login(key_, "maps", "mappw"), 0);
    const std::string address = AddressOf(*conn);
    ASSERT_TRUE(conn->SendCommand(0xBABE0033));
    EXPECT_TRUE(
        daemon_->WaitForLog("Received bogus command BABE0033 from client at " + address + "!"));
    ASSERT_TRUE(conn->SendCommand(0xBABE000F));  // ban list: maps lacks B
    EXPECT_TRUE(daemon_->WaitForLog("SECURITY ALERT! Client at " + address +
                                    " does not have access to command BABE000F!"));
    EXPECT_TRUE(KeepAlive(*conn));
}

// Every event goes out as one message in one segment: waiting on the client's delayed
// acknowledgement would cost some 40 ms per keep-alive, 8 s for these 200. The bound is
// loose on purpose; it only tells one send from two.
TEST_F(LoginEndToEnd, KeepAlivesAreAnsweredWithoutWaitingForAcknowledgements) {
    auto conn = Open();
    ASSERT_EQ(conn->Login(key_, "admin", "Secret"), 0);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(KeepAlive(*conn)) << i;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
}

}  // namespace
}  // namespace orvane::test
