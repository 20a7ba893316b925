// End-to-end test fixture: throw-away game server directories, free loopback ports, the
// real orvaned binary started as a child process, the game server simulator and its
// control channel.
//
// Typical use:
//
//     orvane::test::ServerDir dir;                 // simulator copied as bf1942_lnxded,
//                                                  // init.con, map archives, map list
//     dir.WriteOrvaneCon();                        // 127.0.0.1 and free ports
//     orvane::test::DaemonProcess daemon(dir, dir.DaemonArgs({"-start"}));
//     ASSERT_TRUE(daemon.WaitForLog("Connected"));
//     orvane::test::SimControl sim(dir);
//     sim.AddPlayer({.name = "Alpha Bravo", .id = 3, .address = "10.0.0.7"});
//     sim.Chat(3, "hello");
//     ASSERT_TRUE(daemon.WaitForLog("# [ALL] Alpha Bravo: hello"));
//     daemon.Signal(SIGTERM);
//     auto status = daemon.Wait();                 // {signaled=false, value=15}
//
// Everything lives below one TempDir; every process started here is stopped by its pid
// (SIGKILL and reaped) when its object goes out of scope, and the simulator found through
// bf1942.pid with it. Nothing is ever sent to an address other than 127.0.0.1.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace orvane::test {

using std::chrono::milliseconds;
inline constexpr milliseconds kDefaultWait{20000};

// A port that is free for both TCP and UDP on 127.0.0.1 right now. It lies below the
// kernel's range of automatically chosen ports (so no socket bound to "any port" takes it
// meanwhile), outside the game's default ports and the daemon's status port scan, and it is
// claimed for the life of the test process machine-wide, so test processes running in
// parallel never get the same port.
int FreePort();
// The abstract Unix socket name (without its leading zero byte) that claims a port.
std::string PortClaimName(int port);

// The set of ports one daemon and its game server use.
struct ServerPorts {
    int game = 0;         // game.serverPort (the status replies' hostport)
    int console = 0;      // manager.consolePort
    int gamespy = 0;      // game.gameSpyPort (internet status port)
    int gamespy_lan = 0;  // game.gameSpyLANPort (LAN status port, used with serverInternet 0)
    int ase = 0;          // game.ASEPort
    int daemon = 0;       // the daemon's listen port, given with -port
};
ServerPorts FreeServerPorts();

// Game types of a map archive, by their status value names.
enum GameType : unsigned {
    kConquest = 1,
    kCoop = 2,
    kCtf = 4,
    kTdm = 8,
    kObjectiveMode = 16,
};

struct ServerDirOptions {
    bool punkbuster = false;     // create pb/pbsv.so
    bool default_maps = true;    // berlin (CQ+TDM), el_alamein (CQ), wake (CQ+CTF) in bf1942
    bool copy_simulator = true;  // GAMESIM_BIN copied as bf1942_lnxded (mode 0755)
    std::string overlay = "";    // "" or an overlay directory name below the temp dir
};

// A throw-away server directory:
//   <tmp>/server/bf1942_lnxded               copy of GAMESIM_BIN, mode 0755
//   <tmp>/server/mods/bf1942/init.con
//   <tmp>/server/mods/bf1942/archives/bf1942/levels/<map>.rfa   (real tables of contents)
//   <tmp>/server/mods/bf1942/settings/servermaplist.con           (rotation of the maps)
//   <tmp>/server/pb/pbsv.so                  with options.punkbuster
// With options.overlay the settings directory is <tmp>/<overlay>/settings instead and
// overlay_dir() ends with "/".
class ServerDir {
  public:
    explicit ServerDir(const ServerDirOptions& options = {});
    ~ServerDir();  // kills a simulator of this directory that still runs
    ServerDir(const ServerDir&) = delete;
    ServerDir& operator=(const ServerDir&) = delete;

    const std::string& path() const { return server_; }          // no trailing "/"
    const std::string& overlay_dir() const { return overlay_; }  // "" or ends with "/"
    const std::string& settings_dir() const { return settings_; }
    const TempDir& temp() const { return temp_; }
    // A scratch directory outside the server directory (captured output lives here).
    std::string scratch() const { return temp_.path(); }
    const ServerPorts& ports() const { return ports_; }
    std::string binary() const { return server_ + "/bf1942_lnxded"; }
    // The daemon's log file (<server>/orvaned.log, or <overlay>/logs/orvaned.log).
    std::string daemon_log() const;

    // Files relative to the server directory / the settings directory.
    std::string File(const std::string& relative) const { return server_ + "/" + relative; }
    void Write(const std::string& relative, const std::string& content) const;
    std::string Read(const std::string& relative) const;
    std::string SettingsFile(const std::string& name) const { return settings_ + "/" + name; }
    void WriteSettings(const std::string& name, const std::string& content) const;
    std::string ReadSettings(const std::string& name) const;

