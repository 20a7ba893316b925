// orvanectl against the real daemon: ping, the login refusal messages, get and put of
// files, watching events, and its command line.
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "base/log.h"
#include "client/client.h"
#include "support/server_fixture.h"

namespace orvane::test {
namespace {

class OrvanectlEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_.WriteOrvaneCon();
        dir_.WriteAccounts({
            {.name = "admin", .password = "Secret"},
            {.name = "maps", .password = "mappw", .access = 0x40},
            {.name = "off", .password = "offpw", .active = 0},
        });
        dir_.temp().Write("admin.pw", "Secret\n");
        dir_.temp().Write("maps.pw", "mappw\n");
        dir_.temp().Write("wrong.pw", "nope\n");
        dir_.temp().Write("off.pw", "offpw\n");
        daemon_ = std::make_unique<DaemonProcess>(dir_, dir_.DaemonArgs());
        ASSERT_TRUE(daemon_->WaitForLog("Listening on")) << daemon_->Log() << daemon_->Output();
    }

    std::vector<std::string> Args(const std::string& user, const std::string& password_file,
                                  std::initializer_list<std::string> command) const {
        std::vector<std::string> argv = {ORVANECTL_BIN,
                                         "--host",
                                         "127.0.0.1",
                                         "--port",
                                         std::to_string(dir_.ports().daemon),
                                         "--key",
                                         dir_.SettingsFile("orvane.key"),
                                         "--user",
                                         user,
                                         "--password-file",
                                         password_file};
        argv.insert(argv.end(), command);
        return argv;
    }

    struct Run {
        ExitStatus status;
        std::string output;
    };
    Run Ctl(const std::vector<std::string>& argv) {
        const std::string out = dir_.scratch() + "/ctl-" + std::to_string(runs_++) + ".out";
        ChildProcess child(argv, dir_.scratch(), out);
        auto status = child.Wait();
        EXPECT_TRUE(status.has_value()) << "orvanectl did not end";
        return {status.value_or(Killed(SIGKILL)), child.Output()};
    }
    std::string Pw(const char* name) const { return dir_.scratch() + "/" + name; }

    ServerDir dir_;
    std::unique_ptr<DaemonProcess> daemon_;
    int runs_ = 0;
};

TEST_F(OrvanectlEndToEnd, PingAnswersPong) {
    const Run r = Ctl(Args("admin", Pw("admin.pw"), {"ping"}));
    EXPECT_EQ(r.status, Exited(0)) << r.output;
    EXPECT_NE(r.output.find("pong"), std::string::npos) << r.output;
}

TEST_F(OrvanectlEndToEnd, PasswordFromStandardInput) {
    const std::vector<std::string> argv = Args("admin", "-", {"ping"});
    std::string line;
    for (const auto& a : argv) {
        line += "'" + a + "' ";
    }
    line += "< '" + Pw("admin.pw") + "'";
    const Run r = Ctl({"/bin/sh", "-c", line});
    EXPECT_EQ(r.status, Exited(0)) << r.output;
    EXPECT_NE(r.output.find("pong"), std::string::npos);
}

TEST_F(OrvanectlEndToEnd, LoginRefusalsHaveClearMessages) {
    struct Case {
        const char* user;
        const char* pw;
        std::string message;
    } cases[] = {
        {"ghost", "admin.pw", ErrorText(kErrBadUsername)},
        {"admin", "wrong.pw", ErrorText(kErrBadPassword)},
        {"off", "off.pw", ErrorText(kErrAccountDisabled)},
    };
    for (const Case& c : cases) {
        const Run r = Ctl(Args(c.user, Pw(c.pw), {"ping"}));
        EXPECT_EQ(r.status, Exited(2)) << c.user << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.user << "\n" << r.output;
    }
}

