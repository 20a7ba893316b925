// The status summary's fields whose rule depends on the console and the report: the player
// count forms, the values the game reports (and their "??"), and the PunkBuster field.
#include "remote/status_summary.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "gamelink/fake_game.h"
#include "gamelink/game_state.h"
#include "gamelink/status.h"
#include "maps/maps.h"
#include "supervisor/process.h"
#include "supervisor/watch.h"

namespace orvane::test {
namespace {

using Keys = std::vector<std::pair<std::string, std::string>>;

// The fields of a summary (split at every comma; the text ends with one).
std::vector<std::string> Fields(const std::string& summary) {
    std::vector<std::string> fields;
    std::size_t at = 0;
    // Each round takes the text up to the next comma and moves `at` past it, so empty fields are
    // kept: "a,,b," gives "a", "" and "b", and leaves `at` at 5, the length of the text.
    for (std::size_t comma; (comma = summary.find(',', at)) != std::string::npos; at = comma + 1) {
        fields.push_back(summary.substr(at, comma - at));
    }
    // Text after the last comma never reaches `fields`, so this check is what reports it. An empty
    // summary passes and gives no fields.
    EXPECT_EQ(at, summary.size()) << "the summary must end with a comma: " << summary;
    return fields;
}

// Process, supervision and map state is reset both before and after each test, so that no test
// depends on which one ran before it.
class StatusSummaryTest : public FakeGameTest {
  protected:
    StatusSummaryTest() {
        ResetServerProcess();
        ResetSupervisionMemory();
        ResetMaps();
        SetSettingText(Setting::kGameServerName, "Orvane Test");
    }
    ~StatusSummaryTest() override {
        ResetServerProcess();
        ResetSupervisionMemory();
        ResetMaps();
    }
    std::string hostport() const { return std::to_string(game_.game_port()); }
    std::vector<std::string> Summary() {
        // The text starts non-empty so that a summary appended to the caller's string, instead of
        // replacing it, would show up in the first field.
        std::string text = "left over";
        EXPECT_EQ(GetServerStatusString(text), 1) << Log();
        return Fields(text);
    }
};

TEST_F(StatusSummaryTest, PlayerCountShowsDashesWithoutConsoleAndTheLastKnownLimit) {
    struct Case {
        const char* what;
        Keys report;   // the last report (none when empty)
        bool connect;  // the console is connected while the summary is made
        const char* players;
    };
    const Case cases[] = {
        {"connected", {{"numplayers", "5"}, {"maxplayers", "32"}}, true, "5 of 32"},
        {"connected, no count", {{"maxplayers", "32"}}, true, "?? of 32"},
        {"connected, no limit", {{"numplayers", "5"}}, true, "5 of ??"},
        {"console down, a report seen",
         {{"numplayers", "5"}, {"maxplayers", "32"}},
         false,
         "-- of 32"},
        {"console down, no report", {}, false, "-- of ??"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The last case expects an unknown limit right after a case that reported 32, so the
        // remembered report has to be dropped between cases.
        ResetStatus();
        if (c.connect) {
            game_.SetStatusKeys({{"hostport", hostport()}, {"numplayers", "0"}});
            Connect();
        }
        game_.SetStatusKeys(c.report);
        if (!c.connect && !c.report.empty()) {
            // Nothing connects in this case, so the query is made by hand to leave a last report
            // behind. Its limit of 32 still shows, while its count of 5 gives way to dashes.
            ASSERT_EQ(QueryServerStatusAt(game_.status_port(), "\\status\\"), 1);
        }
        EXPECT_EQ(Summary()[2], c.players);
        ConsoleDisconnect();
    }
}

TEST_F(StatusSummaryTest, ReportedValuesTakeTheirDisplayFormsAndMissingOnesShowQuestionMarks) {
    // The report carries only a password flag; the word in "Yes (letmein)" comes from this
    // setting.
    SetSettingText(Setting::kGameServerPassword, "letmein");
    const Keys full = {{"hostport", hostport()},  {"gamemode", "openplaying"},
                       {"gamever", "v1.61"},      {"password", "1"},
                       {"tk_mode", "Punish"},     {"content_check", "2"},
                       {"roundTimeRemain", "-1"}, {"tickets1", "150"},
                       {"tickets2", "75"},        {"numplayers", "0"}};
    struct Case {
        const char* what;
        Keys changes;  // replaced or, with an empty value, left out of the full report
        // Zero-based field index and expected text; failure messages print the index plus one.
        std::vector<std::pair<int, std::string>> fields;
    };
    const Case cases[] = {
        {"full report",
         {},
         {{9, "openplaying"},
          {10, "v1.61"},
          {11, "Yes (letmein)"},
          {12, "Punish"},
          {13, "Unpure mode"},
          {16, "Unlimited"},
          {17, "150 / 75"}}},
        {"other values",
         {{"password", "0"}, {"content_check", "1"}, {"roundTimeRemain", "-15"}},
         {{11, "No"}, {13, "Pure mode"}, {16, "-15"}}},
        {"checks off",
         {{"content_check", "0"}, {"roundTimeRemain", "600"}},
         {{13, "Disabled"}, {16, "600"}}},
        {"unknown flags", {{"password", "x"}, {"content_check", "7"}}, {{11, "??"}, {13, "??"}}},
        {"keys missing",
         {{"gamemode", ""}, {"password", ""}, {"content_check", ""}, {"tickets2", ""}},
         {{9, "??"}, {11, "??"}, {13, "??"}, {17, "??"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Keys keys;
        for (const auto& [key, value] : full) {
            std::string v = value;
            for (const auto& [changed, to] : c.changes) {
                // A change applies only to a key that `full` contains; any other is silently
                // ignored. With {"password", "0"} the flag goes from "1" to "0", and with an empty
                // value the key is not sent.
                v = changed == key ? to : v;
            }
            if (!v.empty()) {
                keys.emplace_back(key, v);
            }
        }
        game_.SetStatusKeys(keys);
        Connect();
        const std::vector<std::string> fields = Summary();
        // Stops the test before the indexing below, which reaches up to 17, could run past a short
        // list.
        ASSERT_EQ(fields.size(), 19u);
        for (const auto& [index, text] : c.fields) {
            EXPECT_EQ(fields[static_cast<std::size_t>(index)], text) << "field " << index + 1;
        }
        // Without the console every reported value is unknown, whatever the last report.
        ConsoleDisconnect();
        const std::vector<std::string> down = Summary();
        for (int index : {9, 10, 11, 12, 13, 16, 17}) {
            EXPECT_EQ(down[static_cast<std::size_t>(index)], "??") << "field " << index + 1;
        }
    }
}

TEST_F(StatusSummaryTest, PunkBusterFieldEndsTheSummary) {
    game_.SetStatusKeys({{"hostport", hostport()}, {"numplayers", "0"}});
    // Returns the raw tail instead of split fields, so the number of closing commas can be
    // compared too.
    const auto ending = [this] {
        std::string text;
        EXPECT_EQ(GetServerStatusString(text), 1);
        // The text after the 18th field.
        std::size_t at = 0;
        // Each round steps past one comma, so after 18 rounds `at` is at the start of the 19th
        // field. The summary must hold at least that many commas.
        for (int i = 0; i < 18; ++i) {
            at = text.find(',', at) + 1;
        }
        return text.substr(at);
    };
    EXPECT_EQ(ending(), "Not installed,");
    SetOption(&DaemonOptions::punkbuster_installed, true);
    EXPECT_EQ(ending(), "Disabled (version unknown),");
    Connect();
    SetPunkBusterOnServer(true);
    SetPunkBusterVersionText("(v1.738 | A1386 C2.258)");
    // The enabled form ends with two commas and the other forms with one, so a reader splitting at
    // commas gets an extra empty field here.
    EXPECT_EQ(ending(), "Enabled (v1.738 | A1386 C2.258),,");
    // Not connected: the version cannot be asked.
    ConsoleDisconnect();
    // Set again after the disconnect, so the expected "Enabled" does not depend on whether
    // disconnecting keeps the flag.
    SetPunkBusterOnServer(true);
    EXPECT_EQ(ending(), "Enabled (version unknown),,");
}

TEST_F(StatusSummaryTest, AFailedQueryWhileConnectedGivesNoSummary) {
    game_.SetStatusKeys({{"hostport", hostport()}, {"numplayers", "0"}});
    Connect();
    // The message checked at the end is a debug line, so debug output is turned on first.
    SetOption(&DaemonOptions::debug, true);
    // Replaced only after connecting, so that the connection is made with a good report and the
    // summary's own query is the one that fails.
    game_.SetStatusSegments({"\\numplayers\\1\\final\\"});  // no queryid
    std::string text = "left over";
    EXPECT_EQ(GetServerStatusString(text), 0);
    // On failure the caller's old text must be cleared, not left in place beside the 0 result.
    EXPECT_EQ(text, "");
    EXPECT_TRUE(LogHas("DEBUG: GetServerStatusString: Couldn't get server status! "));
}

}  // namespace
}  // namespace orvane::test
