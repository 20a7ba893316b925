// The settings table: its shape, lookups, start-up state and the scaled-number rule.
#include <cstring>
#include <set>
#include <string>

#include "settings/rows.h"
#include "settings/table.h"
#include "support/settings_fixture.h"

namespace orvane::test {
namespace {

using TableTest = SettingsTest;

// Page numbers must not interleave, because a page is described here by nothing more than its
// first row and the first row of the next page.
TEST_F(TableTest, PagesHoldTheirRowsInOrder) {
    // Rows are grouped by page in ascending order: 16, 15, 16, 18 and 19 rows.
    const int expected_first[] = {0, 16, 31, 47, 65, kSettingCount};
    // The sixth entry closes the last page, so page + 1 is a valid position for page 4 too. Page
    // 1, for example, runs from row 16 up to but not including 31, which gives its 15 rows.
    for (int page = 0; page < 5; ++page) {
        for (int i = expected_first[page]; i < expected_first[page + 1]; ++i) {
            EXPECT_EQ(SettingAt(i)->page, page) << "row " << i;
        }
    }
    // The first index past the table and a negative one both give null, so a caller that walks the
    // table can use null as its end.
    EXPECT_EQ(SettingAt(kSettingCount), nullptr);
    EXPECT_EQ(SettingAt(-1), nullptr);
}

// The expected rows are written out by hand and not taken from the table, so a changed name,
// bound, default or guard fails here until the matching line is changed as well. The row number is
// part of the comparison, which means that inserting a row shifts the ones after it.
TEST_F(TableTest, EveryRowHoldsItsNamesTypeDefaultBoundsAndGuard) {
    using T = SettingType;
    // The two choice lists, spelled out here so that a changed entry is noticed.
    const char* kChoke =
        "0/No Limit,8/64 Kbps,16/128 Kbps,32/256 Kbps,64/512 Kbps,128/1024 Kbps,"
        "256/2048 Kbps,1024/8192 Kbps";
    // Entries are separated by commas, and a slash divides the stored value from its label.
    // CTLanT1 is what a setting holds, Lan T1 is what goes with it for display.
    const char* kSpeed =
        "CTModem56Kbps/Modem 56 Kbps,CTCable128Kbps/Cable 128 Kbps,"
        "CTCable256Kbps/Cable 256 Kbps,CTLanT1/Lan T1";
    struct Row {
        int index;
        int page;
        // A row may lack a name or an alias. The missing one is an empty string, not null, and the
        // loop below insists on that.
        const char* name;
        const char* alias;
        SettingType type;
        const char* text_default;  // null: none
        // In a Choice row this is the position of the default entry, counted from one. The choke
        // limit has 1, its first entry "0"; the connection type has 4, its fourth entry "CTLanT1".
        int default_value;
        // Bounds are in stored units, like the default. A Hundredths maximum of 200 therefore
        // stands for 2.00, and a Tenths maximum of 100 for 10.0. NegativeInteger rows also carry
        // positive numbers, such as physics.gravity with 4 between 1 and 15.
        int minimum;
        int maximum;
        int guarded;
    };
    const Row rows[] = {
        {0, 0, "game.serverName", "", T::Text, "BFSERVER", 1, 0, 32, 0},
        {1, 0, "game.serverDedicated", "", T::Boolean, nullptr, 1, 0, 1, 0},
        {2, 0, "game.serverIP", "", T::IPv4Address, nullptr, 0, 0, 0, 1},
        {3, 0, "", "manager.bindAllIntefaces", T::Boolean, nullptr, 0, 0, 1, 1},
        {4, 0, "game.serverPort", "", T::Integer, nullptr, 14567, 1024, 65535, 1},
        {5, 0, "", "manager.consolePort", T::Integer, nullptr, 4711, 1024, 65535, 1},
        {6, 0, "game.gameSpyPort", "", T::Integer, nullptr, 23000, 1024, 65535, 1},
        {7, 0, "game.gameSpyLANPort", "", T::Integer, nullptr, 22000, 1024, 65535, 1},
        {8, 0, "game.ASEPort", "", T::Integer, nullptr, 14690, 1024, 65535, 1},
        {9, 0, "game.serverMaxPlayers", "", T::Integer, nullptr, 32, 2, 128, 1},
        {10, 0, "game.setServerWelcomeMessage", "", T::MultiLineText, nullptr, 0, 0, 5, 0},
        {11, 0, "game.serverInternet", "", T::Boolean, nullptr, 0, 0, 1, 1},
        {12, 0, "game.serverBandwidthChokeLimit", "admin.bandwidthChokeLimit", T::Choice, kChoke, 1,
         0, 0, 1},
        {13, 0, "game.serverMaxAllowedConnectionType", "admin.maxAllowedConnectionType", T::Choice,
         kSpeed, 4, 0, 0, 1},
        {14, 0, "game.serverCoopCPU", "", T::Integer, nullptr, 100, 1, 100, 1},
        {15, 0, "game.serverContentCheck", "", T::Integer, nullptr, 0, 0, 2, 0},
        {16, 1, "game.serverPassword", "", T::Text, "", 0, 0, 32, 0},
        {17, 1, "game.serverNumberOfRounds", "admin.setNrOfRounds", T::Integer, nullptr, 3, 0, 10,
         0},
        {18, 1, "game.serverGameTime", "admin.timeLimit", T::Integer, nullptr, 0, 0, 120, 0},
        {19, 1, "game.serverScoreLimit", "admin.scoreLimit", T::Integer, nullptr, 0, 0, 120, 0},
        {20, 1, "game.serverTicketRatio", "admin.setTicketRatio", T::Integer, nullptr, 100, 10,
         1000, 0},
        {21, 1, "game.objectiveAttackerTicketsMod", "", T::Integer, nullptr, 100, 50, 200, 0},
        {22, 1, "game.serverCoopAISkill", "", T::Integer, nullptr, 50, 1, 100, 0},
        {23, 1, "game.serverAlliedTeamRatio", "", T::Integer, nullptr, 1, 0, 10, 0},
        {24, 1, "game.serverAxisTeamRatio", "", T::Integer, nullptr, 1, 0, 10, 0},
        {25, 1, "game.serverSpawnTime", "admin.timeToNextWave", T::Integer, nullptr, 15, 1, 120, 0},
        {26, 1, "game.serverSpawnDelay", "admin.spawnWaveTime", T::Integer, nullptr, 5, 1, 30, 0},
        {27, 1, "game.serverGameStartDelay", "admin.delayBeforeStartingGame", T::Integer, nullptr,
         20, 0, 120, 0},
        {28, 1, "", "manager.gravity", T::Boolean, nullptr, 0, 0, 1, 0},
        {29, 1, "", "physics.gravity", T::NegativeInteger, nullptr, 4, 1, 15, 0},
        {30, 1, "", "admin.timeBeforeRestartMap", T::Integer, nullptr, 10, 5, 30, 0},
        {31, 2, "game.serverPunkBuster", "", T::Boolean, nullptr, 0, 0, 1, 0},
        {32, 2, "", "manager.banInBFandPB", T::Boolean, nullptr, 0, 0, 1, 0},
        {33, 2, "game.serverSoldierFriendlyFire", "admin.soldierFFRatio", T::Integer, nullptr, 100,
         0, 200, 0},
        {34, 2, "game.serverSoldierFriendlyFireOnSplash", "admin.soldierFFRatioOnSplash",
         T::Integer, nullptr, 100, 0, 200, 0},
        {35, 2, "game.serverVehicleFriendlyFire", "admin.vehicleFFRatio", T::Integer, nullptr, 100,
         0, 200, 0},
        {36, 2, "game.serverVehicleFriendlyFireOnSplash", "admin.vehicleFFRatioOnSplash",
         T::Integer, nullptr, 100, 0, 200, 0},
        {37, 2, "game.serverKickback", "admin.kickback", T::Hundredths, nullptr, 0, 0, 200, 0},
        {38, 2, "game.serverKickbackOnSplash", "admin.kickbackOnSplash", T::Hundredths, nullptr, 0,
         0, 200, 0},
        {39, 2, "game.serverTKPunishMode", "admin.tkPunishMode", T::Boolean, nullptr, 0, 0, 1, 0},
        {40, 2, "", "admin.banPlayerOnTKKick", T::Boolean, nullptr, 0, 0, 1, 0},
        {41, 2, "", "admin.nrOfTKToKick", T::Integer, nullptr, 3, 0, 20, 0},
        {42, 2, "", "admin.spawnDelayPenaltyForTK", T::Tenths, nullptr, 0, 0, 100, 0},
        {43, 2, "", "manager.autoKickScore", T::Boolean, nullptr, 0, 0, 1, 0},
        {44, 2, "", "manager.autoKickScoreValue", T::NegativeInteger, nullptr, 6, 1, 25, 0},
        {45, 2, "", "manager.autoBan", T::Boolean, nullptr, 0, 0, 1, 0},
        {46, 2, "", "manager.autoBanValue", T::Integer, nullptr, 3, 1, 10, 0},
        {47, 3, "", "admin.enableKickPlayerVote", T::Boolean, nullptr, 1, 0, 1, 0},
        {48, 3, "", "admin.enableMapVote", T::Boolean, nullptr, 1, 0, 1, 0},
        {49, 3, "", "admin.enableKickTeamPlayerVote", T::Boolean, nullptr, 1, 0, 1, 0},
        {50, 3, "game.serverAutoBalanceTeams", "admin.autoBalanceTeam", T::Boolean, nullptr, 0, 0,
         1, 0},
        {51, 3, "", "manager.smartBalance", T::Boolean, nullptr, 0, 0, 1, 0},
        {52, 3, "", "manager.smartBalanceValue", T::Integer, nullptr, 3, 2, 10, 0},
        {53, 3, "", "admin.votingTime", T::Integer, nullptr, 60, 0, 120, 0},
        {54, 3, "", "admin.voteMapMajority", T::Hundredths, nullptr, 60, 1, 100, 0},
        {55, 3, "", "admin.voteKickPlayerMajority", T::Hundredths, nullptr, 60, 1, 100, 0},
        {56, 3, "", "admin.voteKickTeamPlayerMajority", T::Hundredths, nullptr, 60, 1, 100, 0},
        {57, 3, "game.serverExternalViews", "admin.externalViews", T::Boolean, nullptr, 1, 0, 1, 0},
        {58, 3, "game.serverAllowNoseCam", "admin.allowNoseCam", T::Boolean, nullptr, 1, 0, 1, 0},
        {59, 3, "game.serverFreeCamera", "game.enableFreeCamera", T::Boolean, nullptr, 0, 0, 1, 0},
        {60, 3, "game.serverHitIndication", "", T::Boolean, nullptr, 1, 0, 1, 0},
        {61, 3, "game.serverDeathCameraType", "", T::Boolean, nullptr, 0, 0, 1, 0},
        {62, 3, "game.serverCrosshairCenterpoint", "admin.crossHairCenterPoint", T::Boolean,
         nullptr, 1, 0, 1, 0},
        {63, 3, "game.serverNameTagDistance", "", T::Integer, nullptr, 100, 0, 600, 0},
        {64, 3, "game.serverNameTagDistanceScope", "", T::Integer, nullptr, 300, 0, 600, 0},
        {65, 4, "", "manager.consoleUsername", T::Text, "UserName", 1, 0, 32, 0},
        {66, 4, "", "manager.consolePassword", T::Text, "Tamarind", 1, 0, 32, 0},
        {67, 4, "", "manager.enableRemoteConsole", T::Boolean, nullptr, 1, 0, 1, 0},
        {68, 4, "", "manager.enableRemoteAdmin", T::Boolean, nullptr, 0, 0, 1, 0},
        {69, 4, "game.serverNumReservedSlots", "", T::Integer, nullptr, 0, 0, 64, 0},
        {70, 4, "game.serverReservedPassword", "", T::Text, "", 0, 0, 32, 0},
        {71, 4, "", "manager.monitorTimerPeriod", T::Integer, nullptr, 30, 10, 60, 0},
        {72, 4, "", "manager.autoKickPing", T::Boolean, nullptr, 0, 0, 1, 0},
        {73, 4, "", "manager.autoKickPingValue", T::Integer, nullptr, 500, 100, 500, 0},
        {74, 4, "", "manager.highPingWarnings", T::Boolean, nullptr, 0, 0, 1, 0},
        {75, 4, "", "admin.toggleGamePause", T::KeyOnly, nullptr, 0, 0, 0, 0},
        {76, 4, "", "manager.autoKickWord", T::Boolean, nullptr, 0, 0, 1, 0},
        {77, 4, "", "manager.autoKickWordWarnings", T::Integer, nullptr, 3, 0, 5, 0},
        {78, 4, "", "manager.autoAnnounce", T::Boolean, nullptr, 0, 0, 1, 0},
        {79, 4, "", "manager.autoAnnouncePeriod", T::Integer, nullptr, 60, 10, 1800, 0},
        {80, 4, "game.serverEventLogging", "", T::Boolean, nullptr, 0, 0, 1, 0},
        {81, 4, "game.serverEventLogCompression", "", T::Boolean, nullptr, 0, 0, 1, 0},
        {82, 4, "", "manager.statCollection", T::Boolean, nullptr, 0, 0, 1, 0},
        {83, 4, "", "manager.statFilePath", T::Text, "statistics.csv", 1, 0, 324, 0},
    };
    // Stops before the comparison when a row was added to or dropped from only one of the two
    // tables. Without this check, an extra table row would go unnoticed, since the loop runs over
    // the expected rows.
    ASSERT_EQ(sizeof rows / sizeof rows[0], static_cast<std::size_t>(kSettingCount));
    // Puts the built-in rows back first, so that nothing stored earlier in the same process can
    // reach the comparison.
    RestoreBuiltInSettings();
    for (const Row& r : rows) {
        SCOPED_TRACE("row " + std::to_string(r.index));
        const SettingEntry* row = SettingAt(r.index);
        // These three are assertions because the lines after them dereference the pointers; a null
        // has to end the test here and not crash it.
        ASSERT_NE(row, nullptr);
        ASSERT_NE(row->name, nullptr);
        ASSERT_NE(row->alias, nullptr);
        EXPECT_EQ(row->page, r.page);
        EXPECT_STREQ(row->name, r.name);
        EXPECT_STREQ(row->alias, r.alias);
        EXPECT_EQ(row->type, r.type);
        // A row without a default text must have null here, not an empty string. EXPECT_STREQ
        // treats null and "" as different, which is why the other branch maps null to "" before it
        // compares.
        if (r.text_default == nullptr) {
            EXPECT_EQ(row->textDefault, nullptr);
        } else {
            // An optional text may have no default text at all.
            EXPECT_STREQ(row->textDefault ? row->textDefault : "", r.text_default);
        }
        EXPECT_EQ(row->defaultValue, r.default_value);
        EXPECT_EQ(row->minimum, r.minimum);
        EXPECT_EQ(row->maximum, r.maximum);
        EXPECT_EQ(row->guarded, r.guarded);
        // Every row is found again by each of its names.
        if (r.name[0]) {
            // This also shows that names are unique. If two rows shared one, the lookup could
            // return only one of the two indexes, and the other row would fail.
            EXPECT_EQ(SettingIndex(r.name), r.index);
        }
        if (r.alias[0]) {
            EXPECT_EQ(SettingIndex(r.alias), r.index);
        }
    }
}

TEST_F(TableTest, OnlyNetworkCapacityAndBandwidthRowsAreGuarded) {
    // Rows are listed by the key that SettingKey gives, so a row without a name, such as the
    // console port, appears under its alias.
    const std::set<std::string> guarded = {"game.serverIP",
                                           "manager.bindAllIntefaces",
                                           "game.serverPort",
                                           "manager.consolePort",
                                           "game.gameSpyPort",
                                           "game.gameSpyLANPort",
                                           "game.ASEPort",
                                           "game.serverMaxPlayers",
                                           "game.serverInternet",
                                           "game.serverCoopCPU",
                                           "game.serverBandwidthChokeLimit",
                                           "game.serverMaxAllowedConnectionType"};
    std::set<std::string> found;
    for (int i = 0; i < kSettingCount; ++i) {
        if (SettingAt(i)->guarded) {
            found.insert(SettingKey(i));
        }
    }
    // Comparing whole sets catches both directions: a row that lost its guard and a row that
    // gained one.
    EXPECT_EQ(found, guarded);
}

TEST_F(TableTest, KeysAndLookups) {
    struct Case {
        int index;
        const char* key;
    };
    // The name wins where a row has both: row 12 gives game.serverBandwidthChokeLimit and not its
    // admin alias. Row 28 has no name and falls back to the alias. Row 84 is one past the last,
    // and like -1 it gives a readable placeholder instead of null.
    const Case cases[] = {
        {12, "game.serverBandwidthChokeLimit"},
        {28, "manager.gravity"},
        {3, "manager.bindAllIntefaces"},
        {83, "manager.statFilePath"},
        {84, "[bad index]"},
        {-1, "[bad index]"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(SettingKey(c.index), c.key) << c.index;
    }
    struct Lookup {
        const char* key;
        int index;
    };
    // Names and aliases share one lookup that ignores case, so row 59 is found by either. The
    // empty key needs care: row 0 has an empty alias, so a plain comparison would report it as a
    // match. The placeholder text from SettingKey is no key either.
    const Lookup lookups[] = {
        {"GAME.SERVERPORT", 4},
        {"admin.timelimit", 18},  // by alias, any case
        {"game.enableFreeCamera", 59},
        {"game.serverFreeCamera", 59},
        {"manager.bindAllInterfaces", -1},  // only the historic spelling exists
        {"", -1},
        {"[unknown]", -1},
    };
    for (const Lookup& l : lookups) {
        EXPECT_EQ(SettingIndex(l.key), l.index) << l.key;
    }
    EXPECT_EQ(SettingIndex(nullptr), -1);
    EXPECT_EQ(FindSetting("nothing.here"), nullptr);
}

// Reset must not depend on what a row held before, so each row is first filled with a value and
// text that no default has. KeyOnly rows are the exception and keep theirs.
TEST_F(TableTest, ResetGivesTheStartUpState) {
    // Scribble over every row, then reset.
    for (int i = 0; i < kSettingCount; ++i) {
        // Changes a copy and stores it back, which leaves the row's names, type and bounds as they
        // were.
        SettingEntry row = *SettingAt(i);
        row.value = 777;
        // Fills the kSettingTextMax characters a text may hold and leaves the terminator behind
        // them alone, so the longest possible text is in place when the reset comes.
        std::memset(row.text, 'x', kSettingTextMax);
        StoreSettingRow(i, row);
    }
    ResetSettings();
    // A Choice row gets the value part of its default entry, without the label.
    EXPECT_STREQ(SettingText(Setting::GameServerBandwidthChokeLimit), "0");
    EXPECT_STREQ(SettingText(Setting::GameServerMaxAllowedConnectionType), "CTLanT1");
    // Default texts are not applied by a reset. This row has BFSERVER as its default and is still
    // empty afterwards, and the console password behaves the same way.
    EXPECT_STREQ(SettingText(Setting::GameServerName), "");
    EXPECT_STREQ(SettingText(Setting::ManagerConsolePassword), "");
    EXPECT_STREQ(SettingText(Setting::GameSetServerWelcomeMessage), "");
    EXPECT_EQ(SettingValue(Setting::GameServerIP), 0);
    EXPECT_EQ(SettingValue(Setting::GameGameSpyPort), 23000);
    // The stored number is the positive default from the table; no sign is added for a
    // NegativeInteger row.
    EXPECT_EQ(SettingValue(Setting::PhysicsGravity), 4);
    EXPECT_EQ(SettingValue(Setting::AdminVoteMapMajority), 60);
    EXPECT_EQ(SettingValue(Setting::ManagerAutoKickPingValue), 500);
    // A KeyOnly row keeps its value over a reset.
    EXPECT_EQ(SettingValue(Setting::AdminToggleGamePause), 777);
    // Number rows lose any text.
    EXPECT_STREQ(SettingText(Setting::GameServerPort), "");
    // Every row, by its type; the whole text buffer is cleared behind the value.
    for (int i = 0; i < kSettingCount; ++i) {
        SCOPED_TRACE(SettingKey(i));
        const SettingEntry& row = *SettingAt(i);
        switch (row.type) {
            case SettingType::KeyOnly:
                EXPECT_EQ(row.value, 777);  // nothing of the row is touched
                // Skips the text checks below as well, because this row still holds the x
                // characters from the first loop.
                continue;
            case SettingType::Boolean:
            case SettingType::Integer:
            case SettingType::NegativeInteger:
            case SettingType::Hundredths:
            case SettingType::Tenths:
                EXPECT_EQ(row.value, row.defaultValue);
                break;
            case SettingType::Choice:
                // A Choice keeps its selection in the text, so its number stays 0 whatever the
                // position of the default entry is.
                EXPECT_EQ(row.value, 0);
                // The table has two Choice rows, with default positions 1 and 4, so testing for 1
                // is enough to tell them apart.
                EXPECT_STREQ(row.text, row.defaultValue == 1 ? "0" : "CTLanT1");
                break;
            // Text, multi-line text and address rows end up here. Their number is 0 after a reset,
            // even for the text rows that have 1 as their default value.
            default:
                EXPECT_EQ(row.value, 0);
                break;
        }
        const std::size_t length = std::strlen(row.text);
        // Starts at the terminator and runs to the end of the buffer. A reset that only wrote a
        // new terminator would pass the string comparisons above but leave old x characters here,
        // as in "0" followed by a zero byte and more x.
        for (std::size_t at = length; at < sizeof row.text; ++at) {
            ASSERT_EQ(row.text[at], '\0') << "byte " << at;
        }
        // Outside the Choice rows a reset leaves no text at all, so together with the loop above
        // the whole buffer must be zero.
        if (row.type != SettingType::Choice) {
            EXPECT_EQ(length, 0u);
        }
    }
}

// Restoring the built-in rows goes further than a reset: the KeyOnly row returns to 0 here, while
// a reset would keep whatever was stored in it.
TEST_F(TableTest, BuiltInValuesBeforeTheFirstReset) {
    RestoreBuiltInSettings();
    EXPECT_EQ(SettingValue(Setting::GameGameSpyPort), 23000);
    EXPECT_EQ(SettingValue(Setting::GameGameSpyLANPort), 22000);
    EXPECT_EQ(SettingValue(Setting::GameASEPort), 14690);
    EXPECT_EQ(SettingValue(Setting::AdminToggleGamePause), 0);
}

TEST_F(TableTest, SetTextIsCutToTheBuffer) {
    // Much longer than the buffer, so the text has to be cut. The length checked below is exactly
    // kSettingTextMax, which shows that the terminator has its own byte beyond that limit.
    const std::string longer(1000, 'a');
    SetSettingText(Setting::ManagerStatFilePath, longer.c_str());
    EXPECT_EQ(std::strlen(SettingText(Setting::ManagerStatFilePath)),
              static_cast<std::size_t>(kSettingTextMax));
    // The rows around it are untouched.
    EXPECT_EQ(SettingValue(Setting::GameServerEventLogCompression), 0);
    // An ordinary store and read on a distant row must still work after the cut.
    SetSettingValue(Setting::GameServerPort, 2000);
    EXPECT_EQ(SettingValue(Setting::GameServerPort), 2000);
}

// Covers what happens between the written decimal and the stored integer: rounding, text that is
// no number, and results outside 32 bits.
TEST_F(TableTest, ScaledValuesRoundToTheNearestUnit) {
    struct Case {
        const char* text;
        // 100 for numbers stored in hundredths and 10 for tenths: "1.5" becomes 150 with the
        // first, and "2.5" becomes 25 with the second.
        int factor;
        std::int32_t stored;
    };
    // 0.29 has no exact binary form, and 0.29 * 100 comes out just below 29, so cutting off the
    // fraction would store 28. The same happens to 0.57. 0.004 gives 0.4 and rounds to 0. Results
    // too large for 32 bits stop at the nearest limit, and text without a number gives 0, as does
    // nan, which has no integer value to convert to.
    const Case cases[] = {
        {"0.29", 100, 29},         {"0.57", 100, 57}, {"0.02", 100, 2}, {"1.5", 100, 150},
        {"0.60", 100, 60},         {"2.5", 10, 25},   {"10", 10, 100},  {"-0.29", 100, -29},
        {"0.004", 100, 0},         {"abc", 100, 0},   {"", 100, 0},     {"1e30", 100, INT32_MAX},
        {"-1e300", 10, INT32_MIN}, {"nan", 100, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ScaledValue(c.text, c.factor), c.stored) << c.text;
    }
}

// A choice matches on the value in front of the slash, in any case but always in full.
TEST_F(TableTest, ChoiceValues) {
    const SettingEntry* speed = FindSetting("game.serverMaxAllowedConnectionType");
    ASSERT_NE(speed, nullptr);
    EXPECT_TRUE(IsChoiceValue(speed->textDefault, "ctlant1"));
    EXPECT_TRUE(IsChoiceValue(speed->textDefault, "CTModem56Kbps"));
    EXPECT_FALSE(IsChoiceValue(speed->textDefault, "Lan T1"));  // a label is no value
    // CT begins each value in this list, so a prefix comparison would accept it.
    EXPECT_FALSE(IsChoiceValue(speed->textDefault, "CT"));
    const SettingEntry* choke = FindSetting("game.serverBandwidthChokeLimit");
    EXPECT_TRUE(IsChoiceValue(choke->textDefault, "1024"));
    // 12 is the start of 128, and a search for the text anywhere in the list would find it.
    EXPECT_FALSE(IsChoiceValue(choke->textDefault, "12"));
    // The default position counts from one: 1 picks the first choke entry, and 4 picks the fourth
    // connection type. Reading it as a zero-based index would give "8" here and run past the end
    // of the other list.
    EXPECT_STREQ(DefaultChoice(*choke), "0");
    EXPECT_STREQ(DefaultChoice(*speed), "CTLanT1");
}

}  // namespace
}  // namespace orvane::test
