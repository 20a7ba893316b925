// Game server simulator: a stand-in for the dedicated game server for dry runs and tests.
//
// Started in a server directory as bf1942_lnxded (arguments "+statusMonitor N",
// "+overlayPath DIR/" and further "+name value" pairs), it
//   - writes its pid to bf1942.pid in its working directory;
//   - reads serversettings.con, serverautoexec.con, maplist.con and banlist.con from the
//     settings directory (DIR/settings with +overlayPath, else mods/bf1942/settings);
//   - serves the remote console (TCP) opened by "admin.enableRemoteConsole USER PASS PORT";
//   - answers status queries (\info\, \status\) on UDP, on game.gameSpyPort for an
//     internet server, else on game.gameSpyLANPort;
//   - is steered through the control socket gamesim.ctl in its working directory (one
//     command line per request; see README.md);
//   - appends every console line it receives to gamesim-console.log and notes what happens
//     in gamesim.log, both in its working directory.
// Everything runs on one thread around poll().
#pragma once

#include <poll.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvane::gamesim {

// ---- state -----------------------------------------------------------------------------

struct Player {
    int id = 0;
    std::string name;
    std::string address = "10.0.0.1";
    int port = 14567;
    std::string keyhash;  // "" = the list line carries no hash
    std::string guid;     // PunkBuster GUID
    int team = 1;         // 1 axis, 2 allied
    int score = 0;
    int kills = 0;
    int deaths = 0;
    int ping = 50;
    bool bot = false;
};

struct MapCombo {
    std::string map;   // archive name, e.g. el_alamein
    std::string mode;  // GPM_CQ, GPM_COOP, GPM_CTF, GPM_TDM, GPM_OBJECTIVEMODE
    std::string mod;   // bf1942
    std::string Text() const { return map + " " + mode + " " + mod; }
};
// Parses "map MODE mod"; nothing when a word is missing or the mode is unknown.
std::optional<MapCombo> ParseCombo(const std::string& text);
// "conquest", "coop", "ctf", "tdm", "objectivemode" for the status replies.
std::string StatusGameType(const std::string& mode);
// "El Alamein" for el_alamein.
std::string DisplayMapName(const std::string& map);

// One step of a scripted game every this many milliseconds, unless told otherwise.
constexpr int kDefaultScriptPeriodMs = 4000;

struct CaseLess {
    bool operator()(const std::string& a, const std::string& b) const;
};

struct Config {
    std::string work_dir;      // the server directory (working directory)
    std::string overlay;       // "" or ends with "/"
    std::string settings_dir;  // overlay + "settings" or work_dir + "/mods/bf1942/settings"
    int status_monitor = 0;
    std::vector<std::string> args;  // argv[1..]
    std::vector<std::pair<std::string, std::string>> plus_args;
    // "+gamesimScript NAME" and "+gamesimScriptPeriod MS": a script started with the game.
    std::string script;
    int script_period_ms = kDefaultScriptPeriodMs;

    // From serversettings.con.
    std::string server_ip = "0.0.0.0";
    int game_port = 14567;
    int gamespy_port = 23000;
    int gamespy_lan_port = 22000;
    bool internet = false;
    std::string server_name = "BFSERVER";
    int max_players = 32;
    bool punkbuster_setting = false;

    // From serverautoexec.con ("admin.enableRemoteConsole USER PASS PORT").
    bool console_enabled = false;
    std::string console_user;
    std::string console_password;
    int console_port = 0;
};

struct State {
    Config config;
    // Console-visible settings (aliases and game. keys), values as the console shows them.
    std::map<std::string, std::string, CaseLess> settings;

    std::vector<Player> players;
    std::vector<MapCombo> rotation;
    size_t rotation_index = 0;
    MapCombo current{"berlin", "GPM_CQ", "bf1942"};
    std::optional<MapCombo> next_override;
    bool paused = false;
    bool round_ended = false;
    int64_t round_started = 0;  // seconds since 1970
    int tickets1 = 300;
    int tickets2 = 300;

    std::vector<std::string> banned_addresses;
    std::vector<std::string> banned_keys;
    std::vector<std::string> banned_guids;  // PunkBuster
    bool persist_bans = true;
    bool punkbuster = false;  // setting on and pb/pbsv.so present

