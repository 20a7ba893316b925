// The kick as the daemon runs it, against a game's console: what reaches the game, the
// lines, the admin log's row and the events.
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admin/admin_fixture.h"
#include "base/clock.h"
#include "daemon/executor.h"
#include "gamelink/console.h"
#include "gamelink/fake_game.h"
#include "gamelink/game_state.h"
#include "gamelink/status.h"
#include "supervisor/process.h"

namespace orvane::test {
namespace {

// Runs one action as the queue would.
void RunAction(std::uint32_t code, const std::string& text, ActorId actor) {
    PostAction(code, text.c_str(), actor, 0);
    RunDueActions(ExecuteAction);
}

// The kick as the executor runs it: PunkBuster's kick and the game's, the line naming the
// actor, the admin log's row with the map of the last status reply, the player gone from the
// live list, and the event to every client.
class KickActionTest : public AdminTest {
  protected:
    KickActionTest() : alice_(Client(1, "alice")), bob_(Client(2, "bob")) {
        SetClock(kNow);
        game_.ConfigureSettings();
        SetConsoleCredentials("admin", "secret");
        MarkServerRunning(getpid(), 0);
        SetOption(&DaemonOptions::admin_log, true);
    }
    static constexpr std::int64_t kNow = 1700000000;
    // The commands the game received since `before`.
    std::vector<std::string> CommandsSince(std::size_t before) {
        const std::vector<std::string> lines = game_.CommandLines();
        return std::vector<std::string>(lines.begin() + static_cast<long>(before), lines.end());
    }
    std::string AdminLog() const { return ReadFile(ServerFile("adminlog.csv")); }
    FakeGame game_;
    int alice_;
    int bob_;
};

TEST_F(KickActionTest, KicksGoThroughTheConsoleAndIntoTheAdminLog) {
    game_.SetStatusKeys({{"hostport", std::to_string(game_.game_port())},
                         {"gamemode", "openplaying"},
                         {"numplayers", "0"},
                         {"mapname", "Wake"}});
    ASSERT_EQ(QueryServerStatusAt(game_.status_port(), "\\status\\"), 1) << Log();
    ASSERT_EQ(ConsoleConnect(), 1) << Log();
    AddPlayer(5, "Alpha", "10.0.0.5", kKeyA, kGuidA);
    SetPunkBusterOnServer(true);
    const std::size_t before = game_.CommandLines().size();
    RunAction(kActionKickPlayer, "5,camping\nquit,", 1);
    // A line break in the reason never starts a console command of its own.
    EXPECT_EQ(CommandsSince(before),
              (std::vector<std::string>{"pb_sv_kick 6 1 camping quit", "admin.kickPlayer 5"}));
    EXPECT_TRUE(LogHas("User alice at 10.1.1.1:4000 kicked player Alpha (" + std::string(kKeyA) +
                       ") at 10.0.0.5 for camping quit."))
        << Log();
    EXPECT_EQ(ReadEvents(bob_), (std::vector<Event>{{kEventPlayerKicked, Text("Alpha")}}));
    EXPECT_EQ(ReadEvents(alice_), (std::vector<Event>{{kEventPlayerKicked, Text("Alpha")}}));
    EXPECT_NE(AdminLog().find("\"Alpha\",10.0.0.5," + std::string(kKeyA) + "," + kGuidA +
                              ",\"alice\",1700000000,Wake,kick,0,camping quit\n"),
              std::string::npos)
        << AdminLog();
    EXPECT_EQ(PlayerCount(), 0) << "the kicked player leaves the live list at once";
}

// Without a status reply the map is "[unknown]"; without PunkBuster only the game kicks; a
// kick without a reason logs an empty one.
TEST_F(KickActionTest, WithoutAStatusReplyOrPunkBuster) {
    ASSERT_EQ(ConsoleConnect(), 1) << Log();
    AddPlayer(2, "Bravo", "10.0.0.6", kKeyB, kGuidB);
    const std::size_t before = game_.CommandLines().size();
    RunAction(kActionKickPlayer, "2,", 0);
    EXPECT_EQ(CommandsSince(before), (std::vector<std::string>{"admin.kickPlayer 2"}));
    EXPECT_NE(AdminLog().find("\"Bravo\",10.0.0.6," + std::string(kKeyB) + "," + kGuidB +
                              ",\"operator\",1700000000,[unknown],kick,0,[unknown]\n"),
              std::string::npos)
        << AdminLog();
    EXPECT_EQ(ReadEvents(alice_), (std::vector<Event>{{kEventPlayerKicked, Text("Bravo")}}));
}

// A kick the game does not take: the requester alone hears of it, the player stays listed
// and nothing is written to the admin log.
TEST_F(KickActionTest, AFailedKickTellsTheRequesterAlone) {
    AddPlayer(5, "Alpha", "10.0.0.5", kKeyA, kGuidA);  // listed, but no console link
    RunAction(kActionKickPlayer, "5,camping,", 1);
    EXPECT_TRUE(LogHas("Couldn't kick player Alpha! The command failed.")) << Log();
    EXPECT_EQ(ReadEvents(alice_), (std::vector<Event>{{kEventActionFailed, ""}}));
    EXPECT_EQ(ReadEvents(bob_), std::vector<Event>{});
    EXPECT_EQ(PlayerCount(), 1);
    EXPECT_EQ(AdminLog(), "");
}

}  // namespace
}  // namespace orvane::test
