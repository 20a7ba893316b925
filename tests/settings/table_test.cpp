// The settings table: its shape, every row's bounds as the written files show them,
// lookups, start-up state and the scaled-number rule.
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "settings/game_config.h"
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

// Every row's key, type, bounds and text default as the files show them. Four files of the
// test sources name every row: at its lowest accepted value, at its highest, one step below
// and one step above (texts one character longer, choices no value of the list). Each is
// loaded into a fresh table; what the daemon then saves, what it writes for the game and
// the messages it logs must equal the golden files beside them. A changed bound, type or
// text default of any row changes one of them. After a deliberate change of the rows, run
// the tests with ORVANE_WRITE_GOLDEN=1 to write the new golden files, and read their diff.
TEST_F(TableTest, EveryRowKeepsItsBoundsInTheWrittenFiles) {
    struct Case {
        const char* input;     // file of golden/limits/ loaded
        const char* saved;     // what orvane.con then holds
        const char* messages;  // the lines logged by the load ("" for none)
    };
    const Case cases[] = {
        {"lowest.con", "lowest.con", ""},
        {"highest.con", "highest.saved", "highest.log"},
        {"below.con", "below.saved", "below.log"},
        {"above.con", "above.saved", "above.log"},
    };
    const bool write_golden = std::getenv("ORVANE_WRITE_GOLDEN") != nullptr;
    const auto expect_golden = [write_golden](const std::string& name, const std::string& got) {
        SCOPED_TRACE(name);
        const std::string path = std::string(SOURCE_DIR) + "/tests/settings/golden/limits/" + name;
        if (write_golden) {
            WriteFile(path, got);
        }
        const auto want = Lines(ReadFile(path));
        const auto have = Lines(got);
        for (std::size_t i = 0; i < want.size() || i < have.size(); ++i) {
            EXPECT_EQ(i < have.size() ? have[i] : "<none>", i < want.size() ? want[i] : "<none>")
                << "line " << i + 1;
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        RestoreBuiltInSettings();
        ResetSettings();
        const std::size_t log_before = Log().size();
        ASSERT_EQ(Load(Golden(std::string("limits/") + c.input)), 1);
        // The log lines without their time stamps and line ends.
        std::string messages;
        for (const std::string& line : Lines(Log().substr(log_before))) {
            const std::size_t at = line.find(" : ");
            std::string text = at == std::string::npos ? line : line.substr(at + 3);
            if (!text.empty() && text.back() == '\r') {
                text.pop_back();
            }
            messages += text + "\n";
        }
        if (c.messages[0] != '\0') {
            expect_golden(c.messages, messages);
        } else {
            EXPECT_EQ(messages, "");
        }
        expect_golden(c.saved, Saved());
        if (std::strcmp(c.input, "highest.con") == 0) {
            // The game's forms of every row at its highest value.
            expect_golden("highest.serversettings.con", ServerSettingsContent());
            expect_golden("highest.serverautoexec.con", ServerAutoexecContent());
        }
    }
}

TEST_F(TableTest, ChoiceRowsCarryTheirLists) {
    // The two choice lists, spelled out here so that a changed entry is noticed.
    EXPECT_STREQ(FindSetting("game.serverBandwidthChokeLimit")->text_default,
                 "0/No Limit,8/64 Kbps,16/128 Kbps,32/256 Kbps,64/512 Kbps,128/1024 Kbps,"
                 "256/2048 Kbps,1024/8192 Kbps");
    EXPECT_STREQ(FindSetting("game.serverMaxAllowedConnectionType")->text_default,
                 "CTModem56Kbps/Modem 56 Kbps,CTCable128Kbps/Cable 128 Kbps,"
                 "CTCable256Kbps/Cable 256 Kbps,CTLanT1/Lan T1");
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

TEST_F(TableTest, ResetGivesTheStartUpState) {
    // Scribble over every row, then reset.
    for (int i = 0; i < kSettingCount; ++i) {
        SettingEntry row = *SettingAt(i);
        row.value = 777;
        std::memset(row.text, 'x', kSettingTextMax);
        StoreSettingRow(i, row);
    }
    ResetSettings();
    EXPECT_STREQ(SettingText(Setting::kGameServerBandwidthChokeLimit), "0");
    EXPECT_STREQ(SettingText(Setting::kGameServerMaxAllowedConnectionType), "CTLanT1");
    EXPECT_STREQ(SettingText(Setting::kGameServerName), "");
    EXPECT_STREQ(SettingText(Setting::kManagerConsolePassword), "");
    EXPECT_STREQ(SettingText(Setting::kGameSetServerWelcomeMessage), "");
    EXPECT_EQ(SettingValue(Setting::kGameServerIP), 0);
    EXPECT_EQ(SettingValue(Setting::kGameGameSpyPort), 23000);
    EXPECT_EQ(SettingValue(Setting::kPhysicsGravity), 4);
    EXPECT_EQ(SettingValue(Setting::kAdminVoteMapMajority), 60);
    EXPECT_EQ(SettingValue(Setting::kManagerAutoKickPingValue), 500);
    // A KeyOnly row keeps its value over a reset.
    EXPECT_EQ(SettingValue(Setting::kAdminToggleGamePause), 777);
    // Number rows lose any text.
    EXPECT_STREQ(SettingText(Setting::kGameServerPort), "");
    // Every row, by its type; the whole text buffer is cleared behind the value.
    for (int i = 0; i < kSettingCount; ++i) {
        SCOPED_TRACE(SettingKey(i));
        const SettingEntry& row = *SettingAt(i);
        switch (row.type) {
            case SettingType::kKeyOnly:
                EXPECT_EQ(row.value, 777);  // nothing of the row is touched
                continue;
            case SettingType::kBoolean:
            case SettingType::kInteger:
            case SettingType::kNegativeInteger:
            case SettingType::kHundredths:
            case SettingType::kTenths:
                EXPECT_EQ(row.value, row.default_value);
                break;
            case SettingType::kChoice:
                EXPECT_EQ(row.value, 0);
                EXPECT_STREQ(row.text, row.default_value == 1 ? "0" : "CTLanT1");
                break;
            default:
                EXPECT_EQ(row.value, 0);
                break;
        }
        const std::size_t length = std::strlen(row.text);
        for (std::size_t at = length; at < sizeof row.text; ++at) {
            ASSERT_EQ(row.text[at], '\0') << "byte " << at;
        }
        if (row.type != SettingType::kChoice) {
            EXPECT_EQ(length, 0u);
        }
    }
}

TEST_F(TableTest, BuiltInValuesBeforeTheFirstReset) {
    RestoreBuiltInSettings();
    EXPECT_EQ(SettingValue(Setting::kGameGameSpyPort), 23000);
    EXPECT_EQ(SettingValue(Setting::kGameGameSpyLANPort), 22000);
    EXPECT_EQ(SettingValue(Setting::kGameASEPort), 14690);
    EXPECT_EQ(SettingValue(Setting::kAdminToggleGamePause), 0);
}

TEST_F(TableTest, SetTextIsCutToTheBuffer) {
    const std::string longer(1000, 'a');
    SetSettingText(Setting::kManagerStatFilePath, longer.c_str());
    EXPECT_EQ(std::strlen(SettingText(Setting::kManagerStatFilePath)),
              static_cast<std::size_t>(kSettingTextMax));
    // The rows around it are untouched.
    EXPECT_EQ(SettingValue(Setting::kGameServerEventLogCompression), 0);
    SetSettingValue(Setting::kGameServerPort, 2000);
    EXPECT_EQ(SettingValue(Setting::kGameServerPort), 2000);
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

TEST_F(TableTest, ChoiceValues) {
    const SettingEntry* speed = FindSetting("game.serverMaxAllowedConnectionType");
    ASSERT_NE(speed, nullptr);
    EXPECT_TRUE(IsChoiceValue(speed->text_default, "ctlant1"));
    EXPECT_TRUE(IsChoiceValue(speed->text_default, "CTModem56Kbps"));
    EXPECT_FALSE(IsChoiceValue(speed->text_default, "Lan T1"));  // a label is no value
    EXPECT_FALSE(IsChoiceValue(speed->text_default, "CT"));
    const SettingEntry* choke = FindSetting("game.serverBandwidthChokeLimit");
    EXPECT_TRUE(IsChoiceValue(choke->text_default, "1024"));
    EXPECT_FALSE(IsChoiceValue(choke->text_default, "12"));
    EXPECT_STREQ(DefaultChoice(*choke), "0");
    EXPECT_STREQ(DefaultChoice(*speed), "CTLanT1");
}

}  // namespace
}  // namespace orvane::test
