// Signing in and out, who is signed in, and the pages.
#include <string.h>

#include "client/accounts.h"
#include "proto/protocol.h"
#include "web/assets.h"
#include "web/http.h"
#include "web/monitor.h"
#include "web/note.h"
#include "web/signin_guard.h"

namespace orvane::web {

using nlohmann::json;

namespace {

// The name does three jobs: it is the route below the site's prefix, the value of {{PAGE}}, and
// with ".html" added the asset that fills the page. An entry needs a compiled-in asset of that
// name, because the page handler dereferences what FindAsset returns.
struct Page {
    const char* name;
    const char* title;
};

// Each row becomes a route in InstallSessionRoutes. The "dashboard" row has to stay, since the
// redirects for people already signed in lead there.
constexpr Page kPages[] = {
    {"dashboard", "Dashboard"},
    {"players", "Players"},
    {"chat", "Chat and events"},
    {"maps", "Maps"},
    {"bans", "Bans"},
    {"log", "Log"},
    {"settings", "Settings"},
    {"accounts", "Accounts"},
    {"schedule", "Schedule"},
    {"announcements", "Announcements"},
    {"words", "Banned words"},
    {"rotation", "Map rotation"},
    {"history", "History"},
};

// Counted in bytes, so a name with multi-byte characters reaches the limit with fewer than 31
// letters.
constexpr std::size_t kMaxCredential = 31;

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not expanded again: "a" to "aa" in "ba" gives "baa" and stops. The searched text must not be
// empty, because an empty one matches at every position.
void Replace(std::string* text, const std::string& what, const std::string& with) {
    for (auto at = text->find(what); at != std::string::npos;
         at = text->find(what, at + with.size())) {
        text->replace(at, what.size(), with);
    }
}

// A page depends on who is signed in, so no cache may keep it; otherwise the browser could show it
// after signing out without asking the server.
void SendPage(httplib::Response& res, const std::string& html) {
    res.set_header("Cache-Control", "no-store");
    res.set_content(html, "text/html; charset=utf-8");
}

// Whether the request comes from a live sign-in to the site; opening a page counts as
// activity.
bool SignedIn(const httplib::Request& req, const Site& site) {
    // A request without the cookie value skips the lookup. The lookup takes the site's name beside
    // the id because a session is created for one site.
    const std::string id = CookieValue(req, kSessionCookie);
    const auto session = id.empty() ? nullptr : FindSession(id, site.name);
    if (session != nullptr) {
        session->Touch();
    }
    return session != nullptr;
}

// Overwrites a secret in memory once it is no longer needed.
void Wipe(std::string* secret) {
    // The bytes are overwritten before clear(), which sets the length to 0 and would leave nothing
    // to overwrite. A plain memset could be optimised away, as the memory is not read again. Other
    // copies of the secret have to be wiped separately.
    if (!secret->empty()) {
        explicit_bzero(secret->data(), secret->size());
    }
    secret->clear();
}

// Asks the link about one command for each right. "may" gets a true or false for every key,
// "refusals" a text for the refused keys alone: an account that may not kick gets may.kick = false
// and a sentence in refusals.kick.
json Rights(WebSession& s) {
    DaemonLink& l = s.link();
    struct Right {
        const char* key;
        std::uint32_t command;
        const char* what;
    };
    // One command decides for each key, even where the text covers more: "server" follows
    // kCmdStartServer alone.
    static const Right kRights[] = {
        {"status", kCmdGetStatusSummary, "The status summary"},
        {"server", kCmdStartServer, "Starting and stopping the game server"},
        {"maps", kCmdGetMapRotation, "The maps"},
        {"players", kCmdGetPlayerList, "The player list"},
        {"kick", kCmdKickPlayer, "Kicking a player"},
        {"ban", kCmdBanPlayer, "Banning a player"},
        {"bans", kCmdGetBanList, "The ban list"},
        {"unban", kCmdRemoveBan, "Removing a ban"},
        {"log", kCmdGetLog, "The log"},
        {"settings", kCmdGetSettings, "The settings"},
        {"chat", kCmdChatMessage, "Chat"},
        {"users", kCmdGetUserList, "The accounts"},
        {"schedule", kCmdGetSchedule, "The schedule"},
        {"announcements", kCmdGetAnnouncements, "The announcements"},
        {"words", kCmdGetBannedWords, "The banned words"},
        {"upload_settings", kCmdPutSettings, "Changing the settings"},
        {"pause", kCmdPause, "Pausing the game"},
        {"address", kCmdGetGameAddress, "The game address"},
        {"console", kCmdConsoleCommand, "Console commands"},
        {"screenshot", kCmdScreenshot, "Screenshots of players"},
        {"clients", kCmdGetClientList, "The client list"},
        {"disconnect", kCmdDisconnectClient, "Disconnecting a client"},
        {"clear_bans", kCmdClearBanList, "Clearing the ban list"},
        {"upload_bans", kCmdPutBanList, "Replacing the ban list"},
        {"ban_sync", kCmdCheckBanSync, "Synchronising the ban lists"},
        {"punkbuster", kCmdGetPunkBusterConfig, "PunkBuster"},
        {"mods", kCmdGetMods, "The mods"},
    };
    // Both start as empty objects, not as the default null, so an account with every right still
    // gets "refusals": {}.
    json may = json::object();
    json why = json::object();
    for (const Right& r : kRights) {
        may[r.key] = l.May(r.command);
        if (!l.May(r.command)) {
            why[r.key] = l.RefusalText(r.command, r.what);
        }
    }
    return {{"may", may}, {"refusals", why}};
}

// Refusals that say someone tried a name or password that does not work here: they count
// for the address's penalty. Whether the name or the password was wrong is the log's to
// say, never the person's (that would tell which accounts exist).
bool CountsAsFailure(int status) {
    return status == client::kLoginBadUser || status == client::kLoginBadPassword ||
           status == client::kLoginDisabled || status == client::kLoginNoAccounts;
}

// A wrong name and a wrong password give the same sentence, so the answer does not tell them
// apart. For the other statuses the link's own text is passed on.
std::string SignInMessage(int status, const std::string& error) {
    if (status == client::kLoginBadUser || status == client::kLoginBadPassword) {
        return "Wrong name or password.";
    }
    return error;
}

// The site's placeholders of a page: where its links lead and which server it is.
void FillSite(std::string* html, const Console& console, const Site& site) {
    // In a fleet the home link leads to "/" and the server's name is shown; with a single server
    // it leads to that server's dashboard and the name stays blank.
    Replace(html, "{{HOME}}", console.fleet ? "/" : site.prefix + "/dashboard");
    Replace(html, "{{SERVER}}", console.fleet ? site.name : "");
    Replace(html, "{{BASE}}", site.prefix);
}

// The path of the site's session cookie: its pages and requests only.
std::string CookiePath(const Site& site) {
    // An empty prefix gives "/", a prefix "/a" gives "/a/". Signing in and signing out must use
    // the same path, or the browser would keep the old cookie beside the cleared one.
    return site.prefix + "/";
}

}  // namespace

// The handlers keep references to the console and the site, so both must outlive the server. A
// sign-in runs through login-token, then login, which sets the session cookie; after that the
// pages and /api/me find the session by that cookie.
void InstallSessionRoutes(httplib::Server& server, const Console& console, const Site& site) {
    const std::string base = site.prefix;
    server.Get(base + "/", [&site, base](const httplib::Request& req, httplib::Response& res) {
        res.set_redirect(base + (SignedIn(req, site) ? "/dashboard" : "/login"), 303);
    });
    // With a prefix "/a" the bare "/a" needs a route of its own. The session cookie's path is
    // "/a/", so the browser does not send it here; the redirect moves on to "/a/", where the
    // sign-in can be judged.
    if (!base.empty()) {
        server.Get(base, [base](const httplib::Request&, httplib::Response& res) {
            res.set_redirect(base + "/", 303);
        });
    }

    server.Get(base + "/login",
               [&console, &site, base](const httplib::Request& req, httplib::Response& res) {
                   if (SignedIn(req, site)) {
                       res.set_redirect(base + "/dashboard", 303);
                       return;
                   }
                   // The asset is constant data in the program, so the placeholders are filled in
                   // a copy made for this request.
                   std::string html(AssetText(*FindAsset("login.html")));
                   FillSite(&html, console, site);
                   SendPage(res, html);
               });

    for (const Page& page : kPages) {
        const std::string name = page.name;
        const std::string title = page.title;
        server.Get(base + "/" + name, [&console, &site, base, name, title](
                                          const httplib::Request& req, httplib::Response& res) {
            if (!SignedIn(req, site)) {
                res.set_redirect(base + "/login", 303);
                return;
            }
            std::string html(AssetText(*FindAsset("shell.html")));
            Replace(&html, "{{TITLE}}", title);
            Replace(&html, "{{PAGE}}", name);
            // The content goes in before FillSite, so that {{BASE}} and the other site
            // placeholders inside it are filled too. {{TITLE}} and {{PAGE}} are already done by
            // now and are not replaced within the content.
            Replace(&html, "{{CONTENT}}", std::string(AssetText(*FindAsset(name + ".html"))));
            FillSite(&html, console, site);
            SendPage(res, html);
        });
    }

    server.Get(base + "/api/login-token",
               [&console, base](const httplib::Request&, httplib::Response& res) {
                   // The token goes out twice: in a cookie that the browser returns to the login
                   // request, and in the body, from which the page has to copy it into a header.
                   // The login handler compares the two.
                   const std::string token = IssueLoginToken();
                   res.set_header("Set-Cookie", CookieText(kLoginCookie, token, base + "/api/login",
                                                           900, console.options.secure_cookie));
                   SendJson(res, 200, {{"token", token}});
               });

    server.Post(base + "/api/login", [&console, &site, base](const httplib::Request& req,
                                                             httplib::Response& res) {
        const std::string token = req.get_header_value(kCsrfHeader);
        // TakeLoginToken is reached only when header and cookie agree, so a mismatched request
        // does not touch the stored token.
        if (!SameSecret(token, CookieValue(req, kLoginCookie)) || !TakeLoginToken(token)) {
            SendJson(res, 403,
                     {{"result", "csrf"},
                      {"message", "The sign-in form has expired; reload the page and try again."}});
            return;
        }
        const std::string browser =
            BrowserAddress(req.remote_addr, req.get_header_value("X-Forwarded-For"),
                           console.options.trusted_proxies);
        // A positive result is the number of seconds still to wait and means the sign-in was not
        // admitted. This return comes before the guard object below exists, so EndSignIn is not
        // called for it.
        if (const std::int64_t left = BeginSignIn(browser); left > 0) {
            // Refused before the daemon is asked: counted for the summary line, no line each.
            Wipe(&const_cast<std::string&>(req.body));
            SendJson(res, 429,
                     {{"result", "blocked"},
                      {"message", "Too many failed sign-ins from your address. Try again in " +
                                      std::to_string(left) + " seconds."}});
            return;
        }
        // Ends the admitted sign-in on every way out, counting it when it failed.
        struct Admitted {
            // A reference is enough: browser is declared earlier in the same scope and so is
            // destroyed after this object, whose destructor still reads it.
            const std::string& address;
            bool failed = false;
            ~Admitted() { EndSignIn(address, failed); }
        } admitted{browser};
        // Parsing without exceptions turns malformed text into a discarded value. That is no
        // object, so the user stays empty and the request ends with the 400 below.
        json body = json::parse(req.body, nullptr, false);
        // The request's body holds the password: it is wiped once read.
        Wipe(&const_cast<std::string&>(req.body));
        std::string user;
        std::string password;
        // The object test comes first because indexing another kind of value by a key throws. On
        // an object that is not const a missing key is added as null, which then fails
        // is_string().
        if (body.is_object() && body["user"].is_string() && body["password"].is_string()) {
            user = body["user"].get<std::string>();
            password = body["password"].get<std::string>();
            // get() above made a copy; this wipes the original inside the parsed body.
            Wipe(&body["password"].get_ref<std::string&>());
        }
        if (user.empty() || user.size() > kMaxCredential || password.size() > kMaxCredential) {
            Wipe(&password);
            SendJson(res, 400,
                     {{"result", "login"},
                      {"message",
                       "Give an account name and a password of at most 31 "
                       "characters each."}});
            return;
        }
        // A daemon its monitoring link finds unreachable is not waited for: the person
        // learns it at once instead of after the login's time has run out.
        if (MonitorSnapshot known;
            FindMonitorSnapshot(site.name, &known) && known.monitored && !known.reachable) {
            Wipe(&password);
            SendJson(res, 503,
                     {{"result", "unreachable"},
                      {"message", "The daemon cannot be reached right now: " + known.problem}});
            return;
        }
        auto session = std::make_shared<WebSession>(user, site.name);
        // Set before Open, which makes the connection this address is meant for.
        session->link().SetSourceAddress(site.daemon_source);
        std::string error;
        // The daemon itself checks the person's name and password. Unless it accepts them the
        // session is not registered, and it is dropped when the handler returns.
        const int status = session->link().Open(site.daemon_host, site.daemon_port, site.key, user,
                                                password, &error);
        // Wiped before the status is looked at, so that each return below is covered.
        Wipe(&password);
        if (status != client::kLoginOk) {
            // The browser's address comes first, before anything the person typed, so that
            // a name cannot put another address in front of a log matcher.
            if (CountsAsFailure(status)) {
                Note("SECURITY ALERT! Web sign-in from %s failed! Account \"%s\": %s",
                     browser.c_str(), user.c_str(), error.c_str());
                // The destructor of admitted passes this on to EndSignIn. The other branch leaves
                // it false, so a login that broke off for another reason costs the address no
                // penalty.
                admitted.failed = true;
            } else {
                Note("web sign-in from %s not completed: account \"%s\": %s", browser.c_str(),
                     user.c_str(), error.c_str());
            }
            SendJson(res, 401, {{"result", "login"}, {"message", SignInMessage(status, error)}});
            return;
        }
        // The session can be found by its id only from here on, after the daemon has accepted the
        // login. When there is no room the link is already open and has to be closed.
        if (!AddSession(session)) {
            session->link().Close("Too many people are signed in.");
            SendJson(res, 503,
                     {{"result", "busy"},
                      {"message", "Too many people are signed in to the console right now."}});
            return;
        }
        // The daemon sees the console's connection and not the browser's, so the line names both
        // addresses to let the two logs be matched.
        if (console.fleet) {
            Note("%s signed in to %s from %s; the daemon knows the console's session as %s",
                 user.c_str(), site.name.c_str(), browser.c_str(),
                 session->link().local_address().c_str());
        } else {
            Note("%s signed in from %s; the daemon knows the console's session as %s", user.c_str(),
                 browser.c_str(), session->link().local_address().c_str());
        }
        res.set_header("Set-Cookie", CookieText(kSessionCookie, session->id(), CookiePath(site), -1,
                                                console.options.secure_cookie));
        // httplib adds a second Set-Cookie header here and does not replace the first. The path
        // must equal the one the login cookie was set with, or the browser would not drop it.
        res.set_header("Set-Cookie", CookieText(kLoginCookie, "", base + "/api/login", 0,
                                                console.options.secure_cookie));
        SendJson(res, 200, {{"result", "ok"}, {"user", user}});
    });

    server.Post(base + "/api/logout",
                [&console, &site](const httplib::Request& req, httplib::Response& res) {
                    auto session = Admit(req, res, Gate::kChange, site);
                    if (session == nullptr) {
                        return;
                    }
                    // The shared pointer keeps the session object alive after it has ended, so its
                    // user and address can still be read for the log line.
                    EndSession(session->id(), "Signed out.");
                    Note("%s signed out; the daemon session %s was closed", session->user().c_str(),
                         session->link().local_address().c_str());
                    res.set_header("Set-Cookie", CookieText(kSessionCookie, "", CookiePath(site), 0,
                                                            console.options.secure_cookie));
                    SendJson(res, 200, {{"result", "ok"}, {"message", "Signed out."}});
                });

    server.Get(base + "/api/me",
               [&console, &site](const httplib::Request& req, httplib::Response& res) {
                   auto session = Admit(req, res, Gate::kBackground, site);
                   if (session == nullptr) {
                       return;
                   }
                   // The rights form the base of the answer and the other fields are added to the
                   // same object, so a new field must not be called "may" or "refusals".
                   json body = Rights(*session);
                   body["user"] = session->user();
                   body["access"] = session->link().access();
                   body["access_text"] = client::AccessDescription(session->link().access());
                   body["csrf"] = session->csrf();
                   body["idle_timeout"] = console.options.idle_timeout;
                   // A page that follows the live events from now on asks for those after this one.
                   body["event_seq"] = session->events().last_seq();
                   body["daemon"] = site.daemon_host + ":" + std::to_string(site.daemon_port);
                   body["server"] = site.name;
                   body["base"] = site.prefix;
                   SendJson(res, 200, body);
               });
}

}  // namespace orvane::web
