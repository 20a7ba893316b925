/*
 * Turns HTTP requests into checked calls on a signed-in session and turns the results back into
 * JSON answers. InstallRoutes sets up the server and hands each site to the route installers. A
 * handler registered through PostRoute or GetRoute runs only after Admit has found the session,
 * and for a POST after BodyObject has parsed the body. The helpers that check something send the
 * refusal themselves and report it by their return value, so a caller must stop there and not
 * answer again.
 */
#include "web/http.h"

#include "web/assets.h"
#include "web/note.h"

namespace orvane::web {

using nlohmann::json;

namespace {

// Everything the pages use comes from this server; nothing may frame them.
constexpr const char* kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "connect-src 'self'; form-action 'self'; frame-ancestors 'none'; base-uri 'none'";

constexpr std::size_t kMaxBody = 1024 * 1024;

}  // namespace

// Walks each Cookie header and splits it at semicolons. In "a=1; b=x=y" the name b gives "x=y",
// since only the first equals sign separates. The first match wins, and the value is returned
// without decoding. A missing cookie and an empty one both give "".
std::string CookieValue(const httplib::Request& req, const std::string& name) {
    const std::size_t count = req.get_header_value_count("Cookie");
    for (std::size_t n = 0; n < count; ++n) {
        const std::string header = req.get_header_value("Cookie", n);
        std::size_t pos = 0;
        while (pos < header.size()) {
            std::size_t end = header.find(';', pos);
            if (end == std::string::npos) {
                end = header.size();
            }
            std::string pair = header.substr(pos, end - pos);
            pos = end + 1;
            const auto first = pair.find_first_not_of(' ');
            if (first == std::string::npos) {
                continue;
            }
            pair.erase(0, first);
            const auto eq = pair.find('=');
            if (eq != std::string::npos && pair.compare(0, eq, name) == 0 && eq == name.size()) {
                return pair.substr(eq + 1);
            }
        }
    }
    return "";
}

// A negative max_age leaves Max-Age out, which makes a cookie that lasts for the browser session.
// The value goes in unescaped, so it must not contain a semicolon. Removal with 0 works only with
// the same name and path the cookie was set with.
std::string CookieText(const std::string& name, const std::string& value, const std::string& path,
                       int max_age, bool secure) {
    std::string text = name + "=" + value + "; Path=" + path + "; HttpOnly; SameSite=Strict";
    if (max_age >= 0) {
        text += "; Max-Age=" + std::to_string(max_age);
    }
    if (secure) {
        text += "; Secure";
    }
    return text;
}

void SendJson(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    // With the default error handler dump() throws on invalid UTF-8. Here such bytes become
    // replacement characters, so text in a foreign encoding can't cost the whole answer.
    res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace),
                    "application/json; charset=utf-8");
}

const char* ResultName(Result result) {
    switch (result) {
        case Result::kOk:
            return "ok";
        case Result::kRefused:
            return "refused";
        case Result::kUnavailable:
            return "unavailable";
        case Result::kFailed:
            return "failed";
        case Result::kNoAnswer:
            return "no-answer";
        case Result::kBusy:
            return "busy";
        case Result::kLost:
            return "signed-out";
    }
    return "failed";
}

// kUnavailable and kBusy share 503, so a page has to read the body's `result` to tell them apart.
int HttpStatusOf(Result result) {
    switch (result) {
        case Result::kOk:
            return 200;
        case Result::kRefused:
            return 403;
        case Result::kUnavailable:
            return 503;
        case Result::kFailed:
            return 502;
        case Result::kNoAnswer:
            return 504;
        case Result::kBusy:
            return 503;
        case Result::kLost:
            return 401;
    }
    return 500;
}

// `result` and `message` are set last and therefore replace fields of the same name in `extra`. An
// `extra` that isn't an object is dropped.
void SendOutcome(httplib::Response& res, const Outcome& outcome, const json& extra) {
    json body = extra.is_object() ? extra : json::object();
    body["result"] = ResultName(outcome.result);
    body["message"] = outcome.message;
    SendJson(res, HttpStatusOf(outcome.result), body);
}

