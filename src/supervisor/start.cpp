#include "supervisor/start.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/alerts.h"
#include "base/clock.h"
#include "base/log.h"
#include "base/options.h"
#include "base/signals.h"
#include "base/util.h"
#include "clients/sessions.h"
#include "gamelink/console.h"
#include "gamelink/game_state.h"
#include "gamelink/players.h"
#include "maps/maps.h"
#include "settings/game_config.h"
#include "settings/rows.h"
#include "settings/table.h"
#include "supervisor/process.h"
#include "supervisor/watch.h"

namespace orvane {
namespace {

constexpr int kPortMinimum = 1024;
constexpr int kPortMaximum = 65535;
constexpr char kDefaultConsolePassword[] = "Tamarind";
constexpr char kDefaultConsoleUser[] = "Username";

// What the child reports through the status pipe when it cannot become the game server.
struct ChildFailure {
    // The zeros set before the read never count as a report: StartServer looks at the fields only
    // after a full record has arrived.
    int stage;  // 1 = setsid, 2 = exec
    int error;
};

bool PortValid(int port) {
    return port >= kPortMinimum && port <= kPortMaximum;
}

bool EqualNoCase(const char* a, const char* b) {
    return strcasecmp(a, b) == 0;
}

int WriteGameFiles() {
    if (WriteServerSettingsFile(SettingsFile("serversettings.con").c_str(), UnpureMods()) != 1) {
        LogMessage(kLogError, "Couldn't start the server! Couldn't write server settings file.");
        return 0;
    }
    if (WriteServerAutoexecFile(SettingsFile("serverautoexec.con").c_str()) != 1) {
        LogMessage(kLogError, "Couldn't start the server! Couldn't write server autoexec file.");
        return 0;
    }
    const std::string rotation = SettingsFile("servermaplist.con");
    const std::string maplist = SettingsFile("maplist.con");
    if (WriteMapListFile(rotation.c_str(), maplist.c_str()) != 1) {
        LogMessage(kLogError, "Couldn't start the server! Couldn't copy maplist file.");
        return 0;
    }
    RefreshIdleMapCombo();
    return 1;
}

// Collects a child that is known to have ended or to end at once.
void CollectChild(pid_t pid) {
    // Only an interrupted wait is repeated. When the process is no child, or was already collected
    // elsewhere, waitpid fails with another error and the loop ends at once.
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

const char* StartRefusal() {
    const bool console = SettingValue(Setting::kManagerEnableRemoteConsole) != 0;
    const bool remote_admin = SettingValue(Setting::kManagerEnableRemoteAdmin) != 0;
    const bool internet = SettingValue(Setting::kGameServerInternet) != 0;
    const int listen_port = Options().listen_port;
    const int game_port = SettingValue(Setting::kGameServerPort);
    const int console_port = SettingValue(Setting::kManagerConsolePort);
    const char* user = SettingText(Setting::kManagerConsoleUsername);
    const char* password = SettingText(Setting::kManagerConsolePassword);

    if (SettingValue(Setting::kGameServerIP) == 0) {
        return "Couldn't start the server! Server IP address is invalid.";
    }
    if (!PortValid(game_port)) {
        return "Couldn't start the server! Game port address is invalid.";
    }
    if (console && !PortValid(console_port)) {
        return "Couldn't start the server! Remote Console port address is invalid.";
    }
    if (console && console_port == listen_port) {
        return "Couldn't start the server! Remote Console port address is the same as the "
               "Orvane port address. These ports must NOT be the same address.";
    }
    if (game_port == listen_port) {
        return "Couldn't start the server! Game port address is the same as the Orvane port "
               "address. These ports must NOT be the same address.";
    }
    if (SettingText(Setting::kGameServerName)[0] == '\0') {
        return "Couldn't start the server! You must provide a name for the server.";
    }
    if (remote_admin && password[0] == '\0') {
        return "Couldn't start the server! You must provide a password for Remote Admin.";
    }
    if (internet && remote_admin && EqualNoCase(password, kDefaultConsolePassword)) {
        return "Couldn't start the server! Using the default Remote Admin password is "
               "disallowed for an Internet server to prevent unauthorized access.";
    }
    if (console && (user[0] == '\0' || password[0] == '\0')) {
        return "Couldn't start the server! You must provide a username and password to use "
               "the Remote Console.";
    }
    if (internet && console && EqualNoCase(user, kDefaultConsoleUser) &&
        EqualNoCase(password, kDefaultConsolePassword)) {
        return "Couldn't start the server! Using the default Remote Console username and "
               "password is disallowed for an Internet server to prevent unauthorized access.";
    }
    return nullptr;
}

// Builds the argument vector as separate words, since execv gets no shell to split them. The first
// entry is the path of the binary, which StartServer also executes.
std::vector<std::string> ServerArgumentList() {
    const DaemonPaths& paths = Paths();
    std::vector<std::string> list;
    list.push_back(paths.server_dir + "/bf1942_lnxded");
    std::string text = "+statusMonitor " + std::to_string(Options().status_monitor);
    if (!paths.overlay_dir.empty()) {
        text += " +overlayPath " + paths.overlay_dir;
    }
    // No space is added here, so the first word of ServerArgs() stands alone only when that text
    // begins with one.
    text += ServerArgs();
    std::size_t at = 0;
    // Runs of spaces give no empty arguments. For "a  b" the word "a" ends at 1, the empty piece
    // at 2 is skipped, and "b" runs from 3 to the end at 4; position 5 then ends the loop.
    while (at <= text.size()) {
        std::size_t space = text.find(' ', at);
        if (space == std::string::npos) {
            space = text.size();
        }
        if (space > at) {
            list.push_back(text.substr(at, space - at));
        }
        at = space + 1;
    }
    return list;
}

namespace {

// Whether a start may be tried: no stop still under way, and settings that break no start
// rule. 0 (logged, LastError 0) when refused.
int CheckStartAllowed() {
    TendServerEnd();  // a stop whose process has ended by now is finished first
    if (StopInProgress()) {
        // The old process may still hold the game's ports and files.
        LogMessage(kLogWarning,
                   "Couldn't start the server! The previous server process has not ended yet.");
        LastError = 0;
        return 0;
    }
    if (const char* refusal = StartRefusal()) {
        LogMessage(kLogError, "%s", refusal);
        LastError = 0;
        return 0;
    }
    return 1;
}

// Writes the game's configuration files and checks what the game needs to run: a rotation
// with a level and the binary. 0 with a logged reason otherwise.
int PrepareServerDirectory() {
    const DaemonPaths& paths = Paths();
    unlink((paths.server_dir + "/mods/bf1942/settings/adminsettings.con").c_str());
    if (WriteGameFiles() != 1) {
        return 0;
    }
    struct stat st {};
    if (stat(SettingsFile("maplist.con").c_str(), &st) == 0 && st.st_size == 0) {
        LogMessage(kLogError,
                   "Couldn't start the server! The map rotation does not contain at least one "
                   "level.");
        LastError = 0;
        return 0;
    }
    const std::string binary = paths.server_dir + "/bf1942_lnxded";
    if (FileExists(binary.c_str()) != 1) {
        LogMessage(kLogError, "Couldn't start the server! Can't find the server binary file: %s.",
                   binary.c_str());
        LastError = 0;
        return 0;
    }
    return 1;
}

// The child's side of the fork: becomes a session leader in the server directory and execs
// the game. Only async-signal-safe calls; a failure before exec is reported through the
// status pipe.
[[noreturn]] void RunChild(char* const* argv, const char* directory, const sigset_t& no_signals,
                           int status_fd) {
    for (int fd = 3; fd < 1024; ++fd) {
        if (fd != status_fd) {
            close(fd);
        }
    }
    sigprocmask(SIG_SETMASK, &no_signals, nullptr);
    ChildFailure failure{0, 0};
    if (chdir(directory) != 0) {
        // A missing directory shows up as the exec failure below.
    }
    if (setsid() < 0) {
        failure = {1, errno};
    } else {
        execv(argv[0], argv);
        failure = {2, errno};
    }
    ssize_t ignored = write(status_fd, &failure, sizeof failure);
    (void)ignored;
    _exit(0);
}

// Forks and execs the game server. The pid of the running game, or 0 with a logged reason
// (LastError the failing call's errno).
pid_t SpawnServer() {
    // Everything the child needs is prepared here: between fork and exec it only makes
    // async-signal-safe calls.
    std::vector<std::string> words = ServerArgumentList();
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    if (Options().debug) {
        std::string line;
        for (const std::string& word : words) {
            line += word + " ";
        }
        LogMessage(kLogDebug, "DEBUG: %s", line.c_str());
    }
    const char* directory = Paths().server_dir.c_str();

    // The child reports a failure before exec through this pipe; a successful exec closes
    // its end (close-on-exec), which the daemon reads as end of file.
    int status_pipe[2];
    if (pipe2(status_pipe, O_CLOEXEC) != 0) {
        LastError = errno;
        LogMessage(kLogError, "Couldn't start the server! Fork failed. %s", ErrorText(LastError));
        return 0;
    }
    // The daemon blocks SIGPIPE for itself; the game server starts with no signal blocked.
    sigset_t no_signals;
    sigemptyset(&no_signals);
    const pid_t pid = fork();
    if (pid < 0) {
        LastError = errno;
        close(status_pipe[0]);
        close(status_pipe[1]);
        LogMessage(kLogError, "Couldn't start the server! Fork failed. %s", ErrorText(LastError));
        return 0;
    }
    if (pid == 0) {
        RunChild(argv.data(), directory, no_signals, status_pipe[1]);
    }

    close(status_pipe[1]);
    ChildFailure failure{0, 0};
    ssize_t got;
    do {
        got = read(status_pipe[0], &failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    close(status_pipe[0]);
    if (got != static_cast<ssize_t>(sizeof failure)) {
        return pid;
    }
    // The child never became the game server: collect it without reporting its end as a
    // server that terminated.
    CollectChild(pid);
    if (LastReapedPid() == pid) {
        TakeExitStatus();
    }
    LastError = failure.error;
    if (failure.stage == 1) {
        LogMessage(kLogError,
                   "Couldn't start the server! Couldn't make server process session "
                   "leader. %s",
                   ErrorText(LastError));
    } else {
        LogMessage(kLogError, "Couldn't start the server! Exec failed. %s", ErrorText(LastError));
    }
    return 0;
}

// The daemon's records of a game that has just started, and the word to everyone.
void RecordServerStarted(pid_t pid) {
    if (SettingValue(Setting::kManagerEnableRemoteConsole) != 0) {
        CopyConsoleCredentials();
    } else {
        LogMessage(kLogWarning,
                   "WARNING: The server has been started with the remote console disabled.");
        ClearConsoleCredentials();
    }
    LogMessage(kLogInfo, "Server started");
    AlertDetails started;
    started.pid = static_cast<int>(pid);
    RaiseAlert(AlertEvent::kStarted, started);
    MarkServerRunning(pid, Now());
    SetStatusPort(0);
    SetDetectedServerVersion(0.0f);
    ClearNextMapOverride();
    // Told once the records say the game runs: a client that asks at once sees it running.
    BroadcastEvent(kEventServerStarted, nullptr, 0, 0);
}

}  // namespace

int StartServer() {
    if (CheckStartAllowed() != 1 || PrepareServerDirectory() != 1) {
        return 0;
    }
    const pid_t pid = SpawnServer();
    if (pid == 0) {
        return 0;
    }
    RecordServerStarted(pid);
    return 1;
}

}  // namespace orvane

namespace orvane {

// Stores the best known pid in the server record and returns whether a matching server really
// runs. It does not mark the server running; ActOnStartUpOptions does.
bool FindServerAtStartUp() {
    std::int32_t pid = 0;
    if (std::FILE* file = OpenRegularFile("bf1942.pid")) {
        char line[1024] = {};
        if (std::fgets(line, sizeof line, file) != nullptr) {
            // Conversion stops at the line end, so "1234\n" gives 1234; text without a number
            // gives 0.
            pid = static_cast<std::int32_t>(std::strtol(line, nullptr, 10));
        }
        std::fclose(file);
    } else {
        // Without a pid file, -1 lets the search take the first matching server.
        pid = -1;
        if (FindServerProcess(&pid) != 1) {
            pid = 0;
        }
    }
    // Confirms the pid, which may be stale. If the file names 500 and the game runs as its child
    // 510, the search moves the pid to 510.
    const bool found = FindServerProcess(&pid) == 1;
    SetServerPid(pid);
    return found;
}

int ActOnStartUpOptions(bool server_running) {
    const DaemonOptions& options = Options();
    if (server_running && options.stop_server) {
        // Through the console when the game has one: the game then quits by itself.
        if (SettingValue(Setting::kManagerEnableRemoteConsole) != 0) {
            CopyConsoleCredentials();
            ConsoleConnect();
        }
        // The loop has not begun: the stop is waited for here.
        const int stopped = StopServer();
        AwaitServerEnd();
        if (stopped == 1) {
            LogMessage(kLogInfo, "Server stopped via command-line option.");
        } else {
            LogMessage(kLogError, "Couldn't stop server via command-line option!");
        }
        return 0;
    }
    if (server_running) {
        MarkServerRunning(Server().pid, 0);
        CopyConsoleCredentials();
        LogMessage(kLogInfo, "Server is already running, monitoring enabled.");
        return -1;
    }
    if (options.start_server) {
        if (StartServer() == 1) {
            LogMessage(kLogInfo, "Server started via command-line option.");
        } else {
            LogMessage(kLogError, "Couldn't start server via command-line option!");
        }
    }
    return -1;
}

}  // namespace orvane
