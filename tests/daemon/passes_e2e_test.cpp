// The two periodic passes, with the modules they call replaced by small fakes.
#include "daemon/passes.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/options.h"
#include "base/action_queue.h"
#include "clients/sessions.h"
#include "settings/rows.h"
#include "settings/table.h"
#include "supervisor/links.h"
#include "support/log_capture.h"
#include "supervisor/process.h"
#include "support/server_fixture.h"

namespace orvane {
namespace {

// The fake modules.
std::map<std::string, std::string> g_status;
int g_query_result = 1;
int g_query_error = 0;
bool g_console = false;
int g_stats_calls = 0;
int g_schedule_result = 0;
std::vector<std::string> g_calls;

int FakeQuery() {
    LastError = g_query_error;
    return g_query_result;
}
const char* FakeStatusValue(const char* key) {
    auto it = g_status.find(key);
    return it == g_status.end() ? nullptr : it->second.c_str();
}
bool FakeConsole() {
    return g_console;
}
int FakeStats(const char*) {
    ++g_stats_calls;
    return 1;
}
int FakeSchedule() {
    return g_schedule_result;
}
const char* FakeCombo() {
    return "berlin GPM_CQ bf1942";
}
int FakePlayerList() {
    g_calls.push_back("players");
    return 0;
}
void FakeExpire() {
    g_calls.push_back("expire");
}
void FakeAnnounce() {
    g_calls.push_back("announce");
}
void FakeAutoKick() {
    g_calls.push_back("autokick");
}

class TicksTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetSettings();
        ResetServerProcess();
        ResetActionQueue();
        ResetLinks();
        ResetSupervisionState();
        ResetClientTable();
        SetClock(2000000);
        g_status.clear();
        g_query_result = 1;
        g_query_error = 0;
        g_console = true;
        g_stats_calls = 0;
        g_schedule_result = 0;
        g_calls.clear();
        SupervisionLinks& links = Links();
        links.query_status = FakeQuery;
        links.status_value = FakeStatusValue;
        links.console_connected = FakeConsole;
        links.log_player_stats = FakeStats;
        Server().running = true;
        std::strcpy(Server().console_user, "admin");
        // A client in slot 1 that records the events it is sent.
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair_), 0);
        ClientSlot(1)->socket = pair_[0];
        std::strcpy(ClientSlot(1)->address, "127.0.0.1:5000");
    }
    void TearDown() override {
        ResetClientTable();
        close(pair_[0]);
        close(pair_[1]);
        ResetLinks();
        ResetActionQueue();
        ClearClock();
        ResetSettings();
    }
    // Event codes that reached the client so far.
    std::vector<std::uint32_t> Events() {
        std::vector<std::uint32_t> out;
        std::uint8_t buffer[8];
        while (recv(pair_[1], buffer, sizeof buffer, MSG_DONTWAIT) == 8) {
            out.push_back(buffer[0] | buffer[1] << 8 | buffer[2] << 16 |
                          static_cast<std::uint32_t>(buffer[3]) << 24);
        }
        return out;
    }
    test::LogCapture log_;
    int pair_[2] = {-1, -1};
};

TEST_F(TicksTest, PauseAndUnpauseAreAnnouncedOnce) {
    struct Step {
        const char* mode;
        std::vector<std::uint32_t> events;
        bool paused;
    };
    const Step steps[] = {
        {"conquest", {}, false}, {"pause", {kEventGamePaused}, true},
        {"PAUSE", {}, true},     {"conquest", {kEventGameUnpaused}, false},
        {"conquest", {}, false},
    };
    for (const Step& step : steps) {
        g_status["gamemode"] = step.mode;
        StatusMonitorTick();
        EXPECT_EQ(Events(), step.events) << step.mode;
        EXPECT_EQ(Server().paused, step.paused) << step.mode;
    }
}