std::shared_ptr<WebSession> Admit(const httplib::Request& req, httplib::Response& res, Gate gate,
                                  const Site& site) {
    const std::string id = CookieValue(req, kSessionCookie);
    std::shared_ptr<WebSession> session = id.empty() ? nullptr : FindSession(id, site.name);
    if (session == nullptr) {
        // A cookie whose session is gone may still have a recorded reason for its end, which is
        // shown in place of the general request to sign in.
        std::string reason = id.empty() ? "" : EndedReason(id, site.name);
        if (reason.empty()) {
            reason = "Please sign in.";
        }
        SendJson(res, 401, {{"result", "signed-out"}, {"message", reason}});
        return nullptr;
    }
    // The token is compared only after the session was found, because the expected value belongs
    // to that session. An absent header reads as "".
    if (gate == Gate::kChange && !SameSecret(req.get_header_value(kCsrfHeader), session->csrf())) {
        SendJson(
            res, 403,
            {{"result", "csrf"},
             {"message", "The request does not carry this sign-in's CSRF token and was refused."}});
        return nullptr;
    }
    // Either sign of a background request is enough to leave the idle time running: the route's
    // gate or the header sent by the page. This holds for a POST with the header too.
    if (gate != Gate::kBackground && req.get_header_value(kBackgroundHeader).empty()) {
        session->Touch();
    }
    return session;
}

// Parsing with exceptions off yields a discarded value for malformed or empty input, which isn't
// an object and so gets the same 400 as an array or a number. `*body` is overwritten even on
// failure.
bool BodyObject(const httplib::Request& req, httplib::Response& res, json* body) {
    *body = json::parse(req.body, nullptr, false);
    if (!body->is_object()) {
        SendJson(res, 400,
                 {{"result", "bad-request"}, {"message", "The request is not a JSON object."}});
        return false;
    }
    return true;
}

bool RefuseUnlessMay(WebSession& session, std::uint32_t command, const std::string& what,
                     httplib::Response& res) {
    if (session.link().May(command)) {
        return false;
    }
    SendOutcome(res, {Result::kRefused, session.link().RefusalText(command, what), ""});
    return true;
}

// A field that is null counts as absent. On failure `*out` keeps its old value.
bool TextField(const json& body, const char* key, std::size_t max, bool may_be_empty,
               httplib::Response& res, std::string* out) {
    const auto it = body.find(key);
    std::string value;
    if (it != body.end() && it->is_string()) {
        value = it->get<std::string>();
    } else if (it != body.end() && !it->is_null()) {
        value = "\n";  // not a text: refused below
    }
    // The line break stored above for a number, array or other non-text fails the first test here,
    // so wrong types need no answer of their own. The length counts bytes, not characters: with a
    // `max` of 3, two umlauts in UTF-8 take 4 bytes and are refused.
    if (value.find_first_of("\r\n") != std::string::npos || value.size() > max ||
        (!may_be_empty && value.empty())) {
        SendJson(res, 400,
                 {{"result", "bad-request"},
                  {"message", std::string("The field ") + key + " wants one line of at most " +
                                  std::to_string(max) + " bytes" +
                                  (may_be_empty ? "." : ", not empty.")}});
        return false;
    }
    *out = value;
    return true;
}

bool NumberField(const json& body, const char* key, long low, long high, httplib::Response& res,
                 long* out) {
    const auto it = body.find(key);
    // The type is tested before get<long>() reads the value. Both bounds are allowed, and 5.0 is
    // refused because JSON parsing makes it a floating-point number.
    if (it == body.end() || !it->is_number_integer() || it->get<long>() < low ||
        it->get<long>() > high) {
        SendJson(res, 400,
                 {{"result", "bad-request"},
                  {"message", std::string("The field ") + key + " wants a whole number from " +
                                  std::to_string(low) + " to " + std::to_string(high) + "."}});
        return false;
    }
    *out = it->get<long>();
    return true;
}

// The response is filled on every path, refused or run, so the caller must not send another. The
// returned outcome is for follow-up work only.
Outcome RunAction(WebSession& s, httplib::Response& res, std::uint32_t command,
                  const std::string& what, const std::string* text,
                  const std::vector<Answer>& answers, bool silent_success, int wait_ms) {
    if (RefuseUnlessMay(s, command, what, res)) {
        return {Result::kRefused, s.link().RefusalText(command, what), ""};
    }
    Outcome out = s.link().Act(command, text, answers, silent_success, wait_ms);
    // Success without a text from the daemon gets one built from `what`: "Restart" becomes
    // "Restart: done." in both the note and the answer.
    if (out.result == Result::kOk && out.message.empty()) {
        out.message = what + ": done.";
    }
    Note("%s: %s: %s%s%s", s.user().c_str(), what.c_str(), ResultName(out.result),
         out.message.empty() ? "" : " - ", out.message.c_str());
    SendOutcome(res, out);
    return out;
}

