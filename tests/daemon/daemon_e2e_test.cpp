// The real daemon binary: usage, refused options, -kill, and the start-up checks and files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/server_fixture.h"
#include "support/temp_dir.h"

namespace orvane {
namespace {

using test::ChildProcess;
using test::Exited;
using test::ExitStatus;
using test::PathExists;
using test::ReadFile;
using test::TempDir;

// An upper limit for waiting, not a delay: a process that ends sooner is noticed at once, and one
// that hangs fails its test.
constexpr std::chrono::milliseconds kWait{20000};

// Runs orvaned with `args` in `cwd` until it ends (stdout and stderr to `out`).
struct RunResult {
    // How the process ended, or a SIGKILL status made up by RunOrvaned() when the wait ran out.
    ExitStatus status;
    std::string output;
};

RunResult RunOrvaned(const std::vector<std::string>& args, const std::string& cwd,
                     const std::string& out) {
    // Numbers the capture files across the whole test program (out.1, out.2 and so on), so that
    // several runs in one directory don't share an output file.
    static int runs = 0;
    std::vector<std::string> argv = {ORVANED_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess child(argv, cwd, out + "." + std::to_string(++runs));
    const std::optional<ExitStatus> status = child.Wait(kWait);
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and can't be used in
    // a function that returns one.
    EXPECT_TRUE(status.has_value()) << "orvaned did not end";
    // After a time-out the substitute status makes the caller's comparison with Exited(0) or
    // Exited(1) fail as well, where value() would throw.
    return RunResult{status.value_or(ExitStatus{true, SIGKILL}), child.Output()};
}

// The expected text is written out here instead of being taken from the program, so an unintended
// change of the usage text shows up.
std::string UsageLines() {
    // One array entry is one output line. Long lines are split into neighbouring literals that the
    // compiler joins, so a comma added or lost in this list changes the number of lines.
    const char* lines[] = {
        "Orvane v2.0 (final)",
        "",
        "",
        "Usage: orvaned [-path <path>] [-ip <ip>] [-port <port>] [-pid <file>] [-daemon] [-start] "
        "[-stop]",
        "       [-restart] [-priority <#>] [-syslog <#>] [-reuseaddr] [-exit] [-quit] [-kill] "
        "[-adminlog]",
        "       [-noadmin] [-nodelay] [-license] [+server args] [@server cmds]",
        "",
        "where\t-path <path>\tis the /path/to/server/directory (no trailing slash)",
        "     \t-ip <ip>\tsets the server and orvaned TCP/IP address (cannot be 0.0.0.0)",
        "     \t-port <port>\tsets the TCP port address of the orvaned listen server (default "
        "14667)",
        "     \t-pid <file>\tcreates /path/to/pid/filename containing the orvaned instance pid",
        "     \t-daemon\t\tdaemonizes the orvaned process",
        "     \t-start\t\tstarts the server when orvaned starts",
        "     \t-stop\t\tstops the server when orvaned starts",
        "     \t-restart\trestarts the server process automatically after a crash",
        "     \t-priority <#>\twill renice the server to the given priority",
        "     \t-syslog <#>\tlogs to specified syslog local facility 0-7 instead of orvaned.log",
        "     \t-reuseaddr\twill bind orvaned listen socket when already in use (use with "
        "caution!)",
        "     \t-exit\t\tstops the server when orvaned exits",
        "     \t-quit\t\tterminates orvaned when the server process terminates unexpectedly",
        "     \t-kill\t\tterminates the instance of orvaned referenced by the pid file given with "
        "-pid",
        "     \t-adminlog\tlogs all admin kick/ban actions to adminlog.csv",
        "     \t-noadmin\tsends admin messages as gray chat messages instead of yellow server "
        "messages",
        "     \t-nodelay\tkicks/bans players without a delay",
        "     ",
        "     \t[+server args]\twill be passed to the server process e.g. +game BF1942",
        "     \t[@server cmds]\twill be appended to serversettings.con e.g. @game.gameSpyPort "
        "23000",
        "",
    };
    std::string text;
    for (const char* line : lines) {
        text += line;
        text += '\n';
    }
    return text;
}

TEST(DaemonBinary, UsageTextByteForByte) {
    TempDir dir;
    // The cases put -? first, after valid options, before an invalid one and after a stray word;
    // the output must be the same in all four.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"-?"}, {"-debug", "-?", "-path", "."}, {"stray", "-?"}, {"-syslog", "3", "-?"}}) {
        const RunResult run = RunOrvaned(args, dir.path(), dir.File("out"));
        EXPECT_EQ(run.status, Exited(0));
        EXPECT_EQ(run.output, UsageLines());
    }
    // Without -path the working directory is the server directory, so a log file would have
    // appeared here.
    EXPECT_FALSE(PathExists(dir.File("orvaned.log")));
}

TEST(DaemonBinary, LicenceNotice) {
    TempDir dir;
    const RunResult run = RunOrvaned({"-license"}, dir.path(), dir.File("out"));
    EXPECT_EQ(run.status, Exited(0));
    EXPECT_EQ(run.output.rfind("Orvane v2.0 (final)\n", 0), 0u);
    EXPECT_NE(run.output.find("GNU General Public License"), std::string::npos);
    EXPECT_NE(run.output.find("either version 2 of the License, or (at your option) any later "
                              "version"),
              std::string::npos);
    // Stops the test on empty output, for which back() on the next line would be undefined.
    ASSERT_FALSE(run.output.empty());
    EXPECT_EQ(run.output.back(), '\n');
}

// Runs a selection of the refused values through the real program, to show that the parser's
// message and status arrive unchanged as process output and exit status.
TEST(DaemonBinary, RefusedValuesPrintTheirMessageAndEndWithStatus1) {
    TempDir dir;
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"-path", "."}, ">>> Error: -path requires an argument!\n"},
        {{"-path", "-x"}, ">>> Error: -path requires an argument!\n"},
        {{"-path"}, ">>> Error: -path requires an argument!\n"},
        {{"-pid", "."}, ">>> Error: -pid requires an argument!\n"},
        {{"-pid"}, ">>> Error: -pid requires an argument!\n"},
        {{"-port", "-5"}, ">>> Error: -port requires an argument!\n"},
        {{"-port"}, ">>> Error: -port requires an argument!\n"},
        {{"-syslog", "8"}, ">>> Error: Syslog local facility number must be between 0 and 7.\n"},
        {{"-syslog", "12"}, ">>> Error: Syslog local facility number must be between 0 and 7.\n"},
        {{"-syslog", "123"}, ">>> Error: Syslog local facility number must be between 0 and 7.\n"},
        {{"-syslog"}, ">>> Error: -syslog requires an argument!\n"},
        {{"+maxPlayers"}, ">>> Error: +maxPlayers requires an argument!\n"},
        {{"@game.serverName"}, ">>> Error: game.serverName requires an argument!\n"},
    };
    for (const Case& c : cases) {
        const RunResult run = RunOrvaned(c.args, dir.path(), dir.File("out"));
        EXPECT_EQ(run.status, Exited(1)) << c.args[0];
        EXPECT_EQ(run.output, c.message) << c.args[0];
    }
    // Nothing but the captured output was created: parsing ends before any file is touched.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        // RunOrvaned() names its captures out.1, out.2 and so on; a file with another name would
        // have been left by the daemon.
        EXPECT_EQ(entry.path().filename().string().rfind("out.", 0), 0u) << entry.path();
    }
}