TEST_F(TicksTest, RoundEndLogsStatisticsOncePerRound) {
    SetSettingValue(Setting::ManagerStatCollection, 1);
    const char* modes[] = {"end", "END", "conquest", "end"};
    const int calls[] = {1, 1, 1, 2};
    for (int i = 0; i < 4; ++i) {
        g_status["gamemode"] = modes[i];
        StatusMonitorTick();
        EXPECT_EQ(g_stats_calls, calls[i]) << i;
    }
    EXPECT_EQ(log_.Count("Player stats logged to CSV file."), 2);
}

TEST_F(TicksTest, VersionAndPunkBusterAreReadOncePerConnection) {
    struct Case {
        const char* version;
        bool warning;
    };
    const Case cases[] = {{"v1.61", false}, {"v1.62", true}};
    for (const Case& c : cases) {
        test::LogCapture log;
        Options().debug = true;
        Server().server_version = 0.0f;
        g_status["version"] = c.version;
        g_status["sv_punkbuster"] = "1";
        StatusMonitorTick();
        StatusMonitorTick();
        EXPECT_TRUE(Server().punkbuster_enabled);
        EXPECT_FLOAT_EQ(Server().server_version, std::strtof(c.version + 1, nullptr));
        EXPECT_EQ(log.Count("DEBUG: PunkBuster is enabled."), 1);
        EXPECT_EQ(log.Count("WARNING: This version of Orvane is intended for BF v1.61 and may "
                            "not work correctly with this v1.62 server."),
                  c.warning ? 1 : 0)
            << c.version;
    }
}

TEST_F(TicksTest, StatusQueryFailuresOfAStartingServerStayQuiet) {
    struct Case {
        int error;
        bool debug;
        bool logged;
    };
    const Case cases[] = {{0, true, false},    {103, false, false}, {104, false, false},
                          {110, false, false}, {111, false, false}, {111, true, true},
                          {2, false, true}};
    for (const Case& c : cases) {
        test::LogCapture log;
        Options().debug = c.debug;
        g_query_result = 0;
        g_query_error = c.error;
        StatusMonitorTick();
        EXPECT_EQ(log.Has("Couldn't get server status! "), c.logged) << c.error;
    }
}

TEST_F(TicksTest, ConsoleConnectionIsRequestedOnceWhileTheServerRuns) {
    struct Case {
        bool running;
        const char* user;
        bool connected;
        int queued;
    };
    const Case cases[] = {
        {true, "admin", false, 1},
        {false, "admin", false, 0},
        {true, "", false, 0},
        {true, "admin", true, 0},
    };
    for (const Case& c : cases) {
        ResetActionQueue();
        Server().running = c.running;
        std::strcpy(Server().console_user, c.user);
        g_console = c.connected;
        StatusMonitorTick();
        StatusMonitorTick();
        EXPECT_EQ(QueuedActionCount(), c.queued) << c.running << c.user << c.connected;
        if (c.queued == 1) {
            EXPECT_EQ(QueuedActionAt(0)->code, kActionConnectConsole);
        }
    }
}

// Crash handling: the server record says running, but no such process exists.
TEST_F(TicksTest, CrashHandlingAndTheRestartLoopGuard) {
    struct Case {
        const char* what;
        bool auto_restart;
        int count_before;
        int seconds_since_start;
        int count_after;
        const char* last_line;
    };
    const Case cases[] = {
        {"no auto-restart", false, 0, 20, 0,
         "Auto-restart is disabled, server will not be restarted."},
        {"first quick crash", true, 0, 20, 1, "Auto-restart is enabled, restarting the server."},
        {"quick crash at the window's end", true, 1, 60, 2,
         "Auto-restart is enabled, restarting the server."},
        {"third quick crash", true, 2, 20, 3,
         "Server is in a restart loop, disabling auto-restart."},
        {"late crash", true, 2, 61, 2, "Auto-restart is enabled, restarting the server."},
    };
    for (const Case& c : cases) {
        test::LogCapture log;
        ResetSettings();
        SetSettingValue(Setting::GameServerIP, 0);  // the restart itself is refused
        Options().auto_restart = c.auto_restart;
        ResetActionQueue();
        ResetServerProcess();
        ServerProcess& server = Server();
        server.running = true;
        server.pid = 0x3FFFFFF0;  // no such process
        server.quick_crash_count = c.count_before;
        server.start_time = Now() - c.seconds_since_start;
        SupervisionTick();
        EXPECT_EQ(server.quick_crash_count, c.count_after) << c.what;
        EXPECT_EQ(server.crash_time, Now()) << c.what;
        EXPECT_FALSE(server.running) << c.what;
        const std::string text = log.Text();
        const auto crashed = text.find("Server has crashed");
        const auto stopped = text.find("Server stopped");
        const auto last = text.find(c.last_line);
        EXPECT_NE(crashed, std::string::npos) << c.what;
        EXPECT_LT(crashed, stopped) << c.what;
        EXPECT_NE(last, std::string::npos) << c.what << "\n" << text;
        EXPECT_LT(stopped, last) << c.what;
        EXPECT_EQ(text.find("Couldn't start the server!") != std::string::npos,
                  c.count_after < 3 && c.auto_restart)
            << c.what;
        ASSERT_GE(QueuedActionCount(), 2) << c.what;
        EXPECT_STREQ(QueuedActionAt(0)->text, "-1091633146");
        EXPECT_STREQ(QueuedActionAt(1)->text, "-1091633147");
    }
}

