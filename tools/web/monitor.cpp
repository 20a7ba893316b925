/*
 * Keeps a live picture of each monitored daemon. StartMonitors creates a Link per target and,
 * where there is an account, a thread in Watch that logs in, polls, receives events and feeds the
 * results to the link's MonitorState. Readers copy that state's snapshot under the link's mutex
 * and never talk to a daemon. Where both locks are needed, g_mu is taken before a link's mu.
 * StopMonitors ends the threads but keeps the links readable; ResetMonitors also drops them.
 */
#include "web/monitor.h"

#include <poll.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>

#include "base/clock.h"
#include "proto/protocol.h"
#include "web/daemon_link.h"
#include "web/history.h"
#include "web/reports.h"

namespace orvane::web {

namespace {

constexpr int kConnectMs = 2000;
constexpr int kLoginMs = 3000;
constexpr int kRequestMs = 5000;
constexpr int kFirstPauseMs = 1000;
constexpr int kLongestPauseMs = 30000;

// Held by unique_ptr in g_links, so its address stays the same when the vector grows; the thread
// in Watch relies on that.
struct Link {
    // Not changed after construction, so it is read without mu.
    MonitorTarget target;
    // Guards state. Watch does not hold it during a network request, so a reader is not held up by
    // a slow daemon.
    mutable std::mutex mu;
    MonitorState state;
    std::thread thread;
    explicit Link(const MonitorTarget& t) : target(t), state(t) {}
};

std::mutex g_mu;  // g_links, g_stop's waits
std::condition_variable g_cv;
std::vector<std::unique_ptr<Link>> g_links;
// Atomic because Watch tests it without a lock.
std::atomic<bool> g_stop{false};
// Set by StartMonitors before it creates its threads, which read it without a lock.
int g_interval_ms = 2000;

// Waits up to ms unless the links are being stopped. False once they are.
bool Pause(int ms) {
    std::unique_lock<std::mutex> lock(g_mu);
    return !g_cv.wait_for(lock, std::chrono::milliseconds(ms), [] { return g_stop.load(); });
}

// The daemon's crash time ("Wed Dec 16 21:03:05 2026", its local time), or 0.
std::int64_t CrashTime(const nlohmann::json& summary) {
    const auto it = summary.find("last_crash");
    if (it == summary.end() || !it->is_string()) {
        return 0;
    }
    std::tm tm{};
    const std::string text = it->get<std::string>();
    const char* end = strptime(text.c_str(), "%a %b %d %H:%M:%S %Y", &tm);
    // Text left over after the year means another format, so the time is refused rather than half
    // read.
    if (end == nullptr || *end != '\0') {
        return 0;
    }
    // Lets mktime work out daylight saving time; the zero from the initialisation would claim
    // standard time and be an hour off in summer.
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    return t < 0 ? 0 : static_cast<std::int64_t>(t);
}

void Watch(Link* link) {
    const MonitorTarget& t = link->target;
    int pause = kFirstPauseMs;
    while (!g_stop) {
        // The callback locks link->mu itself, so a daemon method that may deliver events must not
        // be called with that mutex held.
        DaemonLink daemon([link](std::uint32_t code, const std::string& text) {
            ObserveDaemonEvent(link->target.name, Now(), code, text);
            std::lock_guard<std::mutex> lock(link->mu);
            link->state.Event(code);
        });
        daemon.SetSourceAddress(t.source);
        std::string error;
        const int status =
            daemon.Open(t.host, t.port, t.key, t.user, t.password, &error, kConnectMs, kLoginMs);
        if (status != client::kLoginOk) {
            {
                std::lock_guard<std::mutex> lock(link->mu);
                // A refused login still proves that the daemon answers; only kLoginNoAnswer marks
                // it unreachable.
                link->state.LinkDown(error.empty() ? client::LoginMessage(status) : error,
                                     status != client::kLoginNoAnswer);
            }
            Pause(pause);
            // Failed tries wait 1, 2, 4, 8, 16 and then 30 seconds, as 32000 is cut to the limit.
            pause = std::min(pause * 2, kLongestPauseMs);
            continue;
        }
        pause = kFirstPauseMs;
        {
            std::lock_guard<std::mutex> lock(link->mu);
            link->state.LinkUp();
        }
        while (!g_stop && daemon.alive()) {
            const Outcome summary = daemon.Text(kCmdGetStatusSummary, false, kRequestMs);
            if (summary.result == Result::kOk || summary.result == Result::kUnavailable) {
                std::lock_guard<std::mutex> lock(link->mu);
                // An unavailable summary clears the old one but keeps the session; other failures
                // end it.
                link->state.Summary(summary.result == Result::kOk ? summary.data : "");
            } else {
                break;
            }
            // Without this right admins stays -1. A failed download keeps the last count and does
            // not end the session.
            if (daemon.May(kCmdGetClientList)) {
                const Outcome clients = daemon.Download(kCmdGetClientList, false, kRequestMs);
                if (clients.result == Result::kOk) {
                    std::lock_guard<std::mutex> lock(link->mu);
                    link->state.ClientList(clients.data, daemon.local_address());
                }
            }
            // Until the next summary: the events as they come.
            const auto next =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(g_interval_ms);
            while (!g_stop && daemon.alive() && std::chrono::steady_clock::now() < next) {
                pollfd p{daemon.fd(), POLLIN, 0};
                if (p.fd < 0) {
                    break;
                }
                // The 250 ms limit bounds how long a stop goes unnoticed while no events arrive.
                if (poll(&p, 1, 250) > 0) {
                    daemon.Pump();
                    // Keeps the loop from spinning when poll returns at once again and again.
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            }
        }
        // Read before Close, so that the reported problem does not depend on what closing does to
        // it.
        std::string reason = daemon.end_reason();
        daemon.Close(g_stop ? "The console is shutting down." : "The monitoring link ended.");
        {
            std::lock_guard<std::mutex> lock(link->mu);
            link->state.LinkDown(reason.empty() ? "The link to the daemon ended." : reason, false);
        }
        if (!g_stop) {
            // pause was reset at login, so a daemon that accepts the login and then drops the link
            // is retried after one second each time.
            Pause(pause);
        }
    }
}

}  // namespace

MonitorState::MonitorState(const MonitorTarget& target) {
    snap_.name = target.name;
    // An IPv6 host gets brackets to set its colons apart from the port's: "::1" becomes
    // "[::1]:14667".
    snap_.daemon =
        (target.host.find(':') != std::string::npos ? "[" + target.host + "]" : target.host) + ":" +
        std::to_string(target.port);
    snap_.monitored = !target.user.empty();
    snap_.problem = snap_.monitored ? "Not connected yet." : "No monitoring account is set up.";
    snap_.summary = nullptr;
}

void MonitorState::LinkUp() {
    snap_.up = true;
    snap_.reachable = true;
    snap_.problem.clear();
    snap_.up_since = Now();
}

// Clears what describes the present moment. Counters, the last crash, the title and the player
// samples stay, so they survive a reconnect.
void MonitorState::LinkDown(const std::string& problem, bool reachable) {
    snap_.up = false;
    snap_.reachable = reachable;
    snap_.problem = problem;
    snap_.up_since = 0;
    snap_.summary = nullptr;
    snap_.summary_time = 0;
    snap_.admins = -1;
}

void MonitorState::Summary(const std::string& text) {
    const nlohmann::json parsed = text.empty() ? nlohmann::json() : ParseStatusSummary(text);
    if (!parsed.is_object()) {
        snap_.summary = nullptr;
        snap_.summary_time = 0;
        return;
    }
    const std::int64_t now = Now();
    snap_.summary = parsed;
    snap_.summary_time = now;
    snap_.title = parsed.value("name", "");
    if (parsed.value("console", "") == "Connected") {
        // The daemon forgets its quick crashes once its console has connected.
        snap_.quick_crashes = 0;
        snap_.restart_loop = false;
    }
    const std::int64_t crashed = CrashTime(parsed);
    // Moves forward only: if Event stored 1005 and the summary says 1003 for the same crash, 1005
    // stays.
    if (crashed > snap_.last_crash) {
        snap_.last_crash = crashed;
    }
    FeedHistory(parsed, now);
    const bool running = parsed.value("state", "") == "Running";
    const auto players = parsed.find("players");
    // Without a player count, a running server is unknown (-1, not sampled), while one that does
    // not run has 0 players.
    const int count = players != parsed.end() && players->is_number_integer() ? players->get<int>()
                      : running                                               ? -1
                                                                              : 0;
    // After a sample at 100, summaries at 102 to 108 add nothing and one at 110 does.
    if (count >= 0 && (snap_.samples.empty() || now - snap_.samples.back().time >= kSparkEvery)) {
        snap_.samples.push_back({now, count});
        if (snap_.samples.size() > kSparkKept) {
            snap_.samples.erase(snap_.samples.begin());
        }
    }
}

void MonitorState::FeedHistory(const nlohmann::json& summary, std::int64_t now) {
    // One sample per slot of the history, and at once when the round or the players change
    // (a round's end shows only for a few seconds).
    nlohmann::json seen = nlohmann::json::object();
    for (const char* field : {"map", "game_mode", "players", "console"}) {
        const auto it = summary.find(field);
        seen[field] = it == summary.end() ? nlohmann::json() : *it;
    }
    // fed_slot_ starts at -1, which no current time gives, so the first summary is fed at once.
    if (now / kSampleSpacing == fed_slot_ && seen == fed_) {
        return;
    }
    fed_slot_ = now / kSampleSpacing;
    fed_ = seen;
    // Runs with link->mu held when called from Watch, so it must not ask for this link's snapshot.
    ObserveSummary(snap_.name, now, summary);
}

void MonitorState::ClientList(const std::string& text, const std::string& own_address) {
    int count = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto end = text.find('\n', pos);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        // "NAME",SLOT,ADDRESS,Connected,TIME: the name may hold commas, the time does not.
        const auto mark = line.rfind(",Connected,");
        if (line.empty() || line[0] != '"' || mark == std::string::npos) {
            continue;
        }
        const auto comma = line.rfind(',', mark - 1);
        const std::string address =
            comma == std::string::npos ? "" : line.substr(comma + 1, mark - comma - 1);
        if (address != own_address) {
            ++count;
        }
    }
    // Stored even when 0, which differs from the unknown -1.
    snap_.admins = count;
}

void MonitorState::Event(std::uint32_t code) {
    const std::int64_t now = Now();
    if (code == kEventServerCrashed) {
        ++snap_.crashes;
        snap_.last_crash = now;
        // With a start at 1000, a crash at 1045 is quick and one at 1061 is not. Without a start
        // seen, last_start_ is 0 and the crash is only counted.
        if (last_start_ != 0 && now - last_start_ <= kQuickCrashWindow) {
            ++snap_.quick_crashes;
            if (snap_.quick_crashes >= kRestartLoopCrashes) {
                snap_.restart_loop = true;
            }
        }
    } else if (code == kEventServerStarted) {
        ++snap_.starts;
        last_start_ = now;
        // quick_crashes is kept here; a summary with a connected console resets it.
        snap_.restart_loop = false;
    }
}

void StartMonitors(const std::vector<MonitorTarget>& targets, int interval_seconds) {
    std::lock_guard<std::mutex> lock(g_mu);
    g_stop = false;
    g_interval_ms = interval_seconds * 1000;
    for (const MonitorTarget& t : targets) {
        auto link = std::make_unique<Link>(t);
        if (!t.user.empty()) {
            Link* raw = link.get();
            link->thread = std::thread([raw] { Watch(raw); });
        }
        g_links.push_back(std::move(link));
    }
}

void StopMonitors() {
    {
        // Set under the mutex so that a thread in Pause cannot miss it between its test and its
        // wait.
        std::lock_guard<std::mutex> lock(g_mu);
        g_stop = true;
    }
    g_cv.notify_all();
    // g_mu is not held here: a thread leaving Pause needs it, and the join would wait forever. The
    // list must therefore not change during the call.
    for (auto& link : g_links) {
        // False for links without an account and on a second call.
        if (link->thread.joinable()) {
            link->thread.join();
        }
    }
}

std::vector<MonitorSnapshot> MonitorSnapshots() {
    std::vector<MonitorSnapshot> out;
    std::lock_guard<std::mutex> lock(g_mu);
    for (const auto& link : g_links) {
        std::lock_guard<std::mutex> state_lock(link->mu);
        out.push_back(link->state.snapshot());
    }
    return out;
}

bool FindMonitorSnapshot(const std::string& name, MonitorSnapshot* out) {
    std::lock_guard<std::mutex> lock(g_mu);
    for (const auto& link : g_links) {
        // With duplicate names the first target wins.
        if (link->target.name == name) {
            std::lock_guard<std::mutex> state_lock(link->mu);
            *out = link->state.snapshot();
            return true;
        }
    }
    return false;
}

void ResetMonitors() {
    // Threads are joined before the links go, since they use them by raw pointer and destroying a
    // joinable std::thread ends the program.
    StopMonitors();
    std::lock_guard<std::mutex> lock(g_mu);
    g_links.clear();
    g_stop = false;
}

}  // namespace orvane::web