TEST_F(OrvanectlEndToEnd, GetAndPutFiles) {
    dir_.WriteSettings("servermaplist.con", "game.addLevel berlin Conquest bf1942\n");
    const std::string got = dir_.scratch() + "/rotation.got";
    Run r = Ctl(Args("maps", Pw("maps.pw"), {"get", "maprotation", got}));
    EXPECT_EQ(r.status, Exited(0)) << r.output;
    EXPECT_EQ(ReadFile(got), "game.addLevel berlin Conquest bf1942\n");

    const std::string mine = dir_.scratch() + "/rotation.new";
    std::string big;
    for (int i = 0; i < 2000; ++i) {
        big += "game.addLevel wake CTF bf1942\n";
    }
    dir_.temp().Write("rotation.new", big);
    r = Ctl(Args("maps", Pw("maps.pw"), {"put", "maprotation", mine}));
    EXPECT_EQ(r.status, Exited(0)) << r.output;
    EXPECT_EQ(dir_.ReadSettings("servermaplist.con"), big);
    EXPECT_TRUE(daemon_->WaitForLog("User maps at 127.0.0.1:"));
    EXPECT_TRUE(daemon_->WaitForLog("updated the map rotation."));

    // A download the account may not use is reported without asking the daemon; one the
    // daemon cannot serve (no such file) is reported as refused. Nothing is written.
    const std::string bans = dir_.scratch() + "/bans.got";
    r = Ctl(Args("maps", Pw("maps.pw"), {"get", "log", bans}));
    EXPECT_EQ(r.status, Exited(3)) << r.output;
    EXPECT_NE(r.output.find("no right to get log"), std::string::npos) << r.output;
    r = Ctl(Args("admin", Pw("admin.pw"), {"get", "pbconfig", bans}));
    EXPECT_EQ(r.status, Exited(3)) << r.output;
    EXPECT_NE(r.output.find("refused"), std::string::npos) << r.output;
    EXPECT_FALSE(PathExists(bans));

    // The log, fetched by an administrator, holds the lines above.
    const std::string log = dir_.scratch() + "/log.got";
    r = Ctl(Args("admin", Pw("admin.pw"), {"get", "log", log}));
    EXPECT_EQ(r.status, Exited(0)) << r.output;
    EXPECT_NE(ReadFile(log).find("updated the map rotation."), std::string::npos);
}

TEST_F(OrvanectlEndToEnd, WatchPrintsEventsWithTheirNames) {
    const std::string out = dir_.scratch() + "/watch.out";
    const size_t mark = daemon_->LogSize();
    ChildProcess watch(Args("admin", Pw("admin.pw"), {"watch"}), dir_.scratch(), out);
    ASSERT_TRUE(daemon_->WaitForLog("connected as user admin", kDefaultWait, mark));

    dir_.temp().Write("bans.new", "ban line\n");
    const Run r = Ctl(Args("admin", Pw("admin.pw"), {"put", "banlist", Pw("bans.new")}));
    EXPECT_EQ(r.status, Exited(0)) << r.output;
    bool seen = false;
    for (int i = 0; i < 400 && !seen; ++i) {
        seen = watch.Output().find("banlist-changed (0xBEEF000D)") != std::string::npos;
        if (!seen) {
            usleep(50 * 1000);
        }
    }
    EXPECT_TRUE(seen) << watch.Output();
    watch.Signal(SIGTERM);
    watch.Wait();
}

TEST(OrvanectlCommandLine, UsageErrorsAndHelp) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* text;
    } cases[] = {
        {{"--help"}, 0, "get NAME FILE"},
        {{"--help"}, 0, "maprotation"},
        {{}, 1, "no command given"},
        {{"--key", "k", "--user", "u", "--password-file", "p", "dance"}, 1, "unknown command"},
        {{"--key", "k", "--user", "u", "--password", "p", "ping"}, 1, "never taken from the "},
        {{"--key", "k", "--user", "u", "--password-file", "p", "get", "log"}, 1, "usage"},
        {{"--port", "0", "ping"}, 1, "invalid port"},
        {{"--user", "u", "--password-file", "p", "ping"}, 1, "required"},
    };
    TempDir tmp;
    int n = 0;
    for (const Case& c : cases) {
        std::vector<std::string> argv = {ORVANECTL_BIN};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const std::string out = tmp.File("out" + std::to_string(n++));
        ChildProcess child(argv, tmp.path(), out);
        const auto status = child.Wait();
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(*status, Exited(c.status)) << c.text << child.Output();
        EXPECT_NE(child.Output().find(c.text), std::string::npos) << c.text << child.Output();
    }
}

TEST(OrvanectlCommandLine, KeyFileOfTheWrongSizeIsRefused) {
    TempDir tmp;
    tmp.Write("short.key", std::string(100, 'k'));
    tmp.Write("pw", "x\n");
    ChildProcess child({ORVANECTL_BIN, "--port", "1", "--key", tmp.File("short.key"), "--user", "u",
                        "--password-file", tmp.File("pw"), "ping"},
                       tmp.path(), tmp.File("out"));
    EXPECT_EQ(child.Wait(), Exited(1));
    EXPECT_NE(child.Output().find("exactly 1024"), std::string::npos) << child.Output();
}

}  // namespace
}  // namespace orvane::test
