// Refusals and the argument list of a game server start, and the files written before it.
#include "supervisor/start.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/action_queue.h"
#include "base/options.h"
#include "base/signals.h"
#include "base/util.h"
#include "clients/session_io.h"
#include "clients/sessions.h"
#include "daemon/reset.h"
#include "gamelink/console.h"
#include "settings/rows.h"
#include "settings/table.h"
#include "supervisor/process.h"
#include "supervisor/watch.h"
#include "support/client_events.h"
#include "support/log_capture.h"
#include "support/server_fixture.h"
#include "support/socket_pair.h"
#include "support/state.h"

namespace orvane {
namespace {
using test::EventCodes;

// The refusals are spelled out in full because the rule table compares whole strings, so rewording
// a message means changing it here too.
const char* const kMsgIp = "Couldn't start the server! Server IP address is invalid.";
const char* const kMsgGamePort = "Couldn't start the server! Game port address is invalid.";
const char* const kMsgConsolePort =
    "Couldn't start the server! Remote Console port address is invalid.";
const char* const kMsgConsoleSame =
    "Couldn't start the server! Remote Console port address is the same as the Orvane port "
    "address. These ports must NOT be the same address.";
const char* const kMsgGameSame =
    "Couldn't start the server! Game port address is the same as the Orvane port address. "
    "These ports must NOT be the same address.";
const char* const kMsgName = "Couldn't start the server! You must provide a name for the server.";
const char* const kMsgAdminPassword =
    "Couldn't start the server! You must provide a password for Remote Admin.";
const char* const kMsgAdminDefault =
    "Couldn't start the server! Using the default Remote Admin password is disallowed for an "
    "Internet server to prevent unauthorized access.";
const char* const kMsgConsoleCredentials =
    "Couldn't start the server! You must provide a username and password to use the Remote "
    "Console.";
const char* const kMsgConsoleDefault =
    "Couldn't start the server! Using the default Remote Console username and password is "
    "disallowed for an Internet server to prevent unauthorized access.";

// `text` decides which of the two values counts. An empty string is still a text setting, which is
// how the rows clear a name or a password.
struct SettingCase {
    const char* key;
    int value;
    const char* text;  // non-null for text settings
};

// Settings are changed in list order on top of what is already set, and keys that are not listed
// keep their values.
void Apply(const std::vector<SettingCase>& settings) {
    for (const SettingCase& s : settings) {
        if (s.text != nullptr) {
            SetSettingTextAt(SettingIndex(s.key), s.text);
        } else {
            SetSettingValueAt(SettingIndex(s.key), s.value);
        }
    }
}

// The base is a configuration that no start rule refuses, so that a test has to spell out only
// what it breaks. The rule table also calls SetUp between its rows, which means that it must
// restore the full base each time and not rely on a fresh fixture.
class StartTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetDaemonState();
        log_.Route();
        // Differs from the base's game port 14567 and console port 4711. The clash rows produce
        // their conflict by setting one of those to 14667.
        test::SetOption(&DaemonOptions::listen_port, 14667);
        // A configuration that may start.
        Apply({{"game.serverIP", 0x7F000001, nullptr},
               {"game.serverPort", 14567, nullptr},
               {"manager.consolePort", 4711, nullptr},
               {"game.serverName", 0, "Test server"},
               {"manager.enableRemoteConsole", 1, nullptr},
               {"manager.enableRemoteAdmin", 0, nullptr},
               {"game.serverInternet", 0, nullptr},
               {"manager.consoleUsername", 0, "admin"},
               {"manager.consolePassword", 0, "s3cret"}});
    }
    void TearDown() override { ResetDaemonState(); }
    test::LogCapture log_;
};

