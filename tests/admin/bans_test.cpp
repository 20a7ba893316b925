// Ban, unban and the expiry of timed bans, with the game server stopped (the ban files) and
// running (a scripted console), and the admin log.
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "admin/ban_files.h"
#include "admin/bans.h"
#include "admin_fixture.h"
#include "base/clock.h"
#include "gamelink/console.h"
#include "gamelink/fake_game.h"
#include "gamelink/game_state.h"
#include "supervisor/process.h"

namespace orvane::test {
namespace {

std::string Row(const std::string& name, const std::string& a, const std::string& k,
                const std::string& g, const std::string& rest = "\"op\",1,0,why") {
    return "\"" + name + "\"," + a + "," + k + "," + g + "," + rest + "\n";
}

class BansTest : public AdminTest {
  protected:
    // PunkBuster's list lies under the server directory, unlike banlist.con and serverbanlist.con,
    // which are read through the settings helpers.
    std::string PbPath() const { return ServerFile("pb/pbbans.dat"); }
};

TEST_F(BansTest, BanWhileStoppedWritesTheBanFilesAndTheRow) {
    SetClock(1700000000);
    SetOption(&DaemonOptions::punkbuster_installed, true);
    ASSERT_EQ(BanPlayer("Alpha", -1, "10.0.0.5", kKeyA, kGuidA, "alice", 1700000000, 0, "cheating"),
              1);
    // In the file an address entry carries ":0" and both entries end in "Perm"; the console
    // commands in the tests further down have neither.
    EXPECT_EQ(ReadSettings("banlist.con"),
              "admin.addAddressToBanList 10.0.0.5:0 Perm\n"
              "admin.addKeyToBanList " +
                  std::string(kKeyA) + " Perm\n");
    // The search starts at the space before the GUID because an entry opens with a bracketed time,
    // which is left out of the comparison. The blank line that closes the entry is part of the
    // match.
    EXPECT_NE(ReadFile(PbPath()).find(std::string(" ") + kGuidA + " \"\" \"\" \r\n\r\n"),
              std::string::npos);
    EXPECT_EQ(ReadSettings("serverbanlist.con"),
              Row("Alpha", "10.0.0.5", kKeyA, kGuidA, "\"alice\",1700000000,0,cheating"));
    // The whole list is compared, so the order address, keyhash, GUID counts and an extra message
    // would fail the test.
    EXPECT_EQ(LogMessages(),
              (std::vector<std::string>{"Ban added on address 10.0.0.5.",
                                        "Ban added on keyhash " + std::string(kKeyA) + ".",
                                        "Ban added on GUID " + std::string(kGuidA) + "."}));

    // Without PunkBuster the GUID fails; the rest is still recorded.
    SetOption(&DaemonOptions::punkbuster_installed, false);
    // A keyhash of "[unknown]" counts as absent and does not fail the ban; the 0 comes from the
    // GUID alone. A result of 0 therefore does not mean that nothing was banned: the address is
    // still recorded, with "*" for the two others.
    EXPECT_EQ(BanPlayer("Bravo", -1, "10.0.0.6", "[unknown]", kGuidB, "alice", 5, 0, "x"), 0);
    EXPECT_TRUE(
        LogHas("Couldn't ban guid " + std::string(kGuidB) + "! PunkBuster is not installed."));
    EXPECT_NE(ReadSettings("serverbanlist.con")
                  .find(Row("Bravo", "10.0.0.6", "*", "*", "\"alice\",5,0,x")),
              std::string::npos);
    EXPECT_EQ(ReadFile(PbPath()).find(kGuidB), std::string::npos);
}

TEST_F(BansTest, BanWithoutAnyIdentifierOrWithoutConsoleDoesNothing) {
    // Empty text and "[unknown]" in either case all count as no identifier, which leaves nothing
    // to ban.
    EXPECT_EQ(BanPlayer("Alpha", -1, "[unknown]", "", "[UNKNOWN]", "alice", 1, 0, "x"), 0);
    // A null keyhash refuses the whole call although the address is usable. An empty string, by
    // contrast, just means that there is no keyhash.
    EXPECT_EQ(BanPlayer("Alpha", -1, "10.0.0.5", nullptr, "", "alice", 1, 0, "x"), 0);
    // Both refusals are silent. This has to be checked before the next step, which does write to
    // the log.
    EXPECT_EQ(Log(), "");

    // The game server runs but the console is not connected: even an address-only ban fails.
    MarkServerRunning(getpid(), 0);
    EXPECT_EQ(BanPlayer("Alpha", -1, "10.0.0.5", "", "", "alice", 1, 0, "x"), 0);
    EXPECT_TRUE(
        LogHas("Couldn't ban player Alpha! Orvane is not connected to the server. Try "
               "again later."));
    // With the server running there is no fallback to the files: the ban is dropped whole and no
    // row is recorded.
    EXPECT_FALSE(PathExists(Settings("banlist.con")));
    EXPECT_FALSE(PathExists(Settings("serverbanlist.con")));
}

class ConsoleBansTest : public BansTest {
  protected:
    // The fake game and the credentials must be in place before the connection is made. EXPECT is
    // used because the ASSERT macros return from the function, which a constructor does not allow;
    // a failed connection is reported but the test body still runs.
    ConsoleBansTest() {
        game_.ConfigureSettings();
        SetConsoleCredentials("admin", "secret");
        EXPECT_EQ(ConsoleConnect(), 1) << LastError << "\n" << Log();
        MarkServerRunning(getpid(), 0);
    }
    // The command lines the game received since the last call.
    std::vector<std::string> NewCommands() {
        // Takes the full history and cuts off the first seen_ lines: with 3 seen and 5 received,
        // it returns the last 2 and sets seen_ to 5. Calling it and ignoring the result discards
        // the backlog, which the tests do just before the call they want to observe.
        std::vector<std::string> all = game_.CommandLines();
        std::vector<std::string> fresh(all.begin() + static_cast<long>(seen_), all.end());
        seen_ = all.size();
        return fresh;
    }

