// The automatic rules without a game server: the banned words table against names and chat,
// the kick list, the chat rule's warnings and punishments, the announcements and the
// in-game commands (who may use them, what they queue, what they answer).
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admin/auto_admin.h"
#include "admin_fixture.h"
#include "base/clock.h"
#include "clients/accounts.h"
#include "settings/rows.h"

namespace orvane::test {
namespace {

// Calls the automatic admin functions directly and checks what they queue, without running it:
// TakeQueue() turns the queue into comparable values and empties it for the next check.
// AutoAdminTest adds the loading of banned words to the shared fixture, and ChatRuleTest and
// InGameTest build on it with players, accounts and settings files. Speakers and kick targets come
// from the live list that AddPlayer() fills, so no server is needed. What is not queued shows in
// the return values, the log, the settings and the files below the temporary directory.
constexpr const char* kKeyC = "cccccccccccccccccccccccccccccccc";
constexpr const char* kKeyD = "dddddddddddddddddddddddddddddddd";

// One queued action as the tests compare it.
struct Queued {
    std::uint32_t code;
    std::string text;
    // Automatic actions and answers carry 0; an in-game command carries the actor of its account.
    ActorId actor = 0;
    // The due time takes no part in the comparison, so tests of delays read QueuedActionAt()
    // before the queue is taken.
    bool operator==(const Queued&) const = default;
};
// Lets gtest print a failed comparison. std::dec switches back after the hexadecimal code, so that
// the actor shows in decimal.
std::ostream& operator<<(std::ostream& out, const Queued& q) {
    return out << std::hex << q.code << std::dec << " \"" << q.text << "\" actor " << q.actor;
}

// Takes actions that are not yet due as well. The texts are copied into strings before the reset,
// so the result does not depend on the queue any more.
std::vector<Queued> TakeQueue() {
    std::vector<Queued> out;
    for (int i = 0; i < QueuedActionCount(); ++i) {
        const QueuedAction* a = QueuedActionAt(i);
        out.push_back({a->code, a->text, a->actor});
    }
    ResetActionQueue();
    return out;
}

// The form an answer takes by default; with admin_as_server_messages off, the same text is queued
// as kActionSayChat.
Queued Message(const std::string& text) {
    return {kActionServerMessage, text, 0};
}

// Builds the text of an automatic ban: seven fields, each closed by the byte 0xFF, including the
// last one. The sixth is a fixed 0.
std::string Ban(int id, const std::string& name, const std::string& address, const std::string& key,
                const std::string& guid, const std::string& reason) {
    const std::string e = "\xFF";
    return std::to_string(id) + e + name + e + address + e + key + e + guid + e + "0" + e + reason +
           e;
}

class AutoAdminTest : public AdminTest {
  protected:
    // Loading replaces the whole table, so after this call just the given entries count.
    void Words(const std::string& content) {
        WriteSettings("bannedwords.con", content);
        ASSERT_EQ(LoadBannedWords(), 1) << Log();
    }
};

// --- The banned words table ---------------------------------------------------------------

struct WordCase {
    const char* file;
    const char* text;
    bool name;  // tested as a player name, else as chat
    bool hit;
};

// The marks as the cases show them: $ matches a whole name, # a part of a name, @ a part of a chat
// line, and an entry without a mark a part of either. Letter case is ignored throughout.
TEST_F(AutoAdminTest, EachEntryKindMatchesNamesOrChatAsItsMarkSays) {
    // The 31 x's fill the part of the name that counts, so "tail" starts at the 32nd character and
    // must not be found. The string has to outlive the cases, which keep a pointer into it.
    const std::string long_name = std::string(31, 'x') + "tail";
    const WordCase cases[] = {
        {"$bob\n", "BOB", true, true},
        {"$bob\n", "Bobby", true, false},
        {"$bob\n", "bob", false, false},
        {"#bob\n", "xBobbyx", true, true},
        {"#noob\n", "you noob", false, false},
        {"@bob\n", "bob", true, false},
        {"@bob\n", "hi BOB!", false, true},
        {"noob\n", "NoobMaster", true, true},
        {"noob\n", "what a NOOB", false, true},
        {"noob\n", "nob", false, false},
        // Several entries a line, CR LF line ends, empty lines and entries.
        {"foo,,bar\r\n\n", "a bar", false, true},
        {"foo,,bar\r\n\n", "a BAR", true, true},
        {"foo\r\nbar\n", "bar", true, true},
        // A kind mark alone is no entry: it would match every text.
        {"@,#,$\n", "anything", false, false},
        {"@,#,$\n", "anything", true, false},
        // Only the first 31 characters of a name count.
        {"#tail\n", long_name.c_str(), true, false},
        {"", "noob", false, false},
    };
    for (const WordCase& c : cases) {
        Words(c.file);
        const int hit = c.name ? NameHasBannedWord(c.text) : ChatHasBannedWord(c.text);
        // One loop covers all cases, so the failure text has to say which one broke.
        EXPECT_EQ(hit, c.hit ? 1 : 0) << "entries \"" << c.file << "\", "
                                      << (c.name ? "name" : "chat") << " \"" << c.text << "\"";
    }
}

TEST_F(AutoAdminTest, AListThatCannotBeReadStaysAsItWas) {
    Words("noob\n");
    std::remove(Settings("bannedwords.con").c_str());
    EXPECT_EQ(LoadBannedWords(), 0);
    EXPECT_TRUE(LogHas("Couldn't open banned words file! "));
    // The failed load returned 0 and left the table alone, so the entry loaded before still
    // matches.
    EXPECT_EQ(NameHasBannedWord("noobie"), 1);
    // A directory in its place is refused the same way; nothing waits on it.
    ASSERT_EQ(mkdir(Settings("bannedwords.con").c_str(), 0755), 0);
    EXPECT_EQ(LoadBannedWords(), 0);
    EXPECT_EQ(NameHasBannedWord("noobie"), 1);
}

TEST_F(AutoAdminTest, ABannedPlayerNameCountsAtOnceAndANameWithACommaIsRefused) {
    Words("noob\n");
    // The action writes the name to the file as a $ entry and brings the table in memory up to
    // date too, since the next check runs without LoadBannedWords().
    RunBanNameAction(Action(kActionBanName, "Bad Guy"));
    EXPECT_EQ(NameHasBannedWord("bad GUY"), 1);
    // The $ entry wants the whole name, so one more character escapes it.
    EXPECT_EQ(NameHasBannedWord("Bad Guy2"), 0);
    EXPECT_EQ(NameHasBannedWord("noobie"), 1);
    // "$a,b" would ban every name and chat line that holds a b.
    RunBanNameAction(Action(kActionBanName, "a,b"));
    // The new entry follows the old one, and the refused name has left nothing behind.
    EXPECT_EQ(ReadSettings("bannedwords.con"), "noob\n$Bad Guy\n");
    EXPECT_TRUE(LogHas("Couldn't ban player name a,b! A comma separates banned words."));
    EXPECT_EQ(NameHasBannedWord("bob"), 0);
}

// --- The kick list --------------------------------------------------------------------------

TEST_F(AutoAdminTest, TheKickListCountsByKeyhashOrAddressAndSaysWhenToBan) {
    // With 3 the third kick of an identifier asks for a ban. AutoBan() counts the identifier's
    // rows in the file and adds the present kick: below 3 it appends a row and returns 0, at 3 it
    // returns 1.
    SetSettingValue(Setting::kManagerAutoBanValue, 3);
    SetSettingValue(Setting::kGameServerInternet, 1);
    // One earlier kick for the key and one for the address. The key's row ends in CR LF and must
    // still match.
    WriteSettings("kicklist.con", std::string(kKeyA) + "\r\n10.0.0.7\n");
    EXPECT_EQ(AutoBan("10.0.0.7", kKeyA), 0);  // the second kick of the key
    // The new row is appended, and the line ends of the old rows stay as they were.
    EXPECT_EQ(ReadSettings("kicklist.con"), std::string(kKeyA) + "\r\n10.0.0.7\n" + kKeyA + "\n");
    EXPECT_EQ(AutoBan("10.0.0.7", kKeyA), 1);  // the third: a ban, nothing written
    // Counts by the key: the address is on file already, but key B is there for the first time.
    EXPECT_EQ(AutoBan("10.0.0.7", kKeyB), 0);
    // The address on a LAN server.
    SetSettingValue(Setting::kGameServerInternet, 0);
    // The address has one row, so this is its second kick and the next call its third. The rows of
    // key A do not count here.
    EXPECT_EQ(AutoBan("10.0.0.7", kKeyA), 0);
    EXPECT_EQ(AutoBan("10.0.0.7", kKeyA), 1);
    // An unknown identifier is never counted.
    const std::string before = ReadSettings("kicklist.con");
    // Just the identifier in use matters: on a LAN server a known key does not replace a missing
    // address. The word for unknown is recognised in capitals too.
    EXPECT_EQ(AutoBan("[UNKNOWN]", kKeyA), 0);
    EXPECT_EQ(AutoBan("", kKeyA), 0);
    SetSettingValue(Setting::kGameServerInternet, 1);
    // The other way round: the address is known, but an internet server counts by key.
    EXPECT_EQ(AutoBan("10.0.0.9", "[unknown]"), 0);
    EXPECT_EQ(ReadSettings("kicklist.con"), before);
    EXPECT_TRUE(LogHas("DEBUG: AutoBan: Player address is unknown, kick ignored."));
    EXPECT_TRUE(LogHas("DEBUG: AutoBan: Player keyhash is unknown, kick ignored."));
    // With 1 the first offence is a ban.
    SetSettingValue(Setting::kManagerAutoBanValue, 1);
    // No row is needed for this ban, since the present kick alone reaches 1.
    EXPECT_EQ(AutoBan("10.0.0.9", kKeyD), 1);
    EXPECT_EQ(ReadSettings("kicklist.con"), before);
}

TEST_F(AutoAdminTest, AKickListThatCannotBeOpenedCountsNothing) {
    // With 1 a counted kick would be a ban at once, so the 0 below shows that nothing was counted.
    SetSettingValue(Setting::kManagerAutoBanValue, 1);
    // A directory under the file's name cannot be opened as the kick list even by root, whom
    // permission bits would not stop.
    ASSERT_EQ(mkdir(Settings("kicklist.con").c_str(), 0755), 0);
    EXPECT_EQ(AutoBan("10.0.0.7", kKeyA), 0);  // a kick, not a ban
    EXPECT_TRUE(LogHas("Couldn't open KickList.con! "));
}

// --- The chat rule --------------------------------------------------------------------------

class ChatRuleTest : public AutoAdminTest {
  protected:
    ChatRuleTest() {
        // The two entries differ on purpose: noob counts in chat and names, #bad in names alone,
        // so a chat line with "bad" must count nothing.
        Words("noob,#bad\n");
        SetSettingValue(Setting::kManagerAutoKickWord, 1);
        // A LAN server, so the kick list holds addresses.
        SetSettingValue(Setting::kGameServerInternet, 0);
        AddPlayer(5, "Bob", "10.0.0.5", kKeyB, kGuidB);
        AddPlayer(6, "Carl", "10.0.0.6", kKeyC, kGuidA);
        // The pinned clock lets the due times be compared exactly.
        SetClock(1700000000);
    }
};

TEST_F(ChatRuleTest, OffencesAreWarnedThenKickedThenBanned) {
    // The first offence is warned, the second one punished. The auto-ban value of 2 then makes the
    // second punishment a ban.
    SetSettingValue(Setting::kManagerAutoKickWordWarnings, 2);
    SetSettingValue(Setting::kManagerAutoBan, 1);
    SetSettingValue(Setting::kManagerAutoBanValue, 2);
    CheckChatForBannedWords("[ALL] Bob: you NOOB");
    EXPECT_EQ(TakeQueue(),
              (std::vector<Queued>{Message("[ORVN] Bob please keep your language clean")}));
    // Team chat adds to the same count as chat to all, so this is Bob's second offence.
    CheckChatForBannedWords("[TEAM] Bob: noob again");
    // The punishment is queued before its message. Its text is the player's id and the reason,
    // each followed by a comma.
    EXPECT_EQ(TakeQueue(), (std::vector<Queued>{
                               {kActionKickPlayer, "5,banned words in chat messages,"},
                               Message("[ORVN] Kicking Bob for using banned words"),
                           }));
    EXPECT_EQ(ReadSettings("kicklist.con"), "10.0.0.5\n");
    // The count is not reset by the kick: the next offence under the same name is punished,
    // and this time the kick list says ban.
    CheckChatForBannedWords("[ALL] Bob: noob");
    EXPECT_EQ(TakeQueue(), (std::vector<Queued>{
                               {kActionBanPlayer, Ban(5, "Bob", "10.0.0.5", kKeyB, kGuidB,
                                                      "too many kicks for banned words")},
                               Message("[ORVN] Banned Bob for using banned words"),
                           }));
    // Other players' counts are their own; clean chat and name-only entries count nothing.
    CheckChatForBannedWords("[ALL] Carl: bad words, clean language");
    CheckChatForBannedWords("[ALL] Carl: noob");
    EXPECT_EQ(TakeQueue(),
              (std::vector<Queued>{Message("[ORVN] Carl please keep your language clean")}));
}

TEST_F(ChatRuleTest, AKickOnItsWayIsNotQueuedTwiceAndDelaysFollowTheOptions) {
    // Without warnings the first offence is punished straight away.
    SetSettingValue(Setting::kManagerAutoKickWordWarnings, 0);
    CheckChatForBannedWords("[ALL] Bob: noob");
    ASSERT_EQ(QueuedActionCount(), 2);
    EXPECT_EQ(QueuedActionAt(0)->due, 1700000000 + 12);
    EXPECT_EQ(QueuedActionAt(1)->due, 1700000000);  // the message goes at once
    CheckChatForBannedWords("[ALL] Bob: noob noob");
    // Still the same two actions: Bob's kick is waiting, so his second offence adds neither a kick
    // nor a message.
    EXPECT_EQ(QueuedActionCount(), 2);
    // A kick left in the queue would keep the next offence from being punished.
    ResetActionQueue();
    SetOption(&DaemonOptions::kick_delay, false);
    SetOption(&DaemonOptions::admin_as_server_messages, false);
    CheckChatForBannedWords("[ALL] Bob: noob");
    ASSERT_EQ(QueuedActionCount(), 2);
    EXPECT_EQ(QueuedActionAt(0)->due, 1700000000);
    // With the option off, the message goes out as say-all chat instead of a server message.
    EXPECT_EQ(QueuedActionAt(1)->code, kActionSayChat);
}

TEST_F(ChatRuleTest, OnlyASpeakerTheLineNamesBeyondDoubtIsCounted) {
    // Without warnings any counted offence would show in the queue at once, so an empty queue
    // means that the line was not counted.
    SetSettingValue(Setting::kManagerAutoKickWordWarnings, 0);
    SetOption(&DaemonOptions::debug, true);
    // A player whose name holds ": " could otherwise have Bob punished for his own words.
    AddPlayer(9, "Bob: noob", "10.0.0.9", kKeyD, kGuidA);
    const char* lines[] = {
        "[ALL] Bob: noob: noob too",  // Bob or "Bob: noob"?
        "[ALL] Zed: noob",            // not listed
        "[ALL] BOB: noob",            // not the listed name
        "Player Bob: noob joined",    // no chat line
        "[ALL] Bob noob",             // no speaker mark
    };
    for (const char* line : lines) {
        CheckChatForBannedWords(line);
        // The queue is not emptied between the lines, so it has to stay empty through the whole
        // loop.
        EXPECT_EQ(QueuedActionCount(), 0) << line;
    }
    EXPECT_TRUE(
        LogHas("DEBUG: Couldn't kick player for banned word! Could not determine player "
               "Zed id."));
    // A new player on a used id starts clean.
    SetSettingValue(Setting::kManagerAutoKickWordWarnings, 2);
    CheckChatForBannedWords("[ALL] Carl: noob");
    ClearPlayerList();
    // Dora takes over id 6 from Carl. Had his count stayed with the id, her first offence would be
    // the second and bring a kick instead of a warning.
    AddPlayer(6, "Dora", "10.0.0.6", kKeyC, kGuidA);
    CheckChatForBannedWords("[ALL] Dora: noob");
    EXPECT_EQ(TakeQueue(), (std::vector<Queued>{
                               Message("[ORVN] Carl please keep your language clean"),
                               Message("[ORVN] Dora please keep your language clean"),
                           }));
}

// --- Announcements --------------------------------------------------------------------------

TEST_F(AutoAdminTest, AnnouncementsCycleThroughTheLinesAndTheBuiltInLine) {
    // With 25 against 60, three periods are needed: 50 falls short and 75 reaches it. The count
    // then starts from zero, so the next one is due at period 6; carrying over the 15 left would
    // bring it at period 5.
    SetSettingValue(Setting::kManagerMonitorTimerPeriod, 25);
    SetSettingValue(Setting::kManagerAutoAnnouncePeriod, 60);
    const std::string hundred(100, 'a');
    // The file tests three conversions: a double quote becomes a blank, the CR is dropped with the
    // line end, and the hundred letters are cut to 63.
    WriteSettings("announcements.con", "Welcome \"all\"\r\n" + hundred + "\n");
    std::vector<std::string> said;
    for (int period = 1; period <= 12; ++period) {
        EXPECT_EQ(AutoAnnounce(), 1);
        for (const Queued& q : TakeQueue()) {
            EXPECT_EQ(q.code, kActionSayChat);  // always say-all
            // The period goes in front of the text, so one comparison checks both the timing and
            // the order.
            said.push_back(std::to_string(period) + ":" + q.text);
        }
    }
    EXPECT_EQ(said, (std::vector<std::string>{
                        "3:Welcome  all ",
                        "6:" + hundred.substr(0, 63),
                        "9:This server is managed by Orvane 2.0 patched",
                        "12:Welcome  all ",
                    }));
    // An empty file says the built-in line every time.
    WriteSettings("announcements.con", "");
    // Equal to the announcement period, so both calls below are due.
    SetSettingValue(Setting::kManagerMonitorTimerPeriod, 60);
    EXPECT_EQ(AutoAnnounce(), 1);
    EXPECT_EQ(AutoAnnounce(), 1);
    EXPECT_EQ(TakeQueue(), (std::vector<Queued>{
                               {kActionSayChat, kBuiltInAnnouncement},
                               {kActionSayChat, kBuiltInAnnouncement},
                           }));
}

TEST_F(AutoAdminTest, AnAnnouncementsFileThatCannotBeOpenedSwitchesThemOff) {
    // Switched on first, so that the 0 read back below shows the failure turning it off.
    SetSettingValue(Setting::kManagerAutoAnnounce, 1);
    SetSettingValue(Setting::kManagerMonitorTimerPeriod, 60);
    ASSERT_EQ(mkdir(Settings("announcements.con").c_str(), 0755), 0);
    EXPECT_EQ(AutoAnnounce(), 0);
    // The failure changes the setting itself.
    EXPECT_EQ(SettingValue(Setting::kManagerAutoAnnounce), 0);
    EXPECT_TRUE(LogHas("Couldn't open announcements file! "));
    EXPECT_TRUE(LogHas("Auto-announce has been disabled."));
    EXPECT_EQ(QueuedActionCount(), 0);
}

// --- In-game commands -----------------------------------------------------------------------

class InGameTest : public AutoAdminTest {
  protected:
    // Sets up a speaker for each outcome. Admin has alice's key and so her Maps and Players
    // rights. Bob's key leads to an account with the Status right alone. Dora's account is not
    // active, and Bobby's key belongs to no account.
    InGameTest() {
        Account(0, "alice", kKeyA, kAccessMaps | kAccessPlayers, 1);
        // The account named bobby carries the key of the player Bob. The player Bobby has another
        // key, so a match by name instead of by key would show up in the cases.
        Account(1, "bobby", kKeyB, kAccessStatus, 1);
        // All rights bits are set, so the refusal of Dora can come only from the account being
        // inactive.
        Account(2, "dora", kKeyD, 0xFFFFFFFFu, 0);
        AddPlayer(2, "Admin", "10.0.0.2", kKeyA, kGuidA);
        AddPlayer(5, "Bob", "10.0.0.5", kKeyB, kGuidB);
        AddPlayer(6, "Bobby", "10.0.0.6", kKeyC, kGuidB);
        AddPlayer(7, "Dora", "10.0.0.7", kKeyD, kGuidB);
        // This name imitates a chat line of Admin, so "[ALL] Admin: !restart x: hi" could come
        // from either player and must not run.
        AddPlayer(8, "Admin: !restart x", "10.0.0.8", "[unknown]", kGuidB);
        // The first entry has the alias kick. The second is labelled Ban but has no alias, which
        // is why !ban is not valid below.
        WriteSettings("playermenu.con", "Kick|kick,[kick]\nBan|ban\n");
        // The single map is also the next one after itself. Its mode is GPM_TDM, so the GPM_CQ
        // that !change berlin queues is a default and not taken from this list.
        WriteSettings("servermaplist.con", "game.setCurrentLevel berlin GPM_TDM bf1942\n");
    }
    static void Account(int n, const char* name, const char* key, std::uint32_t access,
                        int active) {
        UserAccount a{};
        std::snprintf(a.user_name, sizeof a.user_name, "%s", name);
        std::snprintf(a.password, sizeof a.password, "pw");
        std::snprintf(a.key_hash, sizeof a.key_hash, "%s", key);
        a.access = access;
        a.active = active;
        // The number n also fixes the actor of the account's commands, kActorAccountBase + n.
        StoreUserRecord(n, a);
    }
};

struct CommandCase {
    const char* line;
    // An empty list means that nothing is queued, not even an answer.
    std::vector<Queued> queued;
};

TEST_F(InGameTest, CommandsRunOnlyForTheAccountOfTheSpeaker) {
    const ActorId alice = kActorAccountBase + 0;
    // The checks come in a fixed order: speaker and account, then the right, then the parameter. A
    // speaker without an active account gets no answer, one without the right is told so. For a
    // menu alias, "." is followed by a player id and "@" by a part of a name that selects each
    // match, so @bob kicks 5 and 6. A bare word must match one player: bobb finds 6, while bob
    // also fits Bobby and is ambiguous, although it is Bob's full name.
    const CommandCase cases[] = {
        // Anybody learns the next map.
        {"[ALL] Bobby: !nextmap", {Message("[ORVN] Next map is berlin Team Deathmatch bf1942")}},
        {"[ALL] Bobby: hello !nextmap", {}},
        // The map commands of an account with the Maps right.
        {"[ALL] Admin: !change berlin", {{kActionChangeMap, "berlin GPM_CQ bf1942", alice}}},
        {"[TEAM] Admin: !SetNext  wake GPM_CTF",
         {{kActionSetNextMap, "wake GPM_CTF bf1942", alice}}},
        {"[ALL] Admin: !restart", {{kActionRestartMap, "", alice}}},
        {"[ALL] Admin: !runnext", {{kActionRunNextMap, "", alice}}},
        {"[ALL] Admin: !change", {Message("[ORVN] !change requires at least one parameter")}},
        {"[ALL] Admin: !setnext", {Message("[ORVN] !setnext requires at least one parameter")}},
        // An account without it: the right is checked before the parameter.
        {"[ALL] Bob: !change", {Message("[ORVN] !change requires Maps page access")}},
        {"[ALL] Bob: !restart", {Message("[ORVN] !restart requires Maps page access")}},
        {"[ALL] Bob: !runnext", {Message("[ORVN] !runnext requires Maps page access")}},
        {"[ALL] Bob: !setnext x", {Message("[ORVN] !setnext requires Maps page access")}},
        // No account, a deactivated one, a look-alike name, a name that holds the marks.
        {"[ALL] Bobby: !restart", {}},
        {"[ALL] Dora: !restart", {}},
        {"[ALL] ADMIN: !restart", {}},
        {"[ALL] Admin: !restart x: hi", {}},
        {"[ALL] Admin: !change wake: hi", {}},  // "Admin: !change wake" may not be listed yet
        {"Player Admin: !restart joined the game", {}},
        // Menu aliases and their targets.
        {"[ALL] Admin: !kick .5", {{kActionKickPlayer, "5,unknown reason,", alice}}},
        {"[ALL] Admin: !KICK .x", {Message("[ORVN] Player id x is not valid")}},
        {"[ALL] Admin: !kick .99", {Message("[ORVN] Player id 99 is not valid")}},
        {"[ALL] Admin: !kick .", {Message("[ORVN] Player id  is not valid")}},
        {"[ALL] Admin: !kick @bob",
         {{kActionKickPlayer, "5,unknown reason,", alice},
          {kActionKickPlayer, "6,unknown reason,", alice}}},
        {"[ALL] Admin: !kick @zed", {Message("[ORVN] No matches for player name zed")}},
        {"[ALL] Admin: !kick @", {Message("[ORVN] No matches for player name ")}},
        {"[ALL] Admin: !kick bobb", {{kActionKickPlayer, "6,unknown reason,", alice}}},
        {"[ALL] Admin: !kick bob", {Message("[ORVN] No matches or player name bob is ambiguous")}},
        {"[ALL] Admin: !kick", {}},  // the entry on no player: nothing to kick
        {"[ALL] Admin: !ban", {Message("[ORVN] Command id ban is not valid")}},
        {"[ALL] Admin: !foo\"bar", {Message("[ORVN] Command id foo bar is not valid")}},
        {"[ALL] Bob: !kick .2", {Message("[ORVN] !kick requires Players page access")}},
    };
    SetClock(1700000000);
    for (const CommandCase& c : cases) {
        HandleInGameCommand(c.line);
        // Taking the queue also empties it, so no case sees the actions of the one before.
        EXPECT_EQ(TakeQueue(), c.queued) << c.line;
    }
}

TEST_F(InGameTest, TheAnswersFollowTheOptionsAndTheGameEventEntryRunsBothFeatures) {
    SetOption(&DaemonOptions::admin_as_server_messages, false);
    SetOption(&DaemonOptions::debug, true);
    // The command returns 0 even though it has queued an answer.
    EXPECT_EQ(HandleInGameCommand("[ALL] Admin: !change"), 0);
    EXPECT_EQ(
        TakeQueue(),
        (std::vector<Queued>{{kActionSayChat, "[ORVN] !change requires at least one parameter"}}));
    // Three refusals that nobody sees in the game: a player without an account, one with a
    // deactivated account and one who is not listed. The log alone tells them apart.
    HandleInGameCommand("[ALL] Bobby: !restart");
    HandleInGameCommand("[ALL] Dora: !restart");
    HandleInGameCommand("[ALL] Zed: !restart");
    EXPECT_TRUE(
        LogHas("DEBUG: Player Bobby is not authorised to use in-game admin! Ignoring "
               "in-game admin command."));
    EXPECT_TRUE(
        LogHas("DEBUG: Player Dora user account is deactivated! Ignoring in-game admin command."));
    EXPECT_TRUE(
        LogHas("DEBUG: Couldn't determine player Zed keyhash! Ignoring in-game admin command."));
    // The game event entry: the banned words first (while switched on), then the command.
    Words("noob\n");
    SetSettingValue(Setting::kManagerAutoKickWordWarnings, 3);
    // The word rule is still off, so the noob at the end is not counted, and the extra word does
    // not stop !restart.
    HandleGameEvent("[ALL] Admin: !restart noob");
    EXPECT_EQ(TakeQueue(), (std::vector<Queued>{{kActionRestartMap, "", kActorAccountBase}}));
    SetSettingValue(Setting::kManagerAutoKickWord, 1);
    HandleGameEvent("[ALL] Admin: !restart noob");
    // The warning comes before the command in the queue, and the offence does not hold the command
    // back.
    EXPECT_EQ(TakeQueue(), (std::vector<Queued>{
                               {kActionSayChat, "[ORVN] Admin please keep your language clean"},
                               {kActionRestartMap, "", kActorAccountBase},
                           }));
}

}  // namespace
}  // namespace orvane::test
