// The settings table: its shape, lookups, start-up state and the scaled-number rule.
#include <cstring>
#include <set>
#include <string>

#include "settings/table.h"
#include "settings_fixture.h"

namespace orvane::test {
namespace {

using TableTest = SettingsTest;

TEST_F(TableTest, PagesHoldTheirRowsInOrder) {
    // Rows are grouped by page in ascending order: 16, 15, 16, 18 and 19 rows.
    const int expected_first[] = {0, 16, 31, 47, 65, kSettingCount};
    for (int page = 0; page < 5; ++page) {
        for (int i = expected_first[page]; i < expected_first[page + 1]; ++i) {
            EXPECT_EQ(SettingAt(i)->page, page) << "row " << i;
        }
    }
    EXPECT_EQ(SettingAt(kSettingCount), nullptr);
    EXPECT_EQ(SettingAt(-1), nullptr);
}

TEST_F(TableTest, OnlyNetworkCapacityAndBandwidthRowsAreGuarded) {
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
    EXPECT_EQ(found, guarded);
}

TEST_F(TableTest, KeysAndLookups) {
    struct Case {
        int index;
        const char* key;
    };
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
    EXPECT_EQ(SettingValue("nothing.here"), 0);
    EXPECT_STREQ(SettingText("nothing.here"), "");
}

TEST_F(TableTest, ResetGivesTheStartUpState) {
    // Scribble over every row, then reset.
    for (int i = 0; i < kSettingCount; ++i) {
        SettingAt(i)->value = 777;
        std::memset(SettingAt(i)->text, 'x', kSettingTextMax);
    }
    ResetSettings();
    EXPECT_STREQ(SettingText("game.serverBandwidthChokeLimit"), "0");
    EXPECT_STREQ(SettingText("game.serverMaxAllowedConnectionType"), "CTLanT1");
    EXPECT_STREQ(SettingText("game.serverName"), "");
    EXPECT_STREQ(SettingText("manager.consolePassword"), "");
    EXPECT_STREQ(SettingText("game.setServerWelcomeMessage"), "");
    EXPECT_EQ(SettingValue("game.serverIP"), 0);
    EXPECT_EQ(SettingValue("game.gameSpyPort"), 23000);
    EXPECT_EQ(SettingValue("physics.gravity"), 4);
    EXPECT_EQ(SettingValue("admin.voteMapMajority"), 60);
    EXPECT_EQ(SettingValue("manager.autoKickPingValue"), 500);
    // A KeyOnly row keeps its value over a reset.
    EXPECT_EQ(SettingValue("admin.toggleGamePause"), 777);
    // Number rows lose any text.
    EXPECT_STREQ(SettingText("game.serverPort"), "");
}

TEST_F(TableTest, BuiltInValuesBeforeTheFirstReset) {
    RestoreBuiltInSettings();
    EXPECT_EQ(SettingValue("game.gameSpyPort"), 23000);
    EXPECT_EQ(SettingValue("game.gameSpyLANPort"), 22000);
    EXPECT_EQ(SettingValue("game.ASEPort"), 14690);
    EXPECT_EQ(SettingValue("admin.toggleGamePause"), 0);
}

TEST_F(TableTest, SetTextIsCutToTheBuffer) {
    const std::string longer(1000, 'a');
    SetSettingText("manager.statFilePath", longer.c_str());
    EXPECT_EQ(std::strlen(SettingText("manager.statFilePath")),
              static_cast<std::size_t>(kSettingTextMax));
    // The rows around it are untouched.
    EXPECT_EQ(SettingValue("game.serverEventLogCompression"), 0);
    SetSettingValue("game.serverPort", 2000);
    EXPECT_EQ(SettingValue("GAME.serverport"), 2000);
    SetSettingValue("no.such.key", 5);  // ignored
}

TEST_F(TableTest, ScaledValuesNarrowToSinglePrecision) {
    struct Case {
        const char* text;
        int factor;
        std::int32_t stored;
    };
    const Case cases[] = {
        {"0.29", 100, 28},  // single precision 0.29 lies just below it
        {"1.5", 100, 150},         {"0.60", 100, 60},   {"2.5", 10, 25},
        {"10", 10, 100},           {"-0.29", 100, -28},  // truncated toward zero
        {"abc", 100, 0},           {"", 100, 0},        {"1e30", 100, INT32_MAX},
        {"-1e300", 10, INT32_MIN}, {"nan", 100, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ScaledValue(c.text, c.factor), c.stored) << c.text;
    }
}

TEST_F(TableTest, ChoiceValues) {
    const SettingEntry* speed = FindSetting("game.serverMaxAllowedConnectionType");
    ASSERT_NE(speed, nullptr);
    EXPECT_TRUE(IsChoiceValue(speed->textDefault, "ctlant1"));
    EXPECT_TRUE(IsChoiceValue(speed->textDefault, "CTModem56Kbps"));
    EXPECT_FALSE(IsChoiceValue(speed->textDefault, "Lan T1"));  // a label is no value
    EXPECT_FALSE(IsChoiceValue(speed->textDefault, "CT"));
    const SettingEntry* choke = FindSetting("game.serverBandwidthChokeLimit");
    EXPECT_TRUE(IsChoiceValue(choke->textDefault, "1024"));
    EXPECT_FALSE(IsChoiceValue(choke->textDefault, "12"));
    EXPECT_STREQ(DefaultChoice(*choke), "0");
    EXPECT_STREQ(DefaultChoice(*speed), "CTLanT1");
}

}  // namespace
}  // namespace orvane::test
