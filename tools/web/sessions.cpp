/*
 * Holds the console's signed-in sessions, the reasons why recent ones ended, and the tokens of the
 * sign-in form, in three maps under one mutex. A session enters through AddSession, is looked up
 * by FindSession, and leaves through EndSession, ReapSessions or ResetSessions. Leaving takes two
 * steps: the map entry goes while the mutex is held, and the session's link and event log are
 * closed after it is released. Samples, the kept status report and the stream tickets belong to
 * the single session and have mutexes of their own.
 */
#include "web/sessions.h"

#include <sys/random.h>

#include <cerrno>
#include <map>
#include <stdexcept>

#include "base/clock.h"
#include "proto/protocol.h"

namespace orvane::web {

namespace {

constexpr std::int64_t kLoginTokenLife = 15 * 60;
constexpr std::size_t kMaxLoginTokens = 256;
constexpr std::int64_t kEndedKept = 15 * 60;
constexpr std::size_t kMaxEnded = 64;

// The site is kept with the reason so that EndedReason tells it only to a request for the same
// site.
struct Ended {
    std::string reason;
    std::int64_t time = 0;
    std::string site;
};

// Guards the three maps below. It is not recursive, so a function that holds it must not call one
// that locks it.
std::mutex g_mu;
std::map<std::string, std::shared_ptr<WebSession>> g_sessions;
std::map<std::string, Ended> g_ended;
std::map<std::string, std::int64_t> g_login_tokens;

// Drops the oldest entries of a map of times (g_mu held).
template <typename Map, typename TimeOf>
void Trim(Map* map, std::size_t keep, std::int64_t max_age, TimeOf time_of) {
    // Two passes: entries older than max_age go first, then the oldest one at a time until `keep`
    // are left. Each removal scans the whole map, which is bearable because the limits are small
    // (64 and 256).
    const std::int64_t now = Now();
    for (auto it = map->begin(); it != map->end();) {
        it = now - time_of(it->second) > max_age ? map->erase(it) : std::next(it);
    }
    while (map->size() > keep) {
        auto oldest = map->begin();
        for (auto it = map->begin(); it != map->end(); ++it) {
            if (time_of(it->second) < time_of(oldest->second)) {
                oldest = it;
            }
        }
        map->erase(oldest);
    }
}

// The caller holds g_mu. Trimming at each insertion keeps the map bounded without a timer.
void RememberEnd(const std::string& id, const std::string& reason, const std::string& site) {
    g_ended[id] = {reason, Now(), site};
    Trim(&g_ended, kMaxEnded, kEndedKept, [](const Ended& e) { return e.time; });
}

// Called after g_mu is released, so that lookups of other sessions do not wait while a link
// closes.
void Finish(const std::shared_ptr<WebSession>& session, const std::string& reason) {
    session->link().Close(reason);
    session->events().Close();
}

}  // namespace

std::string RandomToken(std::size_t bytes) {
    std::string raw(bytes, '\0');
    std::size_t got = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
    // on from what it already has.
    while (got < bytes) {
        const ssize_t n = getrandom(raw.data() + got, bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Throwing keeps a partly filled, guessable token from ever being handed out.
            throw std::runtime_error("the system's random source failed");
        }
        got += static_cast<std::size_t>(n);
    }
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (char c : raw) {
        // A plain char may be negative, and shifting it would give a negative index. As unsigned,
        // the byte 0xAF gives 'a' and then 'f'.
        const auto u = static_cast<unsigned char>(c);
        out.push_back(kHex[u >> 4]);
        out.push_back(kHex[u & 15]);
    }
    return out;
}

bool SameSecret(const std::string& a, const std::string& b) {
    // Empty secrets match nothing, not even each other, so a missing value cannot pass as equal.
    if (a.size() != b.size() || a.empty()) {
        return false;
    }
    // Collects the differing bits of all bytes; the loop has no early exit that would show where
    // the first difference is.
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return diff == 0;
}

WebSession::WebSession(std::string user, std::string site)
    : id_(RandomToken()),
      csrf_(RandomToken()),
      user_(std::move(user)),
      site_(std::move(site)),
      link_([this](std::uint32_t code, const std::string& text) {
          events_.Append(code, text);
          // A kept status report would still show the game server's old state.
          if (code == kEventServerStarted || code == kEventServerStopped ||
              code == kEventServerCrashed) {
              ForgetStatus();
          }
      }),
      last_active_(Now()) {}

void WebSession::Touch() {
    last_active_ = Now();
}

void WebSession::AddSample(int players, int max_players) {
    const std::int64_t now = Now();
    std::lock_guard<std::mutex> lock(samples_mu_);
    if (!samples_.empty() && now - samples_.back().time < kSampleEvery) {
        return;
    }
    samples_.push_back({now, players, max_players});
    // Samples are in time order, so counting stops at the first one young enough and the old ones
    // go in a single erase. At one per 30 seconds over six hours, at most 721 remain.
    std::size_t drop = 0;
    while (drop < samples_.size() && now - samples_[drop].time > kHistorySeconds) {
        ++drop;
    }
    samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(drop));
}