// Each row is applied to a fresh base. Rows with two faults fix the order of the rules: with
// address 0 and game port 5 the address is reported, and with both ports at 14667 the console port
// is.
TEST_F(StartTest, RulesRefuseInOrderWithTheirMessages) {
    struct Case {
        const char* what;
        std::vector<SettingCase> settings;
        const char* message;  // null: the start is allowed
    };
    // Game port 1023 is refused and 1024 accepted, and 65536 is refused. The console port is
    // judged only while the console is enabled, so 80 and the clash with 14667 both pass with it
    // off. Default credentials are refused only for an Internet server; the password matches in
    // any case of letters, and for the console the user name has to be the default one too. Remote
    // admin uses the console password, so the row that clears it turns the console off to reach
    // the admin rule by itself.
    const std::vector<Case> cases = {
        {"valid", {}, nullptr},
        {"address 0", {{"game.serverIP", 0, nullptr}}, kMsgIp},
        {"address before port",
         {{"game.serverIP", 0, nullptr}, {"game.serverPort", 5, nullptr}},
         kMsgIp},
        {"game port below", {{"game.serverPort", 1023, nullptr}}, kMsgGamePort},
        {"game port above", {{"game.serverPort", 65536, nullptr}}, kMsgGamePort},
        {"game port lowest", {{"game.serverPort", 1024, nullptr}}, nullptr},
        {"console port", {{"manager.consolePort", 80, nullptr}}, kMsgConsolePort},
        {"console port, console off",
         {{"manager.consolePort", 80, nullptr}, {"manager.enableRemoteConsole", 0, nullptr}},
         nullptr},
        {"console port = listen port", {{"manager.consolePort", 14667, nullptr}}, kMsgConsoleSame},
        {"console port = listen port, console off",
         {{"manager.consolePort", 14667, nullptr}, {"manager.enableRemoteConsole", 0, nullptr}},
         nullptr},
        {"game port = listen port", {{"game.serverPort", 14667, nullptr}}, kMsgGameSame},
        {"console before game port clash",
         {{"game.serverPort", 14667, nullptr}, {"manager.consolePort", 14667, nullptr}},
         kMsgConsoleSame},
        {"no name", {{"game.serverName", 0, ""}}, kMsgName},
        {"remote admin without password",
         {{"manager.enableRemoteAdmin", 1, nullptr},
          {"manager.enableRemoteConsole", 0, nullptr},
          {"manager.consolePassword", 0, ""}},
         kMsgAdminPassword},
        {"remote admin default password on the internet",
         {{"manager.enableRemoteAdmin", 1, nullptr},
          {"game.serverInternet", 1, nullptr},
          {"manager.consolePassword", 0, "TAMARIND"}},
         kMsgAdminDefault},
        {"remote admin default password on a LAN",
         {{"manager.enableRemoteAdmin", 1, nullptr}, {"manager.consolePassword", 0, "tamarind"}},
         nullptr},
        {"console without user", {{"manager.consoleUsername", 0, ""}}, kMsgConsoleCredentials},
        {"console without password", {{"manager.consolePassword", 0, ""}}, kMsgConsoleCredentials},
        {"no console, no credentials",
         {{"manager.enableRemoteConsole", 0, nullptr},
          {"manager.consoleUsername", 0, ""},
          {"manager.consolePassword", 0, ""}},
         nullptr},
        {"console default credentials on the internet",
         {{"game.serverInternet", 1, nullptr},
          {"manager.consoleUsername", 0, "UserName"},
          {"manager.consolePassword", 0, "TaMaRiNd"}},
         kMsgConsoleDefault},
        {"console default credentials on a LAN",
         {{"manager.consoleUsername", 0, "UserName"}, {"manager.consolePassword", 0, "Tamarind"}},
         nullptr},
        {"console default password only",
         {{"game.serverInternet", 1, nullptr}, {"manager.consolePassword", 0, "Tamarind"}},
         nullptr},
    };
    for (const Case& c : cases) {
        // Apply changes only the listed keys, so without this the faults of earlier rows would
        // stay and an earlier rule could answer for this one. The keys used by the rows are all
        // among those the base sets.
        SetUp();
        Apply(c.settings);
        const char* refusal = StartRefusal();
        if (c.message == nullptr) {
            // The refusal is streamed only when the check fails, and then it is not null.
            EXPECT_EQ(refusal, nullptr) << c.what << ": " << refusal;
        } else {
            ASSERT_NE(refusal, nullptr) << c.what;
            EXPECT_STREQ(refusal, c.message) << c.what;
        }
    }
}

