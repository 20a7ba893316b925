// What the settings form is told of the daemon's settings table: every row, with the
// bounds, cut lengths and choices the daemon itself checks.
#include "web/settings_form.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "settings/table.h"

namespace orvane::web {
namespace {

using nlohmann::json;

// Searches the rows in order and returns a reference into `form`, so the caller must keep the form
// alive as long as it uses the row. A missing key records a failure without ending the test.
const json& Row(const json& form, const std::string& key) {
    for (const json& row : form["rows"]) {
        if (row["key"] == key) {
            return row;
        }
    }
    // Static, because the reference returned on a miss must outlive this call.
    static const json none;
    ADD_FAILURE() << "no row " << key;
    return none;
}

TEST(SettingsForm, EveryRowWithItsPageAndALineOfHelp) {
    const json form = SettingsFormJson();
    ASSERT_EQ(form["rows"].size(), 84u);
    ASSERT_EQ(form["pages"].size(), 5u);
    std::set<std::string> keys;
    int per_page[5] = {};
    for (const json& row : form["rows"]) {
        keys.insert(row["key"].get<std::string>());
        EXPECT_FALSE(row["help"].get<std::string>().empty()) << row["key"];
        // The page number indexes the five counters, so it has to lie in 0..4.
        ++per_page[row["page"].get<int>()];
    }
    // The set drops repeated keys, so 84 left from 84 rows means that no key occurs twice.
    EXPECT_EQ(keys.size(), 84u);
    // Pages 0, 1 and 4 make 50 rows together, which leaves 34 for pages 2 and 3 without fixing
    // their split.
    EXPECT_EQ(per_page[0], 16);
    EXPECT_EQ(per_page[1], 15);
    EXPECT_EQ(per_page[4], 19);
    // With 84 rows the last index is 83; the positions just outside either end must give empty
    // text.
    EXPECT_EQ(std::string(SettingHelp(84)), "");
    EXPECT_EQ(std::string(SettingHelp(-1)), "");
}

TEST(SettingsForm, BoundsCutLengthsAndChoicesOfTheTable) {
    const json form = SettingsFormJson();
    // Limits and defaults are expected as whole numbers, also in the rows whose scale is 10 or
    // 100.
    const struct {
        const char* key;
        const char* type;
        int min, max, def, scale;
    } numbers[] = {
        {"game.serverNumberOfRounds", "integer", 0, 10, 3, 1},
        {"physics.gravity", "negative", 1, 15, 4, 1},
        {"admin.voteMapMajority", "hundredths", 1, 100, 60, 100},
        {"admin.spawnDelayPenaltyForTK", "tenths", 0, 100, 0, 10},
        {"game.serverPort", "integer", 1024, 65535, 14567, 1},
    };
    for (const auto& n : numbers) {
        const json& row = Row(form, n.key);
        EXPECT_EQ(row["type"], n.type) << n.key;
        EXPECT_EQ(row["min"], n.min) << n.key;
        EXPECT_EQ(row["max"], n.max) << n.key;
        EXPECT_EQ(row["default"], n.def) << n.key;
        EXPECT_EQ(row["scale"], n.scale) << n.key;
    }
    EXPECT_TRUE(Row(form, "game.serverPort")["guarded"].get<bool>());
    EXPECT_FALSE(Row(form, "game.serverName")["guarded"].get<bool>());
    // In a text row `max` is the cut length, not a bound on a number.
    EXPECT_EQ(Row(form, "game.serverName")["max"], 32);
    EXPECT_EQ(Row(form, "game.serverName")["default"], "BFSERVER");
    EXPECT_TRUE(Row(form, "game.serverName")["required"].get<bool>());
    EXPECT_FALSE(Row(form, "game.serverPassword")["required"].get<bool>());
    EXPECT_EQ(Row(form, "manager.statFilePath")["max"], 324);
    EXPECT_EQ(Row(form, "game.setServerWelcomeMessage")["type"], "multiline");
    EXPECT_EQ(Row(form, "admin.toggleGamePause")["type"], "keyonly");
    EXPECT_EQ(Row(form, "game.serverIP")["type"], "ipv4");
    EXPECT_EQ(Row(form, "manager.bindAllIntefaces")["type"], "boolean");

    const json& choke = Row(form, "game.serverBandwidthChokeLimit");
    // Fatal on a mismatch, because the lines below index elements 0 and 7.
    ASSERT_EQ(choke["choices"].size(), 8u);
    EXPECT_EQ(choke["choices"][0], (json{{"value", "0"}, {"label", "No Limit"}}));
    EXPECT_EQ(choke["choices"][7], (json{{"value", "1024"}, {"label", "8192 Kbps"}}));
    // The default names a choice by its value, "0", and not by its label "No Limit".
    EXPECT_EQ(choke["default"], "0");
    EXPECT_EQ(Row(form, "game.serverMaxAllowedConnectionType")["default"], "CTLanT1");
}

}  // namespace
}  // namespace orvane::web
