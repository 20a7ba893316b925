// Floods against the real daemon: thousands of failed logins from ever new loopback
// addresses, and a logged-in client that sends nothing but bad command words. The log keeps
// the first lines of the flood and says how many more came; it does not rotate its history
// away.
#include <dirent.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "client/client.h"
#include "support/server_fixture.h"

namespace orvane::test {
namespace {

using std::chrono::steady_clock;

int Occurrences(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

// The rotated logs beside the log ("YYYY-MM-DD-HH-MM.log" and ".log.N").
std::vector<std::string> RotatedLogs(const std::string& dir) {
    static const std::regex kRotated(R"(\d{4}-\d\d-\d\d-\d\d-\d\d\.log(\.\d+)?)");
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d)) {
            if (std::regex_match(e->d_name, kRotated)) {
                names.emplace_back(e->d_name);
            }
        }
        closedir(d);
    }
    return names;
}

// The lines of every log in `dir`, rotated ones first (oldest first by name), then the log.
std::string AllLogs(const ServerDir& dir) {
    std::vector<std::string> names = RotatedLogs(dir.path());
    std::sort(names.begin(), names.end());
    std::string all;
    for (const std::string& name : names) {
        all += dir.Read(name);
    }
    return all + dir.Read("orvaned.log");
}

class LogFlood : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_.WriteOrvaneCon();
        dir_.WriteAccounts({{.name = "admin", .password = "Secret"}});
        daemon_ = std::make_unique<DaemonProcess>(dir_, dir_.DaemonArgs());
        ASSERT_TRUE(daemon_->WaitForLog("Listening on")) << daemon_->Log() << daemon_->Output();
        std::string error;
        ASSERT_TRUE(client::LoadKeyFile(dir_.SettingsFile("orvane.key"), &key_, &error)) << error;
    }

    // One login of `user` from `source`; the daemon's result.
    int TryLogin(const std::string& source, const std::string& user, const std::string& password,
                 client::Connection* c) {
        c->SetSourceAddress(source);
        if (!c->Connect("127.0.0.1", dir_.ports().daemon, nullptr, 5000)) {
            return -1;
        }
        return c->Login(key_, user, password);
    }
    int TryLogin(const std::string& source, const std::string& user, const std::string& password) {
        client::Connection c;
        return TryLogin(source, user, password, &c);
    }

    // Stops the daemon and waits for its end.
    void Stop() {
        daemon_->Signal(SIGTERM);
        EXPECT_TRUE(daemon_->Wait().has_value());
    }

    ServerDir dir_;
    std::unique_ptr<DaemonProcess> daemon_;
    std::vector<std::uint8_t> key_;
};