std::vector<StatusSample> WebSession::Samples() const {
    std::lock_guard<std::mutex> lock(samples_mu_);
    return samples_;
}

std::int64_t WebSession::last_sample() const {
    std::lock_guard<std::mutex> lock(samples_mu_);
    return samples_.empty() ? 0 : samples_.back().time;
}

bool WebSession::RecentStatus(nlohmann::json* report) const {
    std::lock_guard<std::mutex> lock(status_mu_);
    // Zero marks that no report is kept, either because none came yet or because ForgetStatus
    // dropped it.
    if (status_time_ == 0) {
        return false;
    }
    // A report without this field counts as available. At an age of 10 seconds an unavailable
    // report is still reused (limit 60), while any other is refused (limit 5).
    const bool unavailable = status_.value("summary_result", "") == "unavailable";
    if (Now() - status_time_ >= (unavailable ? kUnavailableRetry : kStatusReuse)) {
        return false;
    }
    *report = status_;
    return true;
}

void WebSession::KeepStatus(const nlohmann::json& report) {
    std::lock_guard<std::mutex> lock(status_mu_);
    status_ = report;
    status_time_ = Now();
}

void WebSession::ForgetStatus() {
    std::lock_guard<std::mutex> lock(status_mu_);
    // Clearing the time is enough, since RecentStatus checks it before it reads the report.
    status_time_ = 0;
}

bool WebSession::SampleDue() {
    const std::int64_t now = Now();
    std::int64_t tried = sample_tried_.load();
    // The last try counts as well as the last sample, so an attempt that yielded no sample is also
    // not repeated for kSampleEvery seconds.
    if (now - tried < kSampleEvery || now - last_sample() < kSampleEvery) {
        return false;
    }
    // Of several threads that read the same `tried`, only one exchange succeeds, and only that
    // caller takes the sample.
    return sample_tried_.compare_exchange_strong(tried, now);
}

std::uint64_t WebSession::OpenStream() {
    std::uint64_t ticket = 0;
    bool superseded = false;
    {
        std::lock_guard<std::mutex> lock(streams_mu_);
        ticket = next_ticket_++;
        streams_.push_back(ticket);
        // With tickets 1 and 2 open, opening 3 removes 1 and leaves 2 and 3.
        while (streams_.size() > static_cast<std::size_t>(kMaxStreams)) {
            streams_.erase(streams_.begin());
            superseded = true;
        }
    }
    if (superseded) {
        // Done after streams_mu_ is released, because the woken provider has to take that mutex in
        // StreamLive.
        events_.Wake();  // the superseded stream's provider waits there
    }
    return ticket;
}

bool WebSession::StreamLive(std::uint64_t ticket) const {
    std::lock_guard<std::mutex> lock(streams_mu_);
    for (const std::uint64_t t : streams_) {
        if (t == ticket) {
            return true;
        }
    }
    return false;
}

// A ticket that is no longer listed is ignored, so a superseded stream may still close itself.
void WebSession::CloseStream(std::uint64_t ticket) {
    std::lock_guard<std::mutex> lock(streams_mu_);
    for (auto it = streams_.begin(); it != streams_.end(); ++it) {
        if (*it == ticket) {
            streams_.erase(it);
            return;
        }
    }
}

bool AddSession(const std::shared_ptr<WebSession>& session) {
    std::lock_guard<std::mutex> lock(g_mu);
    // Counting and inserting under one lock keeps two simultaneous sign-ins from both taking the
    // last place. Sessions whose link has died count until they are removed.
    std::size_t here = 0;
    for (const auto& [id, other] : g_sessions) {
        here += other->site() == session->site() ? 1 : 0;
    }
    if (here >= kMaxSessions) {
        return false;
    }
    g_sessions[session->id()] = session;
    return true;
}

