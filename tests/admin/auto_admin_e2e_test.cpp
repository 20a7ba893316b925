// The automatic rules, the in-game commands and the announcements against the real
// simulator, driven from the test process: the simulator's players chat and change, the
// console poll hands the chat on, the supervision period runs the rules, and the queued
// actions run through the daemon's executor on the pinned clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "admin/actions.h"
#include "admin/auto_admin.h"
#include "admin_fixture.h"
#include "base/clock.h"
#include "clients/accounts.h"
#include "daemon/executor.h"
#include "gamelink/console.h"
#include "gamelink/players.h"
#include "settings/rows.h"
#include "supervisor/process.h"
#include "support/server_fixture.h"

namespace orvane::test {
namespace {

// Follows an automatic rule or in-game command from the simulator and back: a test changes a
// player or lets him chat, Period() or Poll() makes the daemon notice and queue actions, and
// RunDue() carries them out on the simulator. Start() must run before the other helpers, since it
// creates the objects they use and pins the clock to this value. Files the daemon reads are
// written before it, options and settings after it. From then on time moves only through
// SetClock(), so delays are tested without waiting.
constexpr std::int64_t kStart = 1700000000;

class AutoAdminE2E : public ::testing::Test {
  protected:
    AutoAdminE2E() {
        ResetDaemonState();
        SetOption(&DaemonOptions::daemon, true);
        // Set here too, so that anything logged before Start() lands in the test's own file.
        SetPath(&DaemonPaths::log_file, log_.File("orvaned.log"));
    }
    ~AutoAdminE2E() override {
        ResetAdmin();
        ResetDaemonState();
    }

    // Starts the simulator in `dir` and connects the console to it.
    void Start(ServerDir& dir, bool internet = false) {
        dir.WriteGameConfig("", "", internet);
        // Held by pointer, because the simulator needs a ServerDir, which a test makes after the
        // fixture has been built.
        sim_ = std::make_unique<SimulatorProcess>(dir);
        ASSERT_TRUE(sim_->ready());
        control_ = std::make_unique<SimControl>(dir);
        SetPath(&DaemonPaths::server_dir, dir.path());
        DerivePaths();
        // Repeated because DerivePaths() may have put the log somewhere else.
        SetPath(&DaemonPaths::log_file, log_.File("orvaned.log"));
        const ServerPorts& ports = dir.ports();
        SetSettingValue(Setting::kGameServerIP, 0x7F000001);
        SetSettingValue(Setting::kGameServerPort, ports.game);
        SetSettingValue(Setting::kManagerConsolePort, ports.console);
        SetSettingValue(Setting::kGameGameSpyPort, ports.gamespy);
        SetSettingValue(Setting::kGameGameSpyLANPort, ports.gamespy_lan);
        // Chooses the identifier for the kick list and the bans: the LAN tests below find
        // addresses there, the internet test finds keyhashes.
        SetSettingValue(Setting::kGameServerInternet, internet ? 1 : 0);
        SetConsoleCredentials(dir.console_user().c_str(), dir.console_password().c_str());
        MarkServerRunning(sim_->pid(), 0);
        ASSERT_EQ(ConsoleConnect(), 1) << LastError << "\n" << Log();
        SetClock(kStart);
    }

    std::string Log() const { return ReadFile(log_.File("orvaned.log")); }

    // One supervision period of the rules: the list rebuilt, then the rules.
    static void Period() {
        // The rules judge the daemon's copy of the player list, so it is fetched first; otherwise
        // a player just added or a changed ping would go unseen.
        ASSERT_EQ(GetPlayerList(), 1);
        ASSERT_EQ(ApplyAutoKickRules(), 1);
    }
    // The console poll, handing each game event on as the status pass does.
    static void Poll() { ASSERT_NE(PollConsole(HandleGameEvent), nullptr); }
    // Runs the due actions through the daemon's executor.
    static void RunDue() {
        RunDueActions([](const QueuedAction& action) {
            // RunAdminAction() returns false for an action that is not its own, and the daemon's
            // general executor then gets it.
            if (!RunAdminAction(action)) {
                ExecuteAction(action);
            }
        });
    }
    // The texts said in the game since the last call (say-all spaces as spaces).
    std::vector<std::string> Said() {
        // The simulator returns its whole message list, and said_ counts those already handed out.
        // A call thus uses up the new texts: a test that leaves one out finds the earlier texts in
        // its next result.
        std::vector<std::string> all = control_->Must("messages");
        std::vector<std::string> fresh(all.begin() + static_cast<long>(said_), all.end());
        said_ = all.size();
        for (std::string& text : fresh) {
            std::replace(text.begin(), text.end(), '\x80', ' ');
        }
        return fresh;
    }
    // Asks the simulator, not the daemon's list, so a player counts as gone only once the kick has
    // really been carried out.
    bool Listed(int id) const {
        for (const std::string& line : control_->Must("players")) {
            // The match must start the line, and the blank after the number keeps id 3 from
            // matching id 31.
            if (line.find("id=" + std::to_string(id) + " ") == 0) {
                return true;
            }
        }
        return false;
    }
    // Polls straight after the chat, so the resulting actions are queued when this returns; they
    // still wait for RunDue().
    void Chat(int id, const std::string& text) {
        ASSERT_TRUE(control_->Chat(id, text));
        Poll();
    }

