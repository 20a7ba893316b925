// Loading and saving the daemon's settings file: validation with its messages, pages and
// guarded rows, the change log, the welcome message lines, the balance rule, and files
// that are empty, missing, long-lined or cannot be replaced.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include "support/settings_fixture.h"

namespace orvane::test {
namespace {

using LoadTest = SettingsTest;
using SaveTest = SettingsTest;
using ChangeLogTest = SettingsTest;
using WelcomeTest = SettingsTest;

// One line of a file, what the row holds afterwards and the message logged ("" for none).
struct ValueCase {
    // Becomes the whole content of the loaded file, with a line end added.
    const char* line;
    // The row to look at afterwards. It differs from the key in `line` where that line uses a
    // console name, which must leave the row alone.
    const char* key;
    std::int32_t value;  // checked when `text` is null
    const char* text;
    // The full message text. When it is empty, the load must not log an "Invalid value" message
    // for any row.
    const char* message;
    // INT32_MIN stands for "not set", so that 0 remains usable as a preset.
    std::int32_t preset = INT32_MIN;  // value held before the load, when set
};

TEST_F(LoadTest, ValuesAreValidatedAndInvalidOnesReplacedByTheDefault) {
    const ValueCase cases[] = {
        {"game.serverMaxPlayers 200", "game.serverMaxPlayers", 32, nullptr,
         "Invalid value of 200 detected for setting game.serverMaxPlayers, using default 32."},
        {"game.serverMaxPlayers 64", "game.serverMaxPlayers", 64, nullptr, ""},
        {"game.serverDedicated 2", "game.serverDedicated", 1, nullptr,
         "Invalid value of 2 detected for setting game.serverDedicated, using default 1."},
        {"game.serverDedicated 0junk", "game.serverDedicated", 0, nullptr, ""},
        {"game.serverPort abc", "game.serverPort", 14567, nullptr,
         "Invalid value of 0 detected for setting game.serverPort, using default 14567."},
        {"game.serverPort 99999999999999", "game.serverPort", 14567, nullptr,
         "Invalid value of 2147483647 detected for setting game.serverPort, using default 14567."},
        {"game.serverPort    2001", "game.serverPort", 2001, nullptr, ""},
        // A missing value names the value held before.
        {"manager.autoKickPingValue", "manager.autoKickPingValue", 500, nullptr,
         "Invalid value of 300 detected for setting manager.autoKickPingValue, using default 500.",
         300},
        {"physics.gravity 20", "physics.gravity", 4, nullptr,
         "Invalid value of -20 detected for setting physics.gravity, using default -4."},
        {"physics.gravity -9", "physics.gravity", 9, nullptr, ""},
        {"manager.autoKickScoreValue 6", "manager.autoKickScoreValue", 6, nullptr, ""},
        {"admin.voteMapMajority 0.29", "admin.voteMapMajority", 29, nullptr, ""},
        {"admin.voteMapMajority 1.5", "admin.voteMapMajority", 60, nullptr,
         "Invalid value of 1.50 detected for setting admin.voteMapMajority, using default 0.60."},
        {"game.serverKickback 2.00", "game.serverKickback", 200, nullptr, ""},
        {"admin.spawnDelayPenaltyForTK 2.5", "admin.spawnDelayPenaltyForTK", 25, nullptr, ""},
        {"admin.spawnDelayPenaltyForTK 10.5", "admin.spawnDelayPenaltyForTK", 0, nullptr,
         "Invalid value of 10.5 detected for setting admin.spawnDelayPenaltyForTK, using default "
         "0.0."},
        {"game.serverName \"\"", "game.serverName", 0, "BFSERVER",
         "Invalid value detected for setting game.serverName, using default BFSERVER."},
        {"game.serverName", "game.serverName", 0, "BFSERVER",
         "Invalid value detected for setting game.serverName, using default BFSERVER."},
        {"game.serverName \"My Server\"", "game.serverName", 0, "My Server", ""},
        {"game.serverName \"abcdefghijklmnopqrstuvwxyz0123456789XYZ\"", "game.serverName", 0,
         "abcdefghijklmnopqrstuvwxyz012345", ""},
        {"game.serverPassword \"\"", "game.serverPassword", 0, "", ""},
        {"manager.statFilePath \"/var/stats.csv", "manager.statFilePath", 0, "/var/stats.csv", ""},
        {"game.serverBandwidthChokeLimit 12", "game.serverBandwidthChokeLimit", 0, "0",
         "Invalid value of 12 detected for setting game.serverBandwidthChokeLimit, using default "
         "0."},
        {"game.serverBandwidthChokeLimit 256", "game.serverBandwidthChokeLimit", 0, "256", ""},
        {"game.serverMaxAllowedConnectionType ctlant1", "game.serverMaxAllowedConnectionType", 0,
         "ctlant1", ""},
        {"game.serverIP 192.168.0.1", "game.serverIP", static_cast<std::int32_t>(0xC0A80001u),
         nullptr, ""},
        {"game.serverIP 300.1.1.1", "game.serverIP", 0x00010101, nullptr, ""},
        {"game.serverIP", "game.serverIP", 0, nullptr, ""},
        // Both bounds are valid values, one beyond either is not.
        {"game.serverMaxPlayers 2", "game.serverMaxPlayers", 2, nullptr, ""},
        {"game.serverMaxPlayers 128", "game.serverMaxPlayers", 128, nullptr, ""},
        {"game.serverMaxPlayers 1", "game.serverMaxPlayers", 32, nullptr,
         "Invalid value of 1 detected for setting game.serverMaxPlayers, using default 32."},
        {"game.serverMaxPlayers 129", "game.serverMaxPlayers", 32, nullptr,
         "Invalid value of 129 detected for setting game.serverMaxPlayers, using default 32."},
        {"game.serverDedicated -1", "game.serverDedicated", 1, nullptr,
         "Invalid value of -1 detected for setting game.serverDedicated, using default 1."},
        {"manager.autoKickScoreValue -25", "manager.autoKickScoreValue", 25, nullptr, ""},
        {"manager.autoKickScoreValue -26", "manager.autoKickScoreValue", 6, nullptr,
         "Invalid value of -26 detected for setting manager.autoKickScoreValue, using default -6."},
        {"manager.autoKickScoreValue 0", "manager.autoKickScoreValue", 6, nullptr,
         "Invalid value of 0 detected for setting manager.autoKickScoreValue, using default -6."},
        {"manager.autoKickScoreValue", "manager.autoKickScoreValue", 6, nullptr,
         "Invalid value of -30 detected for setting manager.autoKickScoreValue, using default -6.",
         30},
        {"admin.voteMapMajority 1.00", "admin.voteMapMajority", 100, nullptr, ""},
        {"admin.voteMapMajority 0.01", "admin.voteMapMajority", 1, nullptr, ""},
        // Rounded to the nearest hundredth, 0.004 is 0: below the bound.
        {"admin.voteMapMajority 0.004", "admin.voteMapMajority", 60, nullptr,
         "Invalid value of 0.00 detected for setting admin.voteMapMajority, using default 0.60."},
        {"admin.voteMapMajority", "admin.voteMapMajority", 60, nullptr,
         "Invalid value of 1.50 detected for setting admin.voteMapMajority, using default 0.60.",
         150},
        {"admin.spawnDelayPenaltyForTK 10.0", "admin.spawnDelayPenaltyForTK", 100, nullptr, ""},
        {"admin.spawnDelayPenaltyForTK   ", "admin.spawnDelayPenaltyForTK", 0, nullptr,
         "Invalid value of 12.0 detected for setting admin.spawnDelayPenaltyForTK, using default "
         "0.0.",
         120},
        // A missing choice names the choice held before.
        {"game.serverMaxAllowedConnectionType", "game.serverMaxAllowedConnectionType", 0, "CTLanT1",
         "Invalid value of CTLanT1 detected for setting game.serverMaxAllowedConnectionType, "
         "using default CTLanT1."},
        {"game.serverMaxAllowedConnectionType Lan", "game.serverMaxAllowedConnectionType", 0,
         "CTLanT1",
         "Invalid value of Lan detected for setting game.serverMaxAllowedConnectionType, using "
         "default CTLanT1."},
        // In the daemon's own file a row is known by its key only, never by its console name.
        {"admin.timeLimit 30", "game.serverGameTime", 0, nullptr, ""},
        {"admin.bandwidthChokeLimit 8", "game.serverBandwidthChokeLimit", 0, "0", ""},
        {"game.enableFreeCamera 1", "game.serverFreeCamera", 0, nullptr, ""},
    };
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(c.line);
        // The table is shared by the cases and must be put back before each of them, or a value
        // left by an earlier line could pass for the result of this one.
        RestoreBuiltInSettings();
        ResetSettings();
        SetSettingValue(Setting::kGameServerIP, 0x01020304);
        if (c.preset != INT32_MIN) {
            // Has to follow the reset above, which would wipe it out. It gives the lines without a
            // value something to report: with 150 held, the bare admin.voteMapMajority logs 1.50
            // and ends at 60.
            SetSettingValueAt(SettingIndex(c.key), c.preset);
        }
        // The log grows over all cases, so the checks compare counts before and after the load.
        const int messages_before = LogCount("Invalid value");
        const int this_before = c.message[0] ? LogCount(c.message) : 0;
        ASSERT_EQ(Load(std::string(c.line) + "\n"), 1);
        if (c.text) {
            // The comparison is exact in case: "ctlant1" is accepted as a choice and kept as it
            // was spelled, not changed to CTLanT1.
            EXPECT_STREQ(FindSetting(c.key)->text, c.text);
        } else {
            EXPECT_EQ(FindSetting(c.key)->value, c.value);
        }
        if (c.message[0]) {
            EXPECT_EQ(LogCount(c.message), this_before + 1);
        } else {
            // Covers the rows that the one-line file leaves out as well: a numeric or text row
            // without a line is not reported as invalid.
            EXPECT_EQ(LogCount("Invalid value"), messages_before);
        }
    }
}

TEST_F(LoadTest, KeyOnlyRowFollowsThePresenceOfItsLine) {
    // Switched on first, so that the 0 after the load can only come from the missing line.
    SetSettingValue(Setting::kAdminToggleGamePause, 1);
    ASSERT_EQ(Load("game.serverPort 2000\n"), 1);
    EXPECT_EQ(SettingValue(Setting::kAdminToggleGamePause), 0);
    ASSERT_EQ(Load("admin.toggleGamePause\n"), 1);
    EXPECT_EQ(SettingValue(Setting::kAdminToggleGamePause), 1);
    // Presence alone counts, so even a 0 behind the key switches the row on, and the key is
    // matched in any case.
    ASSERT_EQ(Load("ADMIN.TOGGLEGAMEPAUSE 0\n"), 1);  // the rest of the line is ignored
    EXPECT_EQ(SettingValue(Setting::kAdminToggleGamePause), 1);
}

TEST_F(LoadTest, FirstMatchingLineWinsInAnyCaseButGuardedRowsNeedBit15) {
    // Both keys appear twice with different values and spellings, which shows whether the first or
    // the last line is taken.
    const std::string file =
        "# a comment line\n"
        "foreign.key 5\n"
        "GAME.SERVERPORT 2000\r\n"
        "game.serverPort 3000\n"
        "Game.ServerCoopAISkill 70\n"
        "game.serverCoopAISkill 80\n";
    // 0x1F has bits 0 to 4 set, thus all five pages, but not bit 15, which guarded rows need in
    // addition to their page.
    ASSERT_EQ(Load(file, 0x1F), 1);
    EXPECT_EQ(SettingValue(Setting::kGameServerPort), 14567);  // guarded, mask without bit 15
    // From the line in mixed case. The exact spelling further down, with 80, comes too late.
    EXPECT_EQ(SettingValue(Setting::kGameServerCoopAISkill), 70);
    ASSERT_EQ(Load(file, kPageMaskAll), 1);
    EXPECT_EQ(SettingValue(Setting::kGameServerPort), 2000);
    // Without this reset the 2000 of the load before would still be in the row and the next check
    // would prove nothing.
    ResetSettings();
    ASSERT_EQ(Load(file, 0x1F | kPageMaskGuarded), 1);
    EXPECT_EQ(SettingValue(Setting::kGameServerPort), 2000);
}

TEST_F(LoadTest, PagesOutsideTheMaskStayUnchanged) {
    const std::string file =
        "game.serverName \"Alpha\"\n"      // page 0
        "game.serverGameTime 30\n"         // page 1
        "game.serverPunkBuster 1\n"        // page 2
        "admin.votingTime 90\n"            // page 3
        "manager.monitorTimerPeriod 45\n"  // page 4
        "manager.autoKickPing 1\n";        // page 4
    // Bit n selects page n: 0x2 is page 1 and 0x8 is page 3.
    ASSERT_EQ(Load(file, 0x2 | 0x8), 1);
    // Still the empty built-in text and not BFSERVER: a page outside the mask is not validated
    // either, so no default is filled in.
    EXPECT_STREQ(SettingText(Setting::kGameServerName), "");
    EXPECT_EQ(SettingValue(Setting::kGameServerGameTime), 30);
    EXPECT_EQ(SettingValue(Setting::kGameServerPunkBuster), 0);
    EXPECT_EQ(SettingValue(Setting::kAdminVotingTime), 90);
    // The file says 45. The 30 is the value the row had before the load.
    EXPECT_EQ(SettingValue(Setting::kManagerMonitorTimerPeriod), 30);
    EXPECT_EQ(SettingValue(Setting::kManagerAutoKickPing), 0);
}

TEST_F(LoadTest, BalanceRuleSwitchesAutoBalanceOffAfterEveryLoad) {
    // Each value is valid by itself. The conflict shows only when both rows are known, so the rule
    // has to run after all lines are read.
    ASSERT_EQ(Load("game.serverAutoBalanceTeams 1\nmanager.smartBalance 1\n"), 1);
    EXPECT_EQ(SettingValue(Setting::kGameServerAutoBalanceTeams), 0);
    EXPECT_EQ(SettingValue(Setting::kManagerSmartBalance), 1);
    EXPECT_EQ(LogCount("Both auto-balance and smart-balance are enabled, disabling auto-balance."),
              1);
    // Also when the loaded pages do not hold either row.
    SetSettingValue(Setting::kGameServerAutoBalanceTeams, 1);
    // Page 0 only. manager.smartBalance is still 1 from the first load, so the rule must look at
    // the table and not at the lines just read.
    ASSERT_EQ(Load("game.serverName \"x\"\n", 0x1), 1);
    EXPECT_EQ(SettingValue(Setting::kGameServerAutoBalanceTeams), 0);
    EXPECT_EQ(LogCount("disabling auto-balance"), 2);
    // Only one of them on: nothing happens.
    ASSERT_EQ(Load("game.serverAutoBalanceTeams 1\nmanager.smartBalance 0\n"), 1);
    EXPECT_EQ(SettingValue(Setting::kGameServerAutoBalanceTeams), 1);
    // The count covers the whole log: two from the loads above and none from this one.
    EXPECT_EQ(LogCount("disabling auto-balance"), 2);
}

TEST_F(LoadTest, EmptyAndMissingFilesFailWithNoSuchFile) {
    dir_.Write("empty.con", "");
    // A marker for the whole test: each of the failing loads below must leave it in place, as the
    // last check shows.
    SetSettingValue(Setting::kGameServerPort, 2000);
    LastError = 0;
    EXPECT_EQ(LoadSettingsFile(dir_.File("empty.con").c_str(), kPageMaskAll, kNoSession), 0);
    // An empty file is refused with the error of a missing one. Were it accepted, the rows that
    // follow the presence of their line would be switched off or emptied.
    EXPECT_EQ(LastError, 2);
    EXPECT_EQ(Log(), "");
    LastError = 0;
    EXPECT_EQ(LoadSettingsFile(dir_.File("missing.con").c_str(), kPageMaskAll, kNoSession), 0);
    EXPECT_EQ(LastError, 2);
    EXPECT_EQ(LogCount("Couldn't open settings file! No such file or directory (2)"), 1);
    // A directory in place of the file fails to open, with one message.
    const std::string directory = dir_.File("dir.con");
    ASSERT_EQ(mkdir(directory.c_str(), 0755), 0);
    EXPECT_EQ(LoadSettingsFile(directory.c_str(), kPageMaskAll, kNoSession), 0);
    // On Linux a directory can be opened for reading and only the read fails, with EISDIR. The
    // failure must still be logged as one of opening, without a second message about reading.
    EXPECT_EQ(LastError, EISDIR);
    EXPECT_EQ(LogCount("Couldn't open settings file! Is a directory (21)"), 1);
    EXPECT_EQ(LogCount("Couldn't read"), 0);
    EXPECT_EQ(SettingValue(Setting::kGameServerPort), 2000);
}

TEST_F(LoadTest, OnlyRegularFilesAreRead) {
    // A FIFO without a writer would block the daemon, a device that never ends would keep it
    // reading forever: both fail at once, the table untouched.
    const std::string fifo = dir_.File("fifo.con");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    SetSettingValue(Setting::kGameServerPort, 2000);
    // This row is switched off by any successful load whose file lacks its line. It would
    // therefore reveal a path that was treated as an empty file, which the port alone would not.
    SetSettingValue(Setting::kAdminToggleGamePause, 1);
    for (const std::string& path : {fifo, std::string("/dev/zero")}) {
        SCOPED_TRACE(path);
        // Cleared in each round, since the first path would otherwise leave the expected EINVAL
        // behind for the second.
        LastError = 0;
        EXPECT_EQ(LoadSettingsFile(path.c_str(), kPageMaskAll, 0), 0);
        EXPECT_EQ(LastError, EINVAL);
    }
    // One message for each of the two paths.
    EXPECT_EQ(LogCount("Couldn't open settings file! Invalid argument (22)"), 2);
    EXPECT_EQ(SettingValue(Setting::kGameServerPort), 2000);
    EXPECT_EQ(SettingValue(Setting::kAdminToggleGamePause), 1);
    // A symbolic link to a regular file is read as that file.
    dir_.Write("real.con", "game.serverPort 2100\n");
    // The type that counts is that of the link's target, so a settings file may be kept elsewhere
    // and linked.
    ASSERT_EQ(symlink(dir_.File("real.con").c_str(), dir_.File("link.con").c_str()), 0);
    EXPECT_EQ(LoadSettingsFile(dir_.File("link.con").c_str(), kPageMaskAll, kNoSession), 1);
    EXPECT_EQ(SettingValue(Setting::kGameServerPort), 2100);
}

TEST_F(LoadTest, LongLinesAreReadInPiecesWithoutHarmingTheNextRow) {
    // Three kinds of long line: an over-long text value, a line with no known key, and an
    // over-long number. Each is followed by a normal line that must still be read as a line of its
    // own.
    const std::string file = "game.serverName \"" + std::string(1500, 'n') + "\"\n" +
                             std::string(3000, 'z') + "\n" + "game.serverDedicated 0\n" +
                             "game.serverMaxPlayers " + std::string(2000, '6') + "\n" +
                             "game.serverCoopAISkill 77\n";
    ASSERT_EQ(Load(file), 1);
    // The cut at 32 characters also drops the closing quote, which stood far behind it.
    EXPECT_EQ(std::string(SettingText(Setting::kGameServerName)), std::string(32, 'n'));
    EXPECT_EQ(SettingValue(Setting::kGameServerDedicated), 0);
    // The 2000 digits exceed the range of the type and the upper bound of 128, so the default is
    // used.
    EXPECT_EQ(SettingValue(Setting::kGameServerMaxPlayers), 32);  // clamped, out of range
    EXPECT_EQ(SettingValue(Setting::kGameServerCoopAISkill), 77);
}

TEST_F(ChangeLogTest, EveryChangeIsLoggedInTheFormOfItsType) {
    // Slot 3 is the session passed to Load below, and its name and address open each log line.
    OccupySlot(3, 99, "alice", "127.0.0.1:5000", 0xFFFFFFFF);
    SetSettingText(Setting::kGameServerName, "Old");
    const std::string file =
        "game.serverName \"New\"\n"
        "game.serverIP 10.0.0.5\n"
        "game.serverPort 2000\n"
        "game.serverGameTime 30\n"
        "physics.gravity -9\n"
        "admin.spawnDelayPenaltyForTK 2.5\n"
        "admin.voteMapMajority 0.75\n"
        "game.serverMaxAllowedConnectionType ctlant1\n"
        "game.serverDedicated 1\n";  // unchanged: no line
    ASSERT_EQ(Load(file, kPageMaskAll, 3), 1);
    // The form depends on the type of the row: texts stand in brackets, addresses are dotted, and
    // the tenths row shows 0.0 and 2.5. The hundredths row shows the stored numbers 60 and 75, and
    // gravity appears without its sign. A choice that differs only in case, CTLanT1 and ctlant1,
    // counts as a change.
    const char* expected[] = {
        "User alice at 127.0.0.1:5000 changed game.serverName from [Old] to [New].",
        "User alice at 127.0.0.1:5000 changed game.serverIP from 0.0.0.0 to 10.0.0.5.",
        "User alice at 127.0.0.1:5000 changed game.serverPort from 14567 to 2000.",
        "User alice at 127.0.0.1:5000 changed game.serverGameTime from 0 to 30.",
        "User alice at 127.0.0.1:5000 changed physics.gravity from 4 to 9.",
        "User alice at 127.0.0.1:5000 changed admin.spawnDelayPenaltyForTK from 0.0 to 2.5.",
        "User alice at 127.0.0.1:5000 changed admin.voteMapMajority from 60 to 75.",
        "User alice at 127.0.0.1:5000 changed game.serverMaxAllowedConnectionType from [CTLanT1] "
        "to [ctlant1].",
    };
    for (const char* line : expected) {
        EXPECT_EQ(LogCount(line), 1) << line;
    }
    // The total also rules out lines for rows that the file does not mention. Eight of its nine
    // lines change something.
    EXPECT_EQ(LogCount("changed"), 8);
    EXPECT_EQ(LogCount("game.serverDedicated"), 0);
}

TEST_F(ChangeLogTest, PasswordValuesNeverReachTheLog) {
    const std::string file =
        "game.serverPassword \"hunter2\"\n"
        "game.serverReservedPassword \"reserved9\"\n"
        "manager.consolePassword \"\"\n";  // replaced by its default
    // Session 0 is logged as "operator at console", without an OccupySlot call before.
    ASSERT_EQ(Load(file, kPageMaskAll, 0), 1);
    EXPECT_STREQ(SettingText(Setting::kGameServerPassword), "hunter2");
    EXPECT_STREQ(SettingText(Setting::kManagerConsolePassword), "Tamarind");
    // Old and new value are both masked, so the line tells that the password changed but not what
    // it was or is.
    EXPECT_EQ(LogCount("User operator at console changed game.serverPassword from [" +
                       std::string(kPasswordMask) + "] to [" + kPasswordMask + "]."),
              1);
    EXPECT_EQ(LogCount("changed game.serverReservedPassword from ["), 1);
    EXPECT_EQ(LogCount("changed manager.consolePassword from ["), 1);
    // The default of a password row is a password too and must be masked in this message like a
    // value from the file.
    EXPECT_EQ(
        LogCount("Invalid value detected for setting manager.consolePassword, using default " +
                 std::string(kPasswordMask) + "."),
        1);
    // Searches the whole log, so a value that escaped through some other message would be found as
    // well.
    const std::string log = Log();
    for (const char* secret : {"hunter2", "reserved9", "Tamarind"}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    }
}

TEST_F(ChangeLogTest, NoSessionOrAGuardedRowLogsNothing) {
    // kNoSession, and two numbers for which this test has set up no client. The load works as
    // usual, but there is no user to name in a log line.
    for (int session : {kNoSession, 17, 1000}) {
        // Puts the game time back, so that each load really changes it. Otherwise the later rounds
        // would log nothing simply because 45 was already there.
        ResetSettings();
        ASSERT_EQ(Load("game.serverGameTime 45\n", kPageMaskAll, session), 1);
        EXPECT_EQ(SettingValue(Setting::kGameServerGameTime), 45);
    }
    EXPECT_EQ(LogCount("changed"), 0);
    // A client without bit 15 cannot change the port; nothing about it is logged.
    ASSERT_EQ(Load("game.serverPort 3000\ngame.serverGameTime 50\n", 0x1F, 0), 1);
    EXPECT_EQ(SettingValue(Setting::kGameServerPort), 14567);
    // Not even the refusal is logged, while the other row of the same file is changed and logged
    // as usual.
    EXPECT_EQ(LogCount("game.serverPort"), 0);
    // The old value 45 was left by the last round of the loop.
    EXPECT_EQ(LogCount("User operator at console changed game.serverGameTime from 45 to 50."), 1);
}

TEST_F(WelcomeTest, LinesAreJoinedCutAndWrittenBack) {
    const std::string line63(63, 'a');
    // The seven lines cover the limits: the first text is cut to 62 characters and the later ones
    // to 63, underscores become spaces, index 7 is outside the five lines and ignored, and the
    // last line has no text and adds nothing.
    const std::string file = "game.setServerWelcomeMessage 0 \"" + line63 + "\"\n" +
                             "game.setServerWelcomeMessage 1 \"" + std::string(63, 'b') + "\"\n" +
                             "game.setServerWelcomeMessage 2 \"" + std::string(80, 'c') + "\"\n" +
                             "game.setServerWelcomeMessage 3 \"Have_fun_and\"\n" +
                             "game.setServerWelcomeMessage 7 \"ignored\"\n" +
                             "game.setServerWelcomeMessage 4 \"play_fair\"\n" +
                             "game.setServerWelcomeMessage 2\n";
    ASSERT_EQ(Load(file), 1);
    // \r\n stands between the lines only, not after the last one.
    const std::string expected = std::string(62, 'a') + "\r\n" + std::string(63, 'b') + "\r\n" +
                                 std::string(63, 'c') + "\r\n" + "Have fun and\r\n" + "play fair";
    EXPECT_EQ(std::string(SettingText(Setting::kGameSetServerWelcomeMessage)), expected);
    const std::string saved = Saved(0x1);
    // Searched as one block, which also proves that the five lines follow each other directly and
    // in order. Spaces have become underscores again, and the line ends are plain \n, unlike the
    // \r\n of the game's own file.
    EXPECT_NE(saved.find("game.setServerWelcomeMessage 0 \"" + std::string(62, 'a') +
                         "\"\n"
                         "game.setServerWelcomeMessage 1 \"" +
                         std::string(63, 'b') +
                         "\"\n"
                         "game.setServerWelcomeMessage 2 \"" +
                         std::string(63, 'c') +
                         "\"\n"
                         "game.setServerWelcomeMessage 3 \"Have_fun_and\"\n"
                         "game.setServerWelcomeMessage 4 \"play_fair\"\n"),
              std::string::npos)
        << saved;
}

TEST_F(WelcomeTest, AbsentMessageIsEmptiedAndRepeatedLinesStayWithinTheBuffer) {
    // Old text that must go: a missing message line means an empty message, not an unchanged one.
    SetSettingText(Setting::kGameSetServerWelcomeMessage, "old text");
    ASSERT_EQ(Load("game.serverName \"x\"\n"), 1);
    EXPECT_STREQ(SettingText(Setting::kGameSetServerWelcomeMessage), "");
    std::string many;
    // Twelve lines with the same index, more than the five that a message can have, test the limit
    // of the joined text.
    for (int i = 0; i < 12; ++i) {
        many += "game.setServerWelcomeMessage 1 \"" + std::string(63, 'k') + "\"\n";
    }
    ASSERT_EQ(Load(many), 1);
    // The bound is on the finished text. Since strlen stops at the terminator, the check also
    // depends on one being there.
    EXPECT_LE(std::strlen(SettingText(Setting::kGameSetServerWelcomeMessage)),
              static_cast<std::size_t>(kSettingTextMax));
    // Loading the same file twice gives the same message.
    const std::string first = SettingText(Setting::kGameSetServerWelcomeMessage);
    // The message must be rebuilt from the file. If the loader added to the text already held, the
    // second result would differ.
    ASSERT_EQ(Load(many), 1);
    EXPECT_EQ(first, SettingText(Setting::kGameSetServerWelcomeMessage));
    // More than five lines in the text: only the first five non-empty ones are written.
    SetSettingText(Setting::kGameSetServerWelcomeMessage, "a\r\n\r\nb\nc\rd\r\ne\r\nf");
    // Any of \r\n, \n and \r ends a line, and empty lines take no number: a to e become 0 to 4.
    const std::string saved = Saved(0x1);
    EXPECT_NE(saved.find("game.setServerWelcomeMessage 4 \"e\"\n"), std::string::npos);
    EXPECT_EQ(saved.find("\"f\""), std::string::npos);
}

TEST_F(SaveTest, FirstStartFileListsTheTableInOrder) {
    // Nothing has been loaded at this point, so the text rows are still empty, as in
    // game.serverName "".
    EXPECT_EQ(Saved(), Golden("orvane.con.first"));
}

TEST_F(SaveTest, PageMaskSelectsRowsPageByPage) {
    const auto page1 = Lines(Saved(0x2));
    // Page 1 holds the rows 16 to 30, which makes 15 lines. The check is fatal because the loop
    // below indexes by that number.
    ASSERT_EQ(page1.size(), 15u);
    for (int i = 16; i <= 30; ++i) {
        // A line without a space is compared whole, since substr takes npos as "to the end".
        EXPECT_EQ(page1[i - 16].substr(0, page1[i - 16].find(' ')), SettingKey(i));
    }
    EXPECT_EQ(Saved(0x0), "");
    EXPECT_EQ(Saved(0xFFFFFFE0), "");  // pages 5.. hold no rows
    // Pages are written in page order, whatever the order of the bits.
    const auto two = Lines(Saved(0x11));
    // The empty welcome message and the pause row that is off write nothing.
    ASSERT_EQ(two.size(), 16u + 19u - 2u);
    // Page 0 opens the file and page 4 closes it.
    EXPECT_EQ(two.front(), "game.serverName \"\"");
    EXPECT_EQ(two.back(), "manager.statFilePath \"\"");
}

// Every hundredths and tenths value in its row's range reads back as the daemon wrote it,
// in the daemon's own file and in the game's forms under an admin key: a save and load
// cycle never lowers a value.
TEST_F(SaveTest, EveryScaledValueReadsBackAsWritten) {
    // Counts the values tried, so that the test cannot pass by finding no row of either type.
    int checked = 0;
    for (int i = 0; i < kSettingCount; ++i) {
        const SettingEntry& row = *SettingAt(i);
        if (row.type != SettingType::kHundredths && row.type != SettingType::kTenths) {
            continue;
        }
        // Runs over the stored integers, both bounds included: a majority of 29 is written as 0.29
        // and has to come back as 29.
        for (int value = row.minimum; value <= row.maximum; ++value) {
            for (const char* key : {SettingKey(i), row.alias}) {
                // A row without an alias has an empty one and is tried under its own key only.
                if (key[0] == '\0') {
                    continue;
                }
                // Works on copies, so neither writing nor parsing disturbs the shared table the
                // loop is walking through.
                SettingEntry written = row;
                written.value = value;
                std::string line;
                WriteSettingLine(line, key, written);
                // Skips the key and the one space after it, which leaves the text that the parser
                // expects.
                const std::string rest = line.substr(std::strlen(key) + 1);
                // Starts from the row as it stands and not from `written`, because a parser that
                // stored nothing would otherwise appear to return the right value.
                SettingEntry read = row;
                ParseSettingValue(read, key, rest.c_str());
                // In double arithmetic 0.29 * 100 comes out just below 29, so a parser that cut
                // off the fraction instead of rounding would give 28.
                ASSERT_EQ(read.value, value) << key << " " << line;
                ++checked;
            }
        }
    }
    EXPECT_GT(checked, 1000);
    // A rejected value is replaced by the default. For the one value that equals the default the
    // comparison above would not notice this, but the message count does.
    EXPECT_EQ(LogCount("Invalid value"), 0);
}

// The same through whole files, as across restarts of the daemon: the values stay.
TEST_F(SaveTest, ScaledValuesSurviveRepeatedRestarts) {
    // 0.57 and 0.29 fall just below 57 and 29 when multiplied by 100 in double arithmetic, so they
    // show at once whether the loader rounds.
    SetSettingValue(Setting::kAdminVoteMapMajority, 57);
    SetSettingValue(Setting::kAdminVoteKickPlayerMajority, 2);
    SetSettingValue(Setting::kGameServerKickback, 29);
    SetSettingValue(Setting::kAdminSpawnDelayPenaltyForTK, 7);
    const std::string path = dir_.File("settings/orvane.con");
    // Several rounds, so that a small loss in each of them would add up instead of passing unseen.
    for (int restart = 0; restart < 5; ++restart) {
        ASSERT_EQ(SaveSettingsFile(path.c_str(), kPageMaskAll), 1);
        // Clears the table as a new process would find it. The values checked at the end can then
        // come only from the file.
        RestoreBuiltInSettings();
        ResetSettings();
        ASSERT_EQ(LoadSettingsFile(path.c_str(), kPageMaskAll | kPageMaskGuarded, kNoSession), 1);
    }
    EXPECT_EQ(SettingValue(Setting::kAdminVoteMapMajority), 57);
    EXPECT_EQ(SettingValue(Setting::kAdminVoteKickPlayerMajority), 2);
    EXPECT_EQ(SettingValue(Setting::kGameServerKickback), 29);
    EXPECT_EQ(SettingValue(Setting::kAdminSpawnDelayPenaltyForTK), 7);
}

TEST_F(SaveTest, RoundsZeroStaysAPlainIntegerInTheDaemonsFile) {
    // The daemon's file keeps the stored integer. The forms of the autoexec file, -1 for no
    // rounds, 1800 for a time of 30 and 1.00 for a ratio of 100, must not appear here, or the next
    // load would read them as different values.
    SetSettingValue(Setting::kGameServerNumberOfRounds, 0);
    SetSettingValue(Setting::kGameServerGameTime, 30);
    const std::string saved = Saved(0x2);
    EXPECT_NE(saved.find("game.serverNumberOfRounds 0\n"), std::string::npos);
    EXPECT_NE(saved.find("game.serverGameTime 30\n"), std::string::npos);
    EXPECT_NE(saved.find("game.serverTicketRatio 100\n"), std::string::npos);
}

TEST_F(SaveTest, LoadingASavedFileGivesTheSameTableAndBytes) {
    ASSERT_EQ(Load(Golden("orvane.con.first")), 1);  // the text rows get their defaults
    // Five lines: read back they are joined without a line end after the last one.
    SetSettingText(Setting::kGameSetServerWelcomeMessage,
                   "Welcome to the server\r\nRules:\r\n1. fair play\r\n2. no camping\r\nbye");
    SetSettingText(Setting::kGameServerPassword, "secret pw");
    SetSettingValue(Setting::kGameServerIP, static_cast<int>(0x7F000001));
    SetSettingValue(Setting::kAdminToggleGamePause, 1);
    SetSettingValue(Setting::kAdminVoteMapMajority, 75);
    SetSettingValue(Setting::kAdminSpawnDelayPenaltyForTK, 25);
    SetSettingValue(Setting::kPhysicsGravity, 9);
    SetSettingText(Setting::kGameServerMaxAllowedConnectionType, "CTCable256Kbps");
    const std::string first = Saved();
    SettingEntry before[kSettingCount];
    // Taken before the reset below, which overwrites the table. A byte copy requires SettingEntry
    // to be trivially copyable and the table to hold kSettingCount entries in a row.
    std::memcpy(before, SettingsTable(), sizeof before);

    RestoreBuiltInSettings();
    ResetSettings();
    ASSERT_EQ(Load(first), 1);
    for (int i = 0; i < kSettingCount; ++i) {
        // Compares whole entries byte by byte, so that a difference in any member is noticed and
        // not only one in the value or text.
        EXPECT_EQ(std::memcmp(&before[i], SettingAt(i), sizeof before[i]), 0) << SettingKey(i);
    }
    // The second save must match the first byte for byte, so that repeated saves do not let the
    // file drift.
    EXPECT_EQ(Saved(), first);
    EXPECT_NE(first.find("game.serverName \"BFSERVER\"\n"), std::string::npos);
    // The line ends right after the key: this row is written without a value.
    EXPECT_NE(first.find("\nadmin.toggleGamePause\n"), std::string::npos);
}

TEST_F(SaveTest, AFailedSaveKeepsTheOldFile) {
    const std::string path = dir_.File("sub/dir/orvane.con");
    // Only page 0 is saved, so the old content differs from the full save tried below and an
    // exchanged file would be noticed.
    ASSERT_EQ(SaveSettingsFile(path.c_str(), 0x1), 1);  // creates the directories
    const std::string old = ReadFile(path);
    ASSERT_FALSE(old.empty());
    // Writes beyond 512 bytes fail (EFBIG), also for a privileged user.
    void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved_limit{};
    getrlimit(RLIMIT_FSIZE, &saved_limit);
    rlimit small = saved_limit;
    // The soft limit alone is lowered, which lets the process raise it again afterwards. The full
    // table needs more than these 512 bytes.
    small.rlim_cur = 512;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const int result = SaveSettingsFile(path.c_str(), kPageMaskAll);
    // Read before the calls that restore the limit and the signal handler, so that nothing in
    // between can change it.
    const int error = LastError;
    setrlimit(RLIMIT_FSIZE, &saved_limit);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(result, 0);
    EXPECT_NE(error, 0);
    // The old file must survive whole. Had the save written straight into it, the first 512 bytes
    // of the new content would stand here.
    EXPECT_EQ(ReadFile(path), old);
    // A failed write is reported with the same message as a failed open, and only once.
    EXPECT_EQ(LogCount("Couldn't open settings file! "), 1);
}

}  // namespace
}  // namespace orvane::test
