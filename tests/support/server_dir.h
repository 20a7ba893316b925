// Throw-away game server directories with the simulator, mods, maps and the daemon's
// files, and the free loopback ports a daemon and its game server use.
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

}  // namespace orvane::test
