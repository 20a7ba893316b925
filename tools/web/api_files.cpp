// The daemon's log and its settings file; PunkBuster's configuration, the ban list as a
// file and the installed mods.
#include "client/lists.h"
#include "proto/protocol.h"
#include "web/http.h"
#include "web/note.h"
#include "web/reports.h"

namespace orvane::web {

using nlohmann::json;

namespace {

// The text of an uploaded file: a string without zero bytes; false after a 400 answer.
bool FileText(const json& body, httplib::Response& res, std::string* text) {
    // A missing field and one that is not a string get the same answer; the type test must come
    // before get, which throws on a mismatch.
    const auto it = body.find("text");
    if (it == body.end() || !it->is_string()) {
        SendJson(res, 400, {{"result", "bad-request"}, {"message", "No file text."}});
        return false;
    }
    *text = it->get<std::string>();
    // JSON can carry a zero byte as an escape, and std::string keeps it, so it has to be looked
    // for explicitly.
    if (text->find('\0') != std::string::npos) {
        SendJson(res, 400, {{"result", "bad-request"}, {"message", "The file holds a zero byte."}});
        return false;
    }
    return true;
}

// The numbers of the lines of a ban list file that are no ban (empty lines aside): the
// daemon would drop them, and with them the bans the person meant to keep.
std::vector<int> BadBanLines(const std::string& text, int* bans) {
    std::vector<int> bad;
    *bans = 0;
    // Counts from 1 and includes empty lines, so the numbers match those an editor shows for the
    // file.
    int number = 0;
    for (const std::string_view line : client::TextLines(text)) {
        ++number;
        if (line.find_first_not_of(" \t") == std::string_view::npos) {
            continue;
        }
        // Each line is parsed alone and must give exactly one ban. Parsing the whole file at once
        // would not show which line was dropped.
        if (ParseBanList(line).size() == 1) {
            ++*bans;
        } else {
            bad.push_back(number);
        }
    }
    return bad;
}

// The file is checked completely before the daemon is asked for anything: first its form, then
// each line, then that at least one ban remains, and last the person's right. The upload replaces
// the whole list, so one bad line stops it all.
void UploadBanList(WebSession& s, const json& body, httplib::Response& res) {
    std::string text;
    if (!FileText(body, res, &text)) {
        return;
    }
    int bans = 0;
    const std::vector<int> bad = BadBanLines(text, &bans);
    if (!bad.empty()) {
        std::string lines;
        for (std::size_t i = 0; i < bad.size() && i < 10; ++i) {
            lines += (i == 0 ? "" : ", ") + std::to_string(bad[i]);
        }
        SendJson(res, 422,
                 {{"result", "check"},
                  {"message",
                   "The file is no ban list: line " + lines +
                       (bad.size() > 10 ? " and more are" : (bad.size() > 1 ? " are" : " is")) +
                       " no ban (\"NAME\",ADDRESS,KEYHASH,GUID,\"ADMIN\",BANTIME,"
                       "EXPIRY,REASON). Nothing was sent."},
                  {"lines", bad}});
        return;
    }
    // Reached by an empty file or one with only blank lines, which has no bad line either. Without
    // this stop, such a file would go out as a replacement with no bans and bypass the
    // confirmation that the clear route demands.
    if (bans == 0) {
        SendJson(res, 400,
                 {{"result", "bad-request"},
                  {"message", "The file holds no ban; clear the ban list to remove every ban."}});
        return;
    }
    if (RefuseUnlessMay(s, kCmdPutBanList, "Replacing the ban list", res)) {
        return;
    }
    Outcome out = s.link().Upload(kCmdPutBanList, text);
    if (out.result == Result::kOk) {
        out.message = "The ban list was replaced by the file's " + std::to_string(bans) +
                      (bans == 1 ? " ban." : " bans.");
    } else if (out.result == Result::kFailed) {
        // Only kFailed is reworded as a refusal by the daemon; other failures keep the message
        // that came with them.
        out.message = "The daemon refused the ban list; its log says why.";
    }
    Note("%s: ban list upload (%d bans): %s", s.user().c_str(), bans, ResultName(out.result));
    SendOutcome(res, out);
}

}  // namespace

void InstallFileRoutes(httplib::Server& server, const Console&, const Site& site) {
    server.Get(site.prefix + "/api/log",
               [&site](const httplib::Request& req, httplib::Response& res) {
                   auto s = Admit(req, res, Gate::kRead, site);
                   // The null test comes first because the right is checked through *s. In both
                   // cases the answer is already in res and the handler just returns.
                   if (s == nullptr || RefuseUnlessMay(*s, kCmdGetLog, "The log", res)) {
                       return;
                   }
                   const Outcome got = s->link().Download(kCmdGetLog, false);
                   if (got.result != Result::kOk) {
                       SendOutcome(res, got);
                       return;
                   }
                   SendOutcome(res, {}, {{"text", CleanText(got.data)}});
               });

    // The settings of the account's pages, as text or as the file orvane.con.
    server.Get(site.prefix + R"(/api/settings(/download)?)",
               [&site](const httplib::Request& req, httplib::Response& res) {
                   auto s = Admit(req, res, Gate::kRead, site);
                   if (s == nullptr || RefuseUnlessMay(*s, kCmdGetSettings, "The settings", res)) {
                       return;
                   }
                   const Outcome got = s->link().Download(kCmdGetSettings, false);
                   if (got.result != Result::kOk) {
                       SendOutcome(res, got);
                       return;
                   }
                   // The optional group of the route's pattern decides the form: /api/settings
                   // leaves it unmatched and gives JSON, /api/settings/download matches it and
                   // gives the file.
                   if (req.matches[1].matched) {
                       res.set_header("Cache-Control", "no-store");
                       res.set_header("Content-Disposition", "attachment; filename=\"orvane.con\"");
                       // The file gets the daemon's bytes unchanged, so that it can be uploaded
                       // again as it was; only the JSON form below passes through CleanText.
                       res.set_content(got.data, "application/octet-stream");
                       return;
                   }
                   SendOutcome(res, {}, {{"text", CleanText(got.data)}});
               });

    server.Post(site.prefix + "/api/settings", [&site](const httplib::Request& req,
                                                       httplib::Response& res) {
        auto s = Admit(req, res, Gate::kChange, site);
        json body;
        // The session is admitted before the body is parsed, and a body that is not accepted has
        // been answered by then.
        if (s == nullptr || !BodyObject(req, res, &body)) {
            return;
        }
        const auto it = body.find("text");
        if (it == body.end() || !it->is_string()) {
            SendJson(res, 400, {{"result", "bad-request"}, {"message", "No settings text."}});
            return;
        }
        if (RefuseUnlessMay(*s, kCmdPutSettings, "Changing the settings", res)) {
            return;
        }
        // The text is sent as it stands, with no check of its contents here; the daemon decides
        // whether to take it.
        Outcome out = s->link().Upload(kCmdPutSettings, it->get<std::string>());
        if (out.result == Result::kOk) {
            out.message = "The daemon took the settings.";
        } else if (out.result == Result::kFailed) {
            out.message = "The daemon refused the settings; its log says why.";
        }
        Note("%s: settings upload: %s", s->user().c_str(), ResultName(out.result));
        SendOutcome(res, out);
    });

    // PunkBuster's configuration pbsv.cfg, as text or as the file.
    server.Get(site.prefix + R"(/api/punkbuster(/download)?)",
               [&site](const httplib::Request& req, httplib::Response& res) {
                   auto s = Admit(req, res, Gate::kRead, site);
                   if (s == nullptr || RefuseUnlessMay(*s, kCmdGetPunkBusterConfig,
                                                       "The PunkBuster configuration", res)) {
                       return;
                   }
                   Outcome got = s->link().Download(kCmdGetPunkBusterConfig, false);
                   // The result stays kUnavailable and only the message changes, so the branch
                   // below still sends it as a failure.
                   if (got.result == Result::kUnavailable) {
                       got.message =
                           "The daemon has no PunkBuster configuration to give (PunkBuster is "
                           "not installed, or has not written pbsv.cfg yet).";
                   }
                   if (got.result != Result::kOk) {
                       SendOutcome(res, got);
                       return;
                   }
                   if (req.matches[1].matched) {
                       res.set_header("Cache-Control", "no-store");
                       res.set_header("Content-Disposition", "attachment; filename=\"pbsv.cfg\"");
                       res.set_content(got.data, "application/octet-stream");
                       return;
                   }
                   SendOutcome(res, {}, {{"text", CleanText(got.data)}});
               });
    PostRoute(
        server, site, "/api/punkbuster",
        [](WebSession& s, const json& body, httplib::Response& res) {
            std::string text;
            // The file's form is tested before the right, and the first test that fails has
            // written the answer; the second is then skipped, so res is not answered twice.
            if (!FileText(body, res, &text) ||
                RefuseUnlessMay(s, kCmdPutPunkBusterConfig, "Changing the PunkBuster configuration",
                                res)) {
                return;
            }
            Outcome out = s.link().Upload(kCmdPutPunkBusterConfig, text);
            if (out.result == Result::kOk) {
                // Storing the file does not make PunkBuster read it. That takes a second request
                // to the load route, which has its own command and its own right.
                out.message = "The daemon stored pbsv.cfg; load the PunkBuster settings to use it.";
            } else if (out.result == Result::kFailed) {
                out.message = "The daemon refused the PunkBuster configuration; its log says why.";
            }
            Note("%s: PunkBuster configuration upload: %s", s.user().c_str(),
                 ResultName(out.result));
            SendOutcome(res, out);
        });

    // The ban list replaced by a file (serverbanlist.con); every line is checked first.
    PostRoute(server, site, "/api/bans/upload", UploadBanList);

    // The installed mods, one name a line.
    GetRoute(server, site, "/api/mods", false, [](WebSession& s, httplib::Response& res) {
        if (RefuseUnlessMay(s, kCmdGetMods, "The mods", res)) {
            return;
        }
        const Outcome got = s.link().Download(kCmdGetMods, false);
        if (got.result != Result::kOk) {
            SendOutcome(res, got);
            return;
        }
        json mods = json::array();
        std::size_t at = 0;
        // Splits the text by hand. For "alpha\r\nbeta", the first pass finds the line end at 6,
        // takes "alpha\r" and moves to 7; the second finds none, takes "beta" up to 11 and moves
        // to 12, which ends the loop.
        while (at < got.data.size()) {
            std::size_t end = got.data.find('\n', at);
            if (end == std::string::npos) {
                // A last line without a line end stops at the end of the text. If end stayed npos,
                // end + 1 would wrap to 0 and the loop would start over without end.
                end = got.data.size();
            }
            std::string name = got.data.substr(at, end - at);
            at = end + 1;
            if (!name.empty() && name.back() == '\r') {
                name.pop_back();
            }
            // Tested after the carriage return is removed, so that an empty line ending in CR LF
            // is skipped as well.
            if (!name.empty()) {
                mods.push_back(CleanText(name));
            }
        }
        SendOutcome(res, {}, {{"mods", mods}});
    });
}

}  // namespace orvane::web