TEST_F(TicksTest, DueScheduledEventOrStoppedServerEndsThePass) {
    Links().check_schedule = FakeSchedule;
    Server().pid = 0x3FFFFFF0;
    g_schedule_result = 1;
    SupervisionTick();
    EXPECT_TRUE(Server().running);
    EXPECT_EQ(log_.Text(), "");
    g_schedule_result = 0;
    Server().running = false;
    SupervisionTick();
    EXPECT_EQ(log_.Text(), "");
}

// A real process stands in for the running game server.
class RunningServerTicksTest : public TicksTest {
  protected:
    void SetUp() override {
        TicksTest::SetUp();
        dir_ = std::make_unique<test::ServerDir>();
        Paths().server_dir = dir_->path();
        // Free ports, so that parallel tests never fight over the simulator's defaults.
        dir_->WriteGameConfig();
        child_ = std::make_unique<test::ChildProcess>(std::vector<std::string>{dir_->binary()},
                                                      dir_->path(), dir_->scratch() + "/server.out",
                                                      true);
        Server().pid = child_->pid();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::int32_t cell = child_->pid();
        while (FindServerProcess(&cell) != 1 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_EQ(FindServerProcess(&cell), 1) << child_->Output();
    }
    void TearDown() override {
        child_.reset();
        dir_.reset();
        TicksTest::TearDown();
    }
    std::unique_ptr<test::ServerDir> dir_;
    std::unique_ptr<test::ChildProcess> child_;
};

TEST_F(RunningServerTicksTest, PriorityIsAppliedOnceAndReappliedWhenChanged) {
    Options().priority_given = true;
    Options().priority = 5;
    SupervisionTick();
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(child_->pid())), 5);
    EXPECT_EQ(log_.Count("Changed server process priority to 5."), 1);
    SupervisionTick();
    EXPECT_EQ(log_.Count("Changed server process priority to 5."), 1);
    ASSERT_EQ(setpriority(PRIO_PROCESS, static_cast<id_t>(child_->pid()), 7), 0);
    SupervisionTick();
    EXPECT_EQ(log_.Count("Changed server process priority to 5."), 2);
    EXPECT_FALSE(log_.Has("Server has crashed"));
}

TEST_F(RunningServerTicksTest, ConsoleChoresRunOnlyWhileConnected) {
    SupervisionLinks& links = Links();
    links.current_map_combo = FakeCombo;
    links.get_player_list = FakePlayerList;
    links.expire_timed_bans = FakeExpire;
    links.auto_announce = FakeAnnounce;
    links.apply_auto_kick_rules = FakeAutoKick;
    struct Case {
        bool connected;
        int announce;
        int kick_ping;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {false, 1, 1, {}},
        {true, 0, 0, {"players", "expire"}},
        {true, 1, 1, {"players", "expire", "announce", "autokick"}},
    };
    for (const Case& c : cases) {
        test::LogCapture log;  // resets the options
        Paths().server_dir = dir_->path();
        g_calls.clear();
        g_console = c.connected;
        SetSettingValue(Setting::ManagerAutoAnnounce, c.announce);
        SetSettingValue(Setting::ManagerAutoKickPing, c.kick_ping);
        SupervisionTick();
        EXPECT_EQ(g_calls, c.calls);
        EXPECT_EQ(log.Has("Couldn't auto-refresh player list!"), c.connected);
        EXPECT_STREQ(LastSeenMapCombo(), "berlin GPM_CQ bf1942");
    }
}

