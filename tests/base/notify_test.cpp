// The service manager's notifications against a datagram socket the test binds: what is
// sent, when, and that nothing is sent (or breaks) without a socket.
#include "base/notify.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/clock.h"
#include "support/temp_dir.h"

namespace orvane {
namespace {

// A datagram socket standing in for the service manager, bound to a path or, with a name
// starting with "@", to an abstract name.
class Manager {
  public:
    explicit Manager(const std::string& name) : name_(name) {
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, name.data(), name.size());
        if (name[0] == '@') {
            address.sun_path[0] = '\0';
        }
        const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) +
                                                        name.size() + (name[0] == '@' ? 0 : 1));
        bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0;
    }
    ~Manager() { close(fd_); }
    bool bound() const { return bound_; }
    const std::string& name() const { return name_; }

    // Every datagram that has arrived (each already there when Notify... returned).
    std::vector<std::string> Received() const {
        std::vector<std::string> messages;
        pollfd p{fd_, POLLIN, 0};
        while (poll(&p, 1, 0) == 1) {
            char buffer[4096];
            const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
            if (n < 0) {
                break;
            }
            messages.emplace_back(buffer, static_cast<std::size_t>(n));
        }
        return messages;
    }

  private:
    std::string name_;
    int fd_ = -1;
    bool bound_ = false;
};

class NotifyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetServiceNotifier();
        SetClock(1000000);
    }
    void TearDown() override {
        unsetenv("NOTIFY_SOCKET");
        unsetenv("WATCHDOG_USEC");
        unsetenv("WATCHDOG_PID");
        ResetServiceNotifier();
        ClearClock();
    }
    // The environment the service manager gives, then the daemon's start-up reading it.
    static void Start(const std::string& socket_name, const char* watchdog_usec = nullptr,
                      const char* watchdog_pid = nullptr) {
        setenv("NOTIFY_SOCKET", socket_name.c_str(), 1);
        if (watchdog_usec != nullptr) {
            setenv("WATCHDOG_USEC", watchdog_usec, 1);
        }
        if (watchdog_pid != nullptr) {
            setenv("WATCHDOG_PID", watchdog_pid, 1);
        }
        InitServiceNotifier();
    }
    test::TempDir dir_;
};

using Messages = std::vector<std::string>;

TEST_F(NotifyTest, ReadyStatusAndStoppingReachAPathSocket) {
    Manager manager(dir_.File("notify"));
    ASSERT_TRUE(manager.bound());
    Start(manager.name());
    EXPECT_TRUE(ServiceNotifierActive());
    // Read once and removed: the game server and the alert programs never see them.
    EXPECT_EQ(std::getenv("NOTIFY_SOCKET"), nullptr);

    const std::string idle = ServiceStatusLine(false, 0, 0);
    NotifyReady(idle);
    NotifyStatus(idle);  // unchanged: nothing sent
    NotifyStatus(ServiceStatusLine(true, 3, 1));
    NotifyStatus(ServiceStatusLine(true, 3, 1));
    NotifyStatus("two\nlines");
    NotifyStopping();
    EXPECT_EQ(manager.Received(),
              (Messages{"READY=1\nSTATUS=Game server not running, 0 admins connected",
                        "STATUS=Game server running, 3 players, 1 admin connected",
                        "STATUS=two lines", "STOPPING=1"}));
}

TEST_F(NotifyTest, AbstractSocketNamesWork) {
    const std::string name = "@orvane-notify-test-" + std::to_string(getpid());
    Manager manager(name);
    ASSERT_TRUE(manager.bound());
    Start(name);
    NotifyReady("up");
    EXPECT_EQ(manager.Received(), (Messages{"READY=1\nSTATUS=up"}));
}

TEST_F(NotifyTest, WatchdogGoesAtHalfItsPeriod) {
    Manager manager(dir_.File("notify"));
    ASSERT_TRUE(manager.bound());
    Start(manager.name(), "4000000");  // 4 s: every 2 s
    EXPECT_EQ(WatchdogMicroseconds(), 4000000);
    std::vector<int> sent_at;
    for (int second = 0; second <= 6; ++second) {
        NotifyWatchdog();
        NotifyWatchdog();  // several passes within a second send once
        if (!manager.Received().empty()) {
            sent_at.push_back(second);
        }
        AdvanceClock(1);
    }
    EXPECT_EQ(sent_at, (std::vector<int>{0, 2, 4, 6}));
}

TEST_F(NotifyTest, WatchdogStaysOffWhenNotMeantForThisProcess) {
    struct Case {
        const char* usec;
        const char* pid;
    } cases[] = {
        {nullptr, nullptr},  // no watchdog asked for
        {"0", nullptr},
        {"junk", nullptr},
        {"4000000", "1"},  // another process's watchdog
    };
    for (const Case& c : cases) {
        Manager manager(dir_.File("notify"));
        ASSERT_TRUE(manager.bound());
        Start(manager.name(), c.usec, c.pid);
        NotifyWatchdog();
        EXPECT_EQ(WatchdogMicroseconds(), 0) << (c.usec ? c.usec : "-");
        EXPECT_TRUE(manager.Received().empty());
        unlink(dir_.File("notify").c_str());
        unsetenv("WATCHDOG_USEC");
        unsetenv("WATCHDOG_PID");
    }
    // This process's own pid is accepted.
    Manager manager(dir_.File("notify"));
    Start(manager.name(), "2000000", std::to_string(getpid()).c_str());
    NotifyWatchdog();
    EXPECT_EQ(manager.Received(), (Messages{"WATCHDOG=1"}));
}

TEST_F(NotifyTest, NothingHappensWithoutAUsableSocket) {
    // Unset, empty, relative, and a socket nobody listens on: every call returns quietly.
    for (const char* name : {"", "relative/path", "/nonexistent/dir/notify"}) {
        if (name[0] == '\0') {
            unsetenv("NOTIFY_SOCKET");
            InitServiceNotifier();
        } else {
            Start(name, "2000000");
        }
        EXPECT_EQ(ServiceNotifierActive(), name[0] == '/') << name;
        NotifyReady("up");
        NotifyStatus("x");
        NotifyWatchdog();
        NotifyStopping();
    }
}

TEST(ServiceStatusLine, SaysGameStatePlayersAndAdmins) {
    EXPECT_EQ(ServiceStatusLine(false, 5, 2), "Game server not running, 2 admins connected");
    EXPECT_EQ(ServiceStatusLine(true, 1, 0), "Game server running, 1 player, 0 admins connected");
    EXPECT_EQ(ServiceStatusLine(true, 64, 16),
              "Game server running, 64 players, 16 admins connected");
}

}  // namespace
}  // namespace orvane
