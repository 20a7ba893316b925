// The daemon's start-up, as one fixed sequence of steps. Every later subsystem
// relies on this order: when the main loop begins, the settings table, the accounts, the
// schedule, the mod and map lists and the banned words are loaded, the settings snapshot is
// taken and the state of the game server process is known.
#include "daemon/startup.h"
#include "admin/auto_admin.h"

#include <fcntl.h>
#include <lzo/lzo1x.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include "base/alerts.h"
#include "base/log.h"
#include "base/notify.h"
#include "base/options.h"
#include "base/signals.h"
#include "base/util.h"
#include "clients/accounts.h"
#include "clients/sessions.h"
#include "clients/shared_key.h"
#include "daemon/cli.h"
#include "daemon/loop.h"
#include "daemon/passes.h"
#include "gamelink/live_settings.h"
#include "maps/maps.h"
#include "remote/dispatch.h"
#include "schedule/schedule.h"
#include "settings/rows.h"
#include "settings/startup_settings.h"
#include "settings/table.h"
#include "supervisor/process.h"
#include "supervisor/start.h"
#include "supervisor/watch.h"

namespace orvane {
namespace {

// Logs why the start-up cannot go on; returns false for the failed step to return (the
// daemon then ends with status 1).
[[nodiscard]] __attribute__((format(printf, 1, 2))) bool Fatal(const char* format, ...) {
    va_list args;
    va_start(args, format);
    LogMessageV(kLogError, format, args);
    va_end(args);
    return false;
}

// Opens an existing file for writing without truncating it, and closes it again.
bool CanWrite(const std::string& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        LastError = errno;
        return false;
    }
    close(fd);
    return true;
}

// Forks; the parent ends (the first one once the detached daemon reports through the
// readiness pipe, with its status) and the child goes on.
void ContinueInChild(bool await_readiness = false) {
    const pid_t pid = fork();
    if (pid < 0) {
        LastError = errno;
        LogMessage(kLogError, "Couldn't fork daemon process! %s", ErrorText(LastError));
        std::exit(1);
    }
    if (pid > 0) {
        _exit(await_readiness ? AwaitReadiness() : 0);
    }
    if (await_readiness) {
        KeepReadinessWriter();
    }
}

// Removes the pid file when it is still this process's: a regular file (a link at its name
// is never followed) that names this process's id. A file another daemon wrote since, or
// one put in its place, stays.
void RemoveOwnPidFile() {
    if (!Options().pid_file_given) {
        return;
    }
    const std::string& path = Paths().pid_file;
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    struct stat st {};
    char text[32] = {};
    ssize_t got = -1;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        got = read(fd, text, sizeof text - 1);
    }
    close(fd);
    if (got <= 0) {
        return;
    }
    text[got] = '\0';
    std::string named(text);
    while (!named.empty() && std::isspace(static_cast<unsigned char>(named.back()))) {
        named.pop_back();
    }
    struct stat now {};
    // Still the file that was read (not replaced meanwhile), naming this process.
    if (named == std::to_string(getpid()) && lstat(path.c_str(), &now) == 0 &&
        now.st_dev == st.st_dev && now.st_ino == st.st_ino) {
        unlink(path.c_str());
    }
}

// Ends the game server this start-up started, as a stop does. The daemon is exiting: the
// game must be gone before it is, so a stop that only began is waited for, within a bound,
// and a game still there after it is killed.
void StopStartedServer() {
    if (!Server().running) {
        return;
    }
    // No loop runs any more: the stop is finished here (SIGKILL when the game does not
    // quit in time), with its lines and alert.
    StopServer();
    AwaitServerEnd();
}

}  // namespace

