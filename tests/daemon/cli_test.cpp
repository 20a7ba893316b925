#include "daemon/cli.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/options.h"
#include "daemon/reset.h"
#include "settings/rows.h"
#include "settings/table.h"
#include "support/state.h"
#include "support/temp_dir.h"

namespace orvane {
namespace {

using test::PathExists;
using test::ReadFile;
using test::TempDir;

// Resets the process-wide daemon state around a test and keeps the argument strings of the latest
// Parse() call alive.
class ParseTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetDaemonState();
        test::SetOption(&DaemonOptions::daemon,
                        true);  // keeps the "Too many ..." log lines off the terminal
        SetDefaultPaths();
        // Back to false, or parsing would start in daemon mode: a lone "+statusMonitor 1" would
        // then give 0 instead of the 1 that NumbersAndSwitches expects.
        test::SetOption(&DaemonOptions::daemon, false);
    }
    void TearDown() override { ResetDaemonState(); }
    // Parses the arguments as the daemon's command line (argv[0] is added).
    CliOutcome Parse(std::vector<std::string> args) {
        // Kept in a member because argv points into these strings; the pointers stay valid after
        // the call, until the next Parse() replaces them.
        storage_ = std::move(args);
        storage_.insert(storage_.begin(), "orvaned");
        std::vector<char*> argv;
        // The pointers are taken after the insert above, which moves the strings and would leave
        // earlier data() pointers dangling.
        for (std::string& arg : storage_) {
            argv.push_back(arg.data());
        }
        // Ends argv with a null pointer, as main() receives it. It is not part of argc: {"-port",
        // "15000"} gives argc 3 and four pointers.
        argv.push_back(nullptr);
        return ParseCommandLine(static_cast<int>(storage_.size()), argv.data());
    }
    std::vector<std::string> storage_;
};

// The prefix expected in front of relative -path, +overlayPath and -pid values.
std::string Cwd() {
    return std::filesystem::current_path().string();
}

