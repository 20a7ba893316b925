// The game server's configuration files and the key-line operations on its .con files.
#include <sys/resource.h>

#include <csignal>
#include <string>

#include "base/options.h"
#include "settings/game_config.h"
#include "support/settings_fixture.h"

namespace orvane::test {
namespace {

// Renders the settings table into the game's serversettings.con and serverautoexec.con and checks
// the text, then checks the functions that read and change one key line of a .con file. A test of
// the first kind changes rows in the shared table and calls Settings() or Autoexec(), which write
// the file anew and return its content, so rows must be set before the call whose output they
// should affect. The key-line tests need no filled table and work on small files that they write
// themselves.
class GameConfigTest : public SettingsTest {
  protected:
    GameConfigTest() {
        // As after the first start: the saved file, loaded back, supplies the text defaults.
        const std::string first = dir_.File("first.con");
        // EXPECT instead of ASSERT, because a fatal assertion returns from the function, which
        // GoogleTest does not allow in a constructor or in a helper that returns a value.
        EXPECT_EQ(SaveSettingsFile(first.c_str(), kPageMaskAll), 1);
        // The load fills the text rows: an empty game.serverName, for example, is rejected and
        // replaced by BFSERVER. With kNoSession no change is logged.
        EXPECT_EQ(LoadSettingsFile(first.c_str(), kPageMaskAll, kNoSession), 1);
    }