std::shared_ptr<WebSession> FindSession(const std::string& id, const std::string& site) {
    std::lock_guard<std::mutex> lock(g_mu);
    const auto it = g_sessions.find(id);
    // A session with a dead link is treated as absent although it stays in the map until it is
    // reaped or ended.
    if (it == g_sessions.end() || it->second->site() != site || !it->second->link().alive()) {
        return nullptr;
    }
    return it->second;
}

std::string EndedReason(const std::string& id, const std::string& site) {
    std::lock_guard<std::mutex> lock(g_mu);
    const auto it = g_ended.find(id);
    if (it != g_ended.end()) {
        return it->second.site == site ? it->second.reason : "";
    }
    // Covers the time between the link's death and the next ReapSessions, when no end has been
    // recorded yet.
    const auto live = g_sessions.find(id);
    if (live != g_sessions.end() && live->second->site() == site && !live->second->link().alive()) {
        return live->second->link().end_reason();
    }
    return "";
}

void EndSession(const std::string& id, const std::string& reason) {
    std::shared_ptr<WebSession> session;
    {
        std::lock_guard<std::mutex> lock(g_mu);
        const auto it = g_sessions.find(id);
        if (it == g_sessions.end()) {
            return;
        }
        // This copy keeps the session alive past the erase, for Finish. Of two simultaneous calls,
        // only the one that still finds the entry gets this far.
        session = it->second;
        g_sessions.erase(it);
        RememberEnd(id, reason, session->site());
    }
    Finish(session, reason);
}

std::vector<std::pair<std::string, std::string>> ReapSessions(std::int64_t idle_seconds) {
    std::vector<std::pair<std::shared_ptr<WebSession>, std::string>> ending;
    {
        std::lock_guard<std::mutex> lock(g_mu);
        const std::int64_t now = Now();
        for (auto it = g_sessions.begin(); it != g_sessions.end();) {
            std::string reason;
            // A dead link is checked before idleness, so the link's own reason wins when both
            // apply. The idle limit is exclusive: with 600, a session idle for 600 seconds stays
            // and one idle for 601 ends.
            if (!it->second->link().alive()) {
                reason = it->second->link().end_reason();
                if (reason.empty()) {
                    reason = "The admin session with the daemon has ended.";
                }
            } else if (now - it->second->last_active() > idle_seconds) {
                reason = "Signed out after " + std::to_string(idle_seconds) +
                         " seconds without activity.";
            }
            if (reason.empty()) {
                ++it;
                continue;
            }
            RememberEnd(it->first, reason, it->second->site());
            // The entry is copied out before the erase, which invalidates the iterator.
            ending.emplace_back(it->second, reason);
            it = g_sessions.erase(it);
        }
    }
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [session, reason] : ending) {
        Finish(session, reason);
        out.emplace_back(session->user(), reason);
    }
    return out;
}

std::vector<std::shared_ptr<WebSession>> AllSessions() {
    std::lock_guard<std::mutex> lock(g_mu);
    std::vector<std::shared_ptr<WebSession>> out;
    for (const auto& [id, session] : g_sessions) {
        out.push_back(session);
    }
    return out;
}

void EndAllSessions(const std::string& reason) {
    // Walks a copy of the list because EndSession locks g_mu and erases from the map. A session
    // added meanwhile is not ended.
    for (const auto& session : AllSessions()) {
        EndSession(session->id(), reason);
    }
}

std::string IssueLoginToken() {
    const std::string token = RandomToken();
    std::lock_guard<std::mutex> lock(g_mu);
    g_login_tokens[token] = Now();
    Trim(&g_login_tokens, kMaxLoginTokens, kLoginTokenLife, [](std::int64_t t) { return t; });
    return token;
}

bool TakeLoginToken(const std::string& token) {
    std::lock_guard<std::mutex> lock(g_mu);
    const auto it = g_login_tokens.find(token);
    if (it == g_login_tokens.end()) {
        return false;
    }
    // Expired tokens are trimmed only when a new one is issued, so the age is checked here too.
    // The token is erased either way, which makes it usable once.
    const bool fresh = Now() - it->second <= kLoginTokenLife;
    g_login_tokens.erase(it);
    return fresh;
}

void ResetSessions() {
    std::map<std::string, std::shared_ptr<WebSession>> sessions;
    {
        std::lock_guard<std::mutex> lock(g_mu);
        // Swapping empties the map under the lock and leaves the sessions to be finished outside
        // it.
        sessions.swap(g_sessions);
        g_ended.clear();
        g_login_tokens.clear();
    }
    for (const auto& [id, session] : sessions) {
        Finish(session, "reset");
    }
}

}  // namespace orvane::web