TEST_F(ParseTest, RefusedValuesEndWithTheirMessage) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"-path"}, ">>> Error: -path requires an argument!\n"},
        {{"-path", "."}, ">>> Error: -path requires an argument!\n"},
        {{"-path", "-x"}, ">>> Error: -path requires an argument!\n"},
        {{"-path", "+x"}, ">>> Error: -path requires an argument!\n"},
        {{"-path", "@x"}, ">>> Error: -path requires an argument!\n"},
        {{"-path", ""}, ">>> Error: -path requires an argument!\n"},
        {{"-ip"}, ">>> Error: -ip requires an argument!\n"},
        {{"-port", "-5"}, ">>> Error: -port requires an argument!\n"},
        {{"-port", "70000"}, ">>> Error: -port requires an argument!\n"},
        {{"-port"}, ">>> Error: -port requires an argument!\n"},
        {{"-pid", "."}, ">>> Error: -pid requires an argument!\n"},
        {{"-pid", "-daemon"}, ">>> Error: -pid requires an argument!\n"},
        {{"-priority"}, ">>> Error: -priority requires an argument!\n"},
        {{"-syslog"}, ">>> Error: -syslog requires an argument!\n"},
        {{"-syslog", "-1"}, ">>> Error: -syslog requires an argument!\n"},
        {{"-syslog", "8"}, ">>> Error: Syslog local facility number must be between 0 and 7.\n"},
        {{"-syslog", "12"}, ">>> Error: Syslog local facility number must be between 0 and 7.\n"},
        {{"-syslog", "123"}, ">>> Error: Syslog local facility number must be between 0 and 7.\n"},
        {{"+statusMonitor"}, ">>> Error: +statusMonitor requires an argument!\n"},
        {{"+overlayPath", "-x"}, ">>> Error: +overlayPath requires an argument!\n"},
        {{"+maxPlayers"}, ">>> Error: +maxPlayers requires an argument!\n"},
        {{"+maxPlayers", "-1"}, ">>> Error: +maxPlayers requires an argument!\n"},
        {{"@game.serverName"}, ">>> Error: game.serverName requires an argument!\n"},
        {{"-PATH", "."}, ">>> Error: -path requires an argument!\n"},
        {{"-Port", "99999"}, ">>> Error: -port requires an argument!\n"},
        {{"+OVERLAYPATH"}, ">>> Error: +overlayPath requires an argument!\n"},
        {{"--alert-command"}, ">>> Error: --alert-command requires an argument!\n"},
        {{"--alert-command", "-start"}, ">>> Error: --alert-command requires an argument!\n"},
        {{"-pid"}, ">>> Error: -pid requires an argument!\n"},
        {{"-ip", ""}, ">>> Error: -ip requires an argument!\n"},
        {{"-priority", ""}, ">>> Error: -priority requires an argument!\n"},
        {{"+statusMonitor", "@x"}, ">>> Error: +statusMonitor requires an argument!\n"},
        {{"@game.serverName", "+x"}, ">>> Error: game.serverName requires an argument!\n"},
        {{"-SYSLOG", "9"}, ">>> Error: Syslog local facility number must be between 0 and 7.\n"},
        {{"-hangrestart", "-daemon"},
         ">>> Error: -hangrestart requires 0 or 6 to 86400 seconds!\n"},
        {{"--penalty-exempt"},
         ">>> Error: --penalty-exempt requires IPv4 addresses separated by commas!\n"},
        {{"--penalty-exempt", "-daemon"},
         ">>> Error: --penalty-exempt requires IPv4 addresses separated by commas!\n"},
        {{"-daemon", "-port", "-1", "-path", "."}, ">>> Error: -port requires an argument!\n"},
    };
    for (const Case& c : cases) {
        SetUp();
        const CliOutcome outcome = Parse(c.args);
        EXPECT_EQ(outcome.kind, CliOutcome::kExitFailure) << c.args[0];
        EXPECT_EQ(outcome.exit_status(), 1);
        EXPECT_EQ(outcome.output, c.message) << c.args[0];
    }
}

TEST_F(ParseTest, ServerDirectory) {
    struct Case {
        std::vector<std::string> args;
        std::string server_dir;
    } cases[] = {
        {{}, Cwd()},
        {{"-path", "/srv/bf/"}, "/srv/bf"},
        {{"-path", "/srv/bf"}, "/srv/bf"},
        {{"-path", "/srv/bf//"}, "/srv/bf/"},  // only one trailing slash goes
        {{"-Path", "/srv/bf"}, "/srv/bf"},
        {{"-path", "relative/dir/"}, Cwd() + "/relative/dir"},
        {{"-path", "./here"}, Cwd() + "/here"},
        {{"-path", "/first", "-path", "/second"}, "/second"},
        {{"-path", std::string(5000, 'p')}, ""},  // checked by length below
    };
    for (const Case& c : cases) {
        SetUp();
        ASSERT_EQ(Parse(c.args).kind, CliOutcome::kContinue);
        if (c.server_dir.empty()) {
            EXPECT_EQ(Paths().server_dir.size(), static_cast<std::size_t>(kPathMax));
        } else {
            EXPECT_EQ(Paths().server_dir, c.server_dir);
        }
    }
}

