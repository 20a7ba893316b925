// The daemon's texts and list files as the pages get them, and the command texts the
// console builds for kicks, bans and unbans.
#include "web/reports.h"

#include <gtest/gtest.h>

namespace orvane::web {
namespace {

using nlohmann::json;

TEST(WebStatusSummary, FieldsOfTheSummaryLines) {
    struct Case {
        const char* name;
        std::string text;
        json players;
        const char* map;
        const char* password;
        const char* punkbuster;
        const char* console;
    };
    const Case cases[] = {
        {"running",
         "\"Orvane Test\",127.0.0.1:14567,2 of 32,berlin GPM_CQ bf1942,el_alamein GPM_CQ "
         "bf1942,??,Running,??,Connected,openplaying,1.61,No,punish,Pure mode,10 / 4 / 14,1 / 1 "
         "/ 2,Unlimited,100 / 97,Not installed,",
         2, "berlin GPM_CQ bf1942", "No", "Not installed", "Connected"},
        {"disconnected, last crash known",
         "\"Orvane Test\",127.0.0.1:14567,-- of 32,??,??,??,Stopped,Wed Dec 16 21:03:05 "
         "2026,Disconnected,??,??,??,??,??,??,??,??,?? / ??,Disabled (version unknown),",
         nullptr, "??", "??", "Disabled (version unknown)", "Disconnected"},
        // The join password may hold commas; it is never passed on.
        {"password with commas, PunkBuster enabled",
         "\"A, B\",10.0.0.1:1,0 of 16,wake GPM_CTF bf1942,wake GPM_CTF "
         "bf1942,??,Running,??,Connected,openplaying,1.61,Yes (se,cr,et),none,Disabled,0 / 0 / "
         "0,0 / 0 / 0,300,50 / 50,Enabled (v1.0 gamesim),,",
         0, "wake GPM_CTF bf1942", "Yes", "Enabled (v1.0 gamesim)", "Connected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const json s = ParseStatusSummary(c.text);
        ASSERT_TRUE(s.is_object());
        EXPECT_EQ(s["players"], c.players);
        // The field "-- of 32" gives no player count but still a limit of 32.
        EXPECT_EQ(s["max_players"], c.players.is_null() ? json(32) : s["max_players"]);
        EXPECT_EQ(s["map"], c.map);
        EXPECT_EQ(s["password"], c.password);
        EXPECT_EQ(s["punkbuster"], c.punkbuster);
        EXPECT_EQ(s["console"], c.console);
        // The whole object is searched as text, so the join password would be found under any key
        // it might have slipped into. Only the "Yes" in front of the brackets may remain.
        EXPECT_EQ(s.dump().find("se,cr,et"), std::string::npos);
    }
    // The name holds one comma and the password two, so plain counting of commas would shift what
    // follows. The time and tickets stand behind the password and show that the fields were lined
    // up again.
    const json third = ParseStatusSummary(cases[2].text);
    EXPECT_EQ(third["name"], "A, B");
    EXPECT_EQ(third["tickets"], "50 / 50");
    EXPECT_EQ(third["time_remaining"], "300");
}

TEST(WebStatusSummary, WhatIsNoSummary) {
    // In turn: nothing at all, a text without a quoted name, a quoted name with too few fields,
    // and a name whose quote is not closed. All give null, not an object with gaps.
    for (const char* text : {"", "unavailable", "\"name\",too,few,fields,", "\"unterminated"}) {
        EXPECT_TRUE(ParseStatusSummary(text).is_null()) << text;
    }
}

TEST(WebPlayerList, NamesKeepTheirCommasAndQuotesAndStarsAreEmpty) {
    // The quotes around Z do not end the first name. The second line ends in CR LF. The third line
    // has no player in it and the fourth has "x" where the id must be a number, so both are
    // dropped and two players remain.
    const json players = ParsePlayerList(
        "\"Zulu, \"Z\" Yankee\",3,axis,12,3,1,40,10.0.0.21,1234567890abcdef1234567890abcdef,*\n"
        "\"New\",4,*,*,*,*,*,10.0.0.22,[unknown],*\r\n"
        "a line that is no player\n"
        "\"Bad id\",x,axis,1,1,1,1,1.2.3.4,k,g\n");
    ASSERT_EQ(players.size(), 2u);
    EXPECT_EQ(players[0]["name"], "Zulu, \"Z\" Yankee");
    EXPECT_EQ(players[0]["id"], 3);
    // The id is a number but the ping stays text, as do the other columns, so that a star can
    // become an empty string. "[unknown]" is not a star and is kept as it is.
    EXPECT_EQ(players[0]["ping"], "40");
    EXPECT_EQ(players[0]["guid"], "");
    EXPECT_EQ(players[1]["team"], "");
    EXPECT_EQ(players[1]["keyhash"], "[unknown]");
}

TEST(WebBanList, ReadAsTheDaemonReadsIt) {
    const json bans = ParseBanList(
        "\"Zulu\",10.0.0.21,*,*,\"admin\",1700000000,1700003600,too much lag, really\n"
        "\"[unknown]\",,,*,abcd,*,,\"operator\",,0,0,unknown reason\n"
        "\"Short\",1.2.3.4,*,\"admin\",1,2,x\n"
        "\"No reason\",1.2.3.4,*,*,\"admin\",1,2,\n");
    // The third line has seven fields where eight are needed, and the fourth ends before its
    // reason. Both are left out, so four lines give two bans.
    ASSERT_EQ(bans.size(), 2u);
    EXPECT_EQ(bans[0]["address"], "10.0.0.21");
    EXPECT_EQ(bans[0]["keyhash"], "");
    EXPECT_EQ(bans[0]["expires"], 1700003600);
    // The reason is the rest of the line, so its own comma stays in it.
    EXPECT_EQ(bans[0]["reason"], "too much lag, really");
    // Runs of commas count as one.
    EXPECT_EQ(bans[1]["address"], "");
    // Here `,,*,abcd,*,,` reads as `*,abcd,*`: the star is the address and comes out empty, and
    // "abcd" falls into the key hash column. Counting the empty fields would move everything after
    // the name.
    EXPECT_EQ(bans[1]["keyhash"], "abcd");
    EXPECT_EQ(bans[1]["expires"], 0);
    EXPECT_EQ(bans[1]["admin"], "operator");
}

TEST(WebRotation, FirstMapRotationAndIdleMap) {
    // Command names match in any case, a CR at the end of a line is removed, and unknown commands
    // are skipped. Berlin appears once in the rotation, from its addLevel line; setCurrentLevel
    // sets the first map and adds nothing to the list.
    const json r = ParseRotation(
        "game.setCurrentLevel berlin GPM_CQ bf1942\r\n"
        "game.addLevel berlin GPM_CQ bf1942\n"
        "GAME.ADDLEVEL wake GPM_CTF bf1942\n"
        "game.setIdleLevel el_alamein GPM_CQ bf1942\n"
        "game.somethingElse 1\n");
    EXPECT_EQ(r["first"], "berlin GPM_CQ bf1942");
    EXPECT_EQ(r["rotation"], json({"berlin GPM_CQ bf1942", "wake GPM_CTF bf1942"}));
    EXPECT_EQ(r["idle"], "el_alamein GPM_CQ bf1942");
}

TEST(WebMaps, GameTypeMaskBecomesModes) {
    // The mask 9 is 8 + 1 and 5 is 4 + 1, so bit 1 stands for GPM_CQ, 4 for GPM_CTF and 8 for
    // GPM_TDM. Lines without three fields or with a mask that is no number are dropped.
    const json maps = ParseMaps("bf1942,berlin,9\nbf1942,wake,5\nbad line\nbf1942,x,y\n");
    ASSERT_EQ(maps.size(), 2u);
    EXPECT_EQ(maps[0]["modes"], json({"GPM_CQ", "GPM_TDM"}));
    EXPECT_EQ(maps[1]["modes"], json({"GPM_CQ", "GPM_CTF"}));
}

TEST(WebCommandTexts, BanKickAndUnban) {
    const std::string ff(1, '\xFF');
    // Each of the seven fields is followed by the byte 0xFF, the last one too. An empty key hash
    // and a star both go out as "[unknown]".
    EXPECT_EQ(BanText(3, "Zulu", "10.0.0.21", "", "*", 3600, "lag"),
              "3" + ff + "Zulu" + ff + "10.0.0.21" + ff + "[unknown]" + ff + "[unknown]" + ff +
                  "3600" + ff + "lag" + ff);
    // No field may be empty or carry the separator; the whole text fits 255 bytes.
    const std::string long_reason = "x\xFFy" + std::string(400, 'r');
    const std::string text = BanText(7, "N", "1.2.3.4", "k", "g", 0, long_reason);
    EXPECT_LE(text.size(), 255u);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\xFF'), 7);
    EXPECT_EQ(text.substr(text.size() - 1), ff);
    EXPECT_NE(BanText(1, "N", "a", "k", "g", 0, "  ").find("no reason given"), std::string::npos);

    // The separator here is the comma, so a comma in the reason becomes a space; with the space
    // already behind it, two stand in a row.
    EXPECT_EQ(KickText(4, "spam, and more"), "4,spam  and more,");
    EXPECT_EQ(KickText(4, ""), "4,no reason given,");
    EXPECT_LE(KickText(4, std::string(300, 'r')).size(), 255u);
    // Unlike the other two texts, this one has no separator after its last field.
    EXPECT_EQ(UnbanText("Zulu", "10.0.0.21", "", "*"), "Zulu,10.0.0.21,[unknown],[unknown]");
}

TEST(WebCleanText, Utf8StaysOtherBytesAreLatin1) {
    EXPECT_EQ(CleanText("plain"), "plain");
    EXPECT_EQ(CleanText("gr\xC3\xBC\xC3\x9F"), "gr\xC3\xBC\xC3\x9F");  // UTF-8 kept
    // A byte that is not part of valid UTF-8 becomes the two-byte form of the same Latin-1
    // character. For 0xFC the top two bits give C3 and the lower six, 0x3C, give BC.
    EXPECT_EQ(CleanText("gr\xFC\xDF"), "gr\xC3\xBC\xC3\x9F");          // Latin-1
    EXPECT_EQ(CleanText("\xE2\x82"), "\xC3\xA2\xC2\x82");              // cut sequence
    EXPECT_EQ(CleanText("\xC0\xAF"), "\xC3\x80\xC2\xAF");              // overlong
    EXPECT_EQ(CleanText("\xED\xA0\x80"), "\xC3\xAD\xC2\xA0\xC2\x80");  // surrogate
    EXPECT_EQ(CleanText("\xF0\x9F\x98\x80"), "\xF0\x9F\x98\x80");      // 4 bytes
}

}  // namespace
}  // namespace orvane::web