// -kill and -pid work in either order, because the pid file is used only once the whole command
// line has been read. A relative pid file is looked up in the directory the program was started
// from.
TEST(DaemonBinary, KillRefusals) {
    TempDir dir;
    dir.Write("zero.pid", "0");
    dir.Write("empty.pid", "");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"-kill"}, ">>> Error: -kill requires -pid!\n"},
        {{"-kill", "-pid", dir.File("missing.pid")},
         ">>> Error: Couldn't open pid file: " + dir.File("missing.pid") + "!\n"},
        {{"-kill", "-pid", dir.File("empty.pid")},
         ">>> Error: Couldn't read pid file: " + dir.File("empty.pid") + "!\n"},
        {{"-pid", dir.File("zero.pid"), "-kill"},
         ">>> Error: Pid file contains an invalid pid! (0)\n"},
        {{"-kill", "-pid", "zero.pid"},  // relative to the working directory
         ">>> Error: Pid file contains an invalid pid! (0)\n"},
    };
    for (const Case& c : cases) {
        const RunResult run = RunOrvaned(c.args, dir.path(), dir.File("out"));
        EXPECT_EQ(run.status, Exited(1));
        EXPECT_EQ(run.output, c.message);
    }
}

// A pid file outlives its daemon: after a crash or a reboot its pid may name any process.
// Only a process running the daemon's program is signalled (here a stand-in named orvaned).
TEST(DaemonBinary, KillSignalsOnlyARunningDaemon) {
    TempDir dir;
    // Both processes run the same code, that of sleep, and differ only in the name of their
    // program file. The name is therefore what decides whether -kill sends its signal.
    std::filesystem::copy_file("/bin/sleep", dir.File("orvaned"));
    std::filesystem::permissions(dir.File("orvaned"), std::filesystem::perms::owner_all);
    ChildProcess stranger({"/bin/sleep", "30"}, dir.path(), dir.File("stranger.out"));
    ChildProcess daemon({dir.File("orvaned"), "30"}, dir.path(), dir.File("daemon.out"));
    // Both pids must be positive before they are written to files or passed to kill(), where 0 and
    // negative numbers address groups of processes.
    ASSERT_GT(stranger.pid(), 0);
    ASSERT_GT(daemon.pid(), 0);

    dir.Write("stranger.pid", std::to_string(stranger.pid()) + "\n");
    RunResult run =
        RunOrvaned({"-kill", "-pid", dir.File("stranger.pid")}, dir.path(), dir.File("out"));
    EXPECT_EQ(run.status, Exited(1));
    EXPECT_EQ(run.output, ">>> Error: Pid file does not name a running orvaned! (" +
                              std::to_string(stranger.pid()) + ")\n");
    // Signal 0 delivers nothing; the call only asks whether the pid can be signalled.
    EXPECT_EQ(kill(stranger.pid(), 0), 0) << "the stranger is left alone";

    dir.Write("daemon.pid", std::to_string(daemon.pid()) + "\n");
    run = RunOrvaned({"-kill", "-pid", dir.File("daemon.pid")}, dir.path(), dir.File("out"));
    EXPECT_EQ(run.status, Exited(0));
    EXPECT_EQ(run.output, "Sent SIGTERM to pid " + std::to_string(daemon.pid()) + ".\nPid " +
                              std::to_string(daemon.pid()) + " has ended.\n");
    // sleep has no handler for SIGTERM, so the signal itself ends it and the status is Killed, not
    // Exited.
    EXPECT_EQ(daemon.Wait(kWait), test::Killed(SIGTERM));

    // A pid that no process holds any more.
    dir.Write("gone.pid", "1073741823\n");
    // Linux gives out no pids above 4194304, so this number can't belong to a process by chance.
    run = RunOrvaned({"-kill", "-pid", dir.File("gone.pid")}, dir.path(), dir.File("out"));
    EXPECT_EQ(run.status, Exited(1));
    EXPECT_EQ(run.output, ">>> Error: Pid file does not name a running orvaned! (1073741823)\n");
}

