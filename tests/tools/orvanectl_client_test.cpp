// The client library's readers and writers that orvanectl relies on: access masks as
// letters and back, the enciphered account fields and lines, and the list and text readers.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/util.h"
#include "client/accounts.h"
#include "client/lists.h"
#include "client/maps.h"

namespace orvane::test {
namespace {

using namespace orvane::client;

// Builds a fixed 1024-byte key, so each test enciphers and deciphers with the same bytes. Byte i
// is (i * 31 + 7) cut to 8 bits: 7, 38, ... 255 at index 8, then 286 wraps to 30 at index 9.
std::vector<std::uint8_t> TestKey() {
    std::vector<std::uint8_t> key(1024);
    for (std::size_t i = 0; i < key.size(); ++i) {
        key[i] = static_cast<std::uint8_t>(i * 31 + 7);
    }
    return key;
}

// The twelve letters stand for bits 0 to 11 from left to right, upper case when set. 0xC0 has bits
// 6 and 7, so the seventh and eighth letters become "MP". The full 32-bit mask is shown as admin
// instead of as letters.
TEST(ClientAccess, LettersAndNames) {
    EXPECT_EQ(AccessLetters(0), "sgfiatmpbuhc");
    EXPECT_EQ(AccessLetters(0xC0), "sgfiatMPbuhc");
    EXPECT_EQ(AccessLetters(0xFFF), "SGFIATMPBUHC");
    EXPECT_EQ(AccessLetters(0xFFFFFFFF), "-- admin --");
    // Bits above the letters are appended after a plus sign: 0x2040 is 0x2000 (log) plus 0x40 (M).
    // A bit without a name must still show, as 0x40000 does in hexadecimal, or the text could not
    // be parsed back to the same mask.
    EXPECT_EQ(AccessDescription(0x2040), "sgfiatMpbuhc+log");
    EXPECT_EQ(AccessDescription(0x31100), "sgfiatmpBuhc+control+console+pbconfig");
    EXPECT_EQ(AccessDescription(0x40040), "sgfiatMpbuhc+0x40000");
    // Lists the set letters only: 0x1C0 is 0x40 + 0x80 + 0x100, giving M, P and B.
    EXPECT_EQ(AccessRights(0x1C0), (std::vector<std::string>{"M", "P", "B"}));
}

// Case carries meaning only when all twelve letters are given. A short form such as "mpb" sets the
// letters it names, whatever their case, while "sgfiatMPbuhc" sets just the two capitals. Numbers
// are taken in hexadecimal or decimal: 448 is 256 + 128 + 64, or 0x1C0.
TEST(ClientAccess, ParseAccessForms) {
    struct Case {
        const char* text;
        std::uint32_t mask;
    } good[] = {
        {"admin", 0xFFFFFFFF},
        {"-- ADMIN --", 0xFFFFFFFF},
        {"MPB", 0x1C0},
        {"mpb", 0x1C0},
        {"mp+log", 0x20C0},
        {"MP,control, console", 0x110C0},
        {"sgfiatMPbuhc", 0xC0},        // the display form: case tells set and clear
        {"sgfiatmpbuhc+log", 0x2000},  // all clear, one named bit
        {"SGFIATMPBUHC", 0xFFF},
        {"0x1C0", 0x1C0},
        {"448", 0x1C0},
        {"pbconfig", 0x20000},
        {"M+0x40000", 0x40040},
    };
    for (const Case& c : good) {
        std::uint32_t mask = 0;
        std::string error;
        EXPECT_TRUE(ParseAccess(c.text, &mask, &error)) << c.text << ": " << error;
        EXPECT_EQ(mask, c.mask) << c.text;
        // What AccessDescription shows reads back as the same mask.
        std::uint32_t again = 0;
        // The round trip depends on the twelve-letter rule: mask 0x2000 is described as
        // "sgfiatmpbuhc+log", whose lower-case letters must be read as clear. Reading them as set
        // would give 0x2FFF.
        EXPECT_TRUE(ParseAccess(AccessDescription(mask), &again, &error)) << error;
        EXPECT_EQ(again, mask) << AccessDescription(mask);
    }
    // A mask of zero is refused both as "0" and as twelve lower-case letters. The others are
    // empty, hold an unknown letter or name, need a 33rd bit, or have letters trailing after a
    // number. Each refusal has to supply an error text.
    for (const char* bad : {"", "MQ", "0", "0x100000000", "sgfiatmpbuhc", "log+frob", "12abc"}) {
        std::uint32_t mask = 0;
        std::string error;
        EXPECT_FALSE(ParseAccess(bad, &mask, &error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
}

TEST(ClientAccounts, FieldsEncipherAndDecipher) {
    const auto key = TestKey();
    // A field is a fixed number of bytes written as two upper-case hexadecimal digits each, so 32
    // bytes give 64 digits whatever the length of the value. One byte goes to the terminating
    // zero, which leaves 31 characters for the value.
    const std::string field = EncipherField("admin", kNameFieldWidth, key);
    ASSERT_EQ(field.size(), 64u);
    EXPECT_EQ(field.find_first_not_of("0123456789ABCDEF"), std::string::npos) << field;
    bool enciphered = false;
    EXPECT_EQ(DecipherField(field, kNameFieldWidth, key, &enciphered), "admin");
    EXPECT_TRUE(enciphered);
    // The value and its zero are what the daemon's reader takes: the bytes deciphered by
    // the shared cipher begin with them.
    std::vector<std::uint8_t> bytes(32);
    // Turns each pair of digits back into one byte, so the cipher can be applied here without
    // going through DecipherField.
    for (std::size_t i = 0; i < 32; ++i) {
        bytes[i] = static_cast<std::uint8_t>(std::stoi(field.substr(2 * i, 2), nullptr, 16));
    }
    // RC4 XORs the data with a key stream, so the same call enciphers and deciphers.
    Rc4Crypt(bytes.data(), bytes.size(), key.data(), key.size());
    // The explicit length 6 keeps the zero in both strings. Without it the expected string would
    // end after "admin" and the terminator would go unchecked.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes.data()), 6), std::string("admin\0", 6));
    // The filler differs each time, the value does not.
    EXPECT_NE(EncipherField("admin", kNameFieldWidth, key), field);
    // Values are cut to the field; a keyhash field is 66 digits.
    EXPECT_EQ(DecipherField(EncipherField(std::string(40, 'n'), 32, key), 32, key),
              std::string(31, 'n'));
    // A 32-character hash plus its zero takes 33 bytes, hence 66 digits. With the name width of 32
    // the last character would be cut off.
    const std::string hash = EncipherField("0123456789abcdef0123456789abcdef", 33, key);
    EXPECT_EQ(hash.size(), 66u);
    EXPECT_EQ(DecipherField(hash, 33, key), "0123456789abcdef0123456789abcdef");
    // Anything but the exact number of hexadecimal digits is a plain value.
    EXPECT_EQ(DecipherField("alpha", 32, key, &enciphered), "alpha");
    // The flag is still true from the earlier call, so this proves that a plain value clears it
    // and does not merely leave it alone.
    EXPECT_FALSE(enciphered);
    // Dropping one byte leaves 62 digits instead of 64, so the text counts as plain even though it
    // is all hexadecimal. Plain values are cut to the field as well, here to 31 characters.
    EXPECT_EQ(DecipherField(field.substr(2), 32, key, &enciphered), field.substr(2, 31));
    EXPECT_FALSE(enciphered);
}

// Parsing needs five non-empty pieces: name, password, keyhash, access and active. The same
// AccountLine is reused between calls, so a successful parse has to replace what the previous one
// stored.
TEST(ClientAccounts, LinesSplitAsTheDaemonDoes) {
    const auto key = TestKey();
    AccountLine a;
    ASSERT_TRUE(ParseAccountLine("alpha,beta,gamma,7,1\r\n", key, &a));
    EXPECT_EQ(a.name, "alpha");
    EXPECT_EQ(a.password, "beta");
    EXPECT_EQ(a.keyhash, "gamma");
    EXPECT_EQ(a.access, 7u);
    EXPECT_TRUE(a.Enabled());
    EXPECT_FALSE(a.enciphered);
    // Empty pieces between commas do not count; the fifth field is the rest; a leading 0
    // disables.
    ASSERT_TRUE(ParseAccountLine("alpha,,beta,gamma,,7,01", key, &a));
    EXPECT_EQ(a.keyhash, "gamma");
    EXPECT_EQ(a.active, "01");
    EXPECT_FALSE(a.Enabled());
    // Four pieces are one too few, and an empty line has none; both are refused.
    EXPECT_FALSE(ParseAccountLine("alpha,beta,gamma,7", key, &a));
    EXPECT_FALSE(ParseAccountLine("", key, &a));

    // Holds the values that would break a plain line: commas in the password would split it, and
    // an empty keyhash would vanish as an empty piece and leave only four. Both must survive the
    // trip through FormatAccountLine and ParseAccountLine.
    AccountLine b;
    b.name = "Bob";
    b.password = "pw,with commas";
    b.keyhash = "";
    b.access = 0xFFFFFFFF;
    b.active = "0";
    const std::string line = FormatAccountLine(b, key);
    AccountLine back;
    ASSERT_TRUE(ParseAccountLine(line, key, &back)) << line;
    EXPECT_TRUE(back.enciphered);
    EXPECT_EQ(back.name, "Bob");
    EXPECT_EQ(back.password, "pw,with commas");
    EXPECT_EQ(back.keyhash, "");
    EXPECT_EQ(back.access, 0xFFFFFFFFu);
    EXPECT_FALSE(back.Enabled());
    // Access and active stay readable at the end of an enciphered line. The mask is written in
    // decimal, so 0xFFFFFFFF appears as 4294967295.
    EXPECT_NE(line.find(",4294967295,0"), std::string::npos) << line;
}

// What both tools upload after an edit, and how they find an account by name.
TEST(ClientAccounts, ListTextKeepsUnchangedLinesAndNamesMatchInAnyCase) {
    const auto key = TestKey();
    AccountLine stored;
    stored.name = "Alpha";
    stored.password = "one";
    stored.access = 0x40;
    const std::string stored_line = FormatAccountLine(stored, key);
    std::vector<AccountLine> accounts(3);
    ASSERT_TRUE(ParseAccountLine(stored_line, key, &accounts[0]));
    // The test fills raw itself with the line as received; AccountListText needs it to return an
    // unchanged account byte for byte. Enciphering again would produce different filler and so a
    // different line.
    accounts[0].raw = stored_line;
    ASSERT_TRUE(ParseAccountLine("beta,two,*,7,1", key, &accounts[1]));  // plain
    accounts[1].raw = "beta,two,*,7,1";
    accounts[2] = accounts[0];
    accounts[2].name = "ALPHA";  // changed
    // One flag per account, true meaning changed. The third account still carries the old raw text
    // from the copy, so only its flag makes the new name "ALPHA" reach the output.
    const std::string text = AccountListText(accounts, {false, false, true}, key);
    // The result holds string_views, which own no characters, so the list text is kept in a named
    // string for as long as the lines are used.
    const std::vector<std::string_view> lines = TextLines(text);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], stored_line);  // byte for byte as it came
    AccountLine back;
    // Starts at 1 because the first line was compared exactly. The plain "beta" line comes out
    // enciphered although its flag is false: unchanged lines are kept as they are only if they
    // were already enciphered.
    for (std::size_t i = 1; i < 3; ++i) {
        ASSERT_TRUE(ParseAccountLine(std::string(lines[i]), key, &back));
        EXPECT_TRUE(back.enciphered) << lines[i];
        EXPECT_EQ(back.name, accounts[i].name);
    }
    EXPECT_EQ(text.back(), '\n');
    // Fewer flags than lines: the rest are unchanged.
    EXPECT_EQ(TextLines(AccountListText(accounts, {}, key))[0], stored_line);
    // Returns indexes into the list, not accounts, and reports every match: "Alpha" at 0 and
    // "ALPHA" at 2.
    EXPECT_EQ(MatchingAccounts(accounts, "alpha"), (std::vector<std::size_t>{0, 2}));
    EXPECT_TRUE(MatchingAccounts(accounts, "gamma").empty());
}

// A newline ends a line rather than separating two, so "\n\n" is two empty lines, not three, and a
// last line without a newline still counts. All carriage returns before the newline are dropped.
TEST(ClientLists, TextLines) {
    EXPECT_TRUE(TextLines("").empty());
    EXPECT_EQ(TextLines("a\r\n\nb"), (std::vector<std::string_view>{"a", "", "b"}));
    EXPECT_EQ(TextLines("a\r\r\n"), (std::vector<std::string_view>{"a"}));
    EXPECT_EQ(TextLines("\n\n"), (std::vector<std::string_view>{"", ""}));
}

TEST(ClientLists, PlayerAndClientLists) {
    // The name may itself contain commas and quotes, so it cannot be split off at the first of
    // either. A "*" stands for no value and is read as an empty string.
    const auto players = ParsePlayerList(
        "\"Alpha, \"the\" Bravo\",3,1,10,2,1,50,10.0.0.3,0123456789abcdef0123456789abcdef,*\n"
        "\"Charlie\",4,*,*,*,*,*,10.0.0.4,*,*\r\n"
        "garbage\n");
    // The unreadable line is skipped without spoiling the two good ones.
    ASSERT_EQ(players.size(), 2u);
    EXPECT_EQ(players[0].name, "Alpha, \"the\" Bravo");
    EXPECT_EQ(players[0].id, 3);
    EXPECT_EQ(players[0].score, "10");
    EXPECT_EQ(players[0].guid, "");
    EXPECT_EQ(players[1].team, "");
    EXPECT_EQ(players[1].address, "10.0.0.4");

    const auto clients = ParseClientList(
        "\"alice\",3,10.0.0.5:3344,Connected,Wed Dec 16 21:03:05 2026\n\n"
        "\"bob\",4,127.0.0.1:1,Connected,*\n");
    ASSERT_EQ(clients.size(), 2u);
    EXPECT_EQ(clients[0].user, "alice");
    EXPECT_EQ(clients[0].slot, 3);
    EXPECT_EQ(clients[0].address, "10.0.0.5:3344");
    EXPECT_EQ(clients[0].last_command, "Wed Dec 16 21:03:05 2026");
    EXPECT_EQ(clients[1].last_command, "");
    EXPECT_TRUE(ParsePlayerList("").empty());
}

TEST(ClientLists, BanList) {
    // The reason is the last field and takes the rest of the line, commas included, so "cheating,
    // twice" stays whole. The third entry ends after three fields and is dropped.
    const auto bans = ParseBanList(
        "\"Alpha, A\",10.0.0.7,*,*,\"admin\",1700000000,0,cheating, twice\n"
        "\"[unknown]\",*,0123456789abcdef0123456789abcdef,*,\"operator\",0,0,unknown reason\n"
        "\"cut\",1.2.3.4,*\n");
    ASSERT_EQ(bans.size(), 2u);
    EXPECT_EQ(bans[0].name, "Alpha, A");
    EXPECT_EQ(bans[0].address, "10.0.0.7");
    EXPECT_EQ(bans[0].keyhash, "");
    EXPECT_EQ(bans[0].admin, "admin");
    EXPECT_EQ(bans[0].ban_time, 1700000000u);
    EXPECT_EQ(bans[0].expiry, 0u);
    EXPECT_EQ(bans[0].reason, "cheating, twice");
    EXPECT_EQ(bans[1].keyhash, "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(bans[1].admin, "operator");
}

TEST(ClientLists, StatusSummaryAndGameAddress) {
    StatusSummary s;
    ASSERT_TRUE(ParseStatusSummary(
        "\"Orvane Test\",127.0.0.1:14567,-- of 20,??,??,??,Stopped,??,Disconnected,??,??,??,??,"
        "??,??,??,??,?? / ??,Not installed,",
        &s));
    EXPECT_EQ(s.server_name, "Orvane Test");
    EXPECT_EQ(s.players, "-- of 20");
    EXPECT_EQ(s.state, "Stopped");
    EXPECT_EQ(s.console, "Disconnected");
    EXPECT_EQ(s.tickets, "?? / ??");
    EXPECT_EQ(s.punkbuster, "Not installed");
    // A run state written with its own comma and the field separator reads the same.
    ASSERT_TRUE(ParseStatusSummary(
        "\"X\",1.2.3.4:1,1 of 2,a b c,d e f,??,Running,,??,Connected,m,v,No,0,Disabled,"
        "1 / 2 / 3,0 / 1 / 1,Unlimited,5 / 6,Enabled (v1),,",
        &s));
    EXPECT_EQ(s.state, "Running");
    EXPECT_EQ(s.last_crash, "??");
    EXPECT_EQ(s.console, "Connected");
    EXPECT_EQ(s.punkbuster, "Enabled (v1)");
    EXPECT_FALSE(ParseStatusSummary("", &s));
    EXPECT_FALSE(ParseStatusSummary("\"X\",1,2,3", &s));

    int port = 0;
    bool internet = false;
    ASSERT_TRUE(ParseGameAddress("14567,1", &port, &internet));
    EXPECT_EQ(port, 14567);
    EXPECT_TRUE(internet);
    ASSERT_TRUE(ParseGameAddress("14568,0", &port, &internet));
    // internet is still true from the call before, so the parser must write false explicitly.
    EXPECT_FALSE(internet);
    EXPECT_FALSE(ParseGameAddress("x,1", &port, &internet));
    EXPECT_FALSE(ParseGameAddress("14567", &port, &internet));
}

// maps.con as the daemon writes it for the fixture's base game and one mod.
const char kMapsList[] =
    "bf1942,berlin,9\n"
    "bf1942,el_alamein,1\n"
    "bf1942,wake,5\r\n"
    "xpack1,berlin,9\n"
    "broken line\n"
    "bf1942,,3\n"
    "bf1942,nomask,\n"
    "bf1942,badmask,x1\n";

// Four of the eight lines are dropped: no commas, an empty map name, an empty mask and a mask that
// is not a number. The mask has one bit per game mode, with 1 for GPM_CQ, 4 for GPM_CTF and 8 for
// GPM_TDM, so berlin's 9 means GPM_CQ and GPM_TDM.
TEST(ClientMaps, MapsListAndComboCheck) {
    const std::vector<InstalledMap> maps = ParseMapsList(kMapsList);
    ASSERT_EQ(maps.size(), 4u);
    EXPECT_EQ(maps[2].map, "wake");
    EXPECT_EQ(maps[2].modes, 5u);
    EXPECT_EQ(ModeNames(9), "GPM_CQ, GPM_TDM");
    struct Case {
        const char* combo;
        const char* problem;  // "" when installed
    } cases[] = {
        {"berlin GPM_CQ bf1942", ""},
        {"berlin GPM_TDM xpack1", ""},
        {"wake GPM_CTF bf1942", ""},
        {"nosuch GPM_CQ bf1942",
         "the mod bf1942 has no map nosuch (maps: berlin, el_alamein, wake)"},
        {"berlin GPM_XX bf1942",
         "unknown game mode GPM_XX (game modes: GPM_CQ, GPM_COOP, GPM_CTF, GPM_TDM, "
         "GPM_OBJECTIVEMODE)"},
        {"berlin GPM_CTF bf1942",
         "the map berlin of bf1942 has no game mode GPM_CTF (it has "
         "GPM_CQ, GPM_TDM)"},
        {"berlin GPM_CQ nomod", "no mod nomod with maps is installed (mods: bf1942, xpack1)"},
        {"berlin gpm_cq bf1942", "unknown game mode gpm_cq"},
        {"berlin GPM_CQ", "three words"},
    };
    for (const Case& c : cases) {
        const std::string problem = ComboProblem(maps, c.combo);
        // An empty expectation is compared exactly, because searching for an empty string succeeds
        // in any text and would hide a problem. The other entries need only be part of the
        // message.
        if (c.problem[0] == '\0') {
            EXPECT_EQ(problem, "") << c.combo;
        } else {
            EXPECT_NE(problem.find(c.problem), std::string::npos) << c.combo << ": " << problem;
        }
    }
    EXPECT_NE(ComboProblem({}, "berlin GPM_CQ bf1942").find("(mods: none)"), std::string::npos);
}

TEST(ClientMaps, RotationCheckNamesTheBadLines) {
    const std::vector<InstalledMap> maps = ParseMapsList(kMapsList);
    // A sound rotation, in the case and line ends the game accepts.
    EXPECT_TRUE(CheckMapRotation("game.setCurrentLevel berlin GPM_CQ bf1942\r\n"
                                 "\n"
                                 "GAME.ADDLEVEL berlin GPM_CQ bf1942\r\n"
                                 "game.addLevel wake GPM_CTF bf1942\n"
                                 "game.setIdleLevel\n"
                                 "game.setIdleLevel el_alamein GPM_CQ bf1942",
                                 maps)
                    .empty());
    struct Case {
        // A std::string, not a char pointer, because one entry contains a zero byte that would end
        // a C string early.
        std::string text;
        std::vector<std::size_t> lines;  // the lines named, in order
    } cases[] = {
        {"game.addLevel berlin GPM_CQ bf1942\nhello world\ngame.addLevel wake GPM_TDM bf1942\n",
         {2, 3}},
        {"game.addLevel berlin GPM_CQ\ngame.addLevel\n", {1, 2}},
        {"game.setCurrentLevel nosuch GPM_CQ bf1942\ngame.addLevel berlin GPM_CQ bf1942\n", {1}},
        {"game.addLevel berlin GPM_CQ bf1942\n\x7f\x01\x02garbage" + std::string(1, '\0') + "\n",
         {2}},
        // Nothing bad, but no map to play: the whole file.
        {"game.setIdleLevel berlin GPM_CQ bf1942\n", {0}},
        {"", {0}},
    };
    // Lines are numbered from 1, and 0 stands for the file as a whole. The entry with two
    // incomplete game.addLevel lines expects {1, 2} without a 0: a missing map to play is not
    // reported on top of bad lines.
    for (const Case& c : cases) {
        std::vector<std::size_t> named;
        for (const RotationProblem& p : CheckMapRotation(c.text, maps)) {
            named.push_back(p.line);
            EXPECT_FALSE(p.why.empty());
        }
        EXPECT_EQ(named, c.lines) << c.text;
    }
    // The text of a named line is shown on one line, cut.
    const auto problems = CheckMapRotation(std::string(200, 'x') + "\tgame\n", maps);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].text, std::string(80, 'x') + "...");
}

// The one check both tools word: what it finds, by kind, with what there is instead.
TEST(ClientMaps, ComboCheckFindsTheFaultAndWhatThereIs) {
    const std::vector<InstalledMap> maps = ParseMapsList(kMapsList);
    // Words may be separated by any run of spaces or tabs. With kExact a difference in case makes
    // a name unknown; with kAny "gpm_ctf" is recognised, and the check goes on to find that
    // berlin's mask 9 lacks bit 4.
    struct Case {
        const char* combo;
        NameCase names;
        ComboFault fault;
    } cases[] = {
        {"berlin GPM_CQ bf1942", NameCase::kExact, ComboFault::kNone},
        {"  berlin\tGPM_CQ  bf1942 ", NameCase::kExact, ComboFault::kNone},
        {"Berlin gpm_cq BF1942", NameCase::kAny, ComboFault::kNone},
        {"Berlin GPM_CQ bf1942", NameCase::kExact, ComboFault::kNoSuchMap},
        {"berlin GPM_CQ BF1942", NameCase::kExact, ComboFault::kNoSuchMod},
        {"berlin gpm_cq bf1942", NameCase::kExact, ComboFault::kNoSuchMode},
        {"berlin gpm_ctf bf1942", NameCase::kAny, ComboFault::kModeNotOfMap},
        {"berlin GPM_CQ", NameCase::kAny, ComboFault::kNotThreeWords},
        {"", NameCase::kAny, ComboFault::kNotThreeWords},
        {"berlin GPM_CQ bf1942 x", NameCase::kExact, ComboFault::kNotThreeWords},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CheckCombo(maps, c.combo, c.names).fault, c.fault) << c.combo;
    }
    // Wake's mask 5 is 1 + 4, without the 8 of GPM_TDM. The result carries the three words and the
    // map's modes along with the fault, so a caller can word its own message.
    const ComboCheck missing = CheckCombo(maps, "wake GPM_TDM bf1942", NameCase::kExact);
    EXPECT_EQ(missing.map, "wake");
    EXPECT_EQ(missing.mode, "GPM_TDM");
    EXPECT_EQ(missing.mod, "bf1942");
    EXPECT_EQ(missing.modes, 5u);
    // mod_maps is limited to the mod asked for, while mods names each installed mod once, although
    // bf1942 has three maps in the list.
    const ComboCheck no_map = CheckCombo(maps, "nosuch GPM_CQ xpack1", NameCase::kExact);
    EXPECT_EQ(no_map.mod_maps, std::vector<std::string>{"berlin"});
    EXPECT_EQ(no_map.mods, (std::vector<std::string>{"bf1942", "xpack1"}));
}

TEST(ClientMaps, RotationCheckByKind) {
    const std::vector<InstalledMap> maps = ParseMapsList(kMapsList);
    // Comments and the daemon's own line for a cleared idle map are right.
    const RotationCheck sound = CheckRotation(
        "rem the usual ones\nREM\ngame.addLevel berlin GPM_CQ bf1942\ngame.setIdleLevel \n", &maps,
        NameCase::kExact);
    EXPECT_TRUE(sound.problems.empty());
    EXPECT_TRUE(sound.has_level);
    EXPECT_TRUE(
        CheckMapRotation("rem a comment\ngame.addLevel berlin GPM_CQ bf1942\n", maps).empty());

    // Each of the five lines tests one thing: a map name in the wrong case, an unknown command, a
    // missing word, a zero byte inside a comment, and a map that is not installed. The zero byte
    // is added as a separate std::string, since a literal would be cut there.
    const std::string text =
        "game.addLevel Berlin GPM_CQ bf1942\r\n"
        "hello\n"
        "game.addLevel berlin GPM_CQ\n"
        "rem" +
        std::string(1, '\0') + " x\n" + "game.setCurrentLevel nosuch GPM_CQ bf1942\n";
    struct Case {
        const std::vector<InstalledMap>* maps;
        NameCase names;
        std::vector<std::size_t> lines;
    } cases[] = {
        {&maps, NameCase::kExact, {1, 2, 3, 4, 5}},
        {&maps, NameCase::kAny, {2, 3, 4, 5}},
        {nullptr, NameCase::kExact, {2, 3, 4}},  // without the maps list: the forms only
    };
    for (const Case& c : cases) {
        const RotationCheck check = CheckRotation(text, c.maps, c.names);
        std::vector<std::size_t> named;
        for (const RotationLine& line : check.problems) {
            named.push_back(line.number);
        }
        EXPECT_EQ(named, c.lines);
        // has_level depends on the form of a line, not on whether the map is installed: with
        // kExact all five lines have a problem and it is still true.
        EXPECT_TRUE(check.has_level);
    }
    const RotationCheck check = CheckRotation(text, nullptr, NameCase::kAny);
    ASSERT_EQ(check.problems.size(), 3u);
    EXPECT_EQ(check.problems[0].fault, LineFault::kUnknownCommand);
    EXPECT_EQ(check.problems[0].text, "hello");
    // For a kCombo problem the nested combo result says which part of the three words was wrong.
    EXPECT_EQ(check.problems[1].fault, LineFault::kCombo);
    EXPECT_EQ(check.problems[1].combo.fault, ComboFault::kNotThreeWords);
    EXPECT_EQ(check.problems[2].fault, LineFault::kNulByte);
    // A game.addLevel line without three words names no map.
    EXPECT_FALSE(CheckRotation("game.addLevel berlin\n", nullptr, NameCase::kAny).has_level);
}

}  // namespace
}  // namespace orvane::test