// A refusal by the settings rules comes before any file is written, which the missing
// serversettings.con shows. Compare the empty rotation further down, which is noticed only after
// the files are out.
TEST_F(StartTest, RefusedStartLogsAndLeavesTheServerStopped) {
    test::SetPath(&DaemonPaths::server_dir, log_.dir().File("server"));
    test::SetPath(&DaemonPaths::settings_dir, log_.dir().File("settings"));
    SetSettingValue(Setting::kGameServerIP, 0);
    // Set to a non-zero value first, so that the 0 checked after the call shows that StartServer
    // cleared it.
    LastError = 5;
    EXPECT_EQ(StartServer(), 0);
    EXPECT_EQ(LastError, 0);
    EXPECT_TRUE(log_.Has(kMsgIp));
    EXPECT_FALSE(Server().running);
    EXPECT_EQ(Server().pid, 0);
    EXPECT_EQ(QueuedActionCount(), 0);
    // Nothing was written for a refused start.
    EXPECT_FALSE(test::PathExists(log_.dir().File("settings/serversettings.con")));
}

// The list is the binary's path, the status monitor option, the overlay option if an overlay is
// set, and then the passed-through words. These are split at runs of spaces: " +hostName My
// Server" gives three words and no empty one, despite the leading and the double space.
TEST_F(StartTest, ArgumentListFromOptionsOverlayAndPassThrough) {
    struct Case {
        const char* overlay;
        int status_monitor;
        std::string server_args;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"", 0, "", {"/srv/bf/bf1942_lnxded", "+statusMonitor", "0"}},
        {"/srv/ov/",
         0,
         " +maxPlayers 20",
         {"/srv/bf/bf1942_lnxded", "+statusMonitor", "0", "+overlayPath", "/srv/ov/", "+maxPlayers",
          "20"}},
        {"",
         1,
         " +hostName My  Server",
         {"/srv/bf/bf1942_lnxded", "+statusMonitor", "1", "+hostName", "My", "Server"}},
    };
    for (const Case& c : cases) {
        // Each row begins with fresh options, so that the words added for one row do not turn up
        // in the list of the next.
        ResetOptions();
        test::SetPath(&DaemonPaths::server_dir, "/srv/bf");
        test::SetPath(&DaemonPaths::overlay_dir, c.overlay);
        test::SetOption(&DaemonOptions::status_monitor, c.status_monitor);
        AppendServerArgs(c.server_args);
        EXPECT_EQ(ServerArgumentList(), c.expected) << c.server_args;
    }
    ResetOptions();
}

// Adds the files that a start reads and writes, with the settings directory placed below the
// server directory as in an installed game. The map rotation begins empty, so a test that wants to
// get past the rotation check has to write levels into it.
class StartFilesTest : public StartTest {
  protected:
    void SetUp() override {
        StartTest::SetUp();
        test::SetOption(&DaemonOptions::daemon, true);
        test::SetPath(&DaemonPaths::server_dir, log_.dir().File("server"));
        test::SetPath(&DaemonPaths::settings_dir, log_.dir().File("server/mods/bf1942/settings"));
        test::SetPath(&DaemonPaths::log_file, log_.dir().File("orvaned.log"));
        EnsureFile(SettingsFile("servermaplist.con").c_str(), kCreateIfMissing);
        // Put there so that its removal by a start can be seen; its content does not matter.
        log_.dir().Write("server/mods/bf1942/settings/adminsettings.con", "x\n");
    }
};

