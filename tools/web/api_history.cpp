// The history's file, its feeding from a signed-in person's admin session for a server
// that has no monitoring link, and the JSON requests of the history pages and of the chat
// page's recent lines. Each site's requests answer from that site's server only: its name
// is the server's key in the history.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "base/clock.h"
#include "client/client.h"
#include "proto/protocol.h"
#include "web/history.h"
#include "web/http.h"
#include "web/note.h"
#include "web/reports.h"

namespace orvane::web {

using nlohmann::json;

namespace {

constexpr std::int64_t kDay = 86400;
constexpr std::size_t kMaxQueryText = 255;
constexpr std::size_t kDefaultRecent = 50;

// ---- state ----
std::mutex g_mu;
std::string g_off_note;  // why there is no history ("" while it is on)
// A server without a monitoring link is fed from one of its sign-ins: that sign-in, and
// the last of its events recorded.
struct SessionFeed {
    std::string feeder;
    std::uint64_t seq = 0;
    json status;
    std::int64_t slot = 0;
};
std::map<std::string, SessionFeed> g_session_fed;  // by server name

bool MakeDirectories(const std::string& dir, std::string* error) {
    std::string path;
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        pos = dir.find('/', pos + 1);
        path = dir.substr(0, pos);
        if (path.empty() || mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) {
            continue;
        }
        *error = "couldn't make the state directory " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// What a status report (see StatusReport) tells the history.
void FeedStatus(const std::string& server, std::int64_t now, const json& report) {
    const json& s = report.value("summary", json());
    if (s.is_object()) {
        ObserveSummary(server, now, s);
        return;
    }
    if (report.contains("player_count") && report["player_count"].is_number_integer()) {
        RecordPlayerSample(server, now, report["player_count"].get<int>(), 0);
    }
}

// ---- request parameters ----

void BadRequest(httplib::Response& res, const std::string& message) {
    SendJson(res, 400, {{"result", "bad-request"}, {"message", message}});
}

// A text parameter of one line of at most kMaxQueryText bytes. False after a 400 answer.
bool TextParam(const httplib::Request& req, const char* name, httplib::Response& res,
               std::string* out) {
    *out = req.get_param_value(name);
    if (out->size() > kMaxQueryText) {
        BadRequest(res, std::string("The parameter ") + name + " may have at most " +
                            std::to_string(kMaxQueryText) + " bytes.");
        return false;
    }
    for (char c : *out) {
        if (static_cast<unsigned char>(c) < 0x20) {
            BadRequest(res, std::string("The parameter ") + name + " must be one line of text.");
            return false;
        }
    }
    return true;
}

// A whole number from low to high, or `fallback` when the parameter is absent or empty.
bool NumberParam(const httplib::Request& req, const char* name, std::int64_t low, std::int64_t high,
                 std::int64_t fallback, httplib::Response& res, std::int64_t* out) {
    const std::string text = req.get_param_value(name);
    if (text.empty()) {
        *out = fallback;
        return true;
    }
    bool digits = text.size() <= 12;
    for (char c : text) {
        digits = digits && c >= '0' && c <= '9';
    }
    const std::int64_t value = digits ? std::stoll(text) : -1;
    if (!digits || value < low || value > high) {
        BadRequest(res, std::string("The parameter ") + name + " wants a whole number from " +
                            std::to_string(low) + " to " + std::to_string(high) + ".");
        return false;
    }
    *out = value;
    return true;
}

// The server the request names: the site's own when none. A sign-in reads the history of
// its own server only. False after an answer.
bool ServerParam(const httplib::Request& req, httplib::Response& res, const Site& site,
                 std::string* out) {
    if (!TextParam(req, "server", res, out)) {
        return false;
    }
    if (out->empty()) {
        *out = site.name;
    } else if (*out != site.name) {
        SendJson(res, 403,
                 {{"result", "refused"},
                  {"message", "This sign-in reads the history of " + site.name + " only."}});
        return false;
    }
    return true;
}

// The signed-in person, when the history is on. Null after an answer.
std::shared_ptr<WebSession> AdmitHistory(const httplib::Request& req, httplib::Response& res,
                                         const Site& site) {
    auto session = Admit(req, res, Gate::kRead, site);
    if (session == nullptr) {
        return nullptr;
    }
    if (!HistoryOpen()) {
        std::lock_guard<std::mutex> lock(g_mu);
        SendJson(
            res, 503,
            {{"result", "unavailable"},
             {"message", "The console keeps no history: " +
                             (g_off_note.empty() ? std::string("it is not open.") : g_off_note)}});
        return nullptr;
    }
    return session;
}

// The players' numbers come from the status summary or the player list: an account that
// may ask for neither is not shown them here either.
bool RefuseUnlessMaySeePlayers(WebSession& s, httplib::Response& res) {
    if (s.link().May(kCmdGetStatusSummary) || s.link().May(kCmdGetPlayerList)) {
        return false;
    }
    return RefuseUnlessMay(s, kCmdGetStatusSummary, "The history of players and rounds", res);
}

json ChatJson(const ChatLine& l) {
    return {{"id", l.id},
            {"time", l.time},
            {"player", CleanText(l.player)},
            {"text", CleanText(l.text)},
            {"kind", l.kind}};
}

json RoundJson(const RoundRecord& r) {
    return {{"start", r.start},   {"end", r.end},        {"map", CleanText(r.map)},
            {"mode", r.mode},     {"mod", r.mod},        {"players", r.players},
            {"scores", r.scores}, {"tickets", r.tickets}};
}

}  // namespace

std::string StartHistory(const Console& console) {
    std::string note;
    if (console.options.history_max_mb == 0) {
        note = "it is turned off (--history-max-mb 0).";
    } else {
        const std::string dir = StateDirectory(console.options);
        std::string error;
        if (!MakeDirectories(dir, &error) ||
            !OpenHistory(dir + "/history.sqlite",
                         static_cast<std::int64_t>(console.options.history_max_mb) << 20, &error)) {
            note = error + ".";
        }
    }
    std::lock_guard<std::mutex> lock(g_mu);
    g_off_note = note;
    g_session_fed.clear();
    for (const Site& site : console.sites) {
        if (!site.monitored) {
            g_session_fed[site.name] = SessionFeed{};
        }
    }
    return note;
}

void StopHistory() {
    CloseHistory();
}

void FeedHistory() {
    if (!HistoryOpen()) {
        return;
    }
    std::lock_guard<std::mutex> lock(g_mu);
    if (g_session_fed.empty()) {
        return;
    }
    const auto sessions = AllSessions();
    for (auto& [server, fed] : g_session_fed) {
        std::shared_ptr<WebSession> feeder =
            fed.feeder.empty() ? nullptr : FindSession(fed.feeder, server);
        if (feeder == nullptr || !feeder->link().alive()) {
            // Another sign-in takes over from its current event on: what the last one heard
            // before it ended was recorded, what this one heard before is the same game's.
            feeder = nullptr;
            fed.feeder.clear();
            for (const auto& s : sessions) {
                if (s->site() == server && s->link().alive()) {
                    feeder = s;
                    break;
                }
            }
            if (feeder == nullptr) {
                continue;
            }
            fed.feeder = feeder->id();
            fed.seq = feeder->events().last_seq();
            fed.status = json();
        }
        if (feeder->events().last_seq() > fed.seq) {
            for (const LoggedEvent& e :
                 feeder->events().After(fed.seq, std::chrono::milliseconds(0))) {
                ObserveDaemonEvent(server, e.time, e.code, e.text);
                fed.seq = e.seq;
            }
        }
        // A report is kept for a few seconds after each sample: fed once per sample slot,
        // and again when it changed within the slot.
        json report;
        const std::int64_t now = Now();
        if (feeder->RecentStatus(&report) &&
            (report != fed.status || now / kSampleSpacing != fed.slot)) {
            FeedStatus(server, now, report);
            fed.status = report;
            fed.slot = now / kSampleSpacing;
        }
    }
}

void InstallHistoryRoutes(httplib::Server& server, const Console&, const Site& site) {
    server.Get(site.prefix + "/api/history/info",
               [&site](const httplib::Request& req, httplib::Response& res) {
                   auto session = Admit(req, res, Gate::kRead, site);
                   if (session == nullptr) {
                       return;
                   }
                   const HistoryStats st = GetHistoryStats();
                   // The file holds every site's rows; a sign-in is told of its own server only.
                   std::lock_guard<std::mutex> lock(g_mu);
                   SendJson(res, 200,
                            {{"result", "ok"},
                             {"on", HistoryOpen()},
                             {"message", g_off_note},
                             {"server", CleanText(site.name)},
                             {"servers", json::array({CleanText(site.name)})},
                             {"file_bytes", st.file_bytes},
                             {"max_bytes", st.max_bytes},
                             {"pruned_rows", st.pruned_rows},
                             {"dropped_rows", st.dropped},
                             {"last_error", st.last_error},
                             {"every", kSampleSpacing}});
               });

    server.Get(site.prefix + "/api/history/players", [&site](const httplib::Request& req,
                                                             httplib::Response& res) {
        auto session = AdmitHistory(req, res, site);
        std::string name;
        std::string span;
        if (session == nullptr || RefuseUnlessMaySeePlayers(*session, res) ||
            !ServerParam(req, res, site, &name) || !TextParam(req, "span", res, &span)) {
            return;
        }
        if (span.empty()) {
            span = "day";
        }
        if (span != "day" && span != "week") {
            BadRequest(res, "The parameter span is day or week.");
            return;
        }
        const std::int64_t now = Now();
        const std::int64_t length = span == "day" ? kDay : 7 * kDay;
        // Five-minute steps for a day, half hours for a week: about 300 points each.
        const std::int64_t step = span == "day" ? 300 : 1800;
        const std::int64_t to = (now / step + 1) * step;
        const std::int64_t from = to - length;
        json points = json::array();
        for (const PlayerPoint& p : PlayerSeries(name, from, to, step)) {
            points.push_back(
                {{"t", p.time}, {"avg", p.average}, {"most", p.most}, {"max", p.max_players}});
        }
        SendJson(res, 200,
                 {{"result", "ok"},
                  {"server", CleanText(name)},
                  {"span", span},
                  {"from", from},
                  {"to", to},
                  {"now", now},
                  {"step", step},
                  {"points", points}});
    });

    server.Get(site.prefix + "/api/history/rounds", [&site](const httplib::Request& req,
                                                            httplib::Response& res) {
        auto session = AdmitHistory(req, res, site);
        std::string name;
        std::string since;
        if (session == nullptr || RefuseUnlessMaySeePlayers(*session, res) ||
            !ServerParam(req, res, site, &name) || !TextParam(req, "since", res, &since)) {
            return;
        }
        if (since.empty()) {
            since = "week";
        }
        const std::int64_t now = Now();
        std::int64_t from = 0;
        if (since == "day") {
            from = now - kDay;
        } else if (since == "week") {
            from = now - 7 * kDay;
        } else if (since == "month") {
            from = now - 30 * kDay;
        } else if (since != "all") {
            BadRequest(res, "The parameter since is day, week, month or all.");
            return;
        }
        json maps = json::array();
        for (const MapRounds& m : RoundsPerMap(name, from)) {
            maps.push_back({{"map", CleanText(m.map)},
                            {"mode", CleanText(m.mode)},
                            {"mod", CleanText(m.mod)},
                            {"rounds", m.rounds},
                            {"seconds", m.seconds},
                            {"players", m.players},
                            {"last", m.last}});
        }
        json recent = json::array();
        for (const RoundRecord& r : RecentRounds(name, 20)) {
            if (r.end >= from) {
                recent.push_back(RoundJson(r));
            }
        }
        SendJson(res, 200,
                 {{"result", "ok"},
                  {"server", CleanText(name)},
                  {"since", since},
                  {"from", from},
                  {"maps", maps},
                  {"recent", recent}});
    });

    // Chat reaches every signed-in account live, so its history is open to all of them.
    server.Get(site.prefix + "/api/history/chat", [&site](const httplib::Request& req,
                                                          httplib::Response& res) {
        auto session = AdmitHistory(req, res, site);
        std::string name;
        ChatQuery q;
        std::int64_t limit = 0;
        if (session == nullptr || !ServerParam(req, res, site, &name) ||
            !TextParam(req, "text", res, &q.text) || !TextParam(req, "player", res, &q.player) ||
            !NumberParam(req, "from", 0, 1LL << 40, 0, res, &q.from) ||
            !NumberParam(req, "to", 0, 1LL << 40, 0, res, &q.to) ||
            !NumberParam(req, "before", 0, 1LL << 62, 0, res, &q.before_id) ||
            !NumberParam(req, "limit", 1, 500, 100, res, &limit)) {
            return;
        }
        q.limit = static_cast<std::size_t>(limit);
        // One more than asked says whether there is a next page.
        ++q.limit;
        std::vector<ChatLine> lines = SearchChat(name, q);
        const bool more = lines.size() > static_cast<std::size_t>(limit);
        if (more) {
            lines.pop_back();
        }
        json out = json::array();
        for (const ChatLine& l : lines) {
            out.push_back(ChatJson(l));
        }
        SendJson(res, 200,
                 {{"result", "ok"}, {"server", CleanText(name)}, {"lines", out}, {"more", more}});
    });

    // The chat page's first lines, before its live stream: the oldest first.
    server.Get(site.prefix + "/api/history/chat/recent", [&site](const httplib::Request& req,
                                                                 httplib::Response& res) {
        auto session = AdmitHistory(req, res, site);
        std::string name;
        std::int64_t n = 0;
        if (session == nullptr || !ServerParam(req, res, site, &name) ||
            !NumberParam(req, "n", 1, 500, kDefaultRecent, res, &n)) {
            return;
        }
        // What the feeding sign-in heard up to now is stored first.
        FeedHistory();
        FlushHistory();
        json out = json::array();
        for (const ChatLine& l : RecentChat(name, static_cast<std::size_t>(n))) {
            out.push_back(ChatJson(l));
        }
        SendJson(res, 200, {{"result", "ok"}, {"server", CleanText(name)}, {"lines", out}});
    });
}

}  // namespace orvane::web