    FakeGame game_;
    std::size_t seen_ = 0;
};

TEST_F(ConsoleBansTest, BansGoThroughTheConsoleAsTheSettingsSay) {
    struct Case {
        const char* what;
        int id;
        const char* name;
        const char* address;
        const char* guid;
        // Decides how a ban by player index is made: true sends banPlayerKey and records only the
        // keyhash, false sends banPlayer and records only the address.
        bool internet;
        bool both;        // manager.banInBFandPB
        bool punkbuster;  // PunkBuster enabled on the server
        int result;
        std::vector<std::string> commands;
        std::string row;  // address, keyhash, guid columns
    };
    // Held as std::string so that the table can join them to string literals with +.
    const std::string key = kKeyA;
    const std::string guid = kGuidA;
    // The index is used only if the player at that id has the given name, compared without regard
    // to case: "ALPHA" matches Alpha at id 5, "Bravo" does not and falls back to the identifiers.
    // A GUID left out by the settings is starred and the ban still succeeds, but one that is
    // wanted while PunkBuster is off gives 0. A line feed becomes a space, so an identifier cannot
    // start a second command.
    const Case cases[] = {
        {"index ban, internet",
         5,
         "ALPHA",
         "10.0.0.5",
         "",
         true,
         false,
         false,
         1,
         {"admin.banPlayerKey 5"},
         "*," + key + ",*"},
        {"index ban, LAN",
         5,
         "Alpha",
         "10.0.0.5",
         "",
         false,
         false,
         false,
         1,
         {"admin.banPlayer 5"},
         "10.0.0.5,*,*"},
        {"name of another player",
         5,
         "Bravo",
         "10.0.0.5",
         "",
         true,
         false,
         false,
         1,
         {"admin.addAddressToBanList 10.0.0.5", "admin.addKeyToBanList " + key},
         "10.0.0.5," + key + ",*"},
        {"id nobody has, name [unknown]",
         9,
         "[unknown]",
         "10.0.0.5",
         "",
         true,
         false,
         false,
         1,
         {"admin.addAddressToBanList 10.0.0.5", "admin.addKeyToBanList " + key},
         "10.0.0.5," + key + ",*"},
        {"GUID in both lists",
         -1,
         "Alpha",
         "10.0.0.5",
         kGuidA,
         true,
         true,
         true,
         1,
         {"admin.addAddressToBanList 10.0.0.5", "admin.addKeyToBanList " + key,
          "pb_sv_banguid " + guid},
         "10.0.0.5," + key + "," + guid},
        {"GUID, game list only",
         -1,
         "Alpha",
         "10.0.0.5",
         kGuidA,
         true,
         false,
         true,
         1,
         {"admin.addAddressToBanList 10.0.0.5", "admin.addKeyToBanList " + key},
         "10.0.0.5," + key + ",*"},
        {"GUID without PunkBuster running",
         -1,
         "Alpha",
         "10.0.0.5",
         kGuidA,
         true,
         true,
         false,
         0,
         {"admin.addAddressToBanList 10.0.0.5", "admin.addKeyToBanList " + key},
         "10.0.0.5," + key + ",*"},
        {"a line feed in an identifier",
         -1,
         "Alpha",
         "1.2.3.4\nquit",
         "",
         true,
         false,
         false,
         1,
         {"admin.addAddressToBanList 1.2.3.4 quit", "admin.addKeyToBanList " + key},
         "1.2.3.4 quit," + key + ",*"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from the same single player, since a ban in the case before may have
        // removed him.
        ClearPlayerList();
        AddPlayer(5, "Alpha", "10.0.0.5", kKeyA, kGuidA);
        // Without this the rows of earlier cases would remain and the exact comparison below would
        // fail. In the first case there may be no file yet, so the result is ignored.
        std::remove(Settings("serverbanlist.con").c_str());
        SetSettingValue(Setting::kGameServerInternet, c.internet ? 1 : 0);
        SetSettingValue(Setting::kManagerBanInBFandPB, c.both ? 1 : 0);
        SetPunkBusterOnServer(c.punkbuster);
        NewCommands();
        EXPECT_EQ(BanPlayer(c.name, c.id, c.address, kKeyA, c.guid, "alice", 7, 0, "r"), c.result);
        EXPECT_EQ(NewCommands(), c.commands);
        EXPECT_EQ(ReadSettings("serverbanlist.con"),
                  "\"" + std::string(c.name) + "\"," + c.row + ",\"alice\",7,0,r\n");
        // Removal goes by id, not by name or address. The "Bravo" case empties the list because id
        // 5 was given, even though the ban was made by address and keyhash; the cases with id -1
        // leave Alpha in place although his name matches.
        EXPECT_EQ(PlayerCount(), c.id == 5 ? 0 : 1);  // a banned player leaves the list
    }
    EXPECT_FALSE(PathExists(Settings("banlist.con")));  // the files are the game's business
}

TEST_F(ConsoleBansTest, AFailedCommandFailsTheBanButKeepsWhatTookEffect) {
    game_.SetOverride([](const FakeGame::Request& r) -> std::optional<FakeGame::Raw> {
        for (const std::string& line : r) {
            // rfind with position 0 tests only the start of the line. Requests without a keyhash
            // ban fall through to nullopt and are answered as usual, which the ban of Alpha below
            // relies on.
            if (line.rfind("admin.addKeyToBanList", 0) == 0) {
                return FakeGame::Raw{"", true};
            }
        }
        return std::nullopt;
    });
    EXPECT_EQ(BanPlayer("Alpha", -1, "10.0.0.5", "", "", "alice", 7, 0, "r"), 1);
    // The address goes out before the keyhash, so it is already in effect when the second command
    // fails. The row must show just that: address kept, keyhash starred.
    EXPECT_EQ(BanPlayer("Bravo", -1, "10.0.0.6", kKeyB, "", "alice", 8, 0, "r"), 0);
    EXPECT_TRUE(LogHas("Couldn't ban keyhash " + std::string(kKeyB) + "! The command failed."));
    EXPECT_EQ(ReadSettings("serverbanlist.con"),
              Row("Alpha", "10.0.0.5", "*", "*", "\"alice\",7,0,r") +
                  Row("Bravo", "10.0.0.6", "*", "*", "\"alice\",8,0,r"));
}

TEST_F(BansTest, UnbanWhileStoppedEditsTheFilesAndStarsTheColumns) {
    const std::string key_line = "admin.addKeyToBanList " + std::string(kKeyA) + " Perm\n";
    WriteSettings("banlist.con", "admin.addAddressToBanList 10.0.0.5:0 Perm\n" + key_line);
    WriteFile(PbPath(), "[01.02.2024 10.00.00] " + std::string(kGuidA) + " \"\" \"\" \r\n\r\n");
    WriteSettings("serverbanlist.con", Row("Alpha", "10.0.0.5", kKeyA, kGuidA));

    // GUID "*" and a real address: only the address.
    ASSERT_EQ(UnbanPlayer("Alpha", "10.0.0.5", "[unknown]", "*"), 1);
    EXPECT_EQ(ReadSettings("banlist.con"), key_line);
    EXPECT_EQ(ReadSettings("serverbanlist.con"), Row("Alpha", "*", kKeyA, kGuidA));
    EXPECT_TRUE(LogHas("Ban removed on address 10.0.0.5."));

    // The GUID goes from pbbans.dat whether or not PunkBuster is installed.
    ASSERT_EQ(UnbanPlayer("Alpha", "*", kKeyA, kGuidA), 1);
    EXPECT_EQ(ReadSettings("banlist.con"), "");
    EXPECT_EQ(ReadFile(PbPath()).find(kGuidA), std::string::npos);
    EXPECT_EQ(ReadSettings("serverbanlist.con"), "");

    EXPECT_EQ(UnbanPlayer("Alpha", "*", "[UNKNOWN]", ""), 0);
    // As with a ban, a null identifier refuses the call even when another one is usable.
    EXPECT_EQ(UnbanPlayer("Alpha", nullptr, kKeyA, ""), 0);

    // A file that cannot be edited fails that identifier only.
    std::remove(PbPath().c_str());
    WriteSettings("banlist.con", "admin.addAddressToBanList 10.0.0.7:0 Perm\n");
    WriteSettings("serverbanlist.con", Row("Golf", "10.0.0.7", "*", kGuidB));
    EXPECT_EQ(UnbanPlayer("Golf", "10.0.0.7", "*", kGuidB), 0);
    EXPECT_TRUE(LogHas("Couldn't unban guid " + std::string(kGuidB) + "! "));
    EXPECT_EQ(ReadSettings("banlist.con"), "");
    EXPECT_EQ(ReadSettings("serverbanlist.con"), Row("Golf", "*", "*", kGuidB));
}

TEST_F(ConsoleBansTest, UnbanWhileRunningAsksTheGame) {
    WriteSettings("serverbanlist.con", Row("Alpha", "10.0.0.5", "*", kGuidA));
    SetPunkBusterOnServer(false);
    NewCommands();
    EXPECT_EQ(UnbanPlayer("Alpha", "10.0.0.5", "*", kGuidA), 0);
    // No PunkBuster command is sent at all: the GUID is turned down before anything reaches the
    // game, while the address is still lifted.
    EXPECT_EQ(NewCommands(), (std::vector<std::string>{"admin.removeAddressFromBanList 10.0.0.5"}));
    EXPECT_TRUE(
        LogHas("Couldn't unban guid " + std::string(kGuidA) + "! PunkBuster is not enabled."));
    EXPECT_EQ(ReadSettings("serverbanlist.con"), Row("Alpha", "*", "*", kGuidA));

    SetPunkBusterOnServer(true);
    // The row kept its GUID after the failed attempt, so it can be retried alone. Success clears
    // the last column and removes the row.
    EXPECT_EQ(UnbanPlayer("Alpha", "*", "*", kGuidA), 1);
    EXPECT_EQ(NewCommands(), (std::vector<std::string>{"pb_sv_unbanguid " + std::string(kGuidA)}));
    EXPECT_EQ(ReadSettings("serverbanlist.con"), "");
}

TEST_F(ConsoleBansTest, TimedBansExpireAtTheirTime) {
    const std::int64_t now = 1700000000;
    SetClock(now);
    // The rows that must survive: one expires a single second after now, the other has expiry 0,
    // which means never.
    const std::string kept = Row("Later", "10.0.0.2", "*", "*", "\"op\",1,1700000001,x") +
                             Row("Permanent", "10.0.0.3", "*", "*", "\"op\",1,0,x");
    // "Now" expires exactly at the set clock and must already count as expired. The rows to keep
    // stand between expired ones, so the test also covers rewriting the list around them.
    WriteSettings("serverbanlist.con",
                  Row("Now", "10.0.0.1", "*", "*", "\"op\",1,1700000000,x") + kept +
                      Row("Past", "*", kKeyA, "*", "\"op\",1,1600000000,x") +
                      Row("Stuck", "10.0.0.4", "*", kGuidA, "\"op\",1,1600000000,x"));
    SetPunkBusterOnServer(false);
    NewCommands();
    // The result is 1 even though the ban of "Stuck" cannot be lifted completely.
    ASSERT_EQ(ExpireTimedBans(), 1);
    // Commands follow the order of the rows, and starred columns send nothing.
    EXPECT_EQ(NewCommands(),
              (std::vector<std::string>{"admin.removeAddressFromBanList 10.0.0.1",
                                        "admin.removeKeyFromBanList " + std::string(kKeyA),
                                        "admin.removeAddressFromBanList 10.0.0.4"}));
    // The parentheses hold the keyhash column, hence "*" for a ban that was on the address only.
    EXPECT_TRUE(LogHas("Removed timed-ban on player Now (*), the ban has expired."));
    EXPECT_TRUE(LogHas("Removed timed-ban on player Past (" + std::string(kKeyA) +
                       "), the ban has expired."));
    // The GUID cannot be lifted without PunkBuster: the row stays with its address starred.
    EXPECT_FALSE(LogHas("Removed timed-ban on player Stuck"));
    // Surviving rows keep their text and order. "Stuck" keeps its past expiry, so it is still due
    // at a later run.
    EXPECT_EQ(ReadSettings("serverbanlist.con"),
              kept + Row("Stuck", "*", "*", kGuidA, "\"op\",1,1600000000,x"));
    EXPECT_FALSE(PathExists(Settings("timedbans.tmp")));

    // An empty list is done at once; without the console nothing runs.
    WriteSettings("serverbanlist.con", "");
    EXPECT_EQ(ExpireTimedBans(), 1);
    // The list is still empty here, so the change from 1 to 0 is due to the lost console alone.
    ConsoleDisconnect();
    EXPECT_EQ(ExpireTimedBans(), 0);
}

TEST_F(BansTest, AdminLogWritesTheHeaderAndOneRowPerAction) {
    // Before the option is switched on, the call returns 0 and does not create the file.
    EXPECT_EQ(LogAdminAction("Alpha", "10.0.0.5", kKeyA, kGuidA, "alice", 1700000000, "Wake", "ban",
                             0, "x"),
              0);
    EXPECT_FALSE(PathExists(ServerFile("adminlog.csv")));

    SetOption(&DaemonOptions::admin_log, true);
    EXPECT_EQ(AdminLogPath(), ServerFile("adminlog.csv"));
    ASSERT_EQ(LogAdminAction("Alpha", "10.0.0.5", kKeyA, kGuidA, "alice", 1700000000, "Wake", "ban",
                             1700003600, "Team killing"),
              1);
    // Covers the replacements: the line feed in the name becomes a space so that the row stays on
    // one line, and empty or null fields are written as [unknown].
    ASSERT_EQ(
        LogAdminAction("Bra\nvo", "", nullptr, "", "alice", 1700000005, nullptr, "kick", 0, "spam"),
        1);
    const std::string header =
        "player, address, keyhash, guid, admin, bantime, map, action, expires, reason\n";
    EXPECT_EQ(header.size(), 77u);
    // The header appears once, ahead of the first row, and is not repeated by the second call. It
    // has a space after each comma; the rows have none.
    EXPECT_EQ(ReadFile(ServerFile("adminlog.csv")),
              header + "\"Alpha\",10.0.0.5," + kKeyA + "," + kGuidA +
                  ",\"alice\",1700000000,Wake,ban,1700003600,Team killing\n"
                  "\"Bra vo\",[unknown],[unknown],[unknown],\"alice\",1700000005,[unknown],kick,0,"
                  "spam\n");

    // With an overlay directory it lies in the overlay's logs directory.
    SetPath(&DaemonPaths::overlay_dir, dir_.File("overlay/"));
    // Has to follow the change of overlay_dir and precede the query, so that the derived paths
    // reflect the new directory.
    DerivePaths();
    EXPECT_EQ(AdminLogPath(), dir_.File("overlay/logs/adminlog.csv"));
}

}  // namespace
}  // namespace orvane::test