// The rotation is judged after the game's files have been produced. This refusal therefore leaves
// serversettings.con and serverautoexec.con behind and has already removed adminsettings.con,
// while the server still counts as stopped.
TEST_F(StartFilesTest, EmptyRotationRefusesAfterWritingTheGameFiles) {
    EXPECT_EQ(StartServer(), 0);
    EXPECT_TRUE(log_.Has(
        "Couldn't start the server! The map rotation does not contain at least one level."));
    EXPECT_FALSE(Server().running);
    EXPECT_FALSE(test::PathExists(SettingsFile("adminsettings.con")));
    EXPECT_TRUE(test::PathExists(SettingsFile("serversettings.con")));
    EXPECT_TRUE(test::PathExists(SettingsFile("serverautoexec.con")));
    EXPECT_EQ(test::ReadFile(SettingsFile("maplist.con")), "");
}

// The two failures show up at different points: a missing binary is noticed before anything is
// run, while a file without execute permission fails at the exec. Both must end in the same state:
// result 0, no pid, no queued action, no exit status and no "Server started" in the log.
TEST_F(StartFilesTest, MissingOrUnusableBinaryNeverLeavesTheServerRunning) {
    test::TempDir scratch;
    // One level is enough to pass the rotation check and reach the binary. The idle level line is
    // expected back through IdleMapCombo, and the addLevel line in maplist.con.
    log_.dir().Write("server/mods/bf1942/settings/servermaplist.con",
                     "game.setIdleLevel wake GPM_CQ bf1942\ngame.addLevel berlin GPM_CQ\n");
    struct Case {
        const char* what;
        const char* binary_mode;  // null: no binary
        const char* line;
    };
    const std::string binary = Paths().server_dir + "/bf1942_lnxded";
    const Case cases[] = {
        {"missing", nullptr, "Couldn't start the server! Can't find the server binary file: "},
        {"not executable", "0644", "Couldn't start the server! Exec failed. "},
    };
    for (const Case& c : cases) {
        // A capture for each row, so that a message from one row cannot satisfy the check of the
        // next.
        test::LogCapture log;
        test::SetOption(&DaemonOptions::daemon, true);
        test::SetPath(&DaemonPaths::server_dir, log_.dir().File("server"));
        test::SetPath(&DaemonPaths::settings_dir, log_.dir().File("server/mods/bf1942/settings"));
        // Removes what an earlier row or run of the loop may have left. It fails harmlessly when
        // there is no file.
        unlink(binary.c_str());
        if (c.binary_mode != nullptr) {
            log_.dir().Write("server/bf1942_lnxded", "not a program\n");
            chmod(binary.c_str(), 0644);
        }
        // Cleared so that the pid, the queue and the exit status checked below come from this
        // row's start and not from the one before.
        ResetSupervisionMemory();
        ResetActionQueue();
        ResetServerProcess();
        EXPECT_EQ(StartServer(), 0) << c.what;
        EXPECT_TRUE(log.Has(c.line)) << c.what << "\n" << log.Text();
        EXPECT_FALSE(log.Has("Server started")) << c.what;
        EXPECT_FALSE(Server().running) << c.what;
        EXPECT_EQ(Server().pid, 0) << c.what;
        EXPECT_EQ(QueuedActionCount(), 0) << c.what;
        EXPECT_EQ(ExitStatusCell(), -1) << c.what;
        // The files were written before the binary was looked at.
        EXPECT_STREQ(IdleMapCombo(), "wake GPM_CQ bf1942") << c.what;
        const std::string maplist = test::ReadFile(SettingsFile("maplist.con"));
        EXPECT_NE(maplist.find("game.addLevel berlin GPM_CQ"), std::string::npos);
    }
}

// The "SigBlk:" mask of a process, as /proc shows it.
std::string BlockedSignals(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigBlk:", 0) == 0) {
            // "SigBlk:" is 7 characters long, so the value begins at the first non-blank from
            // index 7. It is a hexadecimal mask in which signal n is bit n - 1. A process that is
            // gone has no such line, and the result is then empty.
            return line.substr(line.find_first_not_of(" \t", 7));
        }
    }
    return "";
}