TEST_F(ParseTest, OverlayDirectoryDerivesSettingsAndLogs) {
    TempDir dir;
    struct Case {
        std::string value;
        std::string overlay;
    } cases[] = {
        {dir.File("ov"), dir.File("ov/")},
        {dir.File("ov2/"), dir.File("ov2/")},
    };
    for (const Case& c : cases) {
        SetUp();
        std::filesystem::create_directory(c.overlay);
        ASSERT_EQ(Parse({"-path", "/srv/bf", "+overlayPath", c.value}).kind, CliOutcome::kContinue);
        DerivePaths();
        EXPECT_EQ(Paths().overlay_dir, c.overlay);
        EXPECT_EQ(Paths().settings_dir, c.overlay + "settings");
        EXPECT_EQ(Paths().logs_dir, c.overlay + "logs");
        EXPECT_EQ(Paths().log_file, c.overlay + "logs/orvaned.log");
        EXPECT_TRUE(std::filesystem::is_directory(c.overlay + "logs"));  // created at once
    }

    SetUp();
    ASSERT_EQ(Parse({"+overlayPath", "rel/ov"}).kind, CliOutcome::kContinue);
    EXPECT_EQ(Paths().overlay_dir, Cwd() + "/rel/ov/");

    SetUp();
    ASSERT_EQ(Parse({"-path", "/srv/bf"}).kind, CliOutcome::kContinue);
    DerivePaths();
    EXPECT_EQ(Paths().overlay_dir, "");
    EXPECT_EQ(Paths().settings_dir, "/srv/bf/mods/bf1942/settings");
    EXPECT_EQ(Paths().logs_dir, "");
    EXPECT_EQ(Paths().log_file, "/srv/bf/orvaned.log");
}

TEST_F(ParseTest, NumbersAndSwitches) {
    ASSERT_EQ(
        Parse(
            {"-priority",  "-5",          "-port",    "15000",           "-ip",        "10.0.0.2",
             "-daemon",    "-start",      "-stop",    "-restart",        "-reuseaddr", "-exit",
             "-quit",      "-kill",       "-noadmin", "-nodelay",        "-debug",     "-adminlog",
             "-statuslog", "-messagelog", "-pid",     "/run/orvaned.pid"})
            .kind,
        CliOutcome::kContinue);
    const DaemonOptions& o = Options();
    EXPECT_TRUE(o.priority_given);
    EXPECT_EQ(o.priority, -5);
    EXPECT_EQ(o.listen_port, 15000);
    EXPECT_EQ(o.command_line_address, 0x0A000002u);
    EXPECT_TRUE(o.daemon && o.start_server && o.stop_server && o.auto_restart);
    EXPECT_TRUE(o.reuse_address && o.stop_server_on_exit && o.quit_with_server && o.kill);
    EXPECT_FALSE(o.admin_as_server_messages);
    EXPECT_FALSE(o.kick_delay);
    EXPECT_TRUE(o.debug && o.admin_log && o.status_log && o.message_log);
    EXPECT_TRUE(o.pid_file_given);
    EXPECT_EQ(Paths().pid_file, "/run/orvaned.pid");

    struct Case {
        std::vector<std::string> args;
        int port;
        std::uint32_t address;
        int status_monitor;
    } cases[] = {
        {{}, 14667, 0, 0},
        {{"-port", "abc"}, 0, 0, 0},  // no number gives 0
        {{"-ip", "0.0.0.0"}, 14667, 0, 0},
        {{"-ip", "127.0.0.1"}, 14667, 0x7F000001u, 0},
        {{"+statusMonitor", "1"}, 14667, 0, 1},
        {{"-daemon", "+statusMonitor", "1"}, 14667, 0, 0},
        {{"+statusMonitor", "1", "-daemon"}, 14667, 0, 0},
    };
    for (const Case& c : cases) {
        SetUp();
        ASSERT_EQ(Parse(c.args).kind, CliOutcome::kContinue);
        EXPECT_EQ(Options().listen_port, c.port);
        EXPECT_EQ(Options().command_line_address, c.address);
        EXPECT_EQ(Options().status_monitor, c.status_monitor);
    }

    SetUp();
    ASSERT_EQ(Parse({"-pid", "run/x.pid"}).kind, CliOutcome::kContinue);
    EXPECT_EQ(Paths().pid_file, Cwd() + "/run/x.pid");
}

