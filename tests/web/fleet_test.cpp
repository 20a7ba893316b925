// A console over several daemons: its configuration file, the monitoring links' bookkeeping
// of crashes, starts and the restart-loop guard, the metrics they give, and sign-ins that
// belong to one server only.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "base/clock.h"
#include "fake_daemon.h"
#include "proto/protocol.h"
#include "web/config.h"
#include "web/metrics.h"
#include "web/monitor.h"
#include "web/options.h"
#include "web/sessions.h"

namespace orvane::web::test {
namespace {

// Tests a console over several daemons in layers. Configuration text becomes option arguments and
// server sections, and the arguments then go through ParseWebOptions. MonitorState is mostly fed
// summaries, events and client lists by hand under a clock that stands still, and its snapshots
// are what MetricsText prints; one test runs real monitoring links against a FakeDaemon with the
// real clock instead. The two sample summaries below, one running and one stopped after a crash,
// supply the values expected later, such as 2 of 32 players and tickets of 100 and 97.
constexpr const char* kRunning =
    "\"Orvane Test\",127.0.0.1:14567,2 of 32,berlin GPM_CQ bf1942,el_alamein GPM_CQ "
    "bf1942,??,Running,??,Connected,openplaying,1.61,No,punish,Pure mode,10 / 4 / 14,1 / 1 "
    "/ 2,300,100 / 97,Not installed,";
constexpr const char* kStoppedAfterCrash =
    "\"Orvane Test\",127.0.0.1:14567,-- of 32,??,??,??,Stopped,Wed Dec 16 21:03:05 "
    "2026,Disconnected,??,??,??,??,??,??,??,??,?? / ??,Disabled (version unknown),";

// ---- the configuration file ----

TEST(WebConfig, ReadsTheConsoleKeysAndOneSectionPerServer) {
    // Takes in what a file written by hand may hold: a comment, a blank line, spaces around a
    // value and an IPv6 address in brackets.
    const std::string text =
        "# the clan's servers\n"
        "listen = 127.0.0.1:8081\n"
        "metrics = 127.0.0.1:9108\n"
        "secure-cookie = yes\n"
        "\n"
        "[server alpha-1]\n"
        "daemon = 127.0.0.1:14667\n"
        "key = /etc/orvane/alpha.key\n"
        "monitor-user = monitor\n"
        "monitor-password-file = /etc/orvane/alpha.monitor\n"
        "[server b_2]\n"
        "  daemon = [::1]:14668  \n"
        "key = /etc/orvane/b.key\n"
        "daemon-source = 127.0.0.3\n";
    std::vector<std::string> args;
    std::vector<ServerConfig> servers;
    std::string error;
    ASSERT_TRUE(ParseConfigText(text, &args, &servers, &error)) << error;
    // Console keys turn into the options of the same name. A yes becomes the bare flag without a
    // value, since --secure-cookie takes none.
    EXPECT_EQ(args, (std::vector<std::string>{"--listen", "127.0.0.1:8081", "--metrics",
                                              "127.0.0.1:9108", "--secure-cookie"}));
    ASSERT_EQ(servers.size(), 2u);
    EXPECT_EQ(servers[0].name, "alpha-1");
    EXPECT_EQ(servers[0].daemon_host, "127.0.0.1");
    EXPECT_EQ(servers[0].daemon_port, 14667);
    EXPECT_EQ(servers[0].key_file, "/etc/orvane/alpha.key");
    EXPECT_EQ(servers[0].monitor_user, "monitor");
    EXPECT_EQ(servers[0].monitor_password_file, "/etc/orvane/alpha.monitor");
    // The line of the section's heading, counted from 1 with comments and blank lines included:
    // the comment is 1, three keys follow, the blank line is 5.
    EXPECT_EQ(servers[0].line, 6);
    EXPECT_EQ(servers[1].name, "b_2");
    // The brackets just keep the address apart from the port and are not part of the host.
    EXPECT_EQ(servers[1].daemon_host, "::1");
    EXPECT_EQ(servers[1].daemon_port, 14668);
    EXPECT_EQ(servers[1].monitor_user, "");
    EXPECT_EQ(servers[1].daemon_source, "127.0.0.3");

    // The file's console keys go first: the command line's own options win.
    WebOptions o;
    // --listen is now there twice, first with port 8081 from the file and then with 9000. The
    // later one wins, so the order of the two parts decides; --metrics has no second value and
    // keeps the file's.
    args.insert(args.end(), {"--config", "f", "--listen", "127.0.0.1:9000"});
    ASSERT_TRUE(ParseWebOptions(args, &o, &error)) << error;
    EXPECT_EQ(o.listen_port, 9000);
    EXPECT_EQ(o.metrics_host, "127.0.0.1");
    EXPECT_EQ(o.metrics_port, 9108);
    EXPECT_TRUE(o.secure_cookie);
}

TEST(WebConfig, TheHistoryKeysStandForTheirOptions) {
    std::vector<std::string> args;
    std::vector<ServerConfig> servers;
    std::string error;
    ASSERT_TRUE(
        ParseConfigText("state-dir = /srv/orvane-web\nhistory-max-mb = 16\n"
                        "[server a]\ndaemon = 127.0.0.1:14667\nkey = /k\n",
                        &args, &servers, &error))
        << error;
    EXPECT_EQ(args, (std::vector<std::string>{"--state-dir", "/srv/orvane-web", "--history-max-mb",
                                              "16"}));
    WebOptions o;
    // With --config present no --key is needed, as the sections of the file name the keys.
    args.insert(args.begin(), {"--config", "/etc/orvane/orvane-web.conf"});
    ASSERT_TRUE(ParseWebOptions(args, &o, &error)) << error;
    EXPECT_EQ(o.state_dir, "/srv/orvane-web");
    EXPECT_EQ(o.history_max_mb, 16);
}

TEST(WebConfig, RefusesWhatItDoesNotTakeAndNamesTheLine) {
    const std::string a = "[server a]\ndaemon = 127.0.0.1:1\nkey = k\n";
    struct Case {
        std::string text;
        const char* error;
    } cases[] = {
        {"", "no [server NAME] section"},
        {"# only a comment\n", "no [server NAME] section"},
        {"colour = blue\n" + a,
         "line 1: unknown console key \"colour\" (server keys go below [server NAME])"},
        {"[server a b]\n",
         "line 1: a server's name is 1 to 32 letters, digits, - and _, not \"a b\""},
        {"[server ../x]\n",
         "line 1: a server's name is 1 to 32 letters, digits, - and _, not \"../x\""},
        {"[server]\n", "line 1: a section is written [server NAME]"},
        {"[server ]\n", "line 1: a server's name is 1 to 32 letters, digits, - and _, not \"\""},
        {"[servers a]\n", "line 1: a section is written [server NAME]"},
        {a + "[server a]\n", "line 4: the server \"a\" has a section already"},
        {"[server a]\nkey = k\n", "line 1: the section of server \"a\" has no daemon"},
        {"[server a]\ndaemon = 127.0.0.1:1\n[server b]\n",
         "line 1: the section of server \"a\" has no key"},
        {a + "monitor-user = m\n",
         "line 1: the section of server \"a\" has no monitor-password-file"},
        {"[server a]\ndaemon = localhost\n", "line 2: daemon wants HOST:PORT, not \"localhost\""},
        {"[server a]\ndaemon = 127.0.0.1:1\ndaemon = 127.0.0.1:2\n",
         "line 3: the key \"daemon\" is given twice"},
        {a + "password = x\n", "line 4: unknown server key \"password\""},
        {a + "key\n", "line 4: expected KEY = VALUE or [server NAME]"},
        {a + "monitor-user =\n", "line 4: the key \"monitor-user\" has no value"},
        {"secure-cookie = 1\n" + a, "line 1: \"secure-cookie\" wants yes or no"},
        {a + "daemon-source = ::1\n",
         "line 4: --daemon-source wants an IPv4 address of this machine, not \"::1\""},
        {a + std::string("key2 = a\0b\n", 11), "line 4: holds a zero byte"},
    };
    for (const Case& c : cases) {
        // Both outputs start with content, so the checks below can tell an untouched output from
        // one that was cleared or partly filled.
        std::vector<std::string> args = {"untouched"};
        std::vector<ServerConfig> servers(1);
        std::string error;
        EXPECT_FALSE(ParseConfigText(c.text, &args, &servers, &error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
        // Nothing is half-read.
        EXPECT_EQ(args, std::vector<std::string>{"untouched"});
        EXPECT_EQ(servers.size(), 1u);
    }
}

TEST(WebConfig, TheFileAndThePasswordFileAreReadWithLimits) {
    // mkdtemp writes the directory's name over the X characters, so this must be an array and not
    // a pointer to a literal.
    char dir[] = "/tmp/orvane-web-config.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string base = dir;
    // Returns the path so that a call can stand where a file name is wanted. The stream is a
    // temporary and closes at the end of its statement, so the content is on disk before the path
    // is returned.
    const auto write = [&](const std::string& name, const std::string& text) {
        std::ofstream(base + "/" + name, std::ios::binary) << text;
        return base + "/" + name;
    };
    std::vector<std::string> args;
    std::vector<ServerConfig> servers;
    std::string error;
    const std::string bad = write("bad.conf", "[server a]\nfoo = 1\n");
    EXPECT_FALSE(LoadConfigFile(bad, &args, &servers, &error));
    // The parser's own message, with the file's path in front.
    EXPECT_EQ(error, bad + ": line 2: unknown server key \"foo\"");
    EXPECT_FALSE(LoadConfigFile(base + "/missing.conf", &args, &servers, &error));
    EXPECT_EQ(error, base + "/missing.conf: No such file or directory");
    // One byte more than the limit of 1024 * 1024 = 1048576.
    const std::string big = write("big.conf", std::string(1024 * 1024 + 1, '#'));
    EXPECT_FALSE(LoadConfigFile(big, &args, &servers, &error));
    EXPECT_EQ(error, big + ": larger than 1048576 bytes");

    std::string password;
    // The password is the first line without its line end, here \r\n. The space inside it belongs
    // to it, and later lines are ignored.
    EXPECT_TRUE(ReadPasswordFile(write("pw", "s3cret pass\r\nsecond line\n"), &password, &error));
    EXPECT_EQ(password, "s3cret pass");
    EXPECT_TRUE(ReadPasswordFile(write("pw-bare", "bare"), &password, &error));
    EXPECT_EQ(password, "bare");
    // An empty first line followed by a filled one, 32 characters where 31 is the most, and an
    // empty file.
    for (const std::string& text :
         {std::string("\nlater\n"), std::string(32, 'x'), std::string()}) {
        const std::string path = write("pw-bad", text);
        // A refused file must leave the password from before in place.
        password = "kept";
        EXPECT_FALSE(ReadPasswordFile(path, &password, &error));
        EXPECT_EQ(error, path + ": the first line must hold the password, 1 to 31 characters");
        EXPECT_EQ(password, "kept");
    }
    // rmdir takes just an empty directory, so the files written above go first. missing.conf was
    // never made, and pw-bad was one file written three times.
    std::remove((base + "/bad.conf").c_str());
    std::remove(big.c_str());
    std::remove((base + "/pw").c_str());
    std::remove((base + "/pw-bare").c_str());
    std::remove((base + "/pw-bad").c_str());
    rmdir(dir);
}

TEST(WebOptionsOf, ConfigMetricsAndTheMonitoringAccount) {
    WebOptions o;
    std::string error;
    ASSERT_TRUE(
        ParseWebOptions({"--config", "/etc/orvane/web.conf", "--metrics", "off"}, &o, &error))
        << error;
    EXPECT_EQ(o.config_file, "/etc/orvane/web.conf");
    EXPECT_FALSE(o.metrics);
    WebOptions single;
    // Without --config the options describe a single server, which may have a name and a
    // monitoring account of its own.
    ASSERT_TRUE(ParseWebOptions({"--key", "k", "--monitor-user", "mon", "--monitor-password-file",
                                 "pw", "--server-name", "main", "--metrics", "127.0.0.1:9108"},
                                &single, &error))
        << error;
    EXPECT_EQ(single.monitor_user, "mon");
    EXPECT_EQ(single.server_name, "main");
    // An address for --metrics turns the metrics on as well as saying where they are served.
    EXPECT_TRUE(single.metrics);
    EXPECT_EQ(single.metrics_port, 9108);
    // Pairs that don't go together, half of a pair, and values just outside what is taken, such as
    // an interval of 0 where 1 is the least.
    struct Bad {
        std::vector<std::string> args;
        const char* error;
    } bad[] = {
        {{"--config", "f", "--daemon", "127.0.0.1:1"},
         "--config names the daemons in its file: it does not go with --daemon, --key, "
         "--server-name or the --monitor options"},
        {{"--config", "f", "--key", "k"},
         "--config names the daemons in its file: it does not go with --daemon, --key, "
         "--server-name or the --monitor options"},
        {{"--key", "k", "--monitor-user", "mon"},
         "--monitor-user and --monitor-password-file go together"},
        {{"--key", "k", "--metrics", "yes"}, "--metrics wants on, off or ADDR:PORT, not \"yes\""},
        {{"--key", "k", "--server-name", "a/b"},
         "--server-name wants letters, digits, - and _ (at most 32), not \"a/b\""},
        {{"--key", "k", "--monitor-interval", "0"},
         "--monitor-interval wants seconds from 1 to 60, not \"0\""},
    };
    for (const Bad& b : bad) {
        // New options for each case, so that nothing set by an earlier one can cause or hide an
        // error.
        WebOptions fresh;
        EXPECT_FALSE(ParseWebOptions(b.args, &fresh, &error));
        EXPECT_EQ(error, b.error);
    }
}

// ---- what a monitoring link learns ----

class WebMonitorTest : public ::testing::Test {
  protected:
    // From here time moves when a test calls AdvanceClock, which makes the crash times and
    // intervals exact.
    void SetUp() override { SetClock(1'800'000'000); }
    // Monitors and sessions are held outside the fixture and would carry over into the next test.
    // The monitors are reset while the test's clock is still in force.
    void TearDown() override {
        ResetMonitors();
        ResetSessions();
        ClearClock();
    }
    // The port is a placeholder: a MonitorState built from this opens no connection. A test that
    // does connect puts in its daemon's port.
    MonitorTarget Target(const std::string& name) {
        return {name, "127.0.0.1", 14667, std::vector<std::uint8_t>(1024, 1), "monitor", "pw", ""};
    }
};

TEST_F(WebMonitorTest, CountsCrashesAndStartsAndSeesTheRestartLoop) {
    MonitorState state(Target("a"));
    state.LinkUp();
    state.Summary(kRunning);
    EXPECT_TRUE(state.snapshot().up);
    EXPECT_EQ(state.snapshot().summary["players"], 2);
    // A crash long after the start is no quick one.
    state.Event(kEventServerStarted);
    // 120 seconds after the start is more than a minute, so the crash counts in crashes but not in
    // quick_crashes.
    AdvanceClock(120);
    state.Event(kEventServerCrashed);
    EXPECT_EQ(state.snapshot().crashes, 1u);
    EXPECT_EQ(state.snapshot().quick_crashes, 0);
    EXPECT_EQ(state.snapshot().last_crash, Now());
    // Three crashes within a minute of their starts trip the guard; no restart follows.
    for (int i = 0; i < 3; ++i) {
        state.Event(kEventServerStarted);
        // 20 seconds from start to crash makes each of the three a quick one. The guard trips at
        // the third, when i is 2, and not before.
        AdvanceClock(20);
        state.Event(kEventServerCrashed);
        EXPECT_EQ(state.snapshot().restart_loop, i == 2);
    }
    // One slow crash and three quick ones, each after a start of its own.
    EXPECT_EQ(state.snapshot().crashes, 4u);
    EXPECT_EQ(state.snapshot().starts, 4u);
    // A start by an admin ends the loop; a connected console forgets the quick crashes.
    state.Event(kEventServerStarted);
    // The start clears restart_loop at once, but the quick crashes are forgotten only with the
    // next summary, which says Connected.
    EXPECT_FALSE(state.snapshot().restart_loop);
    state.Summary(kRunning);
    EXPECT_EQ(state.snapshot().quick_crashes, 0);
    // Other events count nothing.
    state.Event(kEventServerStopped);
    state.Event(kEventConsoleLine);
    EXPECT_EQ(state.snapshot().crashes, 4u);
    EXPECT_EQ(state.snapshot().starts, 5u);
}

TEST_F(WebMonitorTest, TheSummaryGivesACrashFromBeforeTheLinkAndTheSparkline) {
    MonitorState state(Target("a"));
    EXPECT_EQ(state.snapshot().problem, "Not connected yet.");
    state.LinkUp();
    state.Summary(kStoppedAfterCrash);
    std::tm tm{};
    strptime("Wed Dec 16 21:03:05 2026", "%a %b %d %H:%M:%S %Y", &tm);
    // The summary gives local time without a zone; -1 lets mktime find out whether summer time
    // applies on that date. A fixed value could put the expected time an hour off.
    tm.tm_isdst = -1;
    EXPECT_EQ(state.snapshot().last_crash, static_cast<std::int64_t>(std::mktime(&tm)));
    EXPECT_EQ(state.snapshot().crashes, 0u);  // counted only when seen
    ASSERT_EQ(state.snapshot().samples.size(), 1u);
    EXPECT_EQ(state.snapshot().samples[0].players, 0);  // stopped: nobody plays
    AdvanceClock(5);
    // Five seconds are less than kSparkEvery, so this summary updates the state without adding a
    // sample.
    state.Summary(kRunning);
    EXPECT_EQ(state.snapshot().samples.size(), 1u);  // one sample per kSparkEvery
    // Each round is a full interval and adds a sample, which makes more than kSparkKept in all.
    // The oldest are dropped, and the newest stays at the back.
    for (std::size_t i = 0; i < kSparkKept + 5; ++i) {
        AdvanceClock(kSparkEvery);
        state.Summary(kRunning);
    }
    EXPECT_EQ(state.snapshot().samples.size(), kSparkKept);
    EXPECT_EQ(state.snapshot().samples.back().players, 2);
    // Not a summary: no summary, the counters stay.
    state.Summary("garbage");
    EXPECT_TRUE(state.snapshot().summary.is_null());
    EXPECT_EQ(state.snapshot().title, "Orvane Test");  // the last one known
    // The false says that the daemon could not be reached, as opposed to one that was reached but
    // gave no session. The problem text is passed on as it is.
    state.LinkDown("The console couldn't reach the daemon (Connection refused).", false);
    EXPECT_FALSE(state.snapshot().up);
    EXPECT_FALSE(state.snapshot().reachable);
    EXPECT_EQ(state.snapshot().problem,
              "The console couldn't reach the daemon (Connection refused).");
}

TEST_F(WebMonitorTest, TheClientListCountsOtherAdminsOnly) {
    MonitorState state(Target("a"));
    // The second argument is the link's own address, and the entry with it is left out. Of the
    // three clients alice and the third remain, whose name holds a comma and quotes that must not
    // upset the split. Blank lines and the line that is no client are skipped.
    state.ClientList(
        "\"alice\",1,127.0.0.1:40000,Connected,Fri Jan  1 00:00:00 2027\n\n"
        "\"monitor\",2,127.0.0.1:40002,Connected,Fri Jan  1 00:00:01 2027\n\n"
        "\"a, \"odd\" one\",3,10.0.0.9:5000,Connected,Fri Jan  1 00:00:02 2027\n\n"
        "not a client line\n",
        "127.0.0.1:40002");
    EXPECT_EQ(state.snapshot().admins, 2);
}

TEST_F(WebMonitorTest, ALinkFollowsTheDaemonAndSaysWhenItIsGone) {
    auto daemon =
        std::make_unique<FakeDaemon>(kAccessStatus, [](FakeDaemon& d, std::uint32_t command) {
            if (command == kCmdGetStatusSummary) {
                d.Text(kRunning);
                // Sent after every summary, so the count grows as long as the link asks. That is
                // why the checks below want at least 1 and not exactly 1.
                d.Event(kEventServerCrashed);
            } else if (command == kCmdKeepAlive) {
                d.KeepAliveAnswer();
            }
        });
    // The link runs in real time on a thread of its own, so the clock that SetUp stopped is let
    // go.
    ClearClock();
    MonitorTarget t = Target("a");
    t.port = daemon->port();
    MonitorTarget none = Target("z");
    // A target without a user is listed but not monitored: its snapshot is found, with monitored
    // false and no connection tried.
    none.user.clear();
    StartMonitors({t, none}, 1);
    MonitorSnapshot s;
    // Waits up to 5 seconds for both signs, since the link can be up before the crash event has
    // been read.
    for (int i = 0; i < 500; ++i) {
        ASSERT_TRUE(FindMonitorSnapshot("a", &s));
        if (s.up && s.crashes >= 1) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(s.up);
    EXPECT_EQ(s.summary["players"], 2);
    EXPECT_GE(s.crashes, 1u);
    EXPECT_EQ(s.admins, -1);  // the account lacks the right C: the list is not asked for
    ASSERT_TRUE(FindMonitorSnapshot("z", &s));
    EXPECT_FALSE(s.monitored);
    EXPECT_FALSE(FindMonitorSnapshot("nobody", &s));
    const std::vector<std::uint32_t> asked = daemon->commands();
    // What is checked is the commands the daemon received, so a request that was sent and then
    // refused would show too.
    EXPECT_EQ(std::count(asked.begin(), asked.end(), kCmdGetClientList), 0);

    // Destroying the daemon ends the connection and closes its port, so the link is lost and later
    // attempts find nobody listening. The wait below is up to 7 seconds.
    daemon.reset();  // the daemon goes away
    for (int i = 0; i < 700; ++i) {
        FindMonitorSnapshot("a", &s);
        if (!s.up) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(s.up);
    EXPECT_FALSE(s.reachable);
    EXPECT_FALSE(s.problem.empty());
    EXPECT_TRUE(s.summary.is_null());
    EXPECT_GE(s.crashes, 1u);  // the counters outlive the link
    // The link is without its daemon now; stopping must not wait long for a connection attempt or
    // a pause between two of them.
    const auto t0 = std::chrono::steady_clock::now();
    StopMonitors();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}

// ---- the metrics ----

TEST_F(WebMonitorTest, TheExpositionHasOneSeriesPerServerAndOnlyWhatIsKnown) {
    // Three states side by side: a has everything known, b is down, and c has no monitoring
    // account.
    MonitorState a(Target("a"));
    a.LinkUp();
    a.Summary(kRunning);
    // No client has the address x, so none is left out as the link's own and alice counts as one
    // remote admin.
    a.ClientList("\"alice\",1,127.0.0.1:40000,Connected,Fri Jan  1 00:00:00 2027\n", "x");
    a.Event(kEventServerStarted);
    a.Event(kEventServerCrashed);
    MonitorState b(Target("b\"\\"));  // no such name passes the configuration: escaped anyway
    b.LinkDown("refused", true);
    MonitorTarget unwatched = Target("c");
    unwatched.user.clear();
    MonitorState c(unwatched);
    // The clock stands still, so the crash was at Now() and the 42 added here is the age that the
    // metric must show.
    const std::string text = MetricsText({a.snapshot(), b.snapshot(), c.snapshot()}, Now() + 42);
    const char* expected[] = {
        "# TYPE orvane_up gauge\n",
        "orvane_up{server=\"a\"} 1\norvane_up{server=\"b\\\"\\\\\"} 0\n",
        "orvane_game_server_running{server=\"a\"} 1\n",
        "orvane_console_connected{server=\"a\"} 1\n",
        "orvane_players{server=\"a\"} 2\n",
        "orvane_max_players{server=\"a\"} 32\n",
        "orvane_team_players{server=\"a\",team=\"1\"} 1\n"
        "orvane_team_players{server=\"a\",team=\"2\"} 1\n",
        "orvane_remote_admins{server=\"a\"} 1\n",
        "# TYPE orvane_crashes_total counter\n"
        "orvane_crashes_total{server=\"a\"} 1\norvane_crashes_total{server=\"b\\\"\\\\\"} 0\n",
        "# TYPE orvane_restarts_total counter\n",
        "orvane_restart_loop{server=\"a\"} 0\n",
        "orvane_seconds_since_last_crash{server=\"a\"} 42\n",
        "orvane_round_time_left_seconds{server=\"a\"} 300\n",
        "orvane_tickets{server=\"a\",team=\"1\"} 100\norvane_tickets{server=\"a\",team=\"2\"} 97\n",
        "orvane_game_info{server=\"a\",map=\"berlin\",mode=\"GPM_CQ\",mod=\"bf1942\","
        "version=\"1.61\"} 1\n",
    };
    for (const char* line : expected) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }
    // The unreachable server has only the link's own series; the unwatched one none.
    EXPECT_EQ(text.find("orvane_players{server=\"b"), std::string::npos);
    EXPECT_EQ(text.find("server=\"c\""), std::string::npos);
    // Unlimited rounds and unknown tickets have no series.
    MonitorState d(Target("d"));
    d.LinkUp();
    d.Summary(
        "\"X\",127.0.0.1:1,0 of 16,??,??,??,Running,??,Connected,??,??,No,??,??,??,??,"
        "Unlimited,?? / ??,Not installed,");
    const std::string other = MetricsText({d.snapshot()}, Now());
    EXPECT_EQ(other.find("orvane_round_time_left_seconds"), std::string::npos);
    EXPECT_EQ(other.find("orvane_tickets"), std::string::npos);
    EXPECT_EQ(other.find("orvane_game_info"), std::string::npos);
    // Nobody playing is known and gives a series of 0; a value that is unknown gives no series
    // instead of a false 0.
    EXPECT_NE(other.find("orvane_players{server=\"d\"} 0\n"), std::string::npos);
    // Without any snapshot there are no # TYPE lines either.
    EXPECT_EQ(MetricsText({}, Now()), "");
}

// ---- sign-ins belong to one server ----

TEST_F(WebMonitorTest, ASignInIsFoundOnlyForItsOwnServer) {
    FakeDaemon daemon(0xFFFFFFFF, [](FakeDaemon& d, std::uint32_t command) {
        if (command == kCmdKeepAlive) {
            d.KeepAliveAnswer();
        }
    });
    // The session is bound to the server named a when it is made, and lookups have to give the
    // same name.
    auto s = std::make_shared<WebSession>("alice", "a");
    std::string error;
    ASSERT_EQ(s->link().Open("127.0.0.1", daemon.port(), std::vector<std::uint8_t>(1024, 1),
                             "alice", "pw", &error),
              client::kLoginOk)
        << error;
    ASSERT_TRUE(AddSession(s));
    EXPECT_EQ(FindSession(s->id(), "a"), s);
    EXPECT_EQ(FindSession(s->id(), "b"), nullptr);
    // Leaving out the server's name does not search all servers; the session is not found.
    EXPECT_EQ(FindSession(s->id()), nullptr);
    EndSession(s->id(), "Signed out.");
    // The reason outlives the session, so that a page of the same server can still say why it
    // ended.
    EXPECT_EQ(EndedReason(s->id(), "a"), "Signed out.");
    EXPECT_EQ(EndedReason(s->id(), "b"), "");  // another server tells nothing about it
}

}  // namespace
}  // namespace orvane::web::test