// One full start and stop for each row, first with the remote console and then without it. The
// second row has to leave the console user empty and log the warning.
TEST_F(StartFilesTest, StartAndStopARealProcess) {
    // The daemon runs with SIGPIPE blocked.
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    // A signal mask is inherited through fork and exec. If the start did not clear it, the server
    // would show 0000000000001000, since SIGPIPE is signal 13 and so bit 12.
    sigprocmask(SIG_BLOCK, &pipe_only, nullptr);
    // The simulator's directory, and its own free ports in the settings it is started with.
    test::ServerDir dir;
    const test::ServerPorts& ports = dir.ports();
    // The start rules compare the game and console ports with the listen port, so all of them are
    // taken from the same set of ports.
    SetSettingValue(Setting::kGameServerPort, ports.game);
    SetSettingValue(Setting::kManagerConsolePort, ports.console);
    SetSettingValue(Setting::kGameGameSpyPort, ports.gamespy);
    SetSettingValue(Setting::kGameGameSpyLANPort, ports.gamespy_lan);
    SetSettingValue(Setting::kGameASEPort, ports.ase);
    test::SetOption(&DaemonOptions::listen_port, ports.daemon);
    struct Case {
        int console;
        const char* user;
        bool warning;
    };
    const Case cases[] = {{1, "admin", false}, {0, "", true}};
    for (const Case& c : cases) {
        test::LogCapture log;
        test::SetOption(&DaemonOptions::daemon, true);
        test::SetPath(&DaemonPaths::server_dir, dir.path());
        test::SetPath(&DaemonPaths::settings_dir, dir.settings_dir());
        test::SetOption(&DaemonOptions::listen_port, ports.daemon);
        SetSettingValue(Setting::kManagerEnableRemoteConsole, c.console);
        ResetActionQueue();
        ResetServerProcess();
        // A client hears of the start and of the stop.
        test::SocketPair client;
        // The slot is taken before the start, so that the event of the start already reaches this
        // client. The daemon's side writes to a(), and the test reads from b().
        OccupySlot(2, client.a(), "u", "a", 1);
        // Fatal on failure, because the steps below search for, inspect and stop the process that
        // this call started.
        ASSERT_EQ(StartServer(), 1);
        // A reference to the daemon's live record, not a snapshot: the checks after the stop read
        // the changed values through it.
        const ServerProcess& server = Server();
        EXPECT_TRUE(server.running);
        EXPECT_GT(server.pid, 0);
        EXPECT_NE(server.start_time, 0);
        EXPECT_STREQ(ConsoleUser(), c.user);
        EXPECT_TRUE(log.Has("Server started"));
        EXPECT_EQ(log.Has("WARNING: The server has been started with the remote console "
                          "disabled."),
                  c.warning);
        EXPECT_EQ(QueuedActionCount(), 0);
        EXPECT_EQ(EventCodes(client.b()), (std::vector<std::uint32_t>{kEventServerStarted}));
        // The child is our game server: a session leader in the server directory.
        std::int32_t cell = server.pid;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // StartServer may return before the child has become a session leader running the game
        // binary, so the search is repeated. A failed search leaves the pid in the cell, and the
        // next one can use it again.
        while (FindServerProcess(&cell) != 1 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(FindServerProcess(&cell), 1);
        // Copied by value before the stop, to be compared with the live record afterwards.
        const std::int32_t pid = server.pid;
        // The daemon's blocked SIGPIPE is not handed on to the game server.
        EXPECT_EQ(BlockedSignals(pid), "0000000000000000");

        // The call only begins the stop. It marks the server as not running at once, while the
        // process itself may live on until AwaitServerEnd has seen it end.
        EXPECT_EQ(StopServer(), 1);
        EXPECT_FALSE(server.running);
        // The stop finishes in the loop's passes; without a loop it is waited for.
        AwaitServerEnd();
        EXPECT_FALSE(StopInProgress());
        EXPECT_EQ(server.pid, pid);  // the pid stays
        // Signal 0 sends nothing and only asks whether the pid exists. An ended process that
        // nobody has collected would still answer 0, so a failure shows that it was collected too.
        EXPECT_NE(kill(pid, 0), 0);  // gone and collected
        EXPECT_TRUE(log.Has("Server stopped"));
        EXPECT_EQ(QueuedActionCount(), 0);
        // The start event was taken from the socket by the earlier read, which leaves only the
        // event of the stop.
        EXPECT_EQ(EventCodes(client.b()), (std::vector<std::uint32_t>{kEventServerStopped}));
        // Empties the client table before `client` goes out of scope, so that slot 2 does not keep
        // a socket that is already closed.
        ResetClientTable();
    }
}

// How a stop asks the game to go. A launcher shell starts the stand-in game server (a
// program that SIGTERM ends) as a session leader and reports how it ended: 143 for SIGTERM,
// 137 for SIGKILL. The server is its child, so only the launcher collects it.
TEST_F(StartTest, StopWithoutAConsoleAsksWithSigterm) {
    struct Case {
        const char* what;
        const char* status;  // the launcher's report of the server's end
    };
    const Case cases[] = {
        {"no console link", "143"},
    };
    const std::string server_dir = log_.dir().File("server");
    mkdir(server_dir.c_str(), 0755);
    {
        // The inner block closes the copy before it is run; Linux does not execute a file that is
        // open for writing.
        std::ifstream in("/usr/bin/tail", std::ios::binary);
        std::ofstream out(server_dir + "/bf1942_lnxded", std::ios::binary);
        out << in.rdbuf();
    }
    chmod((server_dir + "/bf1942_lnxded").c_str(), 0755);
    for (const Case& c : cases) {
        ResetActionQueue();
        ResetServerProcess();
        test::SetPath(&DaemonPaths::server_dir, server_dir);
        // $0 is the game binary. A background job of this shell is not a process group leader, so
        // setsid runs the program under the same pid and $! names the server itself. `wait $!`
        // then returns 128 plus the signal number: 128 + 15 = 143 for SIGTERM, printed as "end
        // 143".
        test::ChildProcess launcher(
            {"/bin/sh", "-c", "setsid \"$0\" -F /dev/null & wait $!; echo \"end $?\"",
             server_dir + "/bf1942_lnxded"},
            server_dir, log_.dir().File(std::string("launcher-") + c.what));
        // Wait until the launcher's child runs the game binary.
        std::int32_t cell = launcher.pid();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (FindServerProcess(&cell) != 1 && std::chrono::steady_clock::now() < deadline) {
            // Each round starts from the launcher's pid again, so that the search has to get from
            // there to its child.
            cell = launcher.pid();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // A cell that still holds the launcher's pid means that the server was not found in time,
        // and the stop below would have nothing to act on.
        ASSERT_NE(cell, launcher.pid()) << c.what;
        // The launcher and not the server is recorded on purpose: the stop has to find the real
        // game server first. A signal sent to the shell instead could end it before it reports.
        MarkServerRunning(launcher.pid(), 0);

        EXPECT_EQ(StopServer(), 1) << c.what;
        EXPECT_EQ(Server().pid, cell) << c.what;  // moved to the game server itself
        AwaitServerEnd();
        // The report is written after the server has ended, so the output is read only once the
        // launcher has finished.
        ASSERT_TRUE(launcher.Wait().has_value()) << c.what;
        // (The shell may also name the signal on a line of its own.)
        EXPECT_NE(launcher.Output().find(std::string("end ") + c.status + "\n"), std::string::npos)
            << c.what << ": " << launcher.Output();
        EXPECT_FALSE(Server().running);
    }
}

}  // namespace
}  // namespace orvane
