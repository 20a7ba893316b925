// The console's HTTP side: the routes of the pages and of the JSON interface the pages
// use, the sign-in gate every request passes, and the housekeeping that runs beside them.
//
// Every request but the sign-in form's own, the overview of several daemons and the
// metrics is tied to a sign-in by the session cookie (random, HttpOnly, SameSite=Strict),
// and a sign-in belongs to one daemon's site. Requests that change anything are POSTs that carry
// the sign-in's CSRF token in the X-CSRF-Token header; the sign-in itself carries a
// one-time token that is also in a cookie of its own. A page's background polls say so in
// the X-Orvane-Background header and do not keep an idle sign-in alive.
#pragma once

#include <httplib.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "web/daemon_link.h"
#include "web/options.h"
#include "web/sessions.h"

namespace orvane::web {

inline constexpr const char* kSessionCookie = "orvane_session";
inline constexpr const char* kLoginCookie = "orvane_login";
inline constexpr const char* kCsrfHeader = "X-CSRF-Token";
inline constexpr const char* kBackgroundHeader = "X-Orvane-Background";

// One daemon the console serves: its pages and JSON interface live under `prefix`, and a
// sign-in there is a sign-in to this daemon only (its cookie's path is the prefix, and the
// session it names must belong to this site).
struct Site {
    std::string name;    // the server's short name
    std::string prefix;  // "" for the single --daemon, "/s/NAME" for a server of --config
    std::string daemon_host;
    int daemon_port = 0;
    std::vector<std::uint8_t> key;
    std::string daemon_source;  // the local address towards this daemon, or ""
    // It has a monitoring link, which feeds its history; else its sign-ins do.
    bool monitored = false;
};

struct Console {
    WebOptions options;
    std::vector<std::uint8_t> key;
    std::vector<Site> sites;  // one for the single --daemon
    bool fleet = false;       // --config: "/" is the overview of all sites
};

// Sets up the server (limits, threads, headers) and every route.
void InstallRoutes(httplib::Server& server, const Console& console);
// The route of /metrics (Prometheus' text format), on the console's server or another one.
void InstallMetricsRoute(httplib::Server& server);
// Until `stop`: reads the daemons' events for every sign-in, ends idle and lost sign-ins,
// and samples the players for the dashboard's chart.
void RunHousekeeping(const Console& console, const std::atomic<bool>& stop);

// ---- shared by the route files ----

// The value of a cookie of the request, or "".
std::string CookieValue(const httplib::Request& req, const std::string& name);
// A Set-Cookie value; max_age 0 removes the cookie.
std::string CookieText(const std::string& name, const std::string& value, const std::string& path,
                       int max_age, bool secure);

void SendJson(httplib::Response& res, int status, const nlohmann::json& body);
// {result, message} with the HTTP status of the result, plus the fields of `extra`.
void SendOutcome(httplib::Response& res, const Outcome& outcome,
                 const nlohmann::json& extra = nlohmann::json::object());
const char* ResultName(Result result);
int HttpStatusOf(Result result);

enum class Gate {
    kRead,        // a page or a request of the person
    kBackground,  // a poll or an event stream: does not count as activity
    kChange,      // a POST that changes something: needs the CSRF token
};
// The live sign-in of the request to the site, or null after an answer (401 or 403) was
// sent. A sign-in to another site counts as none.
std::shared_ptr<WebSession> Admit(const httplib::Request& req, httplib::Response& res, Gate gate,
                                  const Site& site);
// The request's JSON object, or null after a 400 answer was sent.
bool BodyObject(const httplib::Request& req, httplib::Response& res, nlohmann::json* body);
// A refusal for a command the account may not send, sent as 403. True when refused.
bool RefuseUnlessMay(WebSession& session, std::uint32_t command, const std::string& what,
                     httplib::Response& res);

// A text field of the request: a string without line breaks, of at most `max` bytes, not
// empty unless `may_be_empty` (an absent field reads as ""). False after a 400 answer.
bool TextField(const nlohmann::json& body, const char* key, std::size_t max, bool may_be_empty,
               httplib::Response& res, std::string* out);
// A whole number field from `low` to `high`. False after a 400 answer.
bool NumberField(const nlohmann::json& body, const char* key, long low, long high,
                 httplib::Response& res, long* out);
// Runs a command with a text (or none) that the daemon answers with events, after the
// rights check; notes and answers the request, and returns what became of it.
Outcome RunAction(WebSession& s, httplib::Response& res, std::uint32_t command,
                  const std::string& what, const std::string* text,
                  const std::vector<Answer>& answers, bool silent_success = false,
                  int wait_ms = DaemonLink::kActionWait);

using PostHandler = std::function<void(WebSession&, const nlohmann::json&, httplib::Response&)>;
using GetHandler = std::function<void(WebSession&, httplib::Response&)>;
// A POST route that changes something: signed in, with the CSRF token and a JSON object.
void PostRoute(httplib::Server& server, const Site& site, const std::string& path,
               PostHandler handler);
// A GET route of a signed-in person; `background` for the pages' polls.
void GetRoute(httplib::Server& server, const Site& site, const std::string& path, bool background,
              GetHandler handler);

// Asks the daemon for the players of one sign-in and keeps them for the chart.
void SampleStatus(WebSession& session);

void InstallSessionRoutes(httplib::Server& server, const Console& console, const Site& site);
void InstallGameRoutes(httplib::Server& server, const Console& console, const Site& site);
void InstallFileRoutes(httplib::Server& server, const Console& console, const Site& site);
// Pause, the game address, console commands, screenshots, PunkBuster's save and load, the
// ban list's clearing and synchronisation, and the connected clients.
void InstallControlRoutes(httplib::Server& server, const Console& console, const Site& site);
void InstallEventRoutes(httplib::Server& server, const Console& console, const Site& site);
void InstallHistoryRoutes(httplib::Server& server, const Console& console, const Site& site);
// The overview of every site (with --config): "/" and its JSON.
void InstallOverviewRoutes(httplib::Server& server, const Console& console);
// The admin panel's pages' JSON: settings form, accounts, bans, schedule and lists.
void InstallPanelRoutes(httplib::Server& server, const Console& console, const Site& site);

// Opens the history file under the state directory. "" when it is open, else why not (the
// console runs on without a history).
std::string StartHistory(const Console& console);
void StopHistory();
// For each site without a monitoring link: records what one of its signed-in people's admin
// session heard since the last call (its events and its last status report); the
// housekeeping calls it.
void FeedHistory();

}  // namespace orvane::web
