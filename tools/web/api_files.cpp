// The daemon's log and its settings file.
#include "proto/protocol.h"
#include "web/http.h"
#include "web/note.h"
#include "web/reports.h"

namespace orvane::web {

using nlohmann::json;

void InstallFileRoutes(httplib::Server& server, const Console&, const Site& site) {
    server.Get(site.prefix + "/api/log",
               [&site](const httplib::Request& req, httplib::Response& res) {
                   auto s = Admit(req, res, Gate::kRead, site);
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
                   if (req.matches[1].matched) {
                       res.set_header("Cache-Control", "no-store");
                       res.set_header("Content-Disposition", "attachment; filename=\"orvane.con\"");
                       res.set_content(got.data, "application/octet-stream");
                       return;
                   }
                   SendOutcome(res, {}, {{"text", CleanText(got.data)}});
               });

    server.Post(site.prefix + "/api/settings", [&site](const httplib::Request& req,
                                                       httplib::Response& res) {
        auto s = Admit(req, res, Gate::kChange, site);
        json body;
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
        Outcome out = s->link().Upload(kCmdPutSettings, it->get<std::string>());
        if (out.result == Result::kOk) {
            out.message = "The daemon took the settings.";
        } else if (out.result == Result::kFailed) {
            out.message = "The daemon refused the settings; its log says why.";
        }
        Note("%s: settings upload: %s", s->user().c_str(), ResultName(out.result));
        SendOutcome(res, out);
    });
}

}  // namespace orvane::web