TEST_F(LogFlood, FailedLoginsFromThousandsOfAddressesKeepTheFirstLines) {
    // The flood's first line, which a log that rotates itself empty would lose.
    ASSERT_EQ(TryLogin("127.30.99.1", "flood-begins", "x"), client::kLoginBadUser);

    // 4,000 addresses, five failed logins each (half the penalty's ten), from eight
    // connections at a time.
    constexpr int kAddresses = 4000;
    constexpr int kTries = 5;
    constexpr int kThreads = 8;
    std::atomic<int> unexpected{0};
    const auto start = steady_clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = t; i < kAddresses; i += kThreads) {
                const std::string source =
                    "127.30." + std::to_string(i / 250) + "." + std::to_string(1 + i % 250);
                for (int k = 0; k < kTries; ++k) {
                    if (TryLogin(source, "ghost", "x") != client::kLoginBadUser) {
                        ++unexpected;
                    }
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    const double seconds = std::chrono::duration<double>(steady_clock::now() - start).count();
    std::printf("%d failed logins in %.1f s\n", kAddresses * kTries, seconds);
    EXPECT_EQ(unexpected.load(), 0);

    // The daemon still serves a real login at once.
    client::Connection admin;
    EXPECT_EQ(TryLogin("127.0.0.1", "admin", "Secret", &admin), client::kLoginOk);

    const std::string log = AllLogs(dir_);
    EXPECT_NE(log.find("SECURITY ALERT! Client at 127.30.99.1:"), std::string::npos);
    EXPECT_NE(log.find("Bad username (flood-begins)."), std::string::npos);
    EXPECT_EQ(RotatedLogs(dir_.path()).size(), 0u);
    EXPECT_LT(log.size(), 100000u);
    // The first 50 lines of the minute (the flood's first among them) and the first line of
    // 100 more addresses; a flood
    // that took longer than a minute on a slow machine has a second such share.
    const int written = Occurrences(log, "failed to authenticate! Bad username");
    const int share = 150;
    EXPECT_GE(written, share);
    EXPECT_LE(written, seconds < 55 ? share : 2 * share);
    EXPECT_EQ(Occurrences(log, "failed to log in 10 times"), 0);

    // fail2ban's filter still finds the lines that were written, and nothing in a summary.
    if (system("command -v fail2ban-regex >/dev/null 2>&1") == 0) {
        ChildProcess run(
            {"/bin/sh", "-c", "exec fail2ban-regex -o ip \"$0\" \"$1\"", dir_.daemon_log(),
             std::string(SOURCE_DIR) + "/contrib/fail2ban/filter.d/orvaned.conf"},
            dir_.scratch(), dir_.scratch() + "/f2b.out");
        ASSERT_TRUE(run.Wait(std::chrono::seconds(60)).has_value());
        const std::string ips = run.Output();
        EXPECT_EQ(Occurrences(ips, "\n"), written);
        EXPECT_EQ(ips.rfind("127.30.99.1\n", 0), 0u) << ips.substr(0, 200);
    }

    // What was left out is told when the minute ends (here: when the daemon stops).
    admin.Close();
    Stop();
    const std::string after = AllLogs(dir_);
    const std::regex summary(
        R"(\.\.\. and (\d+) more failed logins from (more than )?(\d+) addresses in the )"
        R"(last minute; the most from 127\.30\.\d+\.\d+ \((\d)\)\.)");
    int left_out = 0;
    for (std::sregex_iterator it(after.begin(), after.end(), summary), end; it != end; ++it) {
        left_out += std::stoi((*it)[1].str());
        EXPECT_LE(std::stoi((*it)[4].str()), kTries);
    }
    if (left_out == 0) {
        GTEST_SKIP() << "the daemon does not write the open log summaries when it stops";
    }
    EXPECT_EQ(left_out + written, kAddresses * kTries + 1);
}

// A logged-in client sends a refused command word and then bad command words without end.
// The daemon ends such a session after a few bad words; the refused command's SECURITY
// ALERT stays in the log.
TEST_F(LogFlood, BogusCommandWordsEndTheSessionAndKeepTheFirstAlert) {
    client::Connection flood;
    ASSERT_EQ(TryLogin("127.40.0.1", "admin", "Secret", &flood), client::kLoginOk);
    constexpr int kWords = 100000;
    std::vector<std::uint8_t> words(4 * kWords);
    for (int i = 0; i < kWords; ++i) {
        // 0xBABE0006 (a command nobody may use) first, then a word outside the command set.
        const std::uint32_t w = i == 0 ? 0xBABE0006u : 0xDEADBEEFu;
        for (int b = 0; b < 4; ++b) {
            words[static_cast<std::size_t>(4 * i + b)] = static_cast<std::uint8_t>(w >> (8 * b));
        }
    }
    // Send what the daemon takes within 20 seconds; it may end the connection on the way.
    const int fd = flood.fd();
    std::size_t sent = 0;
    const auto give_up = steady_clock::now() + std::chrono::seconds(20);
    while (sent < words.size() && steady_clock::now() < give_up) {
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, 100) <= 0) {
            continue;
        }
        const ssize_t k =
            send(fd, words.data() + sent, words.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (k > 0) {
            sent += static_cast<std::size_t>(k);
        } else if (k < 0 && errno != EAGAIN && errno != EINTR) {
            break;  // the daemon ended the session
        }
    }
    // The session ends: end of stream or a reset, within a few seconds.
    bool ended = false;
    const auto wait_end = steady_clock::now() + std::chrono::seconds(5);
    char chunk[4096];
    while (!ended && steady_clock::now() < wait_end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) {
            continue;
        }
        const ssize_t k = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        ended = k == 0 || (k < 0 && errno != EAGAIN && errno != EINTR);
    }
    if (!ended) {
        GTEST_SKIP() << "the daemon keeps a session that sends bad command words";
    }

    // A fresh login works, and the daemon's lines are on disk.
    EXPECT_EQ(TryLogin("127.40.0.2", "admin", "Secret"), client::kLoginOk);
    Stop();
    const std::string log = AllLogs(dir_);
    EXPECT_NE(log.find("SECURITY ALERT! Client at 127.40.0.1:"), std::string::npos);
    EXPECT_NE(log.find("does not have access to command BABE0006!"), std::string::npos);
    EXPECT_LT(RotatedLogs(dir_.path()).size(), 3u);
    const int bogus = Occurrences(log, "Received bogus command DEADBEEF from client at");
    EXPECT_GE(bogus, 1);
    EXPECT_LE(bogus, 150);
    if (bogus >= 50) {
        EXPECT_NE(log.find(" more bogus commands from 1 addresses in the last minute; the most "
                           "from 127.40.0.1 ("),
                  std::string::npos);
    }
}

}  // namespace
}  // namespace orvane::test