void Daemonize() {
    std::fflush(nullptr);  // nothing buffered may be written twice by the children
    OpenReadinessPipe();
    ContinueInChild(true);
    setsid();
    signal(SIGHUP, SIG_IGN);  // a detached daemon ignores SIGHUP for good
    ContinueInChild();
    // The daemon from here on.
    if (chdir(Paths().server_dir.c_str()) != 0) {
        LastError = errno;
    }
    // Files created by the daemon and its game server must not be writable by everybody.
    umask(022);
    // The system log keeps a socket of its own among the descriptors closed below; left
    // stale, its number would be reused (by the listen socket) and the next message would go
    // to, and then close, the wrong descriptor. It is closed first and opened again after.
    closelog();
    for (int fd = 0; fd < 1024; ++fd) {
        if (fd != ReadinessDescriptor()) {
            close(fd);
        }
    }
    if (Options().syslog) {
        OpenSystemLog(Options().syslog_facility);  // connects at the next message
    }
    // Never through a link planted at the log's name: the daemon's and the game's output
    // would go to whatever it names.
    int fd = open(Paths().log_file.c_str(), O_RDWR | O_APPEND | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
    struct stat st {};
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        close(fd);
        fd = -1;
        errno = EINVAL;
    }
    if (fd >= 0) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
    if (fd < 0) {
        LastError = errno;
        LogMessage(kLogError, "Couldn't redirect server stdio! %s", ErrorText(LastError));
        std::exit(1);
    }
    if (fd != 0) {
        dup2(fd, 0);
        close(fd);
    }
    dup2(0, 1);
    dup2(0, 2);
    std::clearerr(stdin);
    std::clearerr(stdout);
    std::clearerr(stderr);
    std::setvbuf(stdin, nullptr, _IONBF, 0);
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
}