// A server directory the start-up checks accept: a game binary, the mod folder and its
// maps. The daemon is stopped by its pid once start-up is over.
class StartupTest : public ::testing::Test {
  protected:
    StartupTest() : dir(DirOptions()) {}
    // Static because the constructor calls it while `dir` is still being built.
    static test::ServerDirOptions DirOptions() {
        test::ServerDirOptions options;
        // Leaves the game binary out, so that a test can start without one; the others call
        // InstallGameBinary().
        options.copy_simulator = false;
        return options;
    }
    // The start-up checks want an executable file of this name, and a script that ends at once is
    // enough for them.
    void InstallGameBinary() {
        dir.Write("bf1942_lnxded", "#!/bin/sh\nexit 0\n");
        // Writing a file does not make it executable, so the mode is set separately.
        chmod(dir.binary().c_str(), 0755);
    }
    // Starts the daemon and waits until start-up is over (it listens or has ended).
    std::optional<ExitStatus> StartAndStop(const std::vector<std::string>& extra,
                                           std::string log_file = "") {
        // With an overlay directory the log lies elsewhere, and the caller has to name it: the
        // loop below would otherwise wait its full time for a line in the wrong file.
        if (log_file.empty()) {
            log_file = dir.daemon_log();
        }
        std::vector<std::string> args = dir.DaemonArgs();
        // The extra options go behind the fixture's own ones.
        args.insert(args.end(), extra.begin(), extra.end());
        test::DaemonProcess daemon(dir, args);
        std::optional<ExitStatus> status;
        // 400 turns of 50 ms give start-up about 20 seconds. The loop ends early in two ways:
        // `status` is set when the daemon has ended by itself, or the log shows that it listens
        // and `status` stays empty.
        for (int i = 0; i < 400 && !status; ++i) {
            status = daemon.Wait(std::chrono::milliseconds(50));
            if (!status && ReadFile(log_file).find("Listening on") != std::string::npos) {
                break;
            }
        }
        // Reached when the daemon listens and also when the time ran out; in both cases it is
        // still running and must be stopped before the method returns.
        if (!status) {
            daemon.Signal(SIGTERM);
            status = daemon.Wait(kWait);
        }
        // Read after the wait, so that it includes what the daemon printed while stopping, and
        // copied to a member because `daemon` is gone when the method returns.
        output = daemon.Output();
        return status;
    }
    test::ServerDir dir;
    // What the daemon of the latest StartAndStop() call printed.
    std::string output;
};

