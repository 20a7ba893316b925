// The map combo being played, the next one, the next-map override and maplist.con.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <optional>
#include <string>

#include "base/log.h"
#include "maps/maps.h"
#include "maps_fixture.h"

namespace orvane::test {
namespace {

// Checks which map the maps layer reports as current and as next, and what it writes to
// maplist.con for a start. g_status stands for the last status reply: a case fills it, and
// FakeStatus, handed to CurrentMapCombo or NextMapCombo as the lookup, reads from it. For the next
// map a valid override comes first, then the entry after the one being played, then the first map
// of the list. Both g_status and the override carry over from one case to the next, so a loop that
// fills either sets it afresh for each case.
std::map<std::string, std::string> g_status;

// Like the status query client's lookup, every value comes in the same buffer, valid until
// the next lookup.
const char* FakeStatus(const char* key) {
    // One buffer for all keys catches code that keeps the pointer for mapname while it asks for
    // gametype: it would find the later text there. Callers have to copy a value before the next
    // lookup.
    static std::string value;
    const auto found = g_status.find(key);
    if (found == g_status.end()) {
        return nullptr;
    }
    value = found->second;
    return value.c_str();
}

TEST(GameModes, TableAndLookups) {
    EXPECT_STREQ(GameModeForStatusValue("CTF"), "GPM_CTF");
    EXPECT_STREQ(GameModeForStatusValue("objectivemode"), "GPM_OBJECTIVEMODE");
    EXPECT_STREQ(GameModeForStatusValue("assault"), "???");
    EXPECT_STREQ(GameModeDisplayName("gpm_coop"), "Cooperative");
    EXPECT_STREQ(GameModeDisplayName("???"), "???");
    EXPECT_STREQ(GameModeDisplayName("GPM_SIEGE"), "GPM_SIEGE");
    // The text form names the same modes in the same order as the table.
    std::string list;
    for (const GameMode& mode : kGameModes) {
        list += std::string(list.empty() ? "" : ",") + mode.identifier + "/" + mode.display_name;
    }
    EXPECT_EQ(list, kGameModeList);
}

TEST(CurrentMapComboTest, FromTheLastStatusReply) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> status;
        bool running;
        bool identifiers;
        std::string combo;
    };
    // The complete reply that the cases vary by one key. Its name shows the conversion: "Battle of
    // Britain" becomes battle_of_britain, with small letters and underscores, and the gameId is
    // put in small letters as well.
    const std::map<std::string, std::string> britain = {
        {"mapname", "Battle of Britain"}, {"gameId", "BF1942"}, {"gametype", "conquest"}};
    auto with = [&](const char* key, const char* value) {
        auto status = britain;
        status[key] = value;
        return status;
    };
    auto without = [&](const char* key) {
        auto status = britain;
        status.erase(key);
        return status;
    };
    const Case cases[] = {
        {"identifiers", britain, true, true, "battle_of_britain GPM_CQ bf1942"},
        {"display name", with("gametype", "ctf"), true, false,
         "battle_of_britain Capture The Flag bf1942"},
        {"server stopped", britain, false, true, "-"},
        {"no mapname", without("mapname"), true, true, "-"},
        {"no gameId", without("gameId"), true, true, "-"},
        {"no gametype", without("gametype"), true, true, "-"},
        {"unknown game type", with("gametype", "assault"), true, false,
         "battle_of_britain ??? bf1942"},
        {"long texts are cut", with("mapname", std::string(70, 'M').c_str()), true, true,
         std::string(63, 'm') + " GPM_CQ bf1942"},
        {"gameId cut to 31", with("gameId", std::string(40, 'X').c_str()), true, true,
         "battle_of_britain GPM_CQ " + std::string(31, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_status = c.status;
        EXPECT_EQ(CurrentMapCombo(c.identifiers, c.running, FakeStatus), c.combo);
    }
    EXPECT_EQ(CurrentMapCombo(true, true, nullptr), "-");
    g_status.clear();
}

class RotationTest : public MapsTest {};

TEST_F(RotationTest, NextMapFromTheMapListFiles) {
    struct Case {
        const char* what;
        std::string list;
        std::string identifiers;
        std::string names;
    };
    // In the second case the addLevel line is passed over, the "incomplete" line lacks a mod and
    // is skipped, and the third line wins over the later wake line. Its runs of blanks shrink to
    // one and the carriage return is dropped. In the third case only the first two words are split
    // off, so the mod "my mod" keeps its blank.
    const Case cases[] = {
        {"the only relevant line", "game.setCurrentLevel berlin GPM_TDM bf1942\n",
         "berlin GPM_TDM bf1942", "berlin Team Deathmatch bf1942"},
        {"first full line wins, command in any case",
         "game.addLevel wake GPM_CTF bf1942\r\n"
         "game.setCurrentLevel incomplete GPM_CQ\r\n"
         "GAME.SETCURRENTLEVEL  el_alamein  GPM_CQ  bf1942\r\n"
         "game.setCurrentLevel wake GPM_CTF bf1942\r\n",
         "el_alamein GPM_CQ bf1942", "el_alamein Conquest bf1942"},
        {"the mod is the rest of the line", "game.setCurrentLevel x GPM_COOP my mod",
         "x GPM_COOP my mod", "x Cooperative my mod"},
        {"no such line", "game.addLevel berlin GPM_CQ bf1942\n", "-", "-"},
        {"empty file", "", "-", "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dir_.WriteSettings("servermaplist.con", c.list);
        EXPECT_EQ(NextMapCombo(true, false), c.identifiers);
        EXPECT_EQ(NextMapCombo(false, false), c.names);
    }

    // While the server runs the answer comes from maplist.con.
    dir_.WriteSettings("servermaplist.con", "game.setCurrentLevel berlin GPM_CQ bf1942\n");
    dir_.WriteSettings("maplist.con", "game.setCurrentLevel wake GPM_CTF bf1942\n");
    EXPECT_EQ(NextMapCombo(true, true), "wake GPM_CTF bf1942");
    EXPECT_EQ(NextMapCombo(true, false), "berlin GPM_CQ bf1942");

    // A file that cannot be opened gives no value; a FIFO is never waited for.
    unlink(dir_.SettingsFile("maplist.con").c_str());
    // No value differs from "-": a list that was read but names no map gives "-", one that could
    // not be read gives nullopt.
    EXPECT_EQ(NextMapCombo(true, true), std::nullopt);
    EXPECT_TRUE(log_.Has(std::string("Couldn't open map list file! ") + ErrorText(ENOENT)));
    // Opening a FIFO for reading normally blocks until a writer appears, so a plain open would
    // hang the test here.
    ASSERT_EQ(mkfifo(dir_.SettingsFile("maplist.con").c_str(), 0644), 0);
    EXPECT_EQ(NextMapCombo(true, true), std::nullopt);
}

TEST_F(RotationTest, NextMapOverride) {
    dir_.WriteSettings("servermaplist.con", "game.setCurrentLevel berlin GPM_CQ bf1942\n");
    SetNextMapOverride("wake GPM_CTF bf1942");
    EXPECT_STREQ(NextMapOverride(), "wake GPM_CTF bf1942");
    EXPECT_EQ(NextMapCombo(true, false), "wake GPM_CTF bf1942");
    EXPECT_EQ(NextMapCombo(false, false), "wake Capture The Flag bf1942");

    SetNextMapOverride("wake GPM_CTF");  // two words: the map list answers
    EXPECT_EQ(NextMapCombo(true, false), "berlin GPM_CQ bf1942");

    SetNextMapOverride(std::string(200, 'a').c_str());
    EXPECT_EQ(std::string(NextMapOverride()), std::string(127, 'a'));

    // A line break in a combo from a client never starts a line of its own.
    SetNextMapOverride("wake GPM_CTF bf1942\ngame.serverPassword x");
    EXPECT_STREQ(NextMapOverride(), "wake GPM_CTF bf1942 game.serverPassword x");

    ClearNextMapOverride();
    EXPECT_STREQ(NextMapOverride(), "");
    SetNextMapOverride("x y z");
    // Null clears a stored override, which the case table further down uses for its cases without
    // one.
    SetNextMapOverride(nullptr);
    EXPECT_STREQ(NextMapOverride(), "");
}

TEST_F(RotationTest, NextMapFollowsTheRotationFromTheMapBeingPlayed) {
    // The setCurrentLevel line repeats the first addLevel line and must count once; as two
    // entries, berlin would be followed by berlin. The setIdleLevel line is no entry, or wake
    // would be followed by wake instead of berlin.
    const std::string standard =
        "game.setCurrentLevel berlin GPM_CQ bf1942\r\n"
        "game.addLevel berlin GPM_CQ bf1942\r\n"
        "game.addLevel el_alamein GPM_CQ bf1942\r\n"
        "game.addLevel wake GPM_CTF bf1942\r\n"
        "game.setIdleLevel wake GPM_CTF bf1942\r\n";
    // Here the first map is not among the addLevel lines and becomes an entry of its own, giving
    // the order tobruk, berlin, wake.
    const std::string first_apart =
        "game.setCurrentLevel tobruk GPM_TDM bf1942\n"
        "game.addLevel berlin GPM_CQ bf1942\n"
        "game.addLevel wake GPM_CTF bf1942\n";
    struct Case {
        const char* what;
        std::string list;
        bool running;
        const char* map;   // "mapname" of the status reply; null: no reply
        const char* type;  // "gametype"
        const char* override_combo;
        std::string identifiers;
        std::string names;
        const char* game_id = "bf1942";  // the mod of the status reply
    };
    // Map, mode and mod together find the entry being played. Berlin with tdm in first_apart
    // misses the GPM_CQ entry and falls back to tobruk, the first map, where conquest would have
    // led to wake. In the list with two mods, bf1942 picks the third line and so el_alamein; going
    // by map and mode alone would stop at the first line and give wake. Midway is in no list: the
    // answer is the setCurrentLevel map, or "-" where the list has none.
    const Case cases[] = {
        {"the entry after the one played", standard, true, "Berlin", "conquest", nullptr,
         "el_alamein GPM_CQ bf1942", "el_alamein Conquest bf1942"},
        {"the middle of the rotation", standard, true, "El Alamein", "conquest", nullptr,
         "wake GPM_CTF bf1942", "wake Capture The Flag bf1942"},
        {"the last wraps to the first", standard, true, "Wake", "ctf", nullptr,
         "berlin GPM_CQ bf1942", "berlin Conquest bf1942"},
        {"the game mode belongs to the entry", first_apart, true, "Berlin", "tdm", nullptr,
         "tobruk GPM_TDM bf1942", "tobruk Team Deathmatch bf1942"},
        {"a first map of its own is an entry", first_apart, true, "Tobruk", "tdm", nullptr,
         "berlin GPM_CQ bf1942", "berlin Conquest bf1942"},
        {"and the last wraps to it", first_apart, true, "Wake", "ctf", nullptr,
         "tobruk GPM_TDM bf1942", "tobruk Team Deathmatch bf1942"},
        {"command and names in any case, blanks after the mod",
         "GAME.SETCURRENTLEVEL Berlin gpm_cq BF1942  \ngame.ADDLEVEL  Wake  GPM_CTF  bf1942\n",
         true, "Berlin", "conquest", nullptr, "Wake GPM_CTF bf1942",
         "Wake Capture The Flag bf1942"},
        {"without a first map the addLevel lines rotate",
         "game.addLevel berlin GPM_CQ bf1942\ngame.addLevel wake GPM_CTF bf1942\n", true, "Wake",
         "ctf", nullptr, "berlin GPM_CQ bf1942", "berlin Conquest bf1942"},
        {"the same mod is taken first",
         "game.setCurrentLevel berlin GPM_CQ xpack1\ngame.addLevel wake GPM_CTF xpack1\n"
         "game.addLevel berlin GPM_CQ bf1942\ngame.addLevel el_alamein GPM_CQ bf1942\n",
         true, "Berlin", "conquest", nullptr, "el_alamein GPM_CQ bf1942",
         "el_alamein Conquest bf1942"},
        {"a mod the status reply names otherwise", first_apart, true, "Wake", "ctf", nullptr,
         "tobruk GPM_TDM bf1942", "tobruk Team Deathmatch bf1942", "Bf1942Ext"},
        {"a map not in the rotation: the first map", standard, true, "Midway", "conquest", nullptr,
         "berlin GPM_CQ bf1942", "berlin Conquest bf1942"},
        {"not in the rotation and no first map: none", "game.addLevel berlin GPM_CQ bf1942\n", true,
         "Midway", "conquest", nullptr, "-", "-"},
        {"no status reply: the first map", standard, true, nullptr, nullptr, nullptr,
         "berlin GPM_CQ bf1942", "berlin Conquest bf1942"},
        {"stopped: the first map of the rotation file", standard, false, "Wake", "ctf", nullptr,
         "berlin GPM_CQ bf1942", "berlin Conquest bf1942"},
        {"the override comes first", standard, true, "Berlin", "conquest", "midway GPM_COOP bf1942",
         "midway GPM_COOP bf1942", "midway Cooperative bf1942"},
        {"an override of two words is no override", standard, true, "Berlin", "conquest",
         "midway GPM_COOP", "el_alamein GPM_CQ bf1942", "el_alamein Conquest bf1942"},
        {"a rotation of one entry", "game.setCurrentLevel wake GPM_CTF bf1942\n", true, "Wake",
         "ctf", nullptr, "wake GPM_CTF bf1942", "wake Capture The Flag bf1942"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // While the server runs the game's own copy is read; the other file would mislead.
        const char* read = c.running ? "maplist.con" : "servermaplist.con";
        const char* other = c.running ? "servermaplist.con" : "maplist.con";
        dir_.WriteSettings(read, c.list);
        dir_.WriteSettings(other, "game.setCurrentLevel misleading GPM_CQ bf1942\n");
        g_status.clear();
        if (c.map != nullptr) {
            // A case with a map needs a type too, since building a string from a null pointer is
            // undefined. With a null map g_status stays empty and the lookups find nothing.
            g_status = {{"mapname", c.map}, {"gameId", c.game_id}, {"gametype", c.type}};
        }
        SetNextMapOverride(c.override_combo);
        EXPECT_EQ(NextMapCombo(true, c.running, FakeStatus), c.identifiers);
        EXPECT_EQ(NextMapCombo(false, c.running, FakeStatus), c.names);
    }
    ClearNextMapOverride();
    g_status.clear();
}

TEST_F(RotationTest, MapListWrittenForAStart) {
    const std::string rotation = dir_.SettingsFile("servermaplist.con");
    const std::string map_list = dir_.SettingsFile("maplist.con");
    const std::string list =
        "game.setCurrentLevel berlin GPM_CQ bf1942\n"
        "game.addLevel berlin GPM_CQ bf1942\n"
        "game.addLevel wake GPM_CTF bf1942\n"
        "game.setIdleLevel wake GPM_CTF bf1942\n";
    WriteFile(rotation, list);

    ASSERT_EQ(WriteMapListFile(rotation.c_str(), map_list.c_str()), 1);
    EXPECT_EQ(ReadFile(map_list), list);

    SetNextMapOverride("-");  // an override beginning with "-" is not written
    ASSERT_EQ(WriteMapListFile(rotation.c_str(), map_list.c_str()), 1);
    EXPECT_EQ(ReadFile(map_list), list);

    // The carriage return and the line feed each become a blank, so what follows stays inside the
    // setCurrentLevel line and does not become a command of its own. Only that line is replaced;
    // the other lines and their order stay.
    SetNextMapOverride("el_alamein GPM_CQ bf1942\r\ngame.serverPassword x");
    ASSERT_EQ(WriteMapListFile(rotation.c_str(), map_list.c_str()), 1);
    EXPECT_EQ(ReadFile(map_list),
              "game.setCurrentLevel el_alamein GPM_CQ bf1942  game.serverPassword x\n"
              "game.addLevel berlin GPM_CQ bf1942\n"
              "game.addLevel wake GPM_CTF bf1942\n"
              "game.setIdleLevel wake GPM_CTF bf1942\n");
    EXPECT_EQ(ReadFile(rotation), list);

    // A rotation without the line gets it appended.
    WriteFile(rotation, "game.addLevel wake GPM_CTF bf1942");
    // The rotation's text has no line break at its end, so one has to be added before the new line
    // or the two commands would run together. The override set above is still in force.
    ASSERT_EQ(WriteMapListFile(rotation.c_str(), map_list.c_str()), 1);
    EXPECT_EQ(ReadFile(map_list),
              "game.addLevel wake GPM_CTF bf1942\n"
              "game.setCurrentLevel el_alamein GPM_CQ bf1942  game.serverPassword x\n");

    // An unreadable rotation leaves the map list as it was.
    const std::string before = ReadFile(map_list);
    unlink(rotation.c_str());
    ASSERT_EQ(mkfifo(rotation.c_str(), 0644), 0);
    // A FIFO exists and yet is not a regular file: the call has to fail with EINVAL instead of
    // waiting for a writer, and the map list must keep its earlier text, not be left empty.
    EXPECT_EQ(WriteMapListFile(rotation.c_str(), map_list.c_str()), 0);
    EXPECT_EQ(LastError, EINVAL);
    EXPECT_EQ(ReadFile(map_list), before);
}

}  // namespace
}  // namespace orvane::test
