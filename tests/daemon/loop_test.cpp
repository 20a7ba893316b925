// The listen socket: the address it binds, its mode, its log line and its failures.
#include "daemon/loop.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "daemon/reset.h"
#include "settings/rows.h"
#include "settings/table.h"
#include "support/log_capture.h"
#include "support/server_fixture.h"
#include "support/state.h"

namespace orvane {
namespace {

// Opens the daemon's listen socket inside the test process and compares what the kernel and the
// log report with the options that were set. OpenListenSocket takes no arguments, so each test
// first stores the port option and the address setting it works from. The fixture resets the
// daemon's state before and after each test, which keeps a socket or setting from reaching the
// next one.
class ListenSocketTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetDaemonState();
        log_.Route();
    }
    void TearDown() override { ResetDaemonState(); }
    test::LogCapture log_;
};

TEST_F(ListenSocketTest, BindsTheGameServerAddressOrEveryAddress) {
    struct Case {
        std::uint32_t address;
        const char* shown;
    };
    // The setting holds the address in host byte order: 0x7F000001 is 127.0.0.1. The address
    // getsockname returns is in network order, hence the ntohl below.
    const Case cases[] = {{0x7F000001, "127.0.0.1"}, {0, "0.0.0.0"}};
    for (const Case& c : cases) {
        test::LogCapture log;
        const int port = test::FreePort();
        test::SetOption(&DaemonOptions::listen_port, port);
        SetSettingValue(Setting::kGameServerIP, static_cast<int>(c.address));
        const int fd = OpenListenSocket();
        ASSERT_GT(fd, 2) << c.shown;
        EXPECT_EQ(ListenSocket(), fd);
        EXPECT_TRUE(fcntl(fd, F_GETFL) & O_NONBLOCK);
        sockaddr_in bound{};
        socklen_t size = sizeof bound;
        ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size), 0);
        EXPECT_EQ(ntohl(bound.sin_addr.s_addr), c.address) << c.shown;
        EXPECT_EQ(ntohs(bound.sin_port), port);
        EXPECT_EQ(
            log.Count("Listening on " + std::string(c.shown) + ":" + std::to_string(port) + "."), 1)
            << log.Text();
        // Must come before the next case, which would otherwise start with this case's socket
        // still recorded.
        ResetMainLoop();
        EXPECT_EQ(ListenSocket(), -1);
    }
}

TEST_F(ListenSocketTest, PortInUseIsAFatalBindFailure) {
    const int port = test::FreePort();
    const int taken = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(taken, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    local.sin_port = htons(static_cast<std::uint16_t>(port));
    ASSERT_EQ(bind(taken, reinterpret_cast<const sockaddr*>(&local), sizeof local), 0);
    // This listener holds the same address and port until the checks are over; closed earlier, it
    // would let the bind succeed.
    ASSERT_EQ(listen(taken, 1), 0);
    test::SetOption(&DaemonOptions::listen_port, port);
    SetSettingValue(Setting::kGameServerIP, 0x7F000001);
    EXPECT_EQ(OpenListenSocket(), -1);
    EXPECT_EQ(ListenSocket(), -1);
    EXPECT_TRUE(log_.Has("Couldn't bind server socket! ")) << log_.Text();
    EXPECT_FALSE(log_.Has("Listening on"));
    close(taken);
}

}  // namespace
}  // namespace orvane