TEST_F(StartupTest, MissingGameBinaryIsFatal) {
    const auto status = StartAndStop({});
    EXPECT_EQ(status, Exited(1));
    const std::string message = "Couldn't find server binary in " + dir.path() +
                                "! Use -path to specify server directory and/or verify "
                                "bf1942_lnxded link exists.\r\n";
    EXPECT_NE(ReadFile(dir.daemon_log()).find(" : " + message), std::string::npos);
    EXPECT_NE(output.find(message), std::string::npos);  // echoed in the foreground
    // The version line is logged before the game binary is looked for, so it is there even when
    // start-up fails.
    EXPECT_NE(ReadFile(dir.daemon_log()).find(" : Orvane v2.0 (final)\r\n"), std::string::npos);
    // The check comes before the settings files are made: a failed start leaves no player menu
    // behind.
    EXPECT_FALSE(PathExists(dir.SettingsFile("playermenu.con")));
}

TEST(DaemonBinary, DebugTimezoneLineGivesNameHoursEastAndDaylightFlag) {
    // The daemon logs the zone before it looks for the game binary, so a directory without
    // one ends the run quickly with the line written.
    struct Case {
        // A TZ value counts hours west of Greenwich, the log line hours east, so the sign turns
        // round: XST3XDT gives -3 and ABC-2 gives 2. Half hours are dropped toward zero, 5.5 to 5
        // and -3.5 to -3. The DST flag tells that the zone has a daylight name, not that daylight
        // time is in force, so the expected lines don't depend on the date.
        const char* tz;
        const char* line;
    } cases[] = {
        {"UTC0", " : DEBUG: Timezone    = UTC 0 (DST = 0)\r\n"},
        {"XST3XDT", " : DEBUG: Timezone    = XST -3 (DST = 1)\r\n"},
        {"ABC-2", " : DEBUG: Timezone    = ABC 2 (DST = 0)\r\n"},
        {"IST-5:30", " : DEBUG: Timezone    = IST 5 (DST = 0)\r\n"},     // truncated
        {"NST3:30NDT", " : DEBUG: Timezone    = NST -3 (DST = 1)\r\n"},  // toward zero
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tz);
        TempDir dir;
        // env sets TZ for the daemon alone; the time zone of the test program stays as it is.
        ChildProcess child(
            {"/usr/bin/env", std::string("TZ=") + c.tz, ORVANED_BIN, "-debug", "-path", dir.path()},
            dir.path(), dir.File("out"));
        // Status 1 is the expected end here: the directory holds no game binary.
        EXPECT_EQ(child.Wait(kWait), Exited(1));
        EXPECT_NE(ReadFile(dir.File("orvaned.log")).find(c.line), std::string::npos)
            << ReadFile(dir.File("orvaned.log"));
    }
}

TEST_F(StartupTest, MissingModFolderIsFatal) {
    InstallGameBinary();
    // The binary is in place, so start-up gets past that check; taking away init.con is enough to
    // make the mod folder invalid.
    std::filesystem::remove(dir.File("mods/bf1942/init.con"));
    EXPECT_EQ(StartAndStop({}), Exited(1));
    EXPECT_NE(ReadFile(dir.daemon_log()).find(" : Couldn't detect a valid BF1942 mod folder!\r\n"),
              std::string::npos);
}