    // Adds mods/<mod>/ (with init.con unless with_init is false; contentcrc32.con when
    // pure is true).
    void AddMod(const std::string& mod, bool with_init = true, bool pure = false) const;
    // Writes mods/<mod>/archives/bf1942/levels/<file_name> with a table of contents
    // holding the given member names (and a few unrelated members).
    void AddArchive(const std::string& mod, const std::string& file_name,
                    const std::vector<std::string>& members) const;
    // The same with the game-type definition members of `types` (a GameType mask), named
    // bf1942/levels/<map>/GameTypes/Conquest.con etc.
    void AddMap(const std::string& mod, const std::string& map, unsigned types) const;
    void InstallPunkBuster() const;

    // Writes orvane.con: `first_lines` first (the first matching line of the file wins, so
    // they override), then game.serverName "Orvane Test", game.serverIP 127.0.0.1, the ports
    // of ports(), manager.enableRemoteConsole 1, manager.consoleUsername and
    // manager.consolePassword (console_user() / console_password()).
    void WriteOrvaneCon(const std::vector<std::string>& first_lines = {}) const;
    // Writes serversettings.con, serverautoexec.con and maplist.con as the daemon would
    // before a start, for running the simulator without the daemon. `serversettings_extra`
    // and `autoexec_extra` are appended (lines with line feeds).
    void WriteGameConfig(const std::string& serversettings_extra = "",
                         const std::string& autoexec_extra = "", bool internet = false) const;
    // Writes useraccess.con with one plain-form account line per entry
    // ("name,password,keyhash,access,active").
    struct Account {
        std::string name;
        std::string password;
        std::string keyhash = "00000000000000000000000000000000";
        std::uint32_t access = 0xFFFFFFFFu;
        int active = 1;
    };
    void WriteAccounts(const std::vector<Account>& accounts) const;

    const std::string& console_user() const { return console_user_; }
    const std::string& console_password() const { return console_password_; }

    // "-path <server> -port <daemon port>" followed by `extra`.
    std::vector<std::string> DaemonArgs(std::initializer_list<std::string> extra = {}) const;

    // pid from bf1942.pid in the server directory, 0 when missing or not a running
    // process whose executable lies in this server directory.
    pid_t SimulatorPid() const;
    // Every running simulator of this directory (by its executable), pid file or not.
    std::vector<pid_t> SimulatorPids() const;
    // Waits until bf1942.pid names a live simulator of this directory whose control
    // channel answers; returns its pid (0 on time-out).
    pid_t WaitForSimulator(milliseconds timeout = kDefaultWait) const;
    // Waits until no simulator of this directory runs any more.
    bool WaitForSimulatorGone(milliseconds timeout = kDefaultWait) const;
    // SIGKILL to every simulator of this directory (SimulatorPids), then waits for their end.
    void KillSimulator() const;

  private:
    TempDir temp_;
    std::string server_;
    std::string overlay_;
    std::string settings_;
    ServerPorts ports_;
    std::string console_user_ = "simadmin";
    std::string console_password_ = "s1m-Pa55";
};

// How a process ended: `signaled` with the signal number, or the exit code.
struct ExitStatus {
    bool signaled = false;
    int value = 0;
    bool operator==(const ExitStatus&) const = default;
};
inline ExitStatus Exited(int code) {
    return {false, code};
}
inline ExitStatus Killed(int sig) {
    return {true, sig};
}
std::string Describe(const ExitStatus& status);  // "exit 1" / "signal 15"

// A child process started with fork/exec, output (stdout and stderr) to a file. The
// destructor SIGKILLs and reaps it when it still runs; it also gets SIGKILL when the test
// process dies without running destructors. Start it from the test's own thread.
class ChildProcess {
  public:
    // argv[0] is the program path. cwd: working directory. new_session: setsid() in the
    // child (as the daemon starts the game server).
    ChildProcess(const std::vector<std::string>& argv, const std::string& cwd,
                 const std::string& output_file, bool new_session = false);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool Running();  // false once it has ended (and been reaped)
    bool Signal(int sig) const;
    // Waits for the end; nothing when it still runs after `timeout`.
    std::optional<ExitStatus> Wait(milliseconds timeout = kDefaultWait);
    std::string Output() const;  // captured stdout + stderr so far
    const std::string& output_file() const { return output_file_; }

  private:
    void Reap(int status);
    pid_t pid_ = -1;
    std::optional<ExitStatus> status_;
    std::string output_file_;
};

// The real daemon (ORVANED_BIN) started in the server directory with `args` (see
// ServerDir::DaemonArgs). Output goes to <scratch>/orvaned-<n>.out. The destructor stops
// the daemon (and, with -daemon, the detached one named by a tracked pid file) and the
// simulator of the directory (unless LeaveSimulatorRunning()). Declare the ServerDir
// before the DaemonProcess, so that it outlives it.
class DaemonProcess {
  public:
    DaemonProcess(const ServerDir& dir, const std::vector<std::string>& args);
    ~DaemonProcess();
    DaemonProcess(const DaemonProcess&) = delete;
    DaemonProcess& operator=(const DaemonProcess&) = delete;

