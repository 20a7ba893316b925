// The real daemon's first start in an empty settings directory, and the start-up steps that
// load, write and fix up orvane.con.
#include <sys/stat.h>

#include <string>

#include "support/server_fixture.h"
#include "support/settings_fixture.h"

namespace orvane::test {
namespace {

class FirstStartTest : public SettingsTest {
  protected:
    // Runs the daemon until it listens (its settings steps are done by then); it is stopped
    // by its pid when it goes out of scope.
    static void RunOnce(const ServerDir& dir, std::initializer_list<std::string> extra) {
        // Only a line of this run counts: earlier runs wrote to the same log.
        const std::size_t mark = ReadFile(dir.daemon_log()).size();
        DaemonProcess daemon(dir, dir.DaemonArgs(extra));
        ASSERT_TRUE(daemon.WaitForLog("Listening on", kDefaultWait, mark))
            << daemon.Log() << daemon.Output();
    }
    // The file as it is saved after loading: the required text rows hold their defaults.
    static std::string WithTextDefaults(std::string text) {
        text = Replace(text, "game.serverName \"\"", "game.serverName \"BFSERVER\"");
        text =
            Replace(text, "manager.consoleUsername \"\"", "manager.consoleUsername \"UserName\"");
        text =
            Replace(text, "manager.consolePassword \"\"", "manager.consolePassword \"Tamarind\"");
        return Replace(text, "manager.statFilePath \"\"",
                       "manager.statFilePath \"statistics.csv\"");
    }
    static std::string Replace(std::string text, const std::string& from, const std::string& to) {
        const auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) {
            text.replace(at, from.size(), to);
        }
        return text;
    }
};

TEST_F(FirstStartTest, WritesTheTableInOrderAndReadsItBackUnchanged) {
    ServerDir dir;
    ASSERT_FALSE(PathExists(dir.SettingsFile("orvane.con")));
    RunOnce(dir, {});
    const std::string written = dir.ReadSettings("orvane.con");
    EXPECT_EQ(written.rfind("game.serverName \"\"\n"
                            "game.serverDedicated 1\n"
                            "game.serverIP 0.0.0.0\n"
                            "manager.bindAllIntefaces 0\n"
                            "game.serverPort 14567\n",
                            0),
              0u)
        << written;
    EXPECT_EQ(written, Golden("orvane.con.first"));

    // Loaded back, the empty required texts take their defaults; saved again, the file
    // differs only in those four rows, and from then on loading and saving keeps the bytes.
    ASSERT_EQ(LoadSettingsFile(dir.SettingsFile("orvane.con").c_str(), kPageMaskAll, kNoSession),
              1);
    const std::string resaved = Saved();
    EXPECT_EQ(resaved, WithTextDefaults(written));
    ASSERT_EQ(Load(resaved), 1);
    EXPECT_EQ(Saved(), resaved);

    // A second start without -ip loads the file and leaves it as it is.
    RunOnce(dir, {});
    EXPECT_EQ(dir.ReadSettings("orvane.con"), written);
}

TEST_F(FirstStartTest, CommandLineAddressGoesIntoTheFile) {
    ServerDir dir;
    RunOnce(dir, {"-ip", "127.0.0.1"});
    const std::string first = dir.ReadSettings("orvane.con");
    EXPECT_EQ(first, Replace(Golden("orvane.con.first"), "game.serverIP 0.0.0.0\n",
                             "game.serverIP 127.0.0.1\n"));

    // The next start with -ip loads the file (the empty texts take their defaults, with a
    // message each) and saves it again.
    RunOnce(dir, {"-ip", "127.0.0.1"});
    std::string expected = first;
    expected = Replace(expected, "game.serverName \"\"", "game.serverName \"BFSERVER\"");
    expected =
        Replace(expected, "manager.consoleUsername \"\"", "manager.consoleUsername \"UserName\"");
    expected =
        Replace(expected, "manager.consolePassword \"\"", "manager.consolePassword \"Tamarind\"");
    expected =
        Replace(expected, "manager.statFilePath \"\"", "manager.statFilePath \"statistics.csv\"");
    const std::string second = dir.ReadSettings("orvane.con");
    EXPECT_EQ(second, expected);
    const std::string log = ReadFile(dir.daemon_log());
    EXPECT_NE(
        log.find("Invalid value detected for setting game.serverName, using default BFSERVER."),
        std::string::npos);
    EXPECT_EQ(log.find("Tamarind"), std::string::npos);

    // Loading that file and saving it gives the same bytes.
    ASSERT_EQ(LoadSettingsFile(dir.SettingsFile("orvane.con").c_str(), kPageMaskAll, kNoSession),
              1);
    EXPECT_EQ(Saved(), second);
}

TEST_F(FirstStartTest, SettingsFileThatCannotBeLoadedEndsTheStart) {
    ServerDir dir;
    ASSERT_EQ(mkdir(dir.SettingsFile("orvane.con").c_str(), 0755), 0);
    DaemonProcess daemon(dir, dir.DaemonArgs());
    const auto status = daemon.Wait();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, Exited(1)) << Describe(*status);
    EXPECT_NE(daemon.Log().find("Couldn't load settings file! Is a directory (21)"),
              std::string::npos)
        << daemon.Log();
}

}  // namespace
}  // namespace orvane::test