TEST_F(ParseTest, HangRestartTakesZeroOrALimitInSeconds) {
    struct Case {
        std::vector<std::string> args;
        int seconds;  // -1: refused
    } cases[] = {
        {{}, 0},
        {{"-hangrestart", "120"}, 120},
        {{"-HANGRESTART", "6"}, 6},
        {{"-hangrestart", "86400"}, 86400},
        {{"-hangrestart", "120", "-hangrestart", "0"}, 0},  // a later one wins: 0 turns it off
        {{"-hangrestart"}, -1},
        {{"-hangrestart", "5"}, -1},  // shorter than two status passes
        {{"-hangrestart", "86401"}, -1},
        {{"-hangrestart", "99999999999999999999"}, -1},
        {{"-hangrestart", "-10"}, -1},
        {{"-hangrestart", "12s"}, -1},
        {{"-hangrestart", "abc"}, -1},
        {{"-hangrestart", ""}, -1},
    };
    for (const Case& c : cases) {
        SetUp();
        const CliOutcome outcome = Parse(c.args);
        const std::string what = c.args.empty() ? "none" : c.args.back();
        if (c.seconds < 0) {
            EXPECT_EQ(outcome.kind, CliOutcome::kExitFailure) << what;
            EXPECT_EQ(outcome.output, ">>> Error: -hangrestart requires 0 or 6 to 86400 seconds!\n")
                << what;
            continue;
        }
        ASSERT_EQ(outcome.kind, CliOutcome::kContinue) << what;
        EXPECT_EQ(Options().hang_restart, c.seconds) << what;
    }
}

TEST_F(ParseTest, SyslogFacilityReadsTwoCharacters) {
    struct Case {
        std::string value;
        int facility;
    } cases[] = {{"07", 7}, {"0", 0}, {"3", 3}, {"7x", 7}};
    for (const Case& c : cases) {
        SetUp();
        ASSERT_EQ(Parse({"-syslog", c.value}).kind, CliOutcome::kContinue) << c.value;
        EXPECT_TRUE(Options().syslog);
        EXPECT_EQ(Options().syslog_facility, c.facility);
    }
}

TEST_F(ParseTest, UsageAndLicenceEndAtOnceAfterEarlierOptions) {
    CliOutcome outcome = Parse({"-debug", "-?", "-path", "."});
    EXPECT_EQ(outcome.kind, CliOutcome::kExitSuccess);
    EXPECT_EQ(outcome.exit_status(), 0);
    EXPECT_EQ(outcome.output, UsageText());
    EXPECT_TRUE(Options().debug);  // took effect before -?

    SetUp();
    outcome = Parse({"-license", "-port", "-5"});
    EXPECT_EQ(outcome.kind, CliOutcome::kExitSuccess);
    EXPECT_EQ(outcome.output, LicenseText() + "\n");
    EXPECT_EQ(outcome.output.rfind("Orvane v2.0 (final)\n", 0), 0u);
    EXPECT_NE(outcome.output.find("either version 2 of the License, or (at your option) any "
                                  "later version"),
              std::string::npos);
}

TEST_F(ParseTest, TextOptionsEndWithTheirText) {
    struct Case {
        std::vector<std::string> args;
        std::string output;
    } cases[] = {
        {{"-?"}, UsageText()},
        {{"--version"}, "Orvane v2.0 (final)\n"},
        {{"--VERSION", "-license"}, "Orvane v2.0 (final)\n"},
        {{"-License"}, LicenseText() + "\n"},
        {{"-h"}, ""},  // the usage text and the long options, below
        {{"--HELP", "-?"}, ""},
    };
    for (const Case& c : cases) {
        SetUp();
        const CliOutcome outcome = Parse(c.args);
        EXPECT_EQ(outcome.kind, CliOutcome::kExitSuccess) << c.args[0];
        EXPECT_EQ(outcome.exit_status(), 0);
        if (!c.output.empty()) {
            EXPECT_EQ(outcome.output, c.output) << c.args[0];
            continue;
        }
        EXPECT_EQ(outcome.output.rfind(UsageText() + "Long options:\n", 0), 0u) << c.args[0];
        EXPECT_NE(outcome.output.find("--penalty-exempt <ip>[,<ip>...]\n"), std::string::npos);
    }
}

