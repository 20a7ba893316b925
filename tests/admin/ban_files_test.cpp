// The three ban files on real files: the exact lines, absent identifiers, the unban rewrite
// of the daemon's list, the line search, the check both ways, the rebuilds both ways, and
// rewrites that fail or are cut short.
#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "admin/ban_files.h"
#include "admin_fixture.h"
#include "base/clock.h"
#include "base/util.h"

namespace orvane::test {
namespace {

// Puts known text into the ban files of a test server directory, calls one operation, then
// compares the files byte for byte, along with return codes, the log and the events sent.
// serverbanlist.con holds one row per ban with name, address, keyhash, GUID, admin, ban time,
// expiry and reason, while banlist.con and pbbans.dat hold one identifier per entry. The appenders
// and removers work on those two, ClearBanEntries edits the rows, and the sync and verify calls
// compare or rebuild one side from the other. PbLine and Row build the expected text, and PbLine
// depends on the clock.
class BanFilesTest : public AdminTest {
  protected:
    std::string PbPath() const { return ServerFile("pb/pbbans.dat"); }
    void WritePb(const std::string& content) const { WriteFile(PbPath(), content); }
    // The PunkBuster line the daemon writes for `guid` at the pinned time.
    static std::string PbLine(const std::string& guid) {
        // The stamp comes from Now() in local time, so a byte comparison holds only while the
        // clock stands where it stood when the daemon wrote the line. Call SetClock before the
        // operation, not between it and the comparison.
        const std::tm local = LocalTime(Now());
        char stamp[64];
        std::strftime(stamp, sizeof stamp, "[%m.%d.%Y %H.%M.%S]", &local);
        // Each entry ends in two CRLF pairs, so an empty line follows it, and the space before the
        // first pair belongs to the format.
        return std::string(stamp) + " " + guid + " \"\" \"\" \r\n\r\n";
    }
    // The default tail means admin "op", ban time 1, expiry 0 (a permanent ban) and reason "why".
    // Unused identifiers are passed as "*", the mark for an empty column.
    static std::string Row(const std::string& name, const std::string& a, const std::string& k,
                           const std::string& g, const std::string& rest = "\"op\",1,0,why") {
        return "\"" + name + "\"," + a + "," + k + "," + g + "," + rest + "\n";
    }
};

TEST_F(BanFilesTest, AppendersWriteTheExactLines) {
    SetClock(1700000000);
    WriteSettings("banlist.con", "admin.addKeyToBanList " + std::string(kKeyB) + " Perm");
    ASSERT_EQ(AppendAddressBan("10.0.0.5"), 1);
    ASSERT_EQ(AppendKeyBan(kKeyA), 1);
    // The unterminated last line got its line feed before the first new line.
    EXPECT_EQ(ReadSettings("banlist.con"), "admin.addKeyToBanList " + std::string(kKeyB) +
                                               " Perm\n"
                                               "admin.addAddressToBanList 10.0.0.5:0 Perm\n"
                                               "admin.addKeyToBanList " +
                                               kKeyA + " Perm\n");
    // pbbans.dat and its directory are created.
    ASSERT_EQ(AppendPunkBusterBan(kGuidA), 1);
    EXPECT_EQ(ReadFile(PbPath()), PbLine(kGuidA));

    // The expiry is 1700000000 + 3600, one hour after the ban. The empty keyhash shows up below as
    // "*".
    ASSERT_EQ(AppendBanEntry(MakeBanEntry("Alpha Bravo", "10.0.0.5", "", kGuidA, "admin",
                                          1700000000, 1700003600, "Team killing")),
              1);
    // Texts that would break the row: quotes in the quoted fields, line breaks anywhere,
    // commas in an identifier; empty texts get their stand-ins.
    ASSERT_EQ(
        AppendBanEntry(MakeBanEntry("Evil\"Name\nX", "1.2.3.4,5", "[unknown]", "*", "", 5, 0, "")),
        1);
    // In the second row the quote and the line feed in the name each become a space, and so does
    // the comma in the address. The "[unknown]" keyhash is stored as "*", the empty admin as
    // "[unknown]" and the empty reason as "unknown reason", so the row still splits into eight
    // fields.
    EXPECT_EQ(ReadSettings("serverbanlist.con"),
              "\"Alpha Bravo\",10.0.0.5,*," + std::string(kGuidA) +
                  ",\"admin\",1700000000,1700003600,Team killing\n"
                  "\"Evil Name X\",1.2.3.4 5,*,*,\"[unknown]\",5,0,unknown reason\n");
    // The same through the other format: a line break in an identifier starts no console
    // command of its own in the game's file.
    ASSERT_EQ(AppendAddressBan("9.9.9.9\nquit"), 1);
    EXPECT_NE(ReadSettings("banlist.con").find("admin.addAddressToBanList 9.9.9.9 quit:0 Perm\n"),
              std::string::npos);
}

TEST_F(BanFilesTest, AbsentIdentifiersTouchNothing) {
    const std::string game = "admin.addKeyToBanList " + std::string(kKeyA) + " Perm\n";
    WriteSettings("banlist.con", game);
    WritePb(PbLine(kGuidA));
    const std::string pb = ReadFile(PbPath());
    const std::function<int(const char*)> operations[] = {
        AppendAddressBan, AppendKeyBan, AppendPunkBusterBan,
        RemoveAddressBan, RemoveKeyBan, RemovePunkBusterBan,
    };
    // The cast is needed because the list's element type is deduced: a bare nullptr would give
    // std::nullptr_t beside const char* and would not compile.
    for (const char* absent : {"", "[unknown]", "[UNKNOWN]", static_cast<const char*>(nullptr)}) {
        for (const auto& operation : operations) {
            // 4242 is a marker. An absent identifier returns 0 like a failure does, but must leave
            // LastError alone and log nothing, so that an earlier error is not overwritten by a
            // call that had nothing to do.
            LastError = 4242;
            EXPECT_EQ(operation(absent), 0);
            EXPECT_EQ(LastError, 4242);
        }
    }
    EXPECT_EQ(ReadSettings("banlist.con"), game);
    EXPECT_EQ(ReadFile(PbPath()), pb);
    EXPECT_EQ(Log(), "");
}

TEST_F(BanFilesTest, RemoversTakeOutOnlyTheBannedLines) {
    const std::string key_b = "admin.addKeyToBanList " + std::string(kKeyB) + " Perm\n";
    WriteSettings("banlist.con",
                  "admin.addAddressToBanList 10.0.0.5:0 Perm\n"
                  "admin.addAddressToBanList 110.0.0.5:0 Perm\n"
                  "admin.addKeyToBanList " +
                      std::string(kKeyA) + " Perm\n" + key_b);
    ASSERT_EQ(RemoveAddressBan("10.0.0.5"), 1);
    ASSERT_EQ(RemoveKeyBan(kKeyA), 1);
    EXPECT_EQ(ReadSettings("banlist.con"), "admin.addAddressToBanList 110.0.0.5:0 Perm\n" + key_b);
    // An address no line holds: the file is rewritten unchanged and the call succeeds.
    ASSERT_EQ(RemoveAddressBan("10.9.9.9"), 1);
    EXPECT_EQ(ReadSettings("banlist.con"), "admin.addAddressToBanList 110.0.0.5:0 Perm\n" + key_b);

    WritePb(";comment\n" + PbLine(kGuidA) + PbLine(kGuidB));
    ASSERT_EQ(RemovePunkBusterBan(kGuidA), 1);
    const std::string pb = ReadFile(PbPath());
    EXPECT_EQ(pb.find(kGuidA), std::string::npos);
    EXPECT_NE(pb.find(kGuidB), std::string::npos);
    // rfind with position 0 can match only at the start, so this checks that the comment is still
    // the first line of the file.
    EXPECT_EQ(pb.rfind(";comment\n", 0), 0u);
}

// ClearBanEntries takes address, keyhash and GUID, then one flag for each telling whether that
// identifier was really lifted. Only a flagged match is starred, and a row whose three columns are
// all "*" is dropped.
TEST_F(BanFilesTest, ClearBanEntriesStarsTheLiftedColumnsAndDropsWhatIsLeftEmpty) {
    const int client = Client(1, "alice");
    // The name alone has 1100 characters. Nothing of this row, not even a fragment, may turn up in
    // the rewritten list.
    const std::string overlong = Row(std::string(1100, 'x'), "10.0.0.5", "*", "*");
    // "Both" has a tail with leading zeros and a comma in the reason, which shows that the rest of
    // a row is copied as text and not parsed and printed again. "Upper" differs from kKeyA only in
    // its last character, so a prefix comparison would wrongly hit it in the keyhash calls below.
    WriteSettings("serverbanlist.con",
                  Row("Both", "10.0.0.5", kKeyA, "*", "\"op\",0012,34,keep, this") +
                      Row("AddressOnly", "10.0.0.5", "*", "*") + "\"Short\",10.0.0.5,*\n" +
                      overlong + Row("Other", "10.0.0.6", "*", kGuidA) +
                      Row("Upper", "10.0.0.7", std::string(kKeyA).substr(0, 31) + "0", "*"));
    // "Both" keeps its keyhash and so stays with a starred address. "AddressOnly" has nothing left
    // and goes, and the three-field "Short" row is not carried over either.
    ASSERT_EQ(ClearBanEntries("10.0.0.5", "", "", true, false, false), 1);
    EXPECT_EQ(ReadSettings("serverbanlist.con"),
              Row("Both", "*", kKeyA, "*", "\"op\",0012,34,keep, this") +
                  Row("Other", "10.0.0.6", "*", kGuidA) +
                  Row("Upper", "10.0.0.7", std::string(kKeyA).substr(0, 31) + "0", "*"));
    // One rewrite sends the connected client exactly one event, however many rows it changed.
    EXPECT_EQ(ReadEvents(client), (std::vector<Event>{{kEventBanListChanged, ""}}));

    // A given identifier whose removal failed is left in place; matching ignores case.
    ASSERT_EQ(ClearBanEntries("", "0123456789ABCDEF0123456789ABCDEF", "", false, false, false), 1);
    EXPECT_NE(ReadSettings("serverbanlist.con").find(kKeyA), std::string::npos);
    // The address of "Both" was starred by the first call, so starring the keyhash empties its
    // last column and the row disappears.
    ASSERT_EQ(ClearBanEntries("", "0123456789ABCDEF0123456789ABCDEF", "", false, true, false), 1);
    EXPECT_EQ(ReadSettings("serverbanlist.con"),
              Row("Other", "10.0.0.6", "*", kGuidA) +
                  Row("Upper", "10.0.0.7", std::string(kKeyA).substr(0, 31) + "0", "*"));

    // No list: logged, nothing created.
    std::remove(Settings("serverbanlist.con").c_str());
    EXPECT_EQ(ClearBanEntries("10.0.0.6", "", "", true, false, false), 0);
    EXPECT_TRUE(LogHas("Couldn't open banlist file! No such file or directory (2)"));
    EXPECT_FALSE(PathExists(Settings("serverbanlist.con")));
}

TEST_F(BanFilesTest, FindBanLineSkipsCommentsAndReportsAMissingFile) {
    WriteSettings("banlist.con",
                  ";admin.addKeyToBanList hidden Perm\nadmin.addKeyToBanList shown Perm\n");
    EXPECT_EQ(FindBanLine(Settings("banlist.con").c_str(), "shown"), 1);
    EXPECT_EQ(FindBanLine(Settings("banlist.con").c_str(), "hidden"), 0);
    // This search is case-sensitive, unlike the identifier matching in ClearBanEntries.
    EXPECT_EQ(FindBanLine(Settings("banlist.con").c_str(), "SHOWN"), 0);
    // The result is 0 both for a text that is not found and for a file that cannot be opened. Only
    // the log tells the two apart.
    EXPECT_EQ(FindBanLine(Settings("missing.con").c_str(), "shown"), 0);
    EXPECT_TRUE(LogHas("Couldn't open banlist file! No such file or directory (2)"));
}

TEST_F(BanFilesTest, VerificationChecksBothWays) {
    const std::string key_a = "admin.addKeyToBanList " + std::string(kKeyA) + " Perm\n";
    const std::string addr5 = "admin.addAddressToBanList 10.0.0.5:0 Perm\n";
    struct Case {
        const char* what;
        std::string list;
        std::string game;
        std::string pb;  // "-" = no pbbans.dat
        // This flag matters only for the check from pbbans.dat back to the list. A listed GUID
        // without pbbans.dat fails even with the flag off, while an unlisted GUID in that file
        // passes as long as it is off.
        bool punkbuster;
        int expected;
    };
    const Case cases[] = {
        {"all three agree", Row("A", "10.0.0.5", kKeyA, kGuidA), addr5 + key_a, PbLine(kGuidA),
         true, 1},
        {"empty lists agree", "", "", "-", false, 1},
        {"a listed address the game lacks", Row("A", "10.0.0.5", "*", "*"),
         "admin.addAddressToBanList 110.0.0.5:0 Perm\n", "-", false, 0},
        {"a listed key the game lacks", Row("A", "*", kKeyA, "*"), addr5, "-", false, 0},
        {"a listed GUID without pbbans.dat", Row("A", "*", "*", kGuidA), "", "-", false, 0},
        {"a game address the list lacks", Row("A", "110.0.0.5", "*", "*"),
         "admin.addAddressToBanList 110.0.0.5:0 Perm\n" + addr5, "-", false, 0},
        {"a game key the list lacks", "", key_a, "-", false, 0},
        {"a game line without argument is skipped", "", "admin.addKeyToBanList\n", "-", false, 1},
        {"a PunkBuster GUID the list lacks", "", "", PbLine(kGuidB), true, 0},
        {"PunkBuster's file unread without PunkBuster", "", "", PbLine(kGuidB), false, 1},
        {"comments and empty lines of pbbans.dat", "", "", ";" + std::string(kGuidB) + "\n\n", true,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteSettings("serverbanlist.con", c.list);
        WriteSettings("banlist.con", c.game);
        // An earlier case may have left a pbbans.dat behind, and the "-" cases need it to be
        // absent.
        std::remove(PbPath().c_str());
        if (c.pb != "-") {
            WritePb(c.pb);
        }
        SetOption(&DaemonOptions::punkbuster_installed, c.punkbuster);
        EXPECT_EQ(VerifyBanListSync(), c.expected);
    }
}

TEST_F(BanFilesTest, SyncToRebuildsTheGameFilesFromTheList) {
    SetClock(1700000000);
    // Row A has an expiry, B has only a GUID, and the "broken" row has too few fields. The rebuild
    // has to skip the broken row and go on to C.
    WriteSettings("serverbanlist.con",
                  Row("A", "10.0.0.5", kKeyA, kGuidA, "\"op\",1,1700003600,timed") +
                      Row("B", "*", "*", kGuidB) + "\"broken\",1.1.1.1\n" +
                      Row("C", "10.0.0.6", "*", "*"));
    WriteSettings("banlist.con", "admin.addKeyToBanList stale Perm\n");
    WritePb("stale\n");

    // Without PunkBuster pbbans.dat is left alone and the GUIDs are skipped.
    ASSERT_EQ(SyncToServerBanList(), 1);
    // Lines follow the order of the rows, address before keyhash within a row. The game's file has
    // no expiry, so the timed ban of row A is written as Perm like the others, and B adds nothing
    // here.
    const std::string game =
        "admin.addAddressToBanList 10.0.0.5:0 Perm\n"
        "admin.addKeyToBanList " +
        std::string(kKeyA) +
        " Perm\n"
        "admin.addAddressToBanList 10.0.0.6:0 Perm\n";
    EXPECT_EQ(ReadSettings("banlist.con"), game);
    EXPECT_EQ(ReadFile(PbPath()), "stale\n");

    SetOption(&DaemonOptions::punkbuster_installed, true);
    ASSERT_EQ(SyncToServerBanList(), 1);
    EXPECT_EQ(ReadSettings("banlist.con"), game);
    // The stale content is replaced, not appended to. Both entries carry the pinned time of the
    // sync, not the ban time of their rows.
    EXPECT_EQ(ReadFile(PbPath()), PbLine(kGuidA) + PbLine(kGuidB));
    EXPECT_EQ(VerifyBanListSync(), 1);
}

TEST_F(BanFilesTest, SyncFromRebuildsTheListFromTheGameFiles) {
    WriteSettings("serverbanlist.con", Row("Old", "1.1.1.1", "*", "*"));
    // The input mixes a CRLF ending, a command in capitals, a command without argument and an
    // unrelated command. The first two must be read, the last two skipped.
    WriteSettings("banlist.con",
                  "admin.addAddressToBanList 1.2.3.4:0 Perm\r\n"
                  "ADMIN.ADDKEYTOBANLIST " +
                      std::string(kKeyA) +
                      " Perm\n"
                      "admin.addAddressToBanList\n"
                      "game.somethingElse 1\n");
    // The ":0" suffix is stripped from the address. Nothing in the game's file ties an address to
    // a keyhash, so each line becomes a row of its own, with placeholder names and both times 0,
    // which makes the ban permanent.
    const std::string from_game =
        Row("[unknown]", "1.2.3.4", "*", "*", "\"operator\",0,0,unknown reason") +
        Row("[unknown]", "*", kKeyA, "*", "\"operator\",0,0,unknown reason");
    ASSERT_EQ(SyncFromServerBanList(), 1);
    EXPECT_EQ(ReadSettings("serverbanlist.con"), from_game);

    // With PunkBuster its GUIDs join; a missing pbbans.dat fails, the game's rows stay.
    SetOption(&DaemonOptions::punkbuster_installed, true);
    EXPECT_EQ(SyncFromServerBanList(), 0);
    EXPECT_TRUE(LogHas("Couldn't open PunkBuster banlist file! No such file or directory (2)"));
    EXPECT_EQ(ReadSettings("serverbanlist.con"), from_game);
    WritePb(";comment\n" + PbLine(kGuidA));
    ASSERT_EQ(SyncFromServerBanList(), 1);
    EXPECT_EQ(ReadSettings("serverbanlist.con"),
              from_game + Row("[unknown]", "*", "*", kGuidA, "\"operator\",0,0,unknown reason"));
    // The rebuilt list and its sources agree in both directions, so a sync followed by a verify
    // must succeed.
    EXPECT_EQ(VerifyBanListSync(), 1);

    // Without banlist.con nothing changes.
    std::remove(Settings("banlist.con").c_str());
    EXPECT_EQ(SyncFromServerBanList(), 0);
    EXPECT_TRUE(LogHas("Couldn't open server banlist file! No such file or directory (2)"));
    EXPECT_NE(ReadSettings("serverbanlist.con").find(kGuidA), std::string::npos);
}

// Every rewrite of a ban file in a directory that cannot be written fails and leaves all
// three files byte for byte as they were.
TEST_F(BanFilesTest, FailingRewritesLeaveEveryBanFileAsItWas) {
    SetOption(&DaemonOptions::punkbuster_installed, true);
    WriteSettings("serverbanlist.con",
                  Row("A", "10.0.0.5", kKeyA, kGuidA) + Row("B", "10.0.0.6", "*", "*"));
    WriteSettings("banlist.con",
                  "admin.addAddressToBanList 10.0.0.5:0 Perm\n"
                  "admin.addAddressToBanList 10.0.0.6:0 Perm\n"
                  "admin.addKeyToBanList " +
                      std::string(kKeyA) + " Perm\n");
    WritePb(PbLine(kGuidA));
    // The contents are captured before the directory becomes read-only, and the files must exist
    // by then, since nothing can be created afterwards.
    const std::string list = ReadSettings("serverbanlist.con");
    const std::string game = ReadSettings("banlist.con");
    const std::string pb = ReadFile(PbPath());

    ReadOnlyDirectory read_only(Paths().server_dir);
    if (!read_only.available()) {
        GTEST_SKIP() << "read-only bind mounts are not available here";
    }
    // The lambdas give calls with different parameters one signature. Each of them would change at
    // least one file if it could write, so unchanged files prove the failure path.
    const std::pair<const char*, std::function<int()>> operations[] = {
        {"clear", [] { return ClearBanEntries("10.0.0.5", "", "", true, false, false); }},
        {"remove address", [] { return RemoveAddressBan("10.0.0.5"); }},
        {"remove key", [] { return RemoveKeyBan(kKeyA); }},
        {"remove GUID", [] { return RemovePunkBusterBan(kGuidA); }},
        {"sync to", [] { return SyncToServerBanList(); }},
        {"sync from", [] { return SyncFromServerBanList(); }},
    };
    for (const auto& [what, operation] : operations) {
        SCOPED_TRACE(what);
        EXPECT_EQ(operation(), 0);
        // All three files are compared after every operation, because a sync that fails on one
        // file must not have altered another.
        EXPECT_EQ(ReadSettings("serverbanlist.con"), list);
        EXPECT_EQ(ReadSettings("banlist.con"), game);
        EXPECT_EQ(ReadFile(PbPath()), pb);
    }
    // Rewrites go to a temporary file first. Here already opening that file fails, so the real
    // list is never touched.
    EXPECT_TRUE(LogHas("Couldn't open temp banlist file! Read-only file system (30)"));
}

// A rewrite cut short by a failing write (the file size limit here) keeps the old list whole,
// and a sync whose second file cannot be written changes neither.
TEST_F(BanFilesTest, RewritesCutShortKeepTheOldFiles) {
    std::string list;
    for (int i = 0; i < 200; ++i) {
        // A row takes at least 67 bytes, so 200 rows come to more than 13,000 bytes, far above the
        // 4096-byte limit set below. The rewrite must therefore hit the limit partway.
        list += Row("Player" + std::to_string(i), "10.0." + std::to_string(i) + ".1", kKeyA, "*");
    }
    WriteSettings("serverbanlist.con", list);
    // By default SIGXFSZ ends the process. Ignored, it lets the write past the limit fail with an
    // error that the code under test can handle.
    void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    // Only the soft limit is lowered. The hard limit stays, so the old value can be restored
    // without privileges.
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const int cleared = ClearBanEntries("10.0.0.1", "", "", true, false, false);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(cleared, 0);
    EXPECT_EQ(ReadSettings("serverbanlist.con"), list);
    EXPECT_TRUE(LogHas("Couldn't remove ban! Couldn't rename "));

    // pb/ is a regular file: pbbans.dat cannot be written, so banlist.con is not replaced
    // either.
    SetOption(&DaemonOptions::punkbuster_installed, true);
    WriteFile(ServerFile("pb"), "not a directory");
    WriteSettings("banlist.con", "admin.addKeyToBanList old Perm\n");
    // No row here has a GUID, yet pbbans.dat must still be written when PunkBuster is installed.
    // That is enough to fail the whole sync.
    EXPECT_EQ(SyncToServerBanList(), 0);
    EXPECT_EQ(ReadSettings("banlist.con"), "admin.addKeyToBanList old Perm\n");
    EXPECT_EQ(ReadSettings("serverbanlist.con"), list);
}

}  // namespace
}  // namespace orvane::test