    pid_t pid() const { return child_.pid(); }
    bool Running() { return child_.Running(); }
    bool Signal(int sig) const { return child_.Signal(sig); }
    std::optional<ExitStatus> Wait(milliseconds timeout = kDefaultWait) {
        return child_.Wait(timeout);
    }
    std::string Output() const { return child_.Output(); }

    // The daemon's log (orvaned.log) so far, and polling for a line containing `text`
    // that starts at byte `from` or later (LogSize() taken before an action gives a mark).
    std::string Log() const;
    size_t LogSize() const;
    bool WaitForLog(const std::string& text, milliseconds timeout = kDefaultWait,
                    size_t from = 0) const;
    // Waits until `text` occurs at least `count` times in the log.
    bool WaitForLogCount(const std::string& text, int count,
                         milliseconds timeout = kDefaultWait) const;

    // With -daemon -pid FILE: the destructor also kills the pid read from FILE (when it is
    // an orvaned process). DetachedPid() reads it (0 when not there yet).
    void TrackPidFile(const std::string& path) { pid_file_ = path; }
    pid_t DetachedPid() const;
    // Leaves the simulator running when this object goes (for a second daemon that must
    // find it running); the ServerDir still kills it at its own end.
    void LeaveSimulatorRunning() { keep_simulator_ = true; }

  private:
    const ServerDir& dir_;
    ChildProcess child_;
    std::string pid_file_;
    bool keep_simulator_ = false;
};

// The simulator started directly (without the daemon), as the daemon starts it: in the
// server directory, a new session, argv[0] = <server>/bf1942_lnxded, then `args` (for
// example {"+statusMonitor", "0"}). The constructor waits until it is ready (pid file and
// control channel). Call dir.WriteGameConfig() first.
class SimulatorProcess {
  public:
    explicit SimulatorProcess(const ServerDir& dir,
                              const std::vector<std::string>& args = {"+statusMonitor", "0"});
    pid_t pid() const { return child_.pid(); }
    bool ready() const { return ready_; }
    bool Running() { return child_.Running(); }
    bool Signal(int sig) const { return child_.Signal(sig); }
    std::optional<ExitStatus> Wait(milliseconds timeout = kDefaultWait) {
        return child_.Wait(timeout);
    }
    std::string Output() const { return child_.Output(); }

  private:
    ChildProcess child_;
    bool ready_ = false;
};

// One simulated player (see SimControl::AddPlayer).
struct SimPlayer {
    std::string name = "";
    int id = -1;  // -1: the simulator picks the next free id
    std::string address = "10.0.0.1";
    int port = 14567;
    std::string keyhash = "";  // "" = no hash on the list line
    int team = 1;              // 1 axis, 2 allied
    int score = 0;
    int kills = 0;
    int deaths = 0;
    int ping = 50;
    std::string guid = "";  // PunkBuster GUID, 32 characters ("" = a derived one)
    bool bot = false;
};

// Client of the simulator's control channel: the Unix socket "gamesim.ctl" in its working
// directory (see tools/gamesim/README.md for the command language). Each call opens one
// connection, sends one command line and reads the answer.
class SimControl {
  public:
    explicit SimControl(const ServerDir& dir) : socket_path_(dir.path() + "/gamesim.ctl") {}
    explicit SimControl(std::string socket_path) : socket_path_(std::move(socket_path)) {}

    struct Reply {
        bool ok = false;
        std::string status;              // the first line: "ok ..." or "error ..."
        std::vector<std::string> lines;  // data lines
    };
    // Sends one command line; a reply with ok false when the channel cannot be reached.
    Reply Command(const std::string& line) const;
    // Command() that must succeed (adds a gtest failure otherwise); returns the data lines.
    std::vector<std::string> Must(const std::string& line) const;

    // Returns the id the simulator gave the player (-1 on failure).
    int AddPlayer(const SimPlayer& player) const;
    bool RemovePlayer(int id) const;
    // Changes fields: pairs such as {"score", "12"}, {"name", "New Name"}.
    bool SetPlayer(int id, const std::vector<std::pair<std::string, std::string>>& fields) const;
    bool Chat(int id, const std::string& text, bool team = false) const;
    bool Event(const std::string& text) const;  // a raw game event ("##-- " + text)
    bool EndRound() const;
    bool NextRound() const;
    bool Pause(bool on) const;
    bool CrashExit(int code) const;
    bool CrashSignal(int sig) const;
    bool Hang(bool on) const;
    bool RefuseLogins(bool on) const;
    bool DropConsole() const;
    bool LimitBatch(int answers) const;  // -1 = answer whole batches again
    // The value of a console setting (alias or game. key) as the simulator holds it.
    std::optional<std::string> Get(const std::string& key) const;
    // "key=value" lines describing the simulator's state (map, gamemode, bans, ...).
    std::vector<std::string> State() const;
    std::optional<std::string> StateValue(const std::string& key) const;

    // The console lines the simulator received (gamesim-console.log, one line each).
    std::vector<std::string> ConsoleLines() const;

  private:
    std::string socket_path_;
};

}  // namespace orvane::test