// Only -priority takes a value that starts like an option; +game takes none at all.
TEST_F(ParseTest, WhichOptionsTakeTheArgumentAfterThem) {
    ASSERT_EQ(Parse({"-priority", "-daemon"}).kind, CliOutcome::kContinue);
    EXPECT_TRUE(Options().priority_given);
    EXPECT_EQ(Options().priority, 0);
    EXPECT_FALSE(Options().daemon);

    SetUp();
    ASSERT_EQ(Parse({"+game", "-daemon", "-noadmin", "-nodelay"}).kind, CliOutcome::kContinue);
    EXPECT_TRUE(Options().daemon);
    EXPECT_FALSE(Options().admin_as_server_messages);
    EXPECT_FALSE(Options().kick_delay);
    EXPECT_EQ(ServerArgs(), "");

    SetUp();
    ASSERT_EQ(Parse({"-daemon", "-start", "-restart"}).kind, CliOutcome::kContinue);
    EXPECT_TRUE(Options().daemon && Options().start_server && Options().auto_restart);
    EXPECT_FALSE(Options().stop_server);
}

TEST_F(ParseTest, UnknownOptionsAndStrayWordsAreIgnored) {
    ASSERT_EQ(Parse({"stray", "-frobnicate", "value", "-", "-DAEMON"}).kind, CliOutcome::kContinue);
    EXPECT_TRUE(Options().daemon);
    EXPECT_EQ(ServerArgs(), "");
    EXPECT_EQ(ServerCmds(), "");
}

TEST_F(ParseTest, PassThroughArgumentsAndCommands) {
    struct Case {
        std::vector<std::string> args;
        std::string server_args;
        std::string server_cmds;
    } cases[] = {
        {{"+game", "BF1942"}, "", ""},
        {{"+GAME", "XPACK1", "+maxPlayers", "20"}, " +maxPlayers 20", ""},
        {{"+maxPlayers", "20"}, " +maxPlayers 20", ""},
        {{"+maxPlayers", "20", "+dedicated", "1"}, " +maxPlayers 20 +dedicated 1", ""},
        {{"@game.gameSpyPort", "23001"}, "", "game.gameSpyPort 23001\n"},
        {{"@game.serverName", "My Server", "@admin.timeLimit", "30"},
         "",
         "game.serverName My Server\nadmin.timeLimit 30\n"},
    };
    for (const Case& c : cases) {
        SetUp();
        ASSERT_EQ(Parse(c.args).kind, CliOutcome::kContinue);
        EXPECT_EQ(ServerArgs(), c.server_args);
        EXPECT_EQ(ServerCmds(), c.server_cmds);
    }
}

TEST_F(ParseTest, GameSpyPortCommandsSetTheSetting) {
    ASSERT_EQ(SettingValue(Setting::kGameGameSpyPort), 23000);
    ASSERT_EQ(SettingValue(Setting::kGameGameSpyLANPort), 22000);
    ASSERT_EQ(Parse({"@game.gameSpyPort", "23001", "@GAME.GAMESPYLANPORT", "22001", "@game.ASEPort",
                     "14691"})
                  .kind,
              CliOutcome::kContinue);
    EXPECT_EQ(SettingValue(Setting::kGameGameSpyPort), 23001);
    EXPECT_EQ(SettingValue(Setting::kGameGameSpyLANPort), 22001);
    EXPECT_EQ(SettingValue(Setting::kGameASEPort), 14690);  // only the two status ports
}

constexpr const char* kTooManyArgsLine =
    " : Too many server arguments were specified on the command-line, not all arguments will be "
    "processed.\r\n";
constexpr const char* kTooManyCmdsLine =
    " : Too many custom server commands were specified on the command-line, not all commands "
    "will be processed.\r\n";

// The search resumes one character after a match, so overlapping matches count too; the log
// messages counted here can't overlap themselves, which makes the result a number of lines.
std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