TEST_F(StartupTest, UnwritableGameSettingsFileIsFatal) {
    InstallGameBinary();
    // A directory under the file's name makes opening it for writing fail with EISDIR, even for
    // root, whom removed write permissions would not stop.
    std::filesystem::create_directories(dir.SettingsFile("serversettings.con"));
    EXPECT_EQ(StartAndStop({}), Exited(1));
    // The reason and its number are built from EISDIR at run time, because the wording comes from
    // the C library.
    const std::string expected = std::string(
                                     " : Couldn't open ServerSettings.con file for "
                                     "writing! ") +
                                 std::strerror(EISDIR) + " (" + std::to_string(EISDIR) +
                                 ") Orvane must have write access to this file, check file "
                                 "permissions and attributes.\r\n";
    EXPECT_NE(ReadFile(dir.daemon_log()).find(expected), std::string::npos);
}

TEST_F(StartupTest, CreatesTheDaemonFilesAndThePlayerMenu) {
    InstallGameBinary();
    // Two older files with different fates: kicklist.con must be gone after start-up, while
    // banlist.con must keep its content.
    dir.WriteSettings("kicklist.con", "someone\n");
    dir.WriteSettings("banlist.con", "kept\n");
    // The status is not looked at; this test is about the files and log lines that a complete
    // start-up leaves.
    StartAndStop({"-debug", "@game.gameSpyPort", "23001", "+maxPlayers", "20"});
    const char* files[] = {
        "orvane.con",        "servermaplist.con", "serversettings.con", "serverautoexec.con",
        "banlist.con",       "serverbanlist.con", "useraccess.con",     "serverschedule.con",
        "announcements.con", "bannedwords.con",   "maps.con",           "mods.con",
    };
    for (const char* name : files) {
        EXPECT_TRUE(PathExists(dir.SettingsFile(name))) << name;
    }
    EXPECT_TRUE(PathExists(dir.File("orvaned.log")));
    EXPECT_TRUE(PathExists(dir.File("pb/pbbans.dat")));
    EXPECT_EQ(ReadFile(dir.SettingsFile("playermenu.con")), "Kick|kick\nBan|ban\n");
    EXPECT_EQ(ReadFile(dir.SettingsFile("banlist.con")), "kept\n");
    EXPECT_FALSE(PathExists(dir.SettingsFile("kicklist.con")));

    const std::string log = ReadFile(dir.daemon_log());
    EXPECT_NE(log.find(" : Started under "), std::string::npos);
    EXPECT_NE(log.find(" : WARNING: PunkBuster is not installed on this server."),
              std::string::npos);
    // These lines end in a space before the line break, so the search text also pins where the
    // value stops.
    EXPECT_NE(log.find(" : DEBUG: Server      = " + dir.path() + " \r\n"), std::string::npos);
    EXPECT_NE(log.find(" : DEBUG: Settings    = " + dir.settings_dir() + " \r\n"),
              std::string::npos);
    // Two spaces after the equals sign: one belongs to the log line, the other is the leading
    // space of the stored arguments.
    EXPECT_NE(log.find(" : DEBUG: ServerArgs  =  +maxPlayers 20 \r\n"), std::string::npos);
    // Two spaces at the end: the line feed that closes the stored command is shown as a space,
    // followed by the one that ends the value.
    EXPECT_NE(log.find(" : DEBUG: ServerCmds  = game.gameSpyPort 23001  \r\n"), std::string::npos);
    // The port given with the @ command is in force by the time the line is logged, while the LAN
    // port, not given, keeps 22000.
    EXPECT_NE(log.find(" : DEBUG: GameSpyINET = 23001 \r\n"), std::string::npos);
    EXPECT_NE(log.find(" : DEBUG: GameSpyLAN  = 22000 \r\n"), std::string::npos);
    EXPECT_NE(log.find(" : DEBUG: ASEPort     = 14690 \r\n"), std::string::npos);
    EXPECT_NE(log.find(" : DEBUG: Timezone    = "), std::string::npos);
}

TEST_F(StartupTest, AnExistingPlayerMenuIsLeftAlone) {
    InstallGameBinary();
    // An empty file is the telling case: the menu is written only when the file doesn't exist, so
    // an administrator can empty it for good.
    dir.WriteSettings("playermenu.con", "");
    StartAndStop({});
    EXPECT_TRUE(PathExists(dir.SettingsFile("playermenu.con")));
    EXPECT_EQ(ReadFile(dir.SettingsFile("playermenu.con")), "");
}