namespace {

// The command line, with what follows from it at once. The process's exit status when the
// start-up ends here: after the usage or licence texts, a refused argument, or -kill.
std::optional<int> ApplyCommandLine(int argc, char** argv) {
    const CliOutcome parsed = ParseCommandLine(argc, argv);
    if (parsed.kind != CliOutcome::kContinue) {
        std::fputs(parsed.output.c_str(), stdout);
        std::fflush(stdout);
        return parsed.exit_status();
    }
    // A detached daemon has no status monitor.
    if (Options().daemon) {
        DaemonOptions detached = Options();
        detached.status_monitor = 0;
        SetOptions(detached);
    }
    if (Options().kill) {
        const CliOutcome killed = KillFromPidFile();
        std::fputs(killed.output.c_str(), stdout);
        std::fflush(stdout);
        return killed.exit_status();
    }
    return std::nullopt;
}

bool InitCompression() {
    if (lzo_init() != LZO_E_OK) {
        return Fatal("Couldn't initialise the compression library!");
    }
    return true;
}

// Records the system's description and logs the banner and the system started under.
bool DescribeSystem() {
    struct utsname name {};
    if (uname(&name) != 0) {
        LastError = errno;
        return Fatal("Couldn't determine system version! %s", ErrorText(LastError));
    }
    char description[5 * sizeof name.sysname + 8];
    std::snprintf(description, sizeof description, "%s %s %s %s %s", name.sysname, name.nodename,
                  name.release, name.version, name.machine);
    DaemonOptions described = Options();
    described.system_description = description;
    SetOptions(described);
    LogMessage(kLogInfo, "%s", kBanner);
    LogMessage(kLogInfo, "Started under %s", Options().system_description.c_str());
    return true;
}

// -debug: the paths, the pass-through buffers and the status ports.
void LogDebugPaths() {
    if (!Options().debug) {
        return;
    }
    const DaemonPaths& paths = Paths();
    LogMessage(kLogDebug, "DEBUG: Server      = %s\n", paths.server_dir.c_str());
    LogMessage(kLogDebug, "DEBUG: Overlay     = %s\n", paths.overlay_dir.c_str());
    LogMessage(kLogDebug, "DEBUG: Settings    = %s\n", paths.settings_dir.c_str());
    LogMessage(kLogDebug, "DEBUG: ServerArgs  = %s\n", ServerArgs().c_str());
    LogMessage(kLogDebug, "DEBUG: ServerCmds  = %s\n", ServerCmds().c_str());
    LogMessage(kLogDebug, "DEBUG: GameSpyINET = %i\n", SettingValue(Setting::kGameGameSpyPort));
    LogMessage(kLogDebug, "DEBUG: GameSpyLAN  = %i\n", SettingValue(Setting::kGameGameSpyLANPort));
    LogMessage(kLogDebug, "DEBUG: ASEPort     = %i\n", SettingValue(Setting::kGameASEPort));
}

void SetLocalTimeZone() {
    tzset();
    if (Options().debug) {
        LogMessage(kLogDebug, "DEBUG: Timezone    = %s %li (DST = %i)", tzname[0], -timezone / 3600,
                   daylight);
    }
}

bool CheckServerBinary() {
    const std::string& server_dir = Paths().server_dir;
    if (!FileExists((server_dir + "/bf1942_lnxded").c_str())) {
        return Fatal(
            "Couldn't find server binary in %s! Use -path to specify server directory "
            "and/or verify %s link exists.",
            server_dir.c_str(), "bf1942_lnxded");
    }
    return true;
}

bool CreateOverlayDirectories() {
    const std::string& overlay_dir = Paths().overlay_dir;
    if (overlay_dir.empty()) {
        return true;
    }
    if (mkdir(overlay_dir.c_str(), 0755) != 0 && errno != EEXIST) {
        LastError = errno;
        return Fatal("Couldn't create overlayPath directory! %s", ErrorText(LastError));
    }
    if (mkdir((overlay_dir + "settings").c_str(), 0755) != 0 && errno != EEXIST) {
        LastError = errno;
        return Fatal("Couldn't create overlayPath Settings directory! %s", ErrorText(LastError));
    }
    return true;
}

void DetectPunkBuster() {
    if (FileExists((Paths().server_dir + "/pb/pbsv.so").c_str())) {
        DaemonOptions with_punkbuster = Options();
        with_punkbuster.punkbuster_installed = true;
        SetOptions(with_punkbuster);
    } else {
        LogMessage(kLogWarning,
                   "WARNING: PunkBuster is not installed on this server. All PunkBuster "
                   "commands in Orvane will have no effect until PunkBuster is installed.");
    }
}

// The log, the settings files and PunkBuster's ban file, created where missing. The results
// are not checked: a later check or load reports what cannot be used.
void CreateMissingFiles() {
    const DaemonPaths& paths = Paths();
    // The log is created as a new regular file, never through a planted link.
    const int log =
        open(paths.log_file.c_str(),
             O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (log >= 0) {
        close(log);
    }
    static constexpr const char* kSettingsFiles[] = {
        "orvane.con",        "servermaplist.con", "serversettings.con", "serverautoexec.con",
        "banlist.con",       "serverbanlist.con", "useraccess.con",     "serverschedule.con",
        "announcements.con", "bannedwords.con",   "maps.con",           "mods.con",
    };
    // These hold passwords (the game runs as the daemon's user and still reads them).
    static constexpr const char* kSecretFiles[] = {
        "orvane.con", "serversettings.con", "serverautoexec.con", "useraccess.con", kSharedKeyFile,
    };
    const auto is_secret = [](const char* name) {
        for (const char* secret : kSecretFiles) {
            if (std::strcmp(secret, name) == 0) {
                return true;
            }
        }
        return false;
    };
    for (const char* name : kSettingsFiles) {
        const std::string path = SettingsFile(name);
        const bool existed = FileExists(path.c_str());
        EnsureFile(path.c_str(), kCreateIfMissing);
        if (!existed && is_secret(name)) {
            chmod(path.c_str(), 0600);
        }
    }
    for (const char* name : kSecretFiles) {
        RestrictToOwner(SettingsFile(name));  // one made by hand, or by an older version
    }
    const std::string pbbans = paths.overlay_dir.empty() ? paths.server_dir + "/pb/pbbans.dat"
                                                         : paths.overlay_dir + "pb/pbbans.dat";
    EnsureFile(pbbans.c_str(), kCreateIfMissing);
}

// The player menu, with its two default lines when missing.
void CreatePlayerMenu() {
    const std::string menu = SettingsFile("playermenu.con");
    if (!FileExists(menu.c_str())) {
        EnsureFile(menu.c_str(), kEnsureDirectoriesOnly);
        WriteFileAtomically(menu, "Kick|kick\nBan|ban\n");
    }
}

// The daemon rewrites the game's two configuration files: it must be able to write them.
bool CheckGameConfigurationWritable() {
    const std::string settings = SettingsFile("serversettings.con");
    EnsureFile(settings.c_str(), kCreateIfMissing);
    if (!CanWrite(settings)) {
        return Fatal(
            "Couldn't open ServerSettings.con file for writing!\n%s\nOrvane must have "
            "write access to this file, check file permissions and attributes.",
            ErrorText(LastError));
    }
    const std::string autoexec = SettingsFile("serverautoexec.con");
    EnsureFile(autoexec.c_str(), kCreateIfMissing);
    if (!CanWrite(autoexec)) {
        return Fatal(
            "Couldn't open ServerAutoexec.con file for writing!\n%s\n\nOrvane must have "
            "write access to this file, check file permissions and attributes.",
            ErrorText(LastError));
    }
    return true;
}

bool CheckModFolder() {
    if (!FileExists((Paths().server_dir + "/mods/bf1942/init.con").c_str())) {
        return Fatal("Couldn't detect a valid BF1942 mod folder!");
    }
    return true;
}

// A game folder left in /tmp confuses the game server.
void WarnAboutGameFolderInTmp() {
    if (FileExists("/tmp/Battlefield 1942/mods/bf1942/settings/maplist.con")) {
        LogMessage(kLogWarning, "WARNING: \"Battlefield 1942\" folder exists in /tmp directory!");
    }
}

// The server directory: the game's binary and mod folder, the overlay, the files the daemon
// keeps, and an empty kick list.
bool PrepareServerDirectory() {
    if (!CheckServerBinary() || !CreateOverlayDirectories()) {
        return false;
    }
    DetectPunkBuster();
    CreateMissingFiles();
    CreatePlayerMenu();
    if (!CheckGameConfigurationWritable() || !CheckModFolder()) {
        return false;
    }
    WarnAboutGameFolderInTmp();
    unlink(SettingsFile("kicklist.con").c_str());  // the kick list starts empty
    return true;
}

// Loads what every subsystem serves from, in the order they depend on each other: the
// settings table, the mod and map lists, orvane.con, the idle map combo and the address of
// the command line, the shared key and the accounts, the schedule, the settings snapshot,
// the banned words and the client table.
bool LoadDaemonState() {
    ResetSettingsAtStartUp();
    if (WriteModsFile(SettingsFile("mods.con").c_str()) != 1) {
        return Fatal("Couldn't determine available mods!");
    }
    if (WriteMapsFile(SettingsFile("maps.con").c_str()) != 1) {
        return Fatal("Couldn't determine available maps!");
    }
    if (!LoadSettingsAtStartUp()) {  // orvane.con, written when missing
        return Fatal("Couldn't load settings file! %s", ErrorText(LastError));
    }
    RefreshIdleMapCombo();  // from servermaplist.con
    ApplyCommandLineAddress();
    if (!LoadAccountsAtStartUp()) {  // logs its own reason
        return false;
    }
    if (LoadSchedule(SettingsFile("serverschedule.con").c_str()) != 1) {
        return Fatal("Couldn't load schedule file! %s", ErrorText(LastError));
    }
    TakeSettingsSnapshot();
    LoadBannedWords();  // a missing or unreadable list is no reason to stop
    ResetClientTable();
    return true;
}

// Acts on -stop and -start, and detaches with -daemon. The exit status when the start-up
// ends here (a run that only stops the game, or a start that failed). A detached daemon
// starts its game server only once detached: the game is then its child (its end is seen
// with its status) and writes where a restarted one does, never to the caller's terminal.
std::optional<int> ActOnServerAndDetach(bool server_running) {
    const DaemonOptions& options = Options();
    const bool start_when_detached = options.daemon && options.start_server && !server_running;
    if (!start_when_detached) {
        if (const int status = ActOnStartUpOptions(server_running); status >= 0) {
            return status;
        }
    }
    if (options.daemon) {
        Daemonize();
    }
    if (start_when_detached) {
        ActOnStartUpOptions(server_running);
    }
    return std::nullopt;
}

// Temporary files of whole-file rewrites and transfer files that a killed daemon left
// behind. Only once the game was acted on: a run that only stops the game ends before.
void RemoveLeftovers() {
    const DaemonPaths& paths = Paths();
    RemoveStaleTempFiles(paths.settings_dir);
    RemoveStaleTempFiles(paths.server_dir);
    if (!paths.logs_dir.empty()) {
        RemoveStaleTempFiles(paths.logs_dir);
    }
    // The PunkBuster configuration is rewritten in its own directory.
    RemoveStaleTempFiles((paths.overlay_dir.empty() ? paths.server_dir + "/" : paths.overlay_dir) +
                         "pb");
    RemoveLeftoverTransferFiles();
}

void WritePidFile() {
    if (!Options().pid_file_given) {
        return;
    }
    const std::string& path = Paths().pid_file;
    // A link planted at the pid file's name is replaced, never followed.
    if (!WriteFileAtomically(path, std::to_string(getpid()), 0644, kAtomicNoFollow)) {
        LogMessage(kLogError, "Couldn't write PID file to %s! %s", path.c_str(),
                   ErrorText(LastError));
    }
}

// Opens the listen socket and serves until the daemon exits; returns the exit status.
// `started_here`: this start-up started the game server, which a failed listen stops again.
int Serve(bool started_here) {
    MarkStartUpStep();
    if (const int listener = OpenListenSocket(); listener < 0) {
        if (listener != kListenLingerFailed) {
            LogMessage(kLogError, "Couldn't listen on %s port %i.",
                       FormatIPv4(static_cast<std::uint32_t>(SettingValue(Setting::kGameServerIP))),
                       Options().listen_port);
        }
        // Whoever waits for a detached daemon learns why first; the daemon leaves nothing of
        // its own behind: neither the game server it started nor its pid file.
        ReportStartUpFailed();
        if (started_here) {
            StopStartedServer();
            FinishAlerts();  // the alerts of the start and the stop end as at a shutdown
        }
        RemoveOwnPidFile();
        return listener == kListenLingerFailed ? 0 : 1;
    }
    NotifyReady(ServiceStatusLine(Server().running, 0, 0));
    ReportReady();
    const int status = RunMainLoop();
    RemoveOwnPidFile();
    return status;
}

int RunStartUp(int argc, char** argv) {
    InstallSignalHandlers();  // SIGPIPE blocked; the handlers only record
    InitServiceNotifier();
    SetDefaultPaths();  // the server directory is the working directory
    if (const std::optional<int> status = ApplyCommandLine(argc, argv)) {
        return *status;
    }
    DerivePaths();  // the settings and logs directories, the log file
    MarkStartUpLog();
    if (!InitCompression() || !DescribeSystem()) {
        return 1;
    }
    LogDebugPaths();
    SetLocalTimeZone();
    if (!PrepareServerDirectory() || !LoadDaemonState()) {
        return 1;
    }
    const bool server_running = FindServerAtStartUp();
    if (const std::optional<int> status = ActOnServerAndDetach(server_running)) {
        return *status;
    }
    const bool started_here = Options().start_server && !server_running && Server().running;
    RemoveLeftovers();
    WritePidFile();
    return Serve(started_here);
}

}  // namespace

int RunDaemon(int argc, char** argv) {
    const int status = RunStartUp(argc, argv);
    // With -daemon nothing is echoed: a start-up that failed before detaching says why.
    if (status == 1 && Options().daemon && !IsDetachedDaemon()) {
        PrintStartUpFailure();
    }
    return status;
}

}  // namespace orvane