TEST_F(ParseTest, ServerArgsNeverOverflow) {
    // The refusals are logged in the log file of the server directory given so far.
    TempDir server;
    const std::string log = server.File("orvaned.log");
    // Pairs of 105 characters: nine fit (945), the tenth would reach 1050.
    const std::string value(100, 'v');
    std::vector<std::string> args = {"-path", server.path()};
    for (int i = 0; i < 10; ++i) {
        args.push_back("+a" + std::to_string(i));
        args.push_back(value);
    }
    args.push_back("+b");
    args.push_back("1");
    ASSERT_EQ(Parse(args).kind, CliOutcome::kContinue);
    EXPECT_EQ(ServerArgs().size(), 9u * 105 + 5);
    EXPECT_EQ(ServerArgs().find("+a9"), std::string::npos);
    EXPECT_EQ(ServerArgs().substr(ServerArgs().size() - 5), " +b 1");
    EXPECT_EQ(Count(ReadFile(log), kTooManyArgsLine), 1u);

    // A name that alone does not fit is skipped with its value, without an error even
    // when the value is missing.
    SetUp();
    std::filesystem::remove(log);
    ClearPassThrough();
    AppendServerArgs(std::string(1020, 'x'));
    ASSERT_EQ(Parse({"-path", server.path(), "+long", "x", "+zzzz"}).kind, CliOutcome::kContinue);
    EXPECT_EQ(ServerArgs(), std::string(1020, 'x'));
    EXPECT_EQ(Count(ReadFile(log), kTooManyArgsLine), 2u);

    // Exactly 1023 characters are accepted.
    SetUp();
    std::filesystem::remove(log);
    ClearPassThrough();
    AppendServerArgs(std::string(1023 - 6, 'x'));
    ASSERT_EQ(Parse({"-path", server.path(), "+ab", "c"}).kind, CliOutcome::kContinue);
    EXPECT_EQ(ServerArgs().size(), 1023u);
    EXPECT_FALSE(PathExists(log));

    // With an overlay directory given first, its logs directory holds the message.
    SetUp();
    ClearPassThrough();
    AppendServerArgs(std::string(1020, 'x'));
    ASSERT_EQ(Parse({"-path", "/srv/bf", "+overlayPath", server.File("ov"), "+long", "x"}).kind,
              CliOutcome::kContinue);
    EXPECT_EQ(Count(ReadFile(server.File("ov/logs/orvaned.log")), kTooManyArgsLine), 1u);
}

TEST_F(ParseTest, ServerCmdsNeverOverflow) {
    TempDir server;
    const std::string log = server.File("orvaned.log");
    const std::string value(100, 'v');
    std::vector<std::string> args = {"-path", server.path()};
    for (int i = 0; i < 10; ++i) {
        args.push_back("@k" + std::to_string(i));  // "k0 " + value + "\n" = 104
        args.push_back(value);
    }
    ASSERT_EQ(Parse(args).kind, CliOutcome::kContinue);
    EXPECT_EQ(ServerCmds().size(), 9u * 104);
    EXPECT_EQ(ServerCmds().find("k9"), std::string::npos);
    EXPECT_EQ(Count(ReadFile(log), kTooManyCmdsLine), 1u);

    SetUp();
    std::filesystem::remove(log);
    ClearPassThrough();
    AppendServerCmds(std::string(1023 - 5, 'x'));
    ASSERT_EQ(Parse({"-path", server.path(), "@ab", "c", "@game.gameSpyPort", "1"}).kind,
              CliOutcome::kContinue);
    EXPECT_EQ(ServerCmds(), std::string(1018, 'x') + "ab c\n");
    EXPECT_EQ(SettingValue(Setting::kGameGameSpyPort), 23000);  // refused, so not applied either
    EXPECT_EQ(Count(ReadFile(log), kTooManyCmdsLine), 1u);
}

// --- -kill -------------------------------------------------------------------------------------

class KillTest : public ParseTest {
  protected:
    TempDir dir;
};

