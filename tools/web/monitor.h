// The monitoring links: for each daemon with a monitoring account, one thread of its own
// holds an admin session with that account, asks for the status summary every few seconds
// (and for the client list when the account has that right), and counts the game server's
// crashes and starts from the events it receives. Pages and the metrics only read the last
// snapshot: nothing that serves a request waits on a daemon.
//
// A daemon that cannot be reached is tried again with a growing pause (1 s doubling to
// 30 s), each try bounded by short connect and login time limits. Counters count from
// when this console started watching: they keep counting across reconnects, and miss
// what happened while the link was down.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace orvane::web {

// A quick crash is one at most this many seconds after the last start; this many quick
// crashes in a row, with no connected console in between, trip the daemon's restart-loop
// guard.
inline constexpr std::int64_t kQuickCrashWindow = 60;
inline constexpr int kRestartLoopCrashes = 3;
// Sparkline samples of the players: one per kSparkEvery seconds, the last kSparkKept.
inline constexpr std::int64_t kSparkEvery = 10;
inline constexpr std::size_t kSparkKept = 90;

struct MonitorTarget {
    std::string name;  // the server's short name
    std::string host;
    int port = 0;
    std::vector<std::uint8_t> key;
    std::string user;      // empty: the server is not monitored
    std::string password;  // kept in memory for the reconnects
    std::string source;    // local IPv4 address to connect from, or ""
};

struct PlayerSample {
    std::int64_t time = 0;
    int players = 0;
};

struct MonitorSnapshot {
    std::string name;
    std::string daemon;      // "HOST:PORT"
    bool monitored = false;  // has a monitoring account
    bool up = false;         // the link is logged in and the daemon answers
    // False while the daemon does not answer at all (no connection, or no answer to the
    // login); a refused login of the monitoring account still reaches it.
    bool reachable = true;
    std::string problem;  // why it is not up, for the overview
    std::int64_t up_since = 0;
    nlohmann::json summary;  // ParseStatusSummary of the last summary, null when none
    std::string title;       // the game server's name from the last summary (kept when down)
    std::int64_t summary_time = 0;
    int admins = -1;  // other admin clients of the daemon, -1: unknown
    std::uint64_t crashes = 0;
    std::uint64_t starts = 0;
    std::int64_t last_crash = 0;  // seconds since 1970, 0: none known
    int quick_crashes = 0;
    bool restart_loop = false;
    std::vector<PlayerSample> samples;
};

// What a monitoring link learns, apart from its thread: the tests drive it directly. Its
// summaries and (in the link's thread) its events also feed the history (web/history.h)
// under the server's name, whether or not anyone is signed in.
class MonitorState {
  public:
    explicit MonitorState(const MonitorTarget& target);
    void LinkUp();
    void LinkDown(const std::string& problem, bool reachable);
    // A status summary's text (or an unavailable one: empty text).
    void Summary(const std::string& text);
    void ClientList(const std::string& text, const std::string& own_address);
    void Event(std::uint32_t code);
    const MonitorSnapshot& snapshot() const { return snap_; }

  private:
    void FeedHistory(const nlohmann::json& summary, std::int64_t now);

    MonitorSnapshot snap_;
    std::int64_t last_start_ = 0;
    // What was last given to the history: its sample slot and the fields that count.
    std::int64_t fed_slot_ = -1;
    nlohmann::json fed_;
};

// Starts one thread per target (targets without a user get a snapshot that says so).
void StartMonitors(const std::vector<MonitorTarget>& targets, int interval_seconds);
// Ends the threads (each within about half a second) and their sessions.
void StopMonitors();
// The snapshots in the order of the targets.
std::vector<MonitorSnapshot> MonitorSnapshots();
// The snapshot of one server; false when there is no such server.
bool FindMonitorSnapshot(const std::string& name, MonitorSnapshot* out);
// Test support: stops and forgets every link.
void ResetMonitors();

}  // namespace orvane::web