TEST_F(StartupTest, OverlayDirectoryHoldsSettingsLogsAndPunkBusterBans) {
    InstallGameBinary();
    dir.InstallPunkBuster();
    // Lies outside the server directory and is not created here; the daemon has to make it along
    // with its subdirectories.
    const std::string overlay = dir.scratch() + "/ov";
    StartAndStop({"+overlayPath", overlay}, overlay + "/logs/orvaned.log");
    EXPECT_TRUE(PathExists(overlay + "/settings/orvane.con"));
    EXPECT_EQ(ReadFile(overlay + "/settings/playermenu.con"), "Kick|kick\nBan|ban\n");
    EXPECT_TRUE(PathExists(overlay + "/pb/pbbans.dat"));
    const std::string log = ReadFile(overlay + "/logs/orvaned.log");
    EXPECT_NE(log.find(" : Orvane v2.0 (final)\r\n"), std::string::npos);
    // PunkBuster was installed above, so the warning that CreatesTheDaemonFilesAndThePlayerMenu
    // expects must be absent.
    EXPECT_EQ(log.find("PunkBuster is not installed"), std::string::npos);
    // With an overlay, nothing may be logged in the server directory, not even the first lines of
    // start-up.
    EXPECT_FALSE(PathExists(dir.File("orvaned.log")));
}

TEST_F(StartupTest, DaemonDetachesAndWritesItsPidFile) {
    InstallGameBinary();
    const std::string pid_file = dir.scratch() + "/orvaned.pid";
    std::vector<std::string> args = dir.DaemonArgs({"-daemon", "-pid", pid_file});
    test::DaemonProcess daemon(dir, args);
    daemon.TrackPidFile(pid_file);
    // The process started here ends at once with status 0; the detached one carries on.
    EXPECT_EQ(daemon.Wait(kWait), Exited(0));
    pid_t detached = 0;
    // The parent may end before the pid file is written, so a missing or empty file means "not
    // yet" and is read again, for about 20 seconds at most. Then `detached` is still 0 and the
    // assertion below ends the test.
    for (int i = 0; i < 400 && detached == 0; ++i) {
        const std::string text = ReadFile(pid_file);
        if (!text.empty()) {
            detached = static_cast<pid_t>(std::stol(text));
        } else {
            usleep(50000);
        }
    }
    ASSERT_GT(detached, 0);
    // A different pid shows that the daemon carries on in a forked process and that the file names
    // that one.
    EXPECT_NE(detached, daemon.pid());
    EXPECT_EQ(ReadFile(pid_file), std::to_string(detached));  // no line feed
    EXPECT_TRUE(daemon.WaitForLog("Orvane v2.0 (final)"));
    EXPECT_EQ(daemon.Output(), "");  // nothing echoed on the terminal

    // The detached process: a new session (whose leader has gone), SIGHUP ignored, the server
    // directory as working directory, standard input, output and error on the log file.
    const std::string proc = "/proc/" + std::to_string(detached);
    EXPECT_NE(getsid(detached), getsid(0));
    EXPECT_NE(getsid(detached), detached);  // no session leader: it can get no terminal
    const std::string status = ReadFile(proc + "/status");
    // The search text is 8 characters long, and the 16 hexadecimal digits of the mask follow it
    // directly, hence the offset and length used below.
    const std::size_t ignored_at = status.find("SigIgn:\t");
    ASSERT_NE(ignored_at, std::string::npos);
    const unsigned long long ignored = std::stoull(status.substr(ignored_at + 8, 16), nullptr, 16);
    // Signal n is bit n - 1 of the mask: SIGHUP is 1 and so the lowest bit.
    EXPECT_NE(ignored & (1ULL << (SIGHUP - 1)), 0u) << status;
    EXPECT_EQ(std::filesystem::read_symlink(proc + "/cwd").string(), dir.path());
    // The three links must name the log file: output that bypasses the log functions ends up there
    // too, and no descriptor keeps the terminal open.
    for (const char* fd : {"/fd/0", "/fd/1", "/fd/2"}) {
        EXPECT_EQ(std::filesystem::read_symlink(proc + fd).string(), dir.daemon_log()) << fd;
    }

    // -kill with the same pid file stops it.
    if (kill(detached, 0) == 0) {
        // The detached process is not a child of this test and can't be waited for; -kill both
        // stops it and reports that it has ended.
        const RunResult run =
            RunOrvaned({"-kill", "-pid", pid_file}, dir.scratch(), dir.scratch() + "/kill.out");
        EXPECT_EQ(run.status, Exited(0));
        EXPECT_EQ(run.output, "Sent SIGTERM to pid " + std::to_string(detached) + ".\nPid " +
                                  std::to_string(detached) + " has ended.\n");
    }
}

}  // namespace
}  // namespace orvane