    std::vector<std::string> messages;  // server messages and say-all texts, in order
    // Console output waiting for the next poll: plain lines and event strings ("##-- ...").
    // At most kMaxPending entries; the oldest give way (counted in pending_dropped).
    std::deque<std::string> pending;
    size_t pending_dropped = 0;
    // The line that answers pb_sv_ver (on the next poll).
    std::string punkbuster_version = "PunkBuster Server: (v1.0 gamesim) simulated PunkBuster";

    // Status reply overrides: key -> value (nullopt = leave the key out).
    std::map<std::string, std::optional<std::string>> status_overrides;

    // Steering.
    bool hang = false;
    bool refuse_logins = false;
    bool events_in_replies = false;
    int batch_limit = -1;  // answer only this many lines of a batch (-1 = all)
    // Console replies made hostile on purpose: the kind ("" = none) and how many replies
    // are still to get it (-1 = every reply until switched off).
    std::string hostile;
    int hostile_left = 0;
    bool quit_requested = false;
    int query_counter = 0;
};

State& Sim();

constexpr size_t kMaxPending = 1000;

// Game actions.
void StartRound(const MapCombo& combo);
void AdvanceRotation();
void QueueEvent(const std::string& text);  // "##-- " + text
void QueueOutput(const std::string& line);
Player* FindPlayer(int id);
// Adds a player; returns an error text or "".
std::string AddPlayer(Player p);
bool RemovePlayer(int id, const std::string& why);
// The player says TEXT to all ("[ALL] NAME: TEXT") or to the team ("[TEAM] NAME: TEXT").
void Say(const Player& p, const std::string& text, bool team);
bool IsBanned(const Player& p);
void SaveBans();
void SavePunkBusterBans();
std::string PunkBusterDir();
std::string DerivedGuid(const std::string& name);
std::string GameMode();  // "openplaying", "pause" or "end"
int64_t NowSeconds();
void Note(const char* fmt, ...) __attribute__((format(printf, 1, 2)));  // gamesim.log

// ---- configuration ---------------------------------------------------------------------

// Reads the command line; returns false (after printing a message) on a bad argument.
bool ParseArguments(int argc, char** argv, Config& config);
void PrintUsage();
// Reads the settings directory's files into the state (missing files are noted).
void LoadConfiguration(State& state);

// ---- console commands ------------------------------------------------------------------

// Runs one console line and returns its answer (one string; "" when it prints nothing).
std::string RunConsoleLine(const std::string& line);

// ---- network ---------------------------------------------------------------------------

struct Watch {
    int fd;
    short events;
    std::function<void(short revents)> ready;
};

bool OpenConsole(const Config& config);
void CollectConsoleWatches(std::vector<Watch>& watches);
void DropConsoleConnections();
bool ConsoleIdle();  // no unanswered console input

bool OpenStatusResponder(const Config& config);
void CollectStatusWatches(std::vector<Watch>& watches);
// Builds the reply segments for a query ("\info\", "\status\", ...).
std::vector<std::string> StatusReply(const std::string& query);

bool OpenControl();
void CollectControlWatches(std::vector<Watch>& watches);
// Runs one control command line; the returned text is the whole answer ("ok..." lines ".").
std::string RunControlLine(const std::string& line);

// Console wire helpers (little-endian int32 counts and lengths).
void PutInt32(std::string& out, int32_t v);
int32_t GetInt32(const char* p);
std::string EncodeStrings(const std::vector<std::string>& strings);

// Hostile console replies: "count" (the count field says 0x7FFFFFFF), "length" (the first
// string's length says 0x7FFFFFF0), "negative" (the first string's length says -1),
// "nozero" (strings without their zero byte, lengths to match), "cut" (half the reply, then
// the connection is closed). The strings themselves follow as usual.
bool IsHostileKind(const std::string& kind);
// Encodes one console reply, hostile when one is due (consuming it); `close_after` is set
// when the connection must close once the bytes are out.
std::string EncodeReply(const std::vector<std::string>& strings, bool* close_after);

// ---- scripted players ------------------------------------------------------------------

// The scripts known by name ("demo"): players join one after the other, chat, gain scores
// and change pings, and rounds end and follow each other, one step every `period_ms`.
// Starts (or restarts from its first step) the script; false with `error` set for an
// unknown name or a period outside 10..3600000 ms.
bool StartScript(const std::string& name, int period_ms, std::string* error);
void StopScript();
const std::string& ScriptName();  // "" when no script runs
int ScriptPeriodMs();
size_t ScriptSteps();  // steps taken since the script started
// Runs the step that is due, if any; returns how long poll() may wait (at most max_ms).
int ScriptTick(int max_ms);

}  // namespace orvane::gamesim
