// Reading the game's settings into the table and pushing changed rows to it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake_game.h"
#include "gamelink/live_settings.h"
#include "gamelink/status.h"

namespace orvane::test {
namespace {

// The enumerator's number is the row's index in the settings table. That one int serves
// IsPushedToServer, SettingCommand and the subscript into SettingsSnapshot(), so the enumerators
// have to stay in table order.
int Row(Setting row) {
    return static_cast<int>(row);
}

TEST(LiveSettingRows, TwentyNineAreReadAndThirtyThreePushedInTableOrder) {
    RestoreBuiltInSettings();
    std::vector<std::string> read;
    int pushed = 0;
    for (int i = 0; i < kSettingCount; ++i) {
        if (IsReadFromServer(i)) {
            read.emplace_back(SettingAt(i)->alias);
        }
        pushed += IsPushedToServer(i) ? 1 : 0;
    }
    EXPECT_EQ(pushed, 33);
    const std::vector<std::string> expected = {"admin.bandwidthChokeLimit",
                                               "admin.maxAllowedConnectionType",
                                               "admin.timeLimit",
                                               "admin.scoreLimit",
                                               "admin.timeToNextWave",
                                               "admin.spawnWaveTime",
                                               "admin.timeBeforeRestartMap",
                                               "admin.soldierFFRatio",
                                               "admin.soldierFFRatioOnSplash",
                                               "admin.vehicleFFRatio",
                                               "admin.vehicleFFRatioOnSplash",
                                               "admin.kickback",
                                               "admin.kickbackOnSplash",
                                               "admin.tkPunishMode",
                                               "admin.banPlayerOnTKKick",
                                               "admin.nrOfTKToKick",
                                               "admin.spawnDelayPenaltyForTK",
                                               "admin.enableKickPlayerVote",
                                               "admin.enableMapVote",
                                               "admin.enableKickTeamPlayerVote",
                                               "admin.autoBalanceTeam",
                                               "admin.votingTime",
                                               "admin.voteMapMajority",
                                               "admin.voteKickPlayerMajority",
                                               "admin.voteKickTeamPlayerMajority",
                                               "admin.externalViews",
                                               "admin.allowNoseCam",
                                               "game.enableFreeCamera",
                                               "admin.crossHairCenterPoint"};
    EXPECT_EQ(read, expected);
    EXPECT_FALSE(IsPushedToServer(Row(Setting::kPhysicsGravity)));
    EXPECT_TRUE(IsPushedToServer(Row(Setting::kAdminToggleGamePause)));
    EXPECT_FALSE(IsPushedToServer(Row(Setting::kManagerAutoKickPing)));
    EXPECT_FALSE(IsPushedToServer(Row(Setting::kGameServerPassword)));
}

TEST(LiveSettingRows, CommandsTakeTheGamesForms) {
    RestoreBuiltInSettings();
    struct Case {
        Setting row;
        int value;
        const char* text;
        const char* command;
    };
    const Case cases[] = {
        {Setting::kGameServerGameTime, 15, nullptr, "admin.timeLimit 900"},
        {Setting::kGameServerSoldierFriendlyFire, 125, nullptr, "admin.soldierFFRatio 1.2"},
        {Setting::kGameServerVehicleFriendlyFireOnSplash, 50, nullptr,
         "admin.vehicleFFRatioOnSplash 0.5"},
        {Setting::kGameServerTicketRatio, 100, nullptr, "admin.setTicketRatio 1.0"},
        {Setting::kGameServerNumberOfRounds, 0, nullptr, "admin.setNrOfRounds 0"},
        {Setting::kAdminVotingTime, 90, nullptr, "admin.votingTime 90"},
        {Setting::kGameServerTKPunishMode, 1, nullptr, "admin.tkPunishMode 1"},
        {Setting::kGameServerKickback, 150, nullptr, "admin.kickback 1.50"},
        {Setting::kAdminVoteMapMajority, 5, nullptr, "admin.voteMapMajority 0.05"},
        {Setting::kAdminSpawnDelayPenaltyForTK, 25, nullptr, "admin.spawnDelayPenaltyForTK 2.5"},
        {Setting::kPhysicsGravity, 4, nullptr, "physics.gravity -4"},
        {Setting::kAdminToggleGamePause, 1, nullptr, "admin.toggleGamePause"},
        {Setting::kAdminToggleGamePause, 0, nullptr, "admin.toggleGamePause"},
        {Setting::kGameServerMaxAllowedConnectionType, 0, "CTLanT1",
         "admin.maxAllowedConnectionType CTLanT1"},
        {Setting::kGameServerBandwidthChokeLimit, 0, "0\nquit\r",
         "admin.bandwidthChokeLimit 0 quit "},
    };
    for (const Case& c : cases) {
        SettingEntry row = SettingRow(c.row);
        row.value = c.value;
        if (c.text != nullptr) {
            std::snprintf(row.text, sizeof row.text, "%s", c.text);
        }
        EXPECT_EQ(SettingCommand(Row(c.row), row), c.command);
    }
}

// Adds nothing to the base fixture; it only gives these tests a suite name of their own.
class LiveSettingsTest : public FakeGameTest {};

TEST_F(LiveSettingsTest, SyncConvertsTheGamesFormsIntoTheRows) {
    struct Case {
        const char* alias;
        const char* answer;
        Setting row;
        int value;  // for number rows
    };
    const Case cases[] = {
        {"admin.timeLimit", "900", Setting::kGameServerGameTime, 15},
        {"admin.timeLimit", "899", Setting::kGameServerGameTime, 14},
        {"admin.soldierFFRatio", "1.2", Setting::kGameServerSoldierFriendlyFire, 120},
        {"admin.vehicleFFRatioOnSplash", "0.29", Setting::kGameServerVehicleFriendlyFireOnSplash,
         29},
        {"admin.kickback", "1.50", Setting::kGameServerKickback, 150},
        {"admin.voteMapMajority", "0.29", Setting::kAdminVoteMapMajority, 29},
        {"admin.spawnDelayPenaltyForTK", "2.5", Setting::kAdminSpawnDelayPenaltyForTK, 25},
        {"admin.votingTime", "90", Setting::kAdminVotingTime, 90},
        {"admin.tkPunishMode", "1", Setting::kGameServerTKPunishMode, 1},
    };
    Connect();
    for (const Case& c : cases) {
        game_.SetSetting(c.alias, c.answer);
        ASSERT_EQ(SyncSettingsFromServer(), 1) << c.alias;
        EXPECT_EQ(SettingValue(c.row), c.value) << c.alias << " " << c.answer;
        EXPECT_EQ(SettingsSnapshot()[Row(c.row)].value, c.value) << c.alias;
    }
    // A Choice row takes the answer as it is.
    game_.SetSetting("admin.maxAllowedConnectionType", "ctlant1");
    ASSERT_EQ(SyncSettingsFromServer(), 1);
    EXPECT_STREQ(SettingText(Setting::kGameServerMaxAllowedConnectionType), "ctlant1");
}

TEST_F(LiveSettingsTest, RoundsAndTicketRatioComeFromTheLastStatusReply) {
    game_.SetStatusKeys({{"hostport", std::to_string(game_.game_port())},
                         {"numplayers", "0"},
                         {"Number Of Rounds", "-1"},
                         {"Ticket Ratio", "150"}});
    SetSettingValue(Setting::kGameServerNumberOfRounds, 3);
    Connect();  // the player list leaves the \status\ reply behind
    ASSERT_EQ(SyncSettingsFromServer(), 1);
    // The game's -1 is no limit on rounds: the row's 0, not a value outside its bounds.
    EXPECT_EQ(SettingValue(Setting::kGameServerNumberOfRounds), 0);
    EXPECT_EQ(SettingValue(Setting::kGameServerTicketRatio), 150);

    game_.SetStatusKeys({{"numplayers", "0"}, {"Number Of Rounds", "5"}});
    ASSERT_EQ(QueryServerStatus("\\status\\"), 1);
    ASSERT_EQ(SyncSettingsFromServer(), 1);
    EXPECT_EQ(SettingValue(Setting::kGameServerNumberOfRounds), 5);
    EXPECT_EQ(SettingValue(Setting::kGameServerTicketRatio), 150);  // key absent: unchanged
}

TEST_F(LiveSettingsTest, AShortAnswerKeepsTheRowsPairedSoFarAndTheOldSnapshot) {
    Connect();
    // The game answers the first 20 of the 29 names; the fourth is admin.scoreLimit.
    game_.SetOverride([](const FakeGame::Request& r) -> std::optional<FakeGame::Raw> {
        if (r.size() == 29 + 2) {
            std::vector<std::string> answers(20, "0");
            answers[1] = "CTLanT1";
            answers[3] = "50";
            return FakeGame::Raw{Strings(answers)};
        }
        return std::nullopt;
    });
    EXPECT_EQ(SyncSettingsFromServer(), 0);
    EXPECT_EQ(SettingValue(Setting::kGameServerScoreLimit), 50);
    EXPECT_EQ(SettingsSnapshot()[Row(Setting::kGameServerScoreLimit)].value, 0);
    EXPECT_EQ(SettingValue(Setting::kAdminVotingTime), 60);  // not reached
    EXPECT_TRUE(ConsoleConnected());
}

TEST_F(LiveSettingsTest, PushSendsOnlyChangedConsoleRowsInOneBatch) {
    Connect();
    const std::size_t before = game_.Requests().size();

    // No change, a manager. row and a row without alias: nothing is sent.
    EXPECT_EQ(PushSettingChanges(), 1);
    SetSettingValue(Setting::kManagerAutoKickPing, 1);
    SetSettingText(Setting::kGameServerPassword, "secret");
    EXPECT_EQ(PushSettingChanges(), 1);
    EXPECT_EQ(game_.Requests().size(), before);

    SetSettingValue(Setting::kAdminVotingTime, 90);
    SetSettingValue(Setting::kGameServerGameTime, 15);
    SetSettingValue(Setting::kAdminToggleGamePause, 1);
    SetSettingValue(Setting::kPhysicsGravity, 9);  // never pushed
    EXPECT_EQ(PushSettingChanges(), 1);
    std::vector<FakeGame::Request> requests = game_.Requests();
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back(),
              (FakeGame::Request{"ConsoleMessage 0", "admin.timeLimit 900", "admin.votingTime 90",
                                 "admin.toggleGamePause", "\r"}));
    EXPECT_EQ(SettingsSnapshot()[Row(Setting::kAdminVotingTime)].value, 90);
    EXPECT_EQ(game_.Setting("admin.votingTime"), "90");

    // Switching the pause row back is a change again: the bare toggle once more.
    SetSettingValue(Setting::kAdminToggleGamePause, 0);
    EXPECT_EQ(PushSettingChanges(), 1);
    EXPECT_EQ(game_.Requests().back(),
              (FakeGame::Request{"ConsoleMessage 0", "admin.toggleGamePause", "\r"}));
}

TEST_F(LiveSettingsTest, AFailedPushKeepsTheSnapshotSoTheChangeIsFoundAgain) {
    EXPECT_EQ(PushSettingChanges(), 0);  // not connected
    Connect();
    SetSettingValue(Setting::kAdminVotingTime, 90);
    game_.SetOverride([](const FakeGame::Request& r) -> std::optional<FakeGame::Raw> {
        if (r.size() == 3 && r[1] == "admin.votingTime 90") {
            return FakeGame::Raw{"", true};
        }
        return std::nullopt;
    });
    EXPECT_EQ(PushSettingChanges(), 0);
    EXPECT_FALSE(ConsoleConnected());
    EXPECT_EQ(SettingsSnapshot()[Row(Setting::kAdminVotingTime)].value, 60);
}

}  // namespace
}  // namespace orvane::test
