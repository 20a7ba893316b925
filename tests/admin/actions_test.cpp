// The queued ban-list actions: what each logs for its actor and which events reach the
// requester and every client.
#include <unistd.h>

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "admin/actions.h"
#include "admin/ban_files.h"
#include "admin_fixture.h"
#include "base/clock.h"
#include "supervisor/process.h"

namespace orvane::test {
namespace {

// Ends each field of a ban request. As a separate string it also keeps the hex escape from
// swallowing a following hex digit, such as the "A" of "Alpha".
const std::string kFF = "\xFF";
const std::vector<Event> kNone;

// Connects two clients so that each test can tell an answer to the requester from a broadcast. The
// final 1 in the actions is alice's client id, which makes her the actor; bob only listens. The
// clock is pinned, so expected timestamps can be written out as constants.
class ActionsTest : public AdminTest {
  protected:
    ActionsTest() : alice_(Client(1, "alice")), bob_(Client(2, "bob")) { SetClock(kNow); }
    static constexpr std::int64_t kNow = 1700000000;
    // Matches alice's log prefix only, including the space before the verb.
    std::string Who() const { return "User alice at 10.1.1.1:4000 "; }
    int alice_;
    int bob_;
};

TEST_F(ActionsTest, BanAndUnbanTellEveryClient) {
    SetOption(&DaemonOptions::admin_log, true);
    // The fields after "-1" are name, address, key, one more value left "[unknown]", duration in
    // seconds and reason, each closed by the separator.
    RunBanAction(Action(kActionBanPlayer,
                        "-1" + kFF + "Alpha" + kFF + "10.0.0.5" + kFF + kKeyA + kFF + "[unknown]" +
                            kFF + "3600" + kFF + "Team killing" + kFF,
                        1));
    // 1700000000 + 3600 = 1700003600, the same expiry that both files below must hold. The text
    // form depends on the local time zone, so it is computed here instead of being written out.
    const std::time_t until = kNow + 3600;
    char when[64];
    ctime_r(&until, when);
    std::string shown = when;
    // ctime_r ends its text with a newline; replacing it also supplies the space before "for".
    shown.back() = ' ';  // the log keeps each message on one line
    EXPECT_TRUE(
        LogHas(Who() + "banned player Alpha (" + kKeyA + ") until " + shown + "for Team killing."))
        << Log();
    const std::vector<Event> banned = {{kEventPlayerBanned, Text("Alpha")},
                                       {kEventBanListChanged, ""}};
    EXPECT_EQ(ReadEvents(alice_), banned);
    EXPECT_EQ(ReadEvents(bob_), banned);
    // The value given as "[unknown]" is stored as "*" in the ban list, while the admin log below
    // keeps it as "[unknown]". A parser for one file therefore cannot assume the other's
    // placeholder.
    EXPECT_EQ(ReadSettings("serverbanlist.con"), "\"Alpha\",10.0.0.5," + std::string(kKeyA) +
                                                     ",*,\"alice\",1700000000,1700003600,Team "
                                                     "killing\n");
    EXPECT_NE(ReadFile(ServerFile("adminlog.csv"))
                  .find("\"Alpha\",10.0.0.5," + std::string(kKeyA) +
                        ",[unknown],\"alice\",1700000000,[unknown],ban,1700003600,Team killing\n"),
              std::string::npos);

    // Without a key, an address is enough for a ban, and duration 0 makes it permanent.
    RunBanAction(Action(kActionBanPlayer,
                        "-1" + kFF + "Bravo" + kFF + "10.0.0.6" + kFF + "[unknown]" + kFF +
                            "[unknown]" + kFF + "0" + kFF + "spam" + kFF,
                        1));
    EXPECT_TRUE(LogHas(Who() + "banned player Bravo ([unknown]) permanently for spam."));
    // Reading takes the events out of the queue. Bravo's ban events are dropped here so that the
    // next check sees the unban alone.
    ReadEvents(bob_);

    // The entry to remove is named by name, address, key and the "*" placeholder, joined by commas
    // as in the stored line.
    RunUnbanAction(Action(kActionRemoveBan, "Alpha,10.0.0.5," + std::string(kKeyA) + ",*", 1));
    EXPECT_TRUE(LogHas(Who() + "removed ban on player Alpha (" + kKeyA + ")."));
    // The order is part of the check: the list change is announced both before and after the
    // removal.
    EXPECT_EQ(ReadEvents(bob_), (std::vector<Event>{{kEventBanListChanged, ""},
                                                    {kEventBanRemoved, Text("Alpha")},
                                                    {kEventBanListChanged, ""}}));
    // Only Bravo's address line is left, which shows that the unban reached the game's own list
    // without disturbing other entries.
    EXPECT_EQ(ReadSettings("banlist.con"), "admin.addAddressToBanList 10.0.0.6:0 Perm\n");

    // A ban that cannot take effect: the requester alone hears of it.
    ReadEvents(alice_);
    // Charlie has neither an address nor a key, so there is nothing the ban could match.
    RunBanAction(Action(kActionBanPlayer,
                        "-1" + kFF + "Charlie" + kFF + "[unknown]" + kFF + "[unknown]" + kFF +
                            "[unknown]" + kFF + "0" + kFF + "x" + kFF,
                        1));
    EXPECT_TRUE(LogHas("Couldn't ban player Charlie! The command failed."));
    EXPECT_EQ(ReadEvents(alice_), (std::vector<Event>{{kEventActionFailed, ""}}));
    EXPECT_EQ(ReadEvents(bob_), kNone);
    // The failed ban stored no entry for Charlie, so removing it fails too, and again alice is
    // told.
    RunUnbanAction(Action(kActionRemoveBan, "Charlie", 1));
    EXPECT_EQ(ReadEvents(alice_), (std::vector<Event>{{kEventActionFailed, ""}}));
}

// Clearing takes two paths: with a server marked running it depends on a console command, and with
// the server stopped the files are emptied directly. Both paths start from the same filled lists,
// so the first must leave them intact for the second to prove anything.
TEST_F(ActionsTest, ClearingEmptiesTheListsOrTouchesNothing) {
    const std::string list = "\"A\",10.0.0.5,*,*,\"op\",1,0,x\n";
    const std::string game = "admin.addAddressToBanList 10.0.0.5:0 Perm\n";
    WriteSettings("serverbanlist.con", list);
    WriteSettings("banlist.con", game);
    WriteFile(PunkBusterBanListPath(), "guid line\n");

    // Running, but the console command fails: no file is touched.
    MarkServerRunning(getpid(), 0);
    RunClearBansAction(Action(kActionClearBans, "", 1));
    EXPECT_TRUE(LogHas("Couldn't clear server banlist! The command failed."));
    EXPECT_EQ(ReadEvents(alice_), (std::vector<Event>{{kEventActionFailed, ""}}));
    EXPECT_EQ(ReadSettings("serverbanlist.con"), list);
    EXPECT_EQ(ReadSettings("banlist.con"), game);

    MarkServerStopped();
    RunClearBansAction(Action(kActionClearBans, "", 1));
    EXPECT_TRUE(LogHas(Who() + "cleared the banlist."));
    // This is bob's first read in the test, so the exact match also shows that the earlier failure
    // event did not reach him.
    EXPECT_EQ(ReadEvents(bob_), (std::vector<Event>{{kEventBanListCleared, ""}}));
    EXPECT_EQ(ReadSettings("serverbanlist.con"), "");
    EXPECT_EQ(ReadSettings("banlist.con"), "");
    EXPECT_EQ(ReadFile(PunkBusterBanListPath()), "");
}

TEST_F(ActionsTest, BanningANameAppendsItToTheBannedWords) {
    // The existing word has no newline at its end. The append has to add one first, or the new
    // name would run into "badword".
    WriteSettings("bannedwords.con", "badword");
    // The newline inside the name becomes a space, so one name stays one line in the file: "$Alpha
    // Bravo".
    RunBanNameAction(Action(kActionBanName, "Alpha\nBravo", 1));
    EXPECT_EQ(ReadSettings("bannedwords.con"), "badword\n$Alpha Bravo\n");
    EXPECT_TRUE(LogHas(Who() + "banned player name Alpha Bravo."));
    EXPECT_EQ(ReadEvents(bob_),
              (std::vector<Event>{{kEventPlayerNameBanned, Text("Alpha Bravo")}}));
}

TEST_F(ActionsTest, ChecksAndSyncsAnswerTheRequester) {
    // One list holds a ban and the other is empty, so the first verification must report a
    // difference.
    WriteSettings("serverbanlist.con", "\"A\",10.0.0.5,*,*,\"op\",1,0,x\n");
    WriteSettings("banlist.con", "");
    RunVerifyBanSyncAction(Action(kActionVerifyBanSync, "", 1));
    EXPECT_TRUE(LogHas(Who() + "commanded a banlist sync verification."));
    EXPECT_TRUE(LogHas("The Orvane banlist is NOT synchronised with the server banlist."));
    EXPECT_EQ(ReadEvents(alice_), (std::vector<Event>{{kEventBanListsOutOfSync, ""}}));

    // Copies the ban into the game's list; the verification that follows confirms it through the
    // files and not just through this answer.
    RunSyncToServerBansAction(Action(kActionSyncToServerBans, "", 1));
    EXPECT_TRUE(LogHas(Who() + "synchronised to the server banlist."));
    EXPECT_EQ(ReadEvents(alice_), (std::vector<Event>{{kEventBanListsInSync, ""}}));
    RunVerifyBanSyncAction(Action(kActionVerifyBanSync, "", 1));
    EXPECT_TRUE(LogHas("The Orvane banlist is synchronised with the server banlist."));
    EXPECT_EQ(ReadEvents(alice_), (std::vector<Event>{{kEventBanListsInSync, ""}}));

    RunSyncFromServerBansAction(Action(kActionSyncFromServerBans, "", 1));
    EXPECT_TRUE(LogHas(Who() + "synchronised from the server banlist."));
    // Syncing in this direction may alter the daemon's own list, so a list change follows the
    // requester's answer and goes to every client.
    EXPECT_EQ(ReadEvents(alice_),
              (std::vector<Event>{{kEventBanListsInSync, ""}, {kEventBanListChanged, ""}}));
    // Nothing was read for bob before, so a single event here proves that the verifications and
    // the other sync answered alice alone.
    EXPECT_EQ(ReadEvents(bob_), (std::vector<Event>{{kEventBanListChanged, ""}}));

    // Each direction is made to fail by removing the list it reads from; 2 is ENOENT.
    std::remove(Settings("serverbanlist.con").c_str());
    RunSyncToServerBansAction(Action(kActionSyncToServerBans, "", 1));
    EXPECT_TRUE(LogHas("Couldn't sync to the server banlist! No such file or directory (2)"));
    std::remove(Settings("banlist.con").c_str());
    RunSyncFromServerBansAction(Action(kActionSyncFromServerBans, "", 1));
    EXPECT_TRUE(LogHas("Couldn't sync from the server banlist! No such file or directory (2)"));
    // Both failures are collected in one read, one event per failed sync.
    EXPECT_EQ(ReadEvents(alice_),
              (std::vector<Event>{{kEventActionFailed, ""}, {kEventActionFailed, ""}}));
    EXPECT_EQ(ReadEvents(bob_), kNone);

    // The dispatcher takes exactly its own codes.
    EXPECT_FALSE(RunAdminAction(Action(kActionPause, "", 1)));
    // Codes of other action groups come back false, so a caller can tell that they were not
    // handled here.
    EXPECT_FALSE(RunAdminAction(Action(kActionKickPlayer, "5,x,", 1)));
    EXPECT_FALSE(RunAdminAction(Action(kActionSayChat, "x", 1)));
    EXPECT_TRUE(RunAdminAction(Action(kActionVerifyBanSync, "", 1)));
}

}  // namespace
}  // namespace orvane::test