TEST_F(RunningServerTicksTest, IdleServerChangesToTheIdleMapAtTheHundredthEmptyPass) {
    struct Case {
        const char* idle;
        const char* playing;
        int actions;
    };
    const Case cases[] = {
        {"wake GPM_CQ bf1942", "berlin GPM_CQ bf1942", 1},
        {"wake GPM_CQ bf1942", "WAKE gpm_cq BF1942", 0},
        {"", "berlin GPM_CQ bf1942", 0},
    };
    for (const Case& c : cases) {
        ResetSupervisionState();
        ResetActionQueue();
        std::strcpy(IdleMapCombo(), c.idle);
        static std::string playing;
        playing = c.playing;
        Links().current_map_combo = [] { return playing.c_str(); };
        SupervisionTick();  // remembers the map being played
        ASSERT_STREQ(LastSeenMapCombo(), c.playing);
        g_status["numplayers"] = "0";
        for (int pass = 1; pass <= 99; ++pass) {
            StatusMonitorTick();
        }
        g_status["numplayers"] = "3";
        StatusMonitorTick();  // a player resets the count
        g_status["numplayers"] = "0";
        for (int pass = 1; pass <= 99; ++pass) {
            StatusMonitorTick();
        }
        EXPECT_EQ(QueuedActionCount(), 0) << c.idle;
        StatusMonitorTick();
        ASSERT_EQ(QueuedActionCount(), c.actions) << c.idle << " / " << c.playing;
        if (c.actions == 1) {
            EXPECT_EQ(QueuedActionAt(0)->code, kActionChangeMap);
            EXPECT_STREQ(QueuedActionAt(0)->text, c.idle);
            EXPECT_TRUE(
                log_.Has("Server is idle, changing to idle map combo wake GPM_CQ "
                         "bf1942."));
            // The count starts again.
            for (int pass = 1; pass <= 99; ++pass) {
                StatusMonitorTick();
            }
            EXPECT_EQ(QueuedActionCount(), 1);
        }
    }
}

std::vector<std::string> g_overrides;
void RecordOverride(const char* combo) {
    g_overrides.push_back(combo);
}

// A restart after a crash resumes the map combo that was being played, through the next-map
// override that the start writes into the map list.
TEST_F(RunningServerTicksTest, RestartAfterACrashResumesTheMapBeingPlayed) {
    static std::string playing;
    playing = "berlin GPM_CQ bf1942";
    Links().current_map_combo = [] { return playing.c_str(); };
    Links().set_next_map_override = RecordOverride;
    g_overrides.clear();
    g_console = false;
    Options().auto_restart = true;
    SupervisionTick();
    playing = "-";  // unknown from now on: the last map seen stays
    SupervisionTick();
    ASSERT_STREQ(LastSeenMapCombo(), "berlin GPM_CQ bf1942");
    EXPECT_TRUE(g_overrides.empty());
    ASSERT_TRUE(child_->Signal(SIGKILL));
    SetSettingValue(Setting::GameServerIP, 0);  // the restart itself is refused
    // The ended server is found gone once it has ended.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::int32_t cell = child_->pid();
    while (FindServerProcess(&cell) == 1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    SupervisionTick();
    EXPECT_TRUE(log_.Has("Server has crashed")) << log_.Text();
    EXPECT_TRUE(log_.Has("Auto-restart is enabled, restarting the server."));
    EXPECT_EQ(g_overrides, (std::vector<std::string>{"berlin GPM_CQ bf1942"}));
}

}  // namespace
}  // namespace orvane
