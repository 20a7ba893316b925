// The kick and ban menu: the alias lookup and the actions an entry queues.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admin/menu.h"
#include "admin_fixture.h"
#include "base/clock.h"

namespace orvane::test {
namespace {

// A comparable copy of a queued action. It stores the due time as a delay from the current clock,
// so the expected rows need no timestamps.
struct Queued {
    std::uint32_t code;
    std::string text;
    std::int32_t actor;
    std::int32_t delay;
    bool operator==(const Queued&) const = default;
};
// Lets gtest print a failed comparison. std::dec has to follow the code, since std::hex sticks to
// the stream and would change actor and delay too.
std::ostream& operator<<(std::ostream& out, const Queued& q) {
    return out << std::hex << q.code << std::dec << " \"" << q.text << "\" actor " << q.actor
               << " delay " << q.delay;
}

class MenuTest : public AdminTest {
  protected:
    MenuTest() { SetClock(1700000000); }
    // Copies the entries before it empties the queue that owns them, so the next call returns just
    // what was queued in between.
    std::vector<Queued> TakeQueue() {
        std::vector<Queued> out;
        for (int i = 0; i < QueuedActionCount(); ++i) {
            const QueuedAction* a = QueuedActionAt(i);
            out.push_back({a->code, a->text, a->actor, static_cast<std::int32_t>(a->due - Now())});
        }
        ResetActionQueue();
        return out;
    }
};

constexpr std::uint32_t kSay = kActionServerMessage;
// Closes the fields of a ban. It is a separate string because a hex escape takes in every hex
// digit that follows it, such as the start of an address.
const std::string kFF = "\xFF";

TEST_F(MenuTest, FindsAnEntryByItsAlias) {
    WriteSettings("playermenu.con", "Kick|kick\nBan|ban\n");
    EXPECT_EQ(FindMenuCommand("kick"), 0);  // the default lines have no aliases
    WriteSettings("playermenu.con",
                  "Kick|kick\n\"Team killing\"|ban,3600,[tk]\nCamping \"camping\"|kick [Camp]\n");
    // Lines are numbered from 1, which leaves 0 free to mean no match.
    EXPECT_EQ(FindMenuCommand("tk"), 2);
    // Case is ignored, and the alias may follow a blank instead of a comma.
    EXPECT_EQ(FindMenuCommand("CAMP"), 3);
    EXPECT_EQ(FindMenuCommand("ca"), 0);
    EXPECT_EQ(FindMenuCommand(""), 0);
    // The next lookup has to fail, so no content may be kept from the earlier calls.
    std::remove(Settings("playermenu.con").c_str());
    EXPECT_EQ(FindMenuCommand("tk"), 0);
    EXPECT_TRUE(LogHas("Couldn't open player menu file! No such file or directory (2)"));
}

TEST_F(MenuTest, EntriesQueueTheirActions) {
    WriteSettings("playermenu.con",
                  "Kick|kick\n"                                    // 1
                  "\"Team killing\"|ban,3600,[tk]\n"               // 2
                  "Camping \"camping\"|kick,[camp]\n"              // 3
                  "Camping|kick,[camp]\n"                          // 4
                  "Both|kick ban\n"                                // 5
                  "\"pb_sv_getss %pbid\"|cmd,[ss]\n"               // 6
                  "\"Welcome to the server\"|global kick\n"        // 7
                  "\"Be nice\"|\r\n"                               // 8
                  "\"kick %name (%BFID) %keyhash %guid\"|cmd\n");  // 9
    AddPlayer(4, "Alpha Bravo", "10.0.0.4", kKeyA, kGuidA);
    AddPlayer(7, "Charlie", "10.0.0.7", kKeyB, "");
    // The first fields of a ban: player id, name, address, key and GUID, each closed by 0xFF. The
    // rows add the length in seconds, where 0 is permanent, and the reason.
    const std::string alpha_ban =
        "4" + kFF + "Alpha Bravo" + kFF + "10.0.0.4" + kFF + kKeyA + kFF + kGuidA + kFF;
    struct Case {
        const char* what;
        int id;
        int line;
        // 1 when a kick or ban was queued, else 0, even if a message or console command went out.
        int result;
        std::vector<Queued> queued;
    };
    const Case cases[] = {
        {"plain kick", 4, 1, 1, {{kActionKickPlayer, "4,unknown reason,", 0, 12}}},
        {"timed ban with reason",
         4,
         2,
         1,
         {{kSay, "[ORVN] Alpha Bravo banned for Team killing", 0, 0},
          {kActionBanPlayer, alpha_ban + "3600" + kFF + "Team killing" + kFF, 0, 12}}},
        {"kick with a quoted reason",
         4,
         3,
         1,
         {{kSay, "[ORVN] Alpha Bravo kicked for camping", 0, 0},
          {kActionKickPlayer, "4,camping,", 0, 12}}},
        {"kick without quoted text says nothing",
         4,
         4,
         1,
         {{kActionKickPlayer, "4,unknown reason,", 0, 12}}},
        {"ban overrides kick, permanent",
         4,
         5,
         1,
         {{kActionBanPlayer, alpha_ban + "0" + kFF + "unknown reason" + kFF, 0, 12}}},
        {"console command with placeholders",
         7,
         6,
         0,
         {{kActionConsoleCommand, "pb_sv_getss 8", 0, 0}}},
        {"an empty GUID is sent as [unknown]",
         7,
         5,
         1,
         {{kActionBanPlayer,
           "7" + kFF + "Charlie" + kFF + "10.0.0.7" + kFF + kKeyB + kFF + "[unknown]" + kFF + "0" +
               kFF + "unknown reason" + kFF,
           0, 12}}},
        {"global says without a name",
         4,
         7,
         1,
         {{kSay, "[ORVN] Alpha Bravo kicked for Welcome to the server", 0, 0},
          {kActionKickPlayer, "4,Welcome to the server,", 0, 12},
          {kSay, "[ORVN] Welcome to the server", 0, 0}}},
        {"a kick without a player queues nothing", -1, 3, 0, {{kSay, "[ORVN] camping", 0, 0}}},
        {"a message with the player's name", 4, 8, 0, {{kSay, "[ORVN] Alpha Bravo Be nice", 0, 0}}},
        {"all placeholders",
         4,
         9,
         0,
         {{kActionConsoleCommand, "kick Alpha Bravo (%BFID) " + std::string(kKeyA) + " " + kGuidA,
           0, 0}}},
        {"past the end runs the last line",
         4,
         99,
         0,
         {{kActionConsoleCommand, "kick Alpha Bravo (%BFID) " + std::string(kKeyA) + " " + kGuidA,
           0, 0}}},
        {"above the line limit", 4, 65025, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(RunMenuCommand(c.id, c.line, 0), c.result);
        EXPECT_EQ(TakeQueue(), c.queued);
    }
}

TEST_F(MenuTest, SwitchesAndTheClientShapeTheActions) {
    WriteSettings("playermenu.con", "\"Team killing\"|ban,60,[tk]\n");
    AddPlayer(4, "Alpha", "10.0.0.4", kKeyA, kGuidA);
    SetOption(&DaemonOptions::kick_delay, false);
    SetOption(&DaemonOptions::admin_as_server_messages, false);
    // A nonzero actor shows that the id is handed on to both actions, which the rows with actor 0
    // above cannot show.
    const ActorId in_game = kActorAccountBase + 3;
    ASSERT_EQ(RunMenuCommand(4, 1, in_game), 1);
    const std::vector<Queued> queued = TakeQueue();
    ASSERT_EQ(queued.size(), 2u);
    EXPECT_EQ(queued[0],
              (Queued{kActionSayChat, "[ORVN] Alpha banned for Team killing", in_game, 0}));
    EXPECT_EQ(queued[1].code, kActionBanPlayer);
    EXPECT_EQ(queued[1].actor, in_game);
    // With kick_delay off the ban is due at once instead of after 12 seconds.
    EXPECT_EQ(queued[1].delay, 0);
}

// Player values come from outside: a line break or quote in a name never adds a console
// command or leaves its quotes, and a 0xFF byte never moves the fields of a ban.
TEST_F(MenuTest, PlayerValuesAreCleanedBeforeTheyEnterAnAction) {
    WriteSettings("playermenu.con",
                  "\"admin.serverMessage \"\"|cmd\n"
                  "\"pb_sv_kick %pbid 5 %name\"|cmd\n"
                  "\"Reason\"|ban\n");
    // The quote, the line feed and the carriage return each become one blank, so the name is sent
    // as x, two blanks, quit and one more blank.
    AddPlayer(2, "x\"\nquit\r", "10.0.0.2", kKeyA, kGuidA);
    // The literal is split because \xFF directly followed by 1 would be read as one longer hex
    // escape.
    AddPlayer(3,
              "y\xFF"
              "1.1.1.1",
              "10.0.0.3", kKeyB, kGuidB);
    ASSERT_EQ(RunMenuCommand(2, 2, 0), 0);
    std::vector<Queued> queued = TakeQueue();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].text, "pb_sv_kick 3 5 x  quit ");
    ASSERT_EQ(RunMenuCommand(2, 3, 0), 1);
    queued = TakeQueue();
    ASSERT_EQ(queued.size(), 2u);
    EXPECT_EQ(queued[0].text, "[ORVN] x  quit  banned for Reason");
    ASSERT_EQ(RunMenuCommand(3, 3, 0), 1);
    queued = TakeQueue();
    ASSERT_EQ(queued.size(), 2u);
    EXPECT_EQ(queued[1].text, "3" + kFF + "y 1.1.1.1" + kFF + "10.0.0.3" + kFF + kKeyB + kFF +
                                  kGuidB + kFF + "0" + kFF + "Reason" + kFF);
}

TEST_F(MenuTest, AMissingMenuQueuesNothing) {
    AddPlayer(4, "Alpha", "10.0.0.4", kKeyA, kGuidA);
    // The player exists, so the 0 comes from the menu that can't be opened.
    EXPECT_EQ(RunMenuCommand(4, 1, 0), 0);
    EXPECT_EQ(QueuedActionCount(), 0);
    EXPECT_TRUE(LogHas("Couldn't open player menu file! No such file or directory (2)"));
}

}  // namespace
}  // namespace orvane::test
