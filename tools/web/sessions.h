// The people signed in to the console: one WebSession per browser sign-in, each with its
// own admin session with the daemon, found by the random value of the session cookie.
// Also the one-time tokens that the sign-in form carries.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "web/daemon_link.h"
#include "web/event_log.h"

namespace orvane::web {

// At most this many people are signed in to one daemon at once (it serves 16 clients).
inline constexpr std::size_t kMaxSessions = 16;
// Server-sent event streams one sign-in holds open at once (each holds a thread).
inline constexpr int kMaxStreams = 2;
// Players-over-time samples: one per this many seconds, kept for kHistorySeconds.
inline constexpr std::int64_t kSampleEvery = 30;
inline constexpr std::int64_t kHistorySeconds = 6 * 3600;
// A status report is reused for this many seconds (several pages poll it); one that found
// the summary unavailable for kUnavailableRetry, so that a daemon that does not serve it is
// not asked (and its log not filled) every few seconds.
inline constexpr std::int64_t kStatusReuse = 5;
inline constexpr std::int64_t kUnavailableRetry = 60;

struct StatusSample {
    std::int64_t time = 0;
    int players = 0;
    int max_players = 0;
};

class WebSession {
  public:
    // `site` names the daemon the sign-in belongs to ("" for the single --daemon).
    explicit WebSession(std::string user, std::string site = "");
    WebSession(const WebSession&) = delete;
    WebSession& operator=(const WebSession&) = delete;

    const std::string& id() const { return id_; }
    const std::string& csrf() const { return csrf_; }
    const std::string& user() const { return user_; }
    const std::string& site() const { return site_; }
    DaemonLink& link() { return link_; }
    EventLog& events() { return events_; }

    // A request of the person (not a page's background poll) keeps the sign-in alive.
    void Touch();
    std::int64_t last_active() const { return last_active_.load(); }

    // Records the players of a status summary, at most one sample per kSampleEvery.
    void AddSample(int players, int max_players);
    std::vector<StatusSample> Samples() const;
    std::int64_t last_sample() const;
    // True at most once per kSampleEvery: time to take a sample in the background.
    bool SampleDue();

    // The last status report while it may be reused (see kStatusReuse), and a new one.
    bool RecentStatus(nlohmann::json* report) const;
    void KeepStatus(const nlohmann::json& report);
    // Drops the kept report (the game server was started, stopped or crashed).
    void ForgetStatus();

    // One more event stream, named by the ticket returned (never 0). When kMaxStreams are
    // open already, the oldest is superseded: the page the person opened last is the one
    // they look at, and a page that went away is noticed only at the stream's next write.
    std::uint64_t OpenStream();
    // False once the stream was superseded or closed; its provider then ends it.
    bool StreamLive(std::uint64_t ticket) const;
    void CloseStream(std::uint64_t ticket);

  private:
    const std::string id_;
    const std::string csrf_;
    const std::string user_;
    const std::string site_;
    EventLog events_;
    DaemonLink link_;
    std::atomic<std::int64_t> last_active_;
    mutable std::mutex samples_mu_;
    std::vector<StatusSample> samples_;
    mutable std::mutex status_mu_;
    nlohmann::json status_;
    std::int64_t status_time_ = 0;
    mutable std::mutex streams_mu_;
    std::vector<std::uint64_t> streams_;  // the live tickets, oldest first
    std::uint64_t next_ticket_ = 1;
    std::atomic<std::int64_t> sample_tried_{0};
};

// 2 * bytes lower-case hexadecimal digits from the system's random source.
std::string RandomToken(std::size_t bytes = 32);
// Compares two secrets in time that does not depend on where they differ.
bool SameSecret(const std::string& a, const std::string& b);

// Adds a signed-in session; false when kMaxSessions are signed in to its site.
bool AddSession(const std::shared_ptr<WebSession>& session);
// The live session of a cookie value that belongs to `site`, or null.
std::shared_ptr<WebSession> FindSession(const std::string& id, const std::string& site = "");
// Why the session of a cookie value for `site` ended (kept for a while after the end), or "".
std::string EndedReason(const std::string& id, const std::string& site = "");
// Ends a session: its admin session with the daemon is closed, its event streams end.
void EndSession(const std::string& id, const std::string& reason);
// Ends the sessions idle for more than idle_seconds and those whose admin session ended.
// Returns the user and the reason of each that ended.
std::vector<std::pair<std::string, std::string>> ReapSessions(std::int64_t idle_seconds);
std::vector<std::shared_ptr<WebSession>> AllSessions();
void EndAllSessions(const std::string& reason);

// One-time tokens of the sign-in form: issued with the form, taken by the sign-in.
std::string IssueLoginToken();
// True when the token was issued, is not older than 15 minutes and not used yet.
bool TakeLoginToken(const std::string& token);

// Test support: forgets every session and token.
void ResetSessions();

}  // namespace orvane::web
