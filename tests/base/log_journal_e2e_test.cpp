// The real daemon in the foreground with its standard output as the journal's stream (as
// under the systemd unit): each echoed line begins with its priority, the log file's lines
// do not.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "client/client.h"
#include "support/server_fixture.h"

namespace orvane::test {
namespace {

// The first line of `text` that contains `piece`, without its line end; "" when none does.
std::string LineWith(const std::string& text, const std::string& piece) {
    const std::size_t at = text.find(piece);
    if (at == std::string::npos) {
        return "";
    }
    const std::size_t start = text.rfind('\n', at);
    const std::size_t begin = start == std::string::npos ? 0 : start + 1;
    return text.substr(begin, text.find_first_of("\r\n", at) - begin);
}

// Polls the output of `process` until it holds `piece`.
bool WaitForOutput(const ChildProcess& process, const std::string& piece) {
    const auto deadline = std::chrono::steady_clock::now() + kDefaultWait;
    while (process.Output().find(piece) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

TEST(LogJournalEndToEnd, EchoedLinesCarryTheirPriorityAndTheFileDoesNot) {
    ServerDir dir;
    dir.WriteOrvaneCon();
    dir.WriteAccounts({{.name = "admin", .password = "Secret"}});
    const std::string out = dir.scratch() + "/journal.out";
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    struct stat st {};
    ASSERT_EQ(fstat(fd, &st), 0);
    close(fd);

    std::vector<std::string> argv = {ORVANED_BIN};
    for (const std::string& arg : dir.DaemonArgs({"-debug"})) {
        argv.push_back(arg);
    }
    const std::string stream = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    setenv("JOURNAL_STREAM", stream.c_str(), 1);
    ChildProcess daemon(argv, dir.path(), out);  // the output file keeps its inode
    unsetenv("JOURNAL_STREAM");
    ASSERT_TRUE(WaitForOutput(daemon, "Listening on")) << daemon.Output();

    std::vector<std::uint8_t> key;
    std::string error;
    ASSERT_TRUE(client::LoadKeyFile(dir.SettingsFile("orvane.key"), &key, &error)) << error;
    {
        client::Connection refused;
        ASSERT_TRUE(refused.Connect("127.0.0.1", dir.ports().daemon, &error)) << error;
        EXPECT_EQ(refused.Login(key, "ghost", "x"), client::kLoginBadUser);
        client::Connection admin;
        ASSERT_TRUE(admin.Connect("127.0.0.1", dir.ports().daemon, &error)) << error;
        EXPECT_EQ(admin.Login(key, "admin", "Secret"), client::kLoginOk);
        ASSERT_TRUE(WaitForOutput(daemon, "connected as user admin")) << daemon.Output();
    }
    // Gone before the stop, so that the stop does not wait for them to go quiet.
    ASSERT_TRUE(WaitForOutput(daemon, "has disconnected")) << daemon.Output();
    ASSERT_TRUE(daemon.Signal(SIGTERM));
    ASSERT_TRUE(daemon.Wait().has_value());

    const std::string output = daemon.Output();
    const struct {
        const char* piece;
        const char* priority;
    } cases[] = {
        {"DEBUG: Server      = ", "<7>"},
        {"Listening on", "<6>"},
        {"failed to authenticate! Bad username (ghost).", "<4>"},
        {"connected as user admin", "<6>"},
        {"has disconnected", "<6>"},
        {" : Exited", "<6>"},
    };
    const std::string log = ReadFile(dir.path() + "/orvaned.log");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.piece);
        const std::string echoed = LineWith(output, c.piece);
        EXPECT_EQ(echoed.substr(0, 3), c.priority) << output;
        // The file holds the same line without the priority.
        EXPECT_EQ(LineWith(log, c.piece), echoed.substr(3)) << log;
    }
}

}  // namespace
}  // namespace orvane::test
