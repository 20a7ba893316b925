// The overview of every daemon of the console (with --config), and the metrics. Both read
// the monitoring links' last snapshots only: a daemon that is down never holds them up.
#include "base/clock.h"
#include "web/assets.h"
#include "web/http.h"
#include "web/metrics.h"
#include "web/monitor.h"
#include "web/reports.h"

namespace orvane::web {

using nlohmann::json;

namespace {

std::string SummaryText(const MonitorSnapshot& s, const char* key) {
    if (!s.summary.is_object()) {
        return "";
    }
    const auto it = s.summary.find(key);
    return it != s.summary.end() && it->is_string() ? it->get<std::string>() : "";
}

json Card(const Site& site, const MonitorSnapshot& s, std::int64_t now) {
    json card = {{"name", site.name},
                 {"href", site.prefix + "/"},
                 {"daemon", s.daemon},
                 {"monitored", s.monitored},
                 {"up", s.up},
                 {"reachable", s.reachable},
                 {"problem", s.problem},
                 {"crashes", s.crashes},
                 {"restart_loop", s.restart_loop}};
    if (s.summary.is_object()) {
        card["state"] = SummaryText(s, "state");
        card["console"] = SummaryText(s, "console");
        card["map"] = SummaryText(s, "map");
        card["players"] = s.summary.value("players", json());
        card["max_players"] = s.summary.value("max_players", json());
        card["summary_age"] = now - s.summary_time;
    }
    card["title"] = s.title;
    card["last_crash"] = s.last_crash;
    card["last_crash_ago"] = s.last_crash > 0 ? json(now - s.last_crash) : json();
    json samples = json::array();
    for (const PlayerSample& p : s.samples) {
        samples.push_back({{"t", p.time}, {"players", p.players}});
    }
    card["samples"] = samples;
    return card;
}

}  // namespace

void InstallOverviewRoutes(httplib::Server& server, const Console& console) {
    server.Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Cache-Control", "no-store");
        res.set_content(std::string(AssetText(*FindAsset("overview.html"))),
                        "text/html; charset=utf-8");
    });
    server.Get("/api/overview", [&console](const httplib::Request&, httplib::Response& res) {
        const std::int64_t now = Now();
        json cards = json::array();
        for (const Site& site : console.sites) {
            MonitorSnapshot s;
            if (!FindMonitorSnapshot(site.name, &s)) {
                s.name = site.name;
                s.problem = "No monitoring account is set up.";
            }
            cards.push_back(Card(site, s, now));
        }
        SendJson(res, 200, {{"result", "ok"}, {"servers", cards}, {"time", now}});
    });
}

void InstallMetricsRoute(httplib::Server& server) {
    server.Get("/metrics", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Cache-Control", "no-store");
        res.set_content(MetricsText(MonitorSnapshots(), Now()), kMetricsContentType);
    });
}

}  // namespace orvane::web