// The handler is copied into the route, but `site` is kept by reference and must outlive the
// server.
void PostRoute(httplib::Server& server, const Site& site, const std::string& path,
               PostHandler handler) {
    server.Post(site.prefix + path,
                [handler, &site](const httplib::Request& req, httplib::Response& res) {
                    auto session = Admit(req, res, Gate::kChange, site);
                    json body;
                    // The order matters: a request without a session already has its 401 or 403,
                    // and the short circuit keeps BodyObject from overwriting it with a 400.
                    if (session == nullptr || !BodyObject(req, res, &body)) {
                        return;
                    }
                    handler(*session, body, res);
                });
}

void GetRoute(httplib::Server& server, const Site& site, const std::string& path, bool background,
              GetHandler handler) {
    server.Get(site.prefix + path, [handler, background, &site](const httplib::Request& req,
                                                                httplib::Response& res) {
        auto session = Admit(req, res, background ? Gate::kBackground : Gate::kRead, site);
        if (session != nullptr) {
            handler(*session, res);
        }
    });
}

void InstallRoutes(httplib::Server& server, const Console& console) {
    // httplib keeps one worker on a connection for as long as it is open, so long-running
    // responses and keep-alive waits count against these 48 threads.
    server.new_task_queue = [] { return new httplib::ThreadPool(48); };
    server.set_payload_max_length(kMaxBody);
    server.set_read_timeout(10, 0);
    server.set_write_timeout(10, 0);
    server.set_keep_alive_timeout(5);
    server.set_default_headers({
        {"Content-Security-Policy", kContentSecurityPolicy},
        {"X-Content-Type-Options", "nosniff"},
        {"X-Frame-Options", "DENY"},
        {"Referrer-Policy", "no-referrer"},
        {"Cross-Origin-Opener-Policy", "same-origin"},
    });
    // httplib calls this for error statuses, including those set by handlers. An answer that
    // already has a body is left alone, so the JSON refusals above reach the page unchanged.
    server.set_error_handler([](const httplib::Request& req, httplib::Response& res) {
        if (!res.body.empty()) {
            return;
        }
        if (req.path.rfind("/api/", 0) == 0) {
            SendJson(res, res.status, {{"result", "error"}, {"message", "No such request."}});
        } else {
            res.set_content("Not found.\n", "text/plain; charset=utf-8");
        }
    });
    // An exception escaping a handler becomes a 500 whose text reveals nothing of its cause.
    server.set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
            SendJson(res, 500, {{"result", "error"}, {"message", "The console hit an error."}});
        });
    // The pattern takes lowercase letters, one dot and css or js, so "app.css" reaches FindAsset
    // while a name with a slash or digit doesn't match. An unknown asset leaves the body empty for
    // the error handler to fill.
    server.Get(R"(/static/([a-z]+\.(css|js)))",
               [](const httplib::Request& req, httplib::Response& res) {
                   const Asset* asset = FindAsset(req.matches[1].str());
                   if (asset == nullptr) {
                       res.status = 404;
                       return;
                   }
                   // The browser may store the file but must ask again before using it.
                   res.set_header("Cache-Control", "no-cache");
                   res.set_content(std::string(AssetText(*asset)), ContentTypeOf(asset->name));
               });
    // The routes hold references to these elements, so `console.sites` must not grow or be moved
    // once they are installed.
    for (const Site& site : console.sites) {
        InstallSessionRoutes(server, console, site);
        InstallGameRoutes(server, console, site);
        InstallFileRoutes(server, console, site);
        InstallControlRoutes(server, console, site);
        InstallEventRoutes(server, console, site);
        InstallHistoryRoutes(server, console, site);
        InstallPanelRoutes(server, console, site);
    }
    if (console.fleet) {
        InstallOverviewRoutes(server, console);
    }
    // With a metrics host set, the route goes on the separate server started in main.cpp instead.
    if (console.options.metrics && console.options.metrics_host.empty()) {
        InstallMetricsRoute(server);
    }
}

}  // namespace orvane::web