    // An empty `unpure` adds no game.serverUnpureMods line. The pass-through commands come from
    // shared state, not from a parameter.
    std::string Settings(const std::string& unpure = "") {
        const std::string path = dir_.File("settings/serversettings.con");
        EXPECT_EQ(WriteServerSettingsFile(path.c_str(), unpure), 1);
        return ReadFile(path);
    }
    std::string Autoexec() {
        const std::string path = dir_.File("settings/serverautoexec.con");
        EXPECT_EQ(WriteServerAutoexecFile(path.c_str()), 1);
        return ReadFile(path);
    }
    // Compares whole lines, so "admin.setNrOfRounds 7" is not found in "admin.setNrOfRounds 70",
    // as a plain substring search would do.
    static bool HasLine(const std::string& text, const std::string& line) {
        for (const std::string& l : Lines(text)) {
            if (l == line) {
                return true;
            }
        }
        return false;
    }
};

TEST_F(GameConfigTest, DefaultsMatchTheGoldenFilesLineByLine) {
    const auto settings = Lines(Settings());
    const auto golden_settings = Lines(Golden("serversettings.con"));
    // Must be fatal: the loop below runs to settings.size() and would read past the end of a
    // shorter golden file.
    ASSERT_EQ(settings.size(), golden_settings.size());
    for (std::size_t i = 0; i < settings.size(); ++i) {
        EXPECT_EQ(settings[i], golden_settings[i]) << "serversettings.con line " << i + 1;
    }
    const auto autoexec = Lines(Autoexec());
    const auto golden_autoexec = Lines(Golden("serverautoexec.con"));
    ASSERT_EQ(autoexec.size(), golden_autoexec.size());
    for (std::size_t i = 0; i < autoexec.size(); ++i) {
        EXPECT_EQ(autoexec[i], golden_autoexec[i]) << "serverautoexec.con line " << i + 1;
    }
}

TEST_F(GameConfigTest, NoManagerKeyReachesEitherFile) {
    // Every switch on, so that every optional line is written.
    SetSettingValue(Setting::kManagerGravity, 1);
    SetSettingValue(Setting::kAdminToggleGamePause, 1);
    SetSettingValue(Setting::kManagerEnableRemoteAdmin, 1);
    SetSettingValue(Setting::kManagerBindAllIntefaces, 1);
    SetSettingText(Setting::kGameSetServerWelcomeMessage, "hello");
    // Empties the stored commands first, so that the output holds just the line appended next.
    ClearPassThrough();
    AppendServerCmds("game.gameSpyPort 23001\n");
    for (const std::string& text : {Settings(), Autoexec()}) {
        for (const std::string& line : Lines(text)) {
            // rfind with position 0 can match only at the start of the line, so this is a prefix
            // test. The next check also finds a key further inside a line.
            EXPECT_NE(line.rfind("manager", 0), 0u) << line;
            EXPECT_EQ(line.find("manager."), std::string::npos) << line;
        }
    }
}

TEST_F(GameConfigTest, BindAllWritesTheAnyAddressAndKeepsTheStoredOne) {
    // The address is held with its first octet in the highest byte: 0x0A000005 is 0A.00.00.05,
    // thus 10.0.0.5.
    SetSettingValue(Setting::kGameServerIP, static_cast<int>(0x0A000005));
    EXPECT_TRUE(HasLine(Settings(), "game.serverIP 10.0.0.5"));
    SetSettingValue(Setting::kManagerBindAllIntefaces, 1);
    EXPECT_TRUE(HasLine(Settings(), "game.serverIP 0.0.0.0"));
    // The switch acts on the written line only. Had it overwritten the row, the configured address
    // would be lost as soon as the daemon saved its settings.
    EXPECT_EQ(SettingValue(Setting::kGameServerIP), 0x0A000005);
}

TEST_F(GameConfigTest, ConsoleLinesFollowTheirSwitches) {
    struct Case {
        int console;
        int admin;
        const char* first;   // first line
        const char* second;  // second line
    };
    // The console line comes first, then the admin line, then the rest. With a switch off its line
    // is left out and the following ones move up, which is why the second line is checked too.
    const Case cases[] = {
        {1, 0, "admin.enableRemoteConsole UserName Tamarind 4711", "admin.bandwidthChokeLimit 0"},
        {0, 0, "admin.bandwidthChokeLimit 0", "admin.maxAllowedConnectionType CTLanT1"},
        {0, 1, "admin.enableRemoteAdmin Tamarind", "admin.bandwidthChokeLimit 0"},
        {1, 1, "admin.enableRemoteConsole UserName Tamarind 4711",
         "admin.enableRemoteAdmin Tamarind"},
    };
    for (const Case& c : cases) {
        // Both switches are set in each round, since the table keeps the values of the round
        // before.
        SetSettingValue(Setting::kManagerEnableRemoteConsole, c.console);
        SetSettingValue(Setting::kManagerEnableRemoteAdmin, c.admin);
        const auto lines = Lines(Autoexec());
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[0], c.first);
        EXPECT_EQ(lines[1], c.second);
    }
    SetSettingValue(Setting::kManagerEnableRemoteConsole, 1);
    SetSettingText(Setting::kManagerConsoleUsername, "ops");
    SetSettingText(Setting::kManagerConsolePassword, "pw");
    SetSettingValue(Setting::kManagerConsolePort, 4800);
    // The order of the fields is user name, password, port, each taken from its own row.
    EXPECT_EQ(Lines(Autoexec())[0], "admin.enableRemoteConsole ops pw 4800");
}

TEST_F(GameConfigTest, GameFormsOfAdminRows) {
    struct Case {
        const char* key;
        int value;
        const char* settings_line;  // null: the row is not in serversettings.con
        const char* autoexec_line;  // null: not in serverautoexec.con
    };
    // One stored value takes a different form in each file. A game time of 30 becomes 30 * 60 =
    // 1800 in the autoexec file, a ticket ratio of 150 becomes 1.50 and a splash value of 5
    // becomes 0.05. Zero rounds turn into -1, while 7 rounds stay 7. The kickback, stored as 125,
    // is written as 1.25 in both files.
    const Case cases[] = {
        {"game.serverGameTime", 30, "game.serverGameTime 30", "admin.timeLimit 1800"},
        {"game.serverTicketRatio", 150, "game.serverTicketRatio 150", "admin.setTicketRatio 1.50"},
        {"game.serverNumberOfRounds", 0, "game.serverNumberOfRounds 0", "admin.setNrOfRounds -1"},
        {"game.serverNumberOfRounds", 7, "game.serverNumberOfRounds 7", "admin.setNrOfRounds 7"},
        {"game.serverVehicleFriendlyFireOnSplash", 5, "game.serverVehicleFriendlyFireOnSplash 5",
         "admin.vehicleFFRatioOnSplash 0.05"},
        {"game.serverKickback", 125, "game.serverKickback 1.25", "admin.kickback 1.25"},
        {"admin.nrOfTKToKick", 20, nullptr, "admin.nrOfTKToKick 20"},
        {"game.serverFreeCamera", 1, "game.serverFreeCamera 1", "game.enableFreeCamera 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // Values of earlier cases stay in the table. That does no harm, as a case looks only for
        // lines of its own row.
        SetSettingValueAt(SettingIndex(c.key), c.value);
        const std::string settings = Settings();
        const std::string autoexec = Autoexec();
        if (c.settings_line) {
            EXPECT_TRUE(HasLine(settings, c.settings_line)) << settings;
        }
        EXPECT_TRUE(HasLine(autoexec, c.autoexec_line)) << autoexec;
    }
}

TEST_F(GameConfigTest, GravityAndPauseOnlyWhileSwitchedOn) {
    EXPECT_EQ(Autoexec().find("physics.gravity"), std::string::npos);
    SetSettingValue(Setting::kManagerGravity, 1);
    // The row holds the size without the sign: 9 is stored and "-9" is written.
    SetSettingValue(Setting::kPhysicsGravity, 9);
    SetSettingValue(Setting::kAdminToggleGamePause, 1);
    const auto lines = Lines(Autoexec());
    // physics.gravity keeps its place in table order, after the map restart delay's
    // neighbours; the pause line is the last.
    auto at = [&](const std::string& line) {
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (lines[i] == line) {
                return static_cast<int>(i);
            }
        }
        return -1;
    };
    // A missing line cannot slip through: were both absent, -1 would be compared with -1 + 1 = 0
    // and the check would fail.
    EXPECT_EQ(at("physics.gravity -9"), at("admin.delayBeforeStartingGame 20") + 1);
    EXPECT_EQ(at("admin.timeBeforeRestartMap 10"), at("physics.gravity -9") + 1);
    EXPECT_EQ(lines.back(), "admin.toggleGamePause");
}

TEST_F(GameConfigTest, UnpureModsAndCommandLineCommandsCloseTheSettingsFile) {
    // Neither: the file ends with its last setting line.
    EXPECT_EQ(Settings(), Golden("serversettings.con"));
    ClearPassThrough();
    // The %s and %n show that the commands are copied as plain data. Used as a printf format they
    // would read, and with %n even write, through arguments that do not exist.
    AppendServerCmds("game.gameSpyPort 23001\ngame.serverName %s%n\n");
    const std::string text = Settings("xpack1 mymod");
    // The mod line ends in \r\n like the setting lines, whereas the commands keep the bare \n they
    // were appended with.
    EXPECT_EQ(text, Golden("serversettings.con") + "game.serverUnpureMods xpack1 mymod\r\n" +
                        "game.gameSpyPort 23001\ngame.serverName %s%n\n");
    // Without mods the commands follow the settings directly. They are there a second time because
    // writing the file does not use them up.
    EXPECT_EQ(Settings(), Golden("serversettings.con") + ServerCmds());
}

TEST_F(GameConfigTest, WelcomeMessageLinesInTheSettingsFile) {
    SetSettingText(Setting::kGameSetServerWelcomeMessage, "Hi there\r\nplay nice");
    const auto lines = Lines(Settings());
    ASSERT_GT(lines.size(), 9u);
    // The stored text is split at its line break, the pieces are numbered from 0, and spaces
    // become underscores. The lines stand at the row's place in the table, before
    // game.serverInternet.
    EXPECT_EQ(lines[8], "game.setServerWelcomeMessage 0 \"Hi_there\"");
    EXPECT_EQ(lines[9], "game.setServerWelcomeMessage 1 \"play_nice\"");
    EXPECT_EQ(lines[10], "game.serverInternet 0");
}

TEST_F(GameConfigTest, FailedWritesKeepTheOldFiles) {
    const std::string settings = dir_.File("settings/serversettings.con");
    const std::string autoexec = dir_.File("settings/serverautoexec.con");
    dir_.Write("settings/serversettings.con", "old settings\n");
    dir_.Write("settings/serverautoexec.con", "old autoexec\n");
    dir_.Write("orvaned.log", "");  // the log must stay below the size limit set here
    // By default SIGXFSZ ends the process when a write passes the size limit. Ignored, it lets the
    // write fail with EFBIG, the error path wanted here.
    void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved_limit{};
    getrlimit(RLIMIT_FSIZE, &saved_limit);
    rlimit small = saved_limit;
    // Only the soft limit is lowered. An unprivileged process may raise that again up to the hard
    // limit, so it can be restored below.
    small.rlim_cur = 512;  // room for the log lines, not for the files
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const int wrote_settings = WriteServerSettingsFile(settings.c_str());
    // Saved at once, because the second write sets LastError anew.
    const int settings_error = LastError;
    const int wrote_autoexec = WriteServerAutoexecFile(autoexec.c_str());
    const int autoexec_error = LastError;
    // Restored before the checks, since the limit holds for each regular file the process writes,
    // a redirected test report included.
    setrlimit(RLIMIT_FSIZE, &saved_limit);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(wrote_settings, 0);
    EXPECT_EQ(wrote_autoexec, 0);
    EXPECT_NE(settings_error, 0);
    EXPECT_NE(autoexec_error, 0);
    // A writer that truncated the target before writing would leave it empty or cut here.
    EXPECT_EQ(ReadFile(settings), "old settings\n");
    EXPECT_EQ(ReadFile(autoexec), "old autoexec\n");
    EXPECT_EQ(LogCount("Couldn't open server settings file! "), 1);
    EXPECT_EQ(LogCount("Couldn't open server autoexec file! "), 1) << Log();
}

using ConKeyTest = SettingsTest;

TEST_F(ConKeyTest, ReadConKeyValueFindsTheFirstNonEmptyValue) {
    struct Case {
        const char* content;
        const char* key;
        int found;
        const char* value;
    };
    // The key matches in any case and exactly one space after it is dropped: of the two spaces in
    // the second case one stays, as does the blank before \r\n. A line with an empty value is
    // passed over in favour of a later one, and a longer key such as game.setIdleLevelX is no
    // match.
    const Case cases[] = {
        {"game.setIdleLevel Berlin GPM_CQ bf1942\n", "game.setIdleLevel", 1,
         "Berlin GPM_CQ bf1942"},
        {"GAME.SETIDLELEVEL  two  spaces \r\n", "game.setIdleLevel", 1, " two  spaces "},
        {"game.setIdleLevel \ngame.setIdleLevel second\n", "game.setIdleLevel", 1, "second"},
        {"game.setIdleLevel\ngame.setIdleLevelX y\n", "game.setIdleLevel", 0, "untouched"},
        {"other.key 1\n", "game.setIdleLevel", 0, "untouched"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        dir_.Write("servermaplist.con", c.content);
        // The preset text shows that a failed search leaves the caller's buffer as it was.
        char buffer[128] = "untouched";
        EXPECT_EQ(
            ReadConKeyValue(dir_.File("servermaplist.con").c_str(), c.key, buffer, sizeof buffer),
            c.found);
        EXPECT_STREQ(buffer, c.value);
    }
    EXPECT_EQ(Log(), "");  // a missing key is silent
}

TEST_F(ConKeyTest, ReadConKeyValueCutsAndReportsFailures) {
    dir_.Write("long.con", "game.setIdleLevel " + std::string(300, 'm') + "\n");
    char small[8] = "";
    ASSERT_EQ(
        ReadConKeyValue(dir_.File("long.con").c_str(), "game.setIdleLevel", small, sizeof small),
        1);
    // Eight bytes hold seven characters and the terminator. A cut value still counts as found.
    EXPECT_STREQ(small, "mmmmmmm");

    dir_.Write("empty.con", "");
    char buffer[16] = "keep";
    LastError = 0;
    EXPECT_EQ(ReadConKeyValue(dir_.File("empty.con").c_str(), "k", buffer, sizeof buffer), 0);
    // An empty file gives the same error 2 as a missing one, but without a log line.
    EXPECT_EQ(LastError, 2);
    EXPECT_EQ(Log(), "");
    const std::string missing = dir_.File("missing.con");
    EXPECT_EQ(ReadConKeyValue(missing.c_str(), "k", buffer, sizeof buffer), 0);
    EXPECT_EQ(LastError, 2);
    EXPECT_EQ(LogCount("Couldn't open file " + missing + "! No such file or directory (2)"), 1);
    EXPECT_STREQ(buffer, "keep");
}

TEST_F(ConKeyTest, SetConKeyLineSetsOrRemovesTheKeyLine) {
    const std::string path = dir_.File("maplist.con");
    dir_.Write("maplist.con", "game.addLevel a\ngame.setCurrentLevel old\ngame.addLevel b\n");
    // An existing key line is replaced where it stands, so the order of the other lines is kept.
    ASSERT_EQ(SetConKeyLine(path.c_str(), "game.setCurrentLevel", "new GPM_CQ bf1942"), 1);
    EXPECT_EQ(ReadFile(path),
              "game.addLevel a\ngame.setCurrentLevel new GPM_CQ bf1942\n"
              "game.addLevel b\n");
    // A key that no line holds is appended at the end.
    ASSERT_EQ(SetConKeyLine(path.c_str(), "game.setIdleLevel", "x"), 1);
    EXPECT_EQ(ReadFile(path),
              "game.addLevel a\ngame.setCurrentLevel new GPM_CQ bf1942\n"
              "game.addLevel b\ngame.setIdleLevel x\n");
    // An empty value removes the line instead of leaving a key without a value.
    ASSERT_EQ(SetConKeyLine(path.c_str(), "game.setCurrentLevel", ""), 1);
    EXPECT_EQ(ReadFile(path), "game.addLevel a\ngame.addLevel b\ngame.setIdleLevel x\n");
    // Removing a key that no line holds leaves the other lines alone.
    ASSERT_EQ(SetConKeyLine(path.c_str(), "game.nothing", nullptr), 1);
    EXPECT_EQ(ReadFile(path), "game.addLevel a\ngame.addLevel b\ngame.setIdleLevel x\n");
    // A value never adds a line of its own: it ends at its first line break.
    struct Case {
        const char* value;
        const char* content;
    };
    // The cases build on one file and depend on their order: the first replaces the value x, the
    // second must give the same content from \r\n input, and the third removes the line.
    const Case cases[] = {
        {"wake GPM_CQ bf1942\nquit",
         "game.addLevel a\ngame.addLevel b\n"
         "game.setIdleLevel wake GPM_CQ bf1942\n"},
        {"wake GPM_CQ bf1942\r\nquit\r\n",
         "game.addLevel a\ngame.addLevel b\n"
         "game.setIdleLevel wake GPM_CQ bf1942\n"},
        {"\nquit", "game.addLevel a\ngame.addLevel b\n"},  // nothing left: the line goes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        ASSERT_EQ(SetConKeyLine(path.c_str(), "game.setIdleLevel", c.value), 1);
        EXPECT_EQ(ReadFile(path), c.content);
    }
}

}  // namespace
}  // namespace orvane::test