    TempDir log_;
    // Members are destroyed in reverse order, so control_ goes before the simulator it talks to.
    std::unique_ptr<SimulatorProcess> sim_;
    std::unique_ptr<SimControl> control_;
    std::size_t said_ = 0;
};

TEST_F(AutoAdminE2E, ABannedWordInANameKicksAfterTwelveSecondsOrAtOnceWithNoDelay) {
    ServerDir dir;
    // The # mark limits the entry to names, where it may stand anywhere and in either case, as in
    // xXNoobXx.
    dir.WriteSettings("bannedwords.con", "#noob\n");
    Start(dir);
    ASSERT_EQ(LoadBannedWords(), 1);
    SetSettingValue(Setting::kManagerAutoKickWord, 1);
    ASSERT_EQ(control_->AddPlayer({.name = "xXNoobXx", .id = 3}), 3);
    ASSERT_EQ(control_->AddPlayer({.name = "Clean", .id = 4}), 4);

    Period();
    // The message is out as soon as the period ends, before the first RunDue(); the kick itself is
    // due at kStart + 12.
    EXPECT_EQ(Said(),
              (std::vector<std::string>{"[ORVN] Kicking xXNoobXx for banned word in player name"}));
    SetClock(kStart + 11);
    Period();  // a kick on its way is not queued again
    RunDue();
    EXPECT_TRUE(Listed(3));
    SetClock(kStart + 12);
    RunDue();
    EXPECT_FALSE(Listed(3));
    EXPECT_TRUE(Listed(4));
    // No second message, because the period at kStart + 11 found the kick still queued.
    EXPECT_EQ(Said(), std::vector<std::string>{});

    SetOption(&DaemonOptions::kick_delay, false);
    ASSERT_EQ(control_->AddPlayer({.name = "noobie", .id = 5}), 5);
    Period();
    RunDue();
    EXPECT_FALSE(Listed(5));
    const std::string log = Log();
    // An automatic kick is logged under the console operator. The line is searched in two pieces,
    // which leaves the part between them unchecked.
    EXPECT_NE(log.find("User operator at console kicked player noobie"), std::string::npos);
    EXPECT_NE(log.find("for banned word in player name."), std::string::npos);
}

TEST_F(AutoAdminE2E, ChatOffencesAreWarnedThenKickedAndBannedAfterTheAutoBanValue) {
    ServerDir dir;
    // The @ mark limits the entry to chat, so Bob's name plays no part here.
    dir.WriteSettings("bannedwords.con", "@noob\n");
    Start(dir);
    ASSERT_EQ(LoadBannedWords(), 1);
    SetOption(&DaemonOptions::admin_as_server_messages, false);  // -noadmin
    SetOption(&DaemonOptions::kick_delay, false);
    SetSettingValue(Setting::kManagerAutoKickWord, 1);
    // With 2 the first offence is warned and the second one kicked. The auto-ban value of 2 below
    // works one level up: the first kick goes into the kick list, the second becomes a ban.
    SetSettingValue(Setting::kManagerAutoKickWordWarnings, 2);
    SetSettingValue(Setting::kManagerAutoBan, 1);
    SetSettingValue(Setting::kManagerAutoBanValue, 2);
    ASSERT_EQ(control_->AddPlayer({.name = "Bob", .id = 5, .address = "10.0.0.5"}), 5);
    // Bob must be in the daemon's list before he speaks, because the rule finds his id through the
    // name in the chat line.
    Period();

    Chat(5, "you noob");
    RunDue();
    EXPECT_EQ(Said(), (std::vector<std::string>{"[ORVN] Bob please keep your language clean"}));
    Chat(5, "NOOB");
    RunDue();
    EXPECT_EQ(Said(), (std::vector<std::string>{"[ORVN] Kicking Bob for using banned words"}));
    EXPECT_FALSE(Listed(5));
    // On a LAN server the kick list holds the address.
    EXPECT_EQ(dir.ReadSettings("kicklist.con"), "10.0.0.5\n");
    // -noadmin: the messages went out as say-all chat.
    const std::vector<std::string> lines = control_->ConsoleLines();
    // One warning and one kick notice make 2.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("game.sayAll") == 0; }),
              2);