TEST_F(KillTest, RefusesWhatIsNotASinglePid) {
    dir.Write("empty.pid", "");
    dir.Write("zero.pid", "0");
    dir.Write("text.pid", "orvaned\n");
    dir.Write("negative.pid", "-1\n");
    std::filesystem::create_directory(dir.File("dir.pid"));
    struct Case {
        std::string pid_file;  // "" = no -pid
        std::string message;
    } cases[] = {
        {"", ">>> Error: -kill requires -pid!\n"},
        {dir.File("missing.pid"),
         ">>> Error: Couldn't open pid file: " + dir.File("missing.pid") + "!\n"},
        {dir.File("empty.pid"),
         ">>> Error: Couldn't read pid file: " + dir.File("empty.pid") + "!\n"},
        {dir.File("dir.pid"), ">>> Error: Couldn't read pid file: " + dir.File("dir.pid") + "!\n"},
        {dir.File("zero.pid"), ">>> Error: Pid file contains an invalid pid! (0)\n"},
        {dir.File("text.pid"), ">>> Error: Pid file contains an invalid pid! (0)\n"},
        {dir.File("negative.pid"), ">>> Error: Pid file contains an invalid pid! (-1)\n"},
    };
    for (const Case& c : cases) {
        SetUp();
        std::vector<std::string> args = {"-kill"};
        if (!c.pid_file.empty()) {
            args.push_back("-pid");
            args.push_back(c.pid_file);
        }
        ASSERT_EQ(Parse(args).kind, CliOutcome::kContinue);
        const CliOutcome outcome = KillFromPidFile();
        EXPECT_EQ(outcome.kind, CliOutcome::kExitFailure) << c.pid_file;
        EXPECT_EQ(outcome.output, c.message);
    }
}

// A pid that a process of another program holds is no daemon to stop (the running daemon
// itself is signalled in the end-to-end tests of the binary).
TEST_F(KillTest, LeavesAProcessOfAnotherProgramAlone) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        pause();
        _exit(0);
    }
    dir.Write("live.pid", std::to_string(child));
    ASSERT_EQ(Parse({"-pid", dir.File("live.pid"), "-kill"}).kind, CliOutcome::kContinue);
    const CliOutcome outcome = KillFromPidFile();
    EXPECT_EQ(outcome.kind, CliOutcome::kExitFailure);
    EXPECT_EQ(outcome.output, ">>> Error: Pid file does not name a running orvaned! (" +
                                  std::to_string(child) + ")\n");
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, WNOHANG), 0) << "still running";
    kill(child, SIGKILL);
    ASSERT_EQ(waitpid(child, &status, 0), child);
}

TEST_F(ParseTest, PenaltyExemptTakesAListOfAddresses) {
    ASSERT_EQ(
        Parse({"--penalty-exempt", "127.0.0.2,10.1.2.3", "--penalty-exempt", "127.0.0.3"}).kind,
        CliOutcome::kContinue);
    EXPECT_EQ(Options().penalty_exempt,
              (std::vector<std::uint32_t>{0x7F000002u, 0x0A010203u, 0x7F000003u}));
    for (const char* bad : {"", "127.0.0.2,", "1.2.3", "127.0.0.256", "localhost", "1.2.3.4 "}) {
        ResetDaemonState();
        const CliOutcome outcome = Parse({"--penalty-exempt", bad});
        EXPECT_EQ(outcome.kind, CliOutcome::kExitFailure) << bad;
        EXPECT_EQ(outcome.output,
                  ">>> Error: --penalty-exempt requires IPv4 addresses separated by commas!\n")
            << bad;
        EXPECT_TRUE(Options().penalty_exempt.empty()) << bad;
    }
    ResetDaemonState();
    ASSERT_EQ(Parse({}).kind, CliOutcome::kContinue);
    EXPECT_TRUE(Options().penalty_exempt.empty());
}

}  // namespace
}  // namespace orvane
