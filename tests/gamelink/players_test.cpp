// The player list: the parse rules of its sources, the rebuild against a scripted game
// (status entries, teams, summaries, smart balance, GUIDs) and the lookups.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "fake_game.h"
#include "gamelink/game_state.h"
#include "gamelink/player_parse.h"
#include "gamelink/players.h"

namespace orvane::test {
namespace {

// Exactly 32 characters, the width a key hash is cut to. It therefore fits whole, and a single
// extra character in front, as in the second listing line below, pushes out its last one.
const std::string kHash = "0123456789abcdef0123456789abcdef";

TEST(PlayerLine, ParsesTheListPlayersForms) {
    // The fields after kind matter only for kPlayer; for the other kinds they are filled with
    // blanks and never compared.
    struct Case {
        std::string line;
        PlayerLine kind;
        int id;
        const char* name;
        const char* address;
        std::string hash;
    };
    // Names are cut to 31 characters. In the Evil line the last " is remote ip: " parts name from
    // address, so the forged address and hash belong to the name, which then ends at the "h" of
    // "hash". A missing hash is no error and gives [unknown], but a missing name or port is. Lines
    // that do not start with "Id:" in the first column, and bots even with an address, are
    // skipped.
    const Case cases[] = {
        {"Id:3 - Alpha Bravo is remote ip: 10.0.0.7:14567 hash:" + kHash, PlayerLine::kPlayer, 3,
         "Alpha Bravo", "10.0.0.7", kHash},
        // A space after "hash:" is part of the key hash (cut to 32 characters).
        {"Id:3 - Alpha Bravo is remote ip: 10.0.0.7:14567 hash: " + kHash, PlayerLine::kPlayer, 3,
         "Alpha Bravo", "10.0.0.7", " " + kHash.substr(0, 31)},
        {"Id:12 - Solo is remote ip: 192.168.100.200:1", PlayerLine::kPlayer, 12, "Solo",
         "192.168.100.200", "[unknown]"},
        // Words of the line inside a name cannot stand for the address and key hash.
        {"Id:8 - Evil is remote ip: 10.9.9.9:1 hash:ffff is remote ip: 10.0.0.8:2 hash:abc",
         PlayerLine::kPlayer, 8, "Evil is remote ip: 10.9.9.9:1 h", "10.0.0.8", "abc"},
        {"Id:9 - " + std::string(40, 'N') + " is remote ip: 1.2.3.4:5", PlayerLine::kPlayer, 9,
         "NNNNNNNNNNNNNNNNNNNNNNNNNNNNNNN", "1.2.3.4", "[unknown]"},
        {"Id:4 - Bot is an AI bot", PlayerLine::kSkipped, 0, "", "", ""},
        {"Id:4 - Remote is remote ip: 1.2.3.4:5 but is an AI bot", PlayerLine::kSkipped, 0, "", "",
         ""},
        {"Players: 2", PlayerLine::kSkipped, 0, "", "", ""},
        {" Id:3 - A is remote ip: 1.2.3.4:5", PlayerLine::kSkipped, 0, "", "", ""},
        {"Id:5 - Nobody", PlayerLine::kParseError, 0, "", "", ""},
        {"Id:5", PlayerLine::kParseError, 0, "", "", ""},
        {"Id:5 -  is remote ip: 1.2.3.4:5", PlayerLine::kParseError, 0, "", "", ""},
        {"Id:6 - X is remote ip: 1.2.3.4", PlayerLine::kParseError, 0, "", "", ""},
        {"Id:7 - X is remote xx: 1.2.3.4:5", PlayerLine::kParseError, 0, "", "", ""},
        {"Id:7 - X is remote ip:", PlayerLine::kParseError, 0, "", "", ""},
    };
    for (const Case& c : cases) {
        PlayerRecord record{};
        // Stops the test at a wrong kind, since the record's fields mean nothing unless the line
        // was taken as a player.
        ASSERT_EQ(ParsePlayerLine(c.line.c_str(), &record), c.kind) << c.line;
        if (c.kind != PlayerLine::kPlayer) {
            continue;
        }
        EXPECT_EQ(record.id, c.id) << c.line;
        EXPECT_STREQ(record.name, c.name) << c.line;
        EXPECT_STREQ(record.address, c.address) << c.line;
        EXPECT_EQ(std::string(record.key_hash), c.hash) << c.line;
        // The listing has neither team nor GUID, so both are still empty after parsing; they are
        // filled in later, from the status report and from PunkBuster.
        EXPECT_STREQ(record.team, "") << c.line;
        EXPECT_STREQ(record.guid, "") << c.line;
    }
}

TEST(PlayerLine, PunkBusterLinesGiveNameAndGuid) {
    const std::string guid = "abcdefabcdefabcdefabcdefabcdef12";
    // The name is what follows "(W) ", and the GUID is the word after the slot number, here with
    // "(-)" directly behind it. Slot 1 has two blanks before the GUID and slot 10 further down has
    // one, so both widths are covered.
    PunkBusterLine line = ParsePunkBusterLine(
        ("PunkBuster Server: 1  " + guid + "(-) 10.0.0.7:14567 OK   1 5.0 0 (W) Alpha Bravo")
            .c_str());
    EXPECT_EQ(line.name, "Alpha Bravo");
    EXPECT_EQ(line.guid, guid);
    line =
        ParsePunkBusterLine(("PunkBuster Server: 10 " + guid + "ffff 10.0.0.7 (W) Long").c_str());
    EXPECT_EQ(line.guid, guid);  // cut to 32 characters
    // The heading of PunkBuster's list has no "(W)", so its name is empty, which tells it from a
    // player's line.
    EXPECT_TRUE(
        ParsePunkBusterLine("PunkBuster Server: Player List: [Slot #] [Name]").name.empty());
    // Name and GUID are looked for independently: without a colon there is no GUID, yet the name
    // is still found.
    line = ParsePunkBusterLine("no colon (W) Name");
    EXPECT_EQ(line.name, "Name");
    EXPECT_TRUE(line.guid.empty());
}

TEST(SmartBalance, EngagesAtTheThresholdAndDisengagesWithinOne) {
    struct Case {
        int allied, axis, threshold;
        bool engaged;
        int step;
    };
    // A step of 1 engages, -1 disengages and 0 changes nothing. With threshold 3, 8 against 5
    // engages, whichever side is larger, and 7 against 6 disengages. A difference of 2, as in 7
    // against 5, keeps whatever state there is, so one player joining or leaving does not flip it
    // back and forth. 9 against 5 gives 0 when already engaged.
    const Case cases[] = {
        {8, 5, 3, false, 1}, {5, 8, 3, false, 1}, {7, 5, 3, false, 0}, {7, 5, 3, true, 0},
        {7, 7, 3, true, -1}, {7, 6, 3, true, -1}, {6, 7, 3, true, -1}, {7, 7, 3, false, 0},
        {9, 5, 3, true, 0},  {4, 2, 2, false, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SmartBalanceStep(c.allied, c.axis, c.threshold, c.engaged), c.step)
            << c.allied << "/" << c.axis << " engaged " << c.engaged;
    }
}

// A game with players: the listing lines and the \status\ keys of the ones with an entry.
struct SimPlayerEntry {
    std::string name;
    int id;
    std::string team;  // "" = no status entry at all
    std::string score = "0";
};

class PlayerListTest : public FakeGameTest {
  protected:
    // Sets up both sources of a rebuild, the listing and the status report, but does not start
    // one: the player list changes only at the next Connect or GetPlayerList.
    void SetPlayers(const std::vector<SimPlayerEntry>& players) {
        std::string listing = "Players: " + std::to_string(players.size());
        std::vector<std::pair<std::string, std::string>> keys = {
            {"hostport", std::to_string(game_.game_port())}};
        // Numbers the status entries only, so it falls behind the position in the listing once a
        // player has no entry. With Delta left out, Echo is fourth in the listing but playername_2
        // in the report, and only the name links the two.
        int n = 0;
        for (const SimPlayerEntry& p : players) {
            // The id is also the last part of the address: player 5 gets 10.0.0.5. Ids must
            // therefore stay within 0 to 255 for the address to be a real one.
            listing += "\nId:" + std::to_string(p.id) + " - " + p.name + " is remote ip: 10.0.0." +
                       std::to_string(p.id) + ":14567 hash:" + kHash;
            if (p.team.empty()) {
                continue;
            }
            const std::string i = std::to_string(n++);
            // The ping is one character longer than its field, so a rebuilt record must show
            // "12345".
            keys.insert(keys.end(), {{"playername_" + i, p.name},
                                     {"team_" + i, p.team},
                                     {"score_" + i, p.score},
                                     {"kills_" + i, "7"},
                                     {"deaths_" + i, "2"},
                                     {"ping_" + i, "123456"}});
        }
        // Counts the entries written above, not the players: four players of whom one has no entry
        // give 3.
        keys.emplace_back("numplayers", std::to_string(n));
        game_.SetListing(listing);
        game_.SetStatusKeys(keys);
    }
    // Teams of `allied` allied and `axis` axis players.
    void SetTeams(int allied, int axis) {
        std::vector<SimPlayerEntry> players;
        // Ids and names count up from 0 with the allied players first: SetTeams(8, 5) makes P0 to
        // P7 team 2 and P8 to P12 team 1.
        for (int i = 0; i < allied + axis; ++i) {
            players.push_back({"P" + std::to_string(i), i, i < allied ? "2" : "1"});
        }
        SetPlayers(players);
    }
};

TEST_F(PlayerListTest, RecordsTakeTheStatusEntryOfTheirNameAndSummariesCountTeams) {
    SetPlayers({{"Alpha Bravo", 3, "2", "12345"},
                {"Charlie", 5, "1", "-4"},
                {"Delta", 6, ""},  // missing from the status report
                {"Echo", 7, "3", "9"}});
    // Replaces only the listing of SetPlayers; the status report stays. The new one adds a bot and
    // a blank line, which must not become players, and leaves out the key hash of all but Alpha
    // Bravo.
    game_.SetListing(
        "Players: 5\nId:9 - Bot is an AI bot\nId:3 - Alpha Bravo is remote ip: "
        "10.0.0.3:14567 hash:" +
        kHash +
        "\nId:5 - Charlie is remote ip: 10.0.0.5:14567\n\nId:6 - Delta is remote "
        "ip: 10.0.0.6:1\nId:7 - Echo is remote ip: 10.0.0.7:1");
    Connect();
    // Connecting has already rebuilt the list, with no call to GetPlayerList. Of the five listed,
    // the bot is left out.
    ASSERT_EQ(PlayerCount(), 4);
    const PlayerRecord& alpha = *PlayerAt(0);
    EXPECT_STREQ(alpha.name, "Alpha Bravo");
    EXPECT_STREQ(alpha.team, "allied");
    EXPECT_STREQ(alpha.score, "1234");  // cut to its width
    EXPECT_STREQ(alpha.kills, "7");
    EXPECT_STREQ(alpha.ping, "12345");
    EXPECT_STREQ(alpha.guid, "[unknown]");
    EXPECT_EQ(std::string(alpha.key_hash), kHash);
    EXPECT_STREQ(PlayerAt(1)->team, "axis");
    EXPECT_STREQ(PlayerAt(1)->key_hash, "[unknown]");
    const PlayerRecord& delta = *PlayerAt(2);
    EXPECT_STREQ(delta.name, "Delta");
    EXPECT_STREQ(delta.team, "");
    EXPECT_STREQ(delta.score, "");
    // An empty GUID marks a player who was never matched to a status entry; one who was matched
    // but has no GUID, like Alpha Bravo, has [unknown].
    EXPECT_STREQ(delta.guid, "");
    EXPECT_STREQ(PlayerAt(3)->team, "[unknown]");
    EXPECT_EQ(PlayerAt(4), nullptr);
    // allied / axis / all listed; scores of team 2, team 1, both (team 3 counts nowhere).
    EXPECT_STREQ(TeamPlayerSummary(), "1 / 1 / 4");
    // The sums use the report's full score and not the cut one in the record: 12345 + -4 = 12341.
    // Echo's 9 points for team 3 would make it 12350.
    EXPECT_STREQ(TeamScoreSummary(), "12345 / -4 / 12341");
}

TEST_F(PlayerListTest, AnEmptyListingGivesZeroSummaries) {
    // Before the first rebuild the summaries are unknown, which must stay distinct from the zeros
    // of a server without players.
    EXPECT_STREQ(TeamPlayerSummary(), "??");
    game_.SetListing("");
    Connect();
    EXPECT_EQ(PlayerCount(), 0);
    EXPECT_STREQ(TeamPlayerSummary(), "0 / 0 / 0");
    EXPECT_STREQ(TeamScoreSummary(), "0 / 0 / 0");
    SetTeamSummariesUnknown();
    EXPECT_STREQ(TeamScoreSummary(), "??");
}

TEST_F(PlayerListTest, AParseErrorKeepsThePlayersBeforeIt) {
    SetPlayers({{"Alpha", 1, "1"}, {"Bravo", 2, "2"}});
    Connect();
    // The second line starts like a player but has no address, which is a parse error and not a
    // skipped line. Reading ends there, so the valid third line is not reached.
    game_.SetListing(
        "Id:1 - Alpha is remote ip: 10.0.0.1:1\nId:2 - Bravo garbage\nId:3 - C is "
        "remote ip: 1.2.3.4:5");
    SetOption(&DaemonOptions::debug, true);
    EXPECT_EQ(GetPlayerList(), 0);
    EXPECT_TRUE(LogHas("DEBUG: Couldn't get player list! Parse error."));
    // The list itself is already the new, partial one: Alpha is in it, Bravo and C are not.
    EXPECT_EQ(PlayerCount(), 1);
    EXPECT_STREQ(TeamPlayerSummary(), "1 / 1 / 2");  // from the last complete rebuild
}

TEST_F(PlayerListTest, AStatusWithoutNumplayersLeavesTheListAlone) {
    SetPlayers({{"Alpha", 1, "1"}});
    Connect();
    // The hostport is still the right one, so the missing numplayers is what makes the rebuild
    // fail. Unlike a parse error, this leaves the earlier players in place.
    game_.SetStatusKeys({{"hostport", std::to_string(game_.game_port())}});
    EXPECT_EQ(GetPlayerList(), 0);
    EXPECT_EQ(PlayerCount(), 1);
}

TEST_F(PlayerListTest, SmartBalanceSwitchesTheGamesBalanceOnAndOffWithAnnouncements) {
    // Both settings have to be in place before Connect, because the rebuild it runs is the one
    // that engages the balance.
    SetSettingValue(Setting::kManagerSmartBalance, 1);
    SetSettingValue(Setting::kManagerSmartBalanceValue, 3);
    SetTeams(8, 5);
    Connect();
    EXPECT_TRUE(SmartBalanceEngaged());
    std::vector<std::string> lines = game_.CommandLines();
    // Guards the index below: with fewer than two commands, size() - 2 would wrap around to a huge
    // value.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "admin.autoBalanceTeam 1");
    EXPECT_EQ(lines.back(),
              "admin.serverMessage \"[ORVN] Teams are unbalanced, engaging auto-team-balance\"");
    EXPECT_TRUE(
        LogHas("Smart-balance is enabled and teams are unbalanced, engaging auto-team-balance."));

    // The difference of 2 is below the threshold of 3 but above the 1 needed to disengage, so
    // neither a command nor an announcement may go out.
    SetTeams(7, 5);  // between the thresholds: no change
    const std::size_t before = game_.CommandLines().size();
    ASSERT_EQ(GetPlayerList(), 1);
    EXPECT_TRUE(SmartBalanceEngaged());
    EXPECT_EQ(game_.CommandLines().size(), before + 1);  // only game.listPlayers

    SetTeams(7, 6);  // an odd count differs by one at best: balanced
    // With this option off the announcement goes out through game.sayAll instead of
    // admin.serverMessage; the balance command before it is the same.
    SetOption(&DaemonOptions::admin_as_server_messages, false);
    ASSERT_EQ(GetPlayerList(), 1);
    EXPECT_FALSE(SmartBalanceEngaged());
    lines = game_.CommandLines();
    EXPECT_EQ(lines[lines.size() - 2], "admin.autoBalanceTeam 0");
    EXPECT_EQ(lines.back(),
              "game.sayAll \"[ORVN] Teams are balanced, disengaging auto-team-balance\"");
    EXPECT_TRUE(
        LogHas("Smart-balance is enabled and teams are balanced, disengaging auto-team-balance."));

    // Disconnecting forgets the engagement.
    SetTeams(9, 2);
    ASSERT_EQ(GetPlayerList(), 1);
    ASSERT_TRUE(SmartBalanceEngaged());
    ConsoleDisconnect();
    EXPECT_FALSE(SmartBalanceEngaged());
}

TEST_F(PlayerListTest, PunkBusterGuidsComeFromTheNextPoll) {
    const std::string guid = "abcdefabcdefabcdefabcdefabcdef12";
    SetPlayers({{"Alpha Bravo", 0, "1"}, {"Charlie", 1, "2"}});
    Connect();
    // PunkBuster is asked only when it is on the server and the ban syncing setting is on. Both
    // are set after Connect, so the question comes from the rebuild below.
    SetPunkBusterOnServer(true);
    SetSettingValue(Setting::kManagerBanInBFandPB, 1);
    game_.QueuePoll("PunkBuster Server: Player List: [Slot #] [GUID] [Address] [Name]");
    // The answer is matched by name without regard to case, "alpha bravo" to Alpha Bravo.
    // PunkBuster's slot is no help, as it says 1 for the player whose id is 0.
    game_.QueuePoll("PunkBuster Server: 1  " + guid +
                    "(-) 10.0.0.0:14567 OK   1 5.0 0 (W) alpha bravo");
    game_.QueuePoll("PunkBuster Server: End of Player List (1 Players)");
    // The rebuild ends with the question; the answer is read by its caller's continuation.
    ASSERT_EQ(GetPlayerList(), kPlayerListAwaitsGuids);
    EXPECT_EQ(game_.CommandLines().back(), "pb_sv_plist");
    EXPECT_EQ(PlayerCount(), 2);
    EXPECT_STREQ(PlayerGuidById(0), "[unknown]");
    const std::size_t sent = game_.CommandLines().size();
    ASSERT_EQ(ReadPlayerGuids(), 1);
    EXPECT_EQ(game_.CommandLines().size(), sent);  // a poll, no command
    EXPECT_EQ(std::string(PlayerGuidById(0)), guid);
    EXPECT_STREQ(PlayerGuidById(1), "[unknown]");
    // PunkBuster that says nothing: the GUIDs stay unknown.
    ASSERT_EQ(GetPlayerList(), kPlayerListAwaitsGuids);
    EXPECT_EQ(ReadPlayerGuids(), 0);
    EXPECT_STREQ(PlayerGuidById(0), "[unknown]");
    // Without ban syncing PunkBuster is not asked.
    SetSettingValue(Setting::kManagerBanInBFandPB, 0);
    ASSERT_EQ(GetPlayerList(), 1);
    EXPECT_EQ(game_.CommandLines().back(), "game.listPlayers");
}

TEST_F(PlayerListTest, LookupsFindByIdAndByAUniqueNamePart) {
    SetPlayers({{"Alpha Bravo", 3, "1"}, {"Charlie", 5, "2"}, {"Delta", 8, "2"}});
    Connect();
    EXPECT_STREQ(PlayerNameById(5), "Charlie");
    EXPECT_STREQ(PlayerAddressById(5), "10.0.0.5");
    EXPECT_EQ(std::string(PlayerKeyHashById(3)), kHash);
    EXPECT_STREQ(PlayerNameById(4), "[unknown]");
    EXPECT_STREQ(PlayerAddressById(4), "[unknown]");
    EXPECT_STREQ(PlayerGuidById(4), "[unknown]");

    // The patterns are writable arrays because the search turns them to upper case in place; a
    // string literal could not be passed. "BRA" is found inside Alpha Bravo, so part of a name is
    // enough.
    char bra[] = "bra";
    EXPECT_EQ(FindPlayerIdByName(bra), 3);
    EXPECT_STREQ(bra, "BRA");  // the caller sees the pattern in upper case
    char a[] = "a";
    EXPECT_EQ(FindPlayerIdByName(a), -1);  // several names hold an A
    char none[] = "zulu";
    EXPECT_EQ(FindPlayerIdByName(none), -1);
    char empty[] = "";
    // -1 stands for no match, for several and for an empty pattern alike. It cannot be 0, which is
    // a valid player id.
    EXPECT_EQ(FindPlayerIdByName(empty), -1);

    // Removing an entry moves the later ones up, so Charlie goes from index 1 to 0. An index kept
    // across a removal points to another player; ids do not change.
    EXPECT_EQ(RemovePlayerById(3), 1);
    EXPECT_STREQ(PlayerAt(0)->name, "Charlie");
    EXPECT_STREQ(PlayerAt(1)->name, "Delta");
    EXPECT_EQ(PlayerAt(2), nullptr);
    EXPECT_EQ(PlayerCount(), 2);
    EXPECT_EQ(RemovePlayerById(3), 0);
    char again[] = "bra";
    EXPECT_EQ(FindPlayerIdByName(again), -1);
}

}  // namespace
}  // namespace orvane::test