    // He comes back on the same id: his offences start again from the first warning, and
    // the second kick is a ban.
    Period();
    ASSERT_EQ(control_->AddPlayer({.name = "Bob", .id = 5, .address = "10.0.0.5"}), 5);
    Period();
    Chat(5, "noob");
    RunDue();
    EXPECT_EQ(Said(), (std::vector<std::string>{"[ORVN] Bob please keep your language clean"}));
    Chat(5, "noob");
    RunDue();
    EXPECT_EQ(Said(), (std::vector<std::string>{"[ORVN] Banned Bob for using banned words"}));
    EXPECT_EQ(control_->StateValue("banned_addresses"), "10.0.0.5");
    // The ban adds no row: the file still holds just the first kick.
    EXPECT_EQ(dir.ReadSettings("kicklist.con"), "10.0.0.5\n");
}

TEST_F(AutoAdminE2E, AHighPingIsWarnedThreeTimesAndKickedAtTheFourthPeriod) {
    ServerDir dir;
    Start(dir);
    SetOption(&DaemonOptions::kick_delay, false);
    SetSettingValue(Setting::kManagerAutoKickPing, 1);
    SetSettingValue(Setting::kManagerAutoKickPingValue, 500);
    // This switches the warnings on and is not their number: three in a row are given below.
    SetSettingValue(Setting::kManagerHighPingWarnings, 1);
    ASSERT_EQ(control_->AddPlayer({.name = "Laggy", .id = 7, .ping = 500}), 7);
    const auto ping_period = [&](int ping) {
        ASSERT_TRUE(control_->SetPlayer(7, {{"ping", std::to_string(ping)}}));
        Period();
        RunDue();
    };
    // A ping equal to the limit counts. The first 500 gives count 1, 499 clears it, then 500, 600
    // and 512 give 1, 2 and 3, and the 700 that follows is the fourth in a row and brings the
    // kick.
    for (int ping : {500, 499, 500, 600, 512}) {
        ping_period(ping);
    }
    EXPECT_TRUE(Listed(7));
    ping_period(700);
    EXPECT_FALSE(Listed(7));
    EXPECT_EQ(Said(), (std::vector<std::string>{
                          "[ORVN] Laggy ping 500 exceeds maximum of 500 for 1 times",
                          "[ORVN] Laggy ping 500 exceeds maximum of 500 for 1 times",
                          "[ORVN] Laggy ping 600 exceeds maximum of 500 for 2 times",
                          "[ORVN] Laggy ping 512 exceeds maximum of 500 for 3 times",
                          "[ORVN] Kicking Laggy for high-ping",
                      }));
    // A new player on the id starts with no count.
    ASSERT_EQ(control_->AddPlayer({.name = "Other", .id = 7, .ping = 900}), 7);
    Period();
    EXPECT_EQ(
        Said(),
        (std::vector<std::string>{"[ORVN] Other ping 900 exceeds maximum of 500 for 1 times"}));
}

TEST_F(AutoAdminE2E, APlayerAtMinusSixIsKickedThenBanned) {
    ServerDir dir;
    Start(dir, true);
    SetOption(&DaemonOptions::kick_delay, false);
    SetSettingValue(Setting::kManagerAutoKickScore, 1);
    // The setting is written without its sign: 6 lets a score of -5 stay and removes a player at
    // -6 or below.
    SetSettingValue(Setting::kManagerAutoKickScoreValue, 6);
    SetSettingValue(Setting::kManagerAutoBan, 1);
    SetSettingValue(Setting::kManagerAutoBanValue, 2);
    const SimPlayer minus{
        .name = "Minus", .id = 4, .address = "10.0.0.4", .keyhash = kKeyA, .score = -5};
    ASSERT_EQ(control_->AddPlayer(minus), 4);
    Period();
    RunDue();
    EXPECT_TRUE(Listed(4));

    ASSERT_TRUE(control_->SetPlayer(4, {{"score", "-6"}}));
    Period();
    RunDue();
    EXPECT_FALSE(Listed(4));
    // An internet server's kick list holds the keyhash, which is how the returning player is
    // recognised.
    EXPECT_EQ(dir.ReadSettings("kicklist.con"), std::string(kKeyA) + "\n");

    SimPlayer again = minus;
    // With one kick on file, the next offence reaches the auto-ban value of 2 and is a ban.
    again.score = -7;
    ASSERT_EQ(control_->AddPlayer(again), 4);
    Period();
    RunDue();
    EXPECT_FALSE(Listed(4));
    EXPECT_EQ(control_->StateValue("banned_keys"), kKeyA);
    EXPECT_EQ(Said(), (std::vector<std::string>{
                          "[ORVN] Kicking Minus for minus-score",
                          "[ORVN] Banned Minus for too many minus-score kicks",
                      }));
    EXPECT_NE(Log().find("permanently for too many kicks for minus-score."), std::string::npos);
}

TEST_F(AutoAdminE2E, NextMapIsAnsweredForAnybodyAndChangeRunsOnlyForTheMapsRight) {
    ServerDir dir;
    dir.WriteSettings("servermaplist.con",
                      "game.setCurrentLevel el_alamein GPM_CQ bf1942\n"
                      "game.addLevel berlin GPM_CQ bf1942\n");
    Start(dir);
    UserAccount alice{};
    std::snprintf(alice.user_name, sizeof alice.user_name, "alice");
    // The account belongs to the player through this keyhash, not through the similar name.
    std::snprintf(alice.key_hash, sizeof alice.key_hash, "%s", kKeyA);
    alice.access = kAccessMaps;
    alice.active = 1;
    StoreUserRecord(0, alice);
    ASSERT_EQ(control_->AddPlayer({.name = "Alice", .id = 1, .keyhash = kKeyA}), 1);
    ASSERT_EQ(control_->AddPlayer({.name = "Guest", .id = 2, .keyhash = kKeyB}), 2);
    Period();
    // rfind(name, 0) gives 0 only for a prefix, so whatever follows the map name is ignored. A
    // missing value becomes an empty string and fails the check.
    ASSERT_EQ(control_->StateValue("map").value_or("").rfind("el_alamein", 0), 0u);

    // The answer follows the game through its rotation: the map after the one played, and
    // after the last one the first again.
    Chat(2, "!nextmap");
    RunDue();
    EXPECT_EQ(Said(), (std::vector<std::string>{"[ORVN] Next map is berlin Conquest bf1942"}));
    ASSERT_TRUE(control_->NextRound());
    Period();  // the status reply of the new round
    ASSERT_EQ(control_->StateValue("map").value_or("").rfind("berlin", 0), 0u);
    Chat(2, "!nextmap");
    RunDue();
    EXPECT_EQ(Said(), (std::vector<std::string>{"[ORVN] Next map is el_alamein Conquest bf1942"}));
    ASSERT_TRUE(control_->NextRound());
    Period();
    ASSERT_EQ(control_->StateValue("map").value_or("").rfind("el_alamein", 0), 0u);
    Chat(2, "!change berlin");
    // Guest's key belongs to no account, so the command is neither queued nor answered.
    EXPECT_EQ(QueuedActionCount(), 0);
    RunDue();
    EXPECT_EQ(Said(), std::vector<std::string>{});

    Chat(1, "!change berlin");
    ASSERT_EQ(QueuedActionCount(), 1);
    // The account was stored as number 0, so its actor is the base value itself.
    EXPECT_EQ(QueuedActionAt(0)->actor, kActorAccountBase);
    RunDue();
    EXPECT_EQ(control_->StateValue("map").value_or("").rfind("berlin", 0), 0u);
    EXPECT_NE(Log().find("User alice at game changed the map to berlin GPM_CQ bf1942."),
              std::string::npos);
}

TEST_F(AutoAdminE2E, AnnouncementsCycleThroughTheirLinesAndTheBuiltInLine) {
    ServerDir dir;
    dir.WriteSettings("announcements.con", "Welcome to the server\nNo camping\n");
    Start(dir);
    SetSettingValue(Setting::kManagerMonitorTimerPeriod, 30);
    // Equal to the timer period, so each AutoAnnounce() call is due and four calls give four
    // lines: the two from the file, the built-in one, then the first again.
    SetSettingValue(Setting::kManagerAutoAnnouncePeriod, 30);
    for (int period = 0; period < 4; ++period) {
        ASSERT_EQ(AutoAnnounce(), 1);
        RunDue();
    }
    EXPECT_EQ(Said(), (std::vector<std::string>{
                          "Welcome to the server",
                          "No camping",
                          "This server is managed by Orvane 2.0 patched",
                          "Welcome to the server",
                      }));
    // Say-all even without -noadmin.
    const std::vector<std::string> lines = control_->ConsoleLines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("game.sayAll") == 0; }),
              4);
}

}  // namespace
}  // namespace orvane::test
