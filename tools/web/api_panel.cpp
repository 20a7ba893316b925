// The admin panel's own requests: the settings form's table, the accounts, a ban by
// address, key hash or GUID, and the schedule, announcements and banned words editors.
// Every change goes through the daemon's own commands, which check the account's rights
// again; the checks here only spare the person a round trip and give the clearer reason.
#include <arpa/inet.h>

#include <cctype>
#include <ctime>

#include "client/accounts.h"
#include "proto/protocol.h"
#include "web/account_edit.h"
#include "web/http.h"
#include "web/note.h"
#include "web/reports.h"
#include "web/schedule_preview.h"
#include "web/settings_form.h"

namespace orvane::web {

using nlohmann::json;

namespace {

constexpr std::size_t kMaxName = 31;
constexpr std::size_t kMaxReason = 255;
constexpr std::size_t kMaxListText = 256 * 1024;
constexpr long kMaxBanSeconds = 10L * 366 * 24 * 3600;
constexpr std::uint32_t kGuardedBit = 0x8000;

void BadRequest(httplib::Response& res, const std::string& message) {
    SendJson(res, 400, {{"result", "bad-request"}, {"message", message}});
}

// A string field of the request ("" when absent); false after a 400 answer for anything
// that is not a string of at most `max` bytes on one line.
bool Field(const json& body, const char* key, std::size_t max, httplib::Response& res,
           std::string* out) {
    out->clear();
    const auto it = body.find(key);
    if (it == body.end() || it->is_null()) {
        return true;
    }
    if (!it->is_string() || it->get_ref<const std::string&>().size() > max ||
        it->get_ref<const std::string&>().find_first_of("\r\n") != std::string::npos) {
        BadRequest(res, std::string("The field ") + key + " wants one line of at most " +
                            std::to_string(max) + " bytes.");
        return false;
    }
    *out = it->get<std::string>();
    return true;
}

bool IsAddress(const std::string& text) {
    in_addr addr{};
    return inet_pton(AF_INET, text.c_str(), &addr) == 1;
}

// ---- accounts ----

bool LoadAccounts(WebSession& s, const std::vector<std::uint8_t>& key,
                  std::vector<client::AccountLine>* accounts, Outcome* failure) {
    const Outcome got = s.link().Download(kCmdGetUserList, false);
    if (got.result != Result::kOk && got.result != Result::kUnavailable) {
        *failure = got;
        return false;
    }
    accounts->clear();
    std::size_t at = 0;
    while (at < got.data.size()) {
        std::size_t end = got.data.find('\n', at);
        if (end == std::string::npos) {
            end = got.data.size();
        }
        std::string line = got.data.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        client::AccountLine a;
        if (client::ParseAccountLine(line, key, &a)) {
            accounts->push_back(std::move(a));
        }
        at = end + 1;
    }
    return true;
}

void Scrub(std::vector<client::AccountLine>* accounts) {
    for (client::AccountLine& a : *accounts) {
        std::fill(a.password.begin(), a.password.end(), '\0');
        std::fill(a.raw.begin(), a.raw.end(), '\0');
    }
}

json AccountsJson(const std::vector<client::AccountLine>& accounts) {
    json out = json::array();
    for (const client::AccountLine& a : accounts) {
        out.push_back({{"name", a.name},
                       {"access", a.access},
                       {"letters", client::AccessDescription(a.access)},
                       {"rights", client::AccessRights(a.access)},
                       {"keyhash", a.keyhash},
                       {"enabled", a.Enabled()}});
    }
    return out;
}

// The names the accounts page shows for the rights, bit by bit.
json RightNames() {
    static const char* const kNames[] = {
        "Settings: server and network (page 0)",
        "Settings: rounds, tickets and spawns (page 1)",
        "Settings: friendly fire and score rules (page 2)",
        "Settings: votes, balance and cameras (page 3)",
        "Announcements and settings page 4",
        "Status",
        "Maps",
        "Players",
        "Bans",
        "Users",
        "Schedule",
        "Clients",
        "Server control (start, stop, pause)",
        "Log",
        "Several sign-ins at a time",
        "Guarded settings (network, capacity, bandwidth)",
        "Console commands",
        "PunkBuster",
    };
    json out = json::array();
    for (int bit = 0; bit < 18; ++bit) {
        out.push_back({{"bit", bit}, {"mask", 1u << bit}, {"name", kNames[bit]}});
    }
    return out;
}

void ChangeAccounts(WebSession& s, const Site& site, const json& body, httplib::Response& res) {
    AccountChange change;
    // The new password is wiped from memory on every way out.
    struct Wipe {
        std::string& secret;
        ~Wipe() { std::fill(secret.begin(), secret.end(), '\0'); }
    } wipe{change.password};
    std::string keyhash;
    if (!Field(body, "op", 16, res, &change.op) ||
        !Field(body, "name", kMaxName, res, &change.name) ||
        !Field(body, "password", kMaxName, res, &change.password) ||
        !Field(body, "keyhash", 32, res, &keyhash)) {
        return;
    }
    if (body.contains("keyhash")) {
        change.keyhash = keyhash;
    }
    if (const auto mask = body.find("access"); mask != body.end()) {
        if (!mask->is_number_unsigned() || mask->get<std::uint64_t>() > 0xFFFFFFFFull) {
            BadRequest(res, "The rights are a 32-bit mask.");
            return;
        }
        change.access = static_cast<std::uint32_t>(mask->get<std::uint64_t>());
    }
    if (const auto active = body.find("enabled"); active != body.end() && active->is_boolean()) {
        change.enabled = active->get<bool>();
    }
    if (RefuseUnlessMay(s, kCmdPutUserList, "Changing the accounts", res)) {
        return;
    }
    std::vector<client::AccountLine> accounts;
    Outcome failure;
    if (!LoadAccounts(s, site.key, &accounts, &failure)) {
        SendOutcome(res, failure);
        return;
    }
    std::vector<bool> changed;
    const AccountEdit edit =
        ApplyAccountChange(change, s.user(), s.link().access(), &accounts, &changed);
    if (edit.status != 200) {
        Scrub(&accounts);
        SendJson(res, edit.status,
                 {{"result", edit.status == 403 ? "refused" : "bad-request"},
                  {"message", edit.message}});
        return;
    }
    std::string text = AccountListText(accounts, changed, site.key);
    Scrub(&accounts);
    Outcome out = s.link().Upload(kCmdPutUserList, text);
    std::fill(text.begin(), text.end(), '\0');
    Note("%s: user list upload (%s %s): %s", s.user().c_str(), change.op.c_str(),
         change.name.c_str(), ResultName(out.result));
    if (out.result != Result::kOk) {
        SendOutcome(res, out);
        return;
    }
    // The daemon merges the list and says nothing back: the list read again tells.
    std::vector<client::AccountLine> after;
    if (!LoadAccounts(s, site.key, &after, &failure)) {
        SendOutcome(res, failure);
        return;
    }
    const std::vector<std::size_t> now = MatchingAccounts(after, change.name);
    bool took = true;
    if (change.op == "remove") {
        took = now.empty();
    } else if (now.size() != 1) {
        took = false;
    } else if (change.access) {
        took = after[now[0]].access == *change.access;
    }
    json list = AccountsJson(after);
    Scrub(&after);
    if (!took) {
        SendJson(res, 409,
                 {{"result", "failed"},
                  {"message",
                   "The daemon did not take the change (the list is full, or the "
                   "account has rights beyond yours; its log tells why)."},
                  {"accounts", list}});
        return;
    }
    SendOutcome(res, {Result::kOk, edit.message, ""}, {{"accounts", list}});
}

// ---- the lists edited as files ----

struct ListFile {
    const char* kind;
    std::uint32_t get;
    std::uint32_t put;
    const char* what;
};

constexpr ListFile kListFiles[] = {
    {"schedule", kCmdGetSchedule, kCmdPutSchedule, "The schedule"},
    {"announcements", kCmdGetAnnouncements, kCmdPutAnnouncements, "The announcements"},
    {"bannedwords", kCmdGetBannedWords, kCmdPutBannedWords, "The banned words"},
};

const ListFile* FindList(const std::string& kind) {
    for (const ListFile& f : kListFiles) {
        if (kind == f.kind) {
            return &f;
        }
    }
    return nullptr;
}

std::string LocalText(std::int64_t t) {
    return LocalTimeText(t, "%Y-%m-%d %H:%M:%S");
}

json ScheduleJson(const std::vector<ScheduleLine>& lines) {
    json events = json::array();
    for (const ScheduleLine& e : lines) {
        events.push_back({{"id", e.id},
                          {"local", LocalMomentText(e.id)},
                          {"action", e.action},
                          {"recurrence", e.recurrence},
                          {"settings_file", e.settings_file},
                          {"map_list_file", e.map_list_file},
                          {"enabled", e.enabled != 0}});
    }
    std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    json runs = json::array();
    for (const ScheduledRun& r : NextRuns(lines, now, 10)) {
        runs.push_back({{"time", r.time}, {"local", LocalText(r.time)}, {"event", r.line}});
    }
    std::tm tm{};
    const std::time_t t = static_cast<std::time_t>(now);
    localtime_r(&t, &tm);
    char zone[16];
    std::strftime(zone, sizeof zone, "%Z %z", &tm);
    return {{"events", events}, {"runs", runs}, {"zone", zone}, {"offset", tm.tm_gmtoff}};
}

// The events of a request as schedule lines; false after a 400 answer.
bool EventsOf(const json& body, httplib::Response& res, std::vector<ScheduleLine>* lines) {
    const auto it = body.find("events");
    if (it == body.end() || !it->is_array() || it->size() > 64) {
        BadRequest(res, "The schedule is a list of at most 64 events.");
        return false;
    }
    for (const json& e : *it) {
        ScheduleLine line;
        // The moment as the server's local date and time, or as seconds since 1970.
        if (e.is_object() && e.contains("local") && e["local"].is_string()) {
            line.id = LocalMoment(e["local"].get<std::string>());
        } else if (e.is_object() && e.contains("id") && e["id"].is_number_unsigned()) {
            line.id = e["id"].get<std::uint64_t>();
        }
        if (line.id == 0 || line.id > 0xFFFFFFFFull) {
            BadRequest(res, "Event " + std::to_string(lines->size() + 1) +
                                " wants its date and time (from 1971 to 2105).");
            return false;
        }
        const char* keys[] = {"action", "recurrence", "settings_file", "map_list_file"};
        std::string* fields[] = {&line.action, &line.recurrence, &line.settings_file,
                                 &line.map_list_file};
        for (int k = 0; k < 4; ++k) {
            if (!Field(e, keys[k], 4095, res, fields[k])) {
                return false;
            }
        }
        line.enabled = e.value("enabled", true) ? 1 : 0;
        lines->push_back(std::move(line));
    }
    // Two events of one moment: the daemon would move the second on by a second.
    for (std::size_t i = 0; i < lines->size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if ((*lines)[i].id == (*lines)[j].id) {
                (*lines)[i].id += 1;
                j = static_cast<std::size_t>(-1);
            }
        }
    }
    return true;
}

}  // namespace

void InstallPanelRoutes(httplib::Server& server, const Console&, const Site& site) {
    // ---- the settings form ----
    server.Get(site.prefix + "/api/settings/form",
               [&site](const httplib::Request& req, httplib::Response& res) {
                   auto s = Admit(req, res, Gate::kRead, site);
                   if (s == nullptr) {
                       return;
                   }
                   json out = SettingsFormJson();
                   const std::uint32_t access = s->link().access();
                   json editable = json::array();
                   for (int page = 0; page < 5; ++page) {
                       editable.push_back((access & (1u << page)) != 0);
                   }
                   out["editable"] = editable;
                   out["guarded"] = (access & kGuardedBit) != 0;
                   out["may_upload"] = s->link().May(kCmdPutSettings);
                   SendOutcome(res, {}, out);
               });

    // ---- accounts ----
    server.Get(site.prefix + "/api/users", [&site](const httplib::Request& req,
                                                   httplib::Response& res) {
        auto s = Admit(req, res, Gate::kRead, site);
        if (s == nullptr || RefuseUnlessMay(*s, kCmdGetUserList, "The accounts", res)) {
            return;
        }
        std::vector<client::AccountLine> accounts;
        Outcome failure;
        if (!LoadAccounts(*s, site.key, &accounts, &failure)) {
            SendOutcome(res, failure);
            return;
        }
        json list = AccountsJson(accounts);
        Scrub(&accounts);
        SendOutcome(res, {},
                    {{"accounts", list}, {"rights", RightNames()}, {"mine", s->link().access()}});
    });
    server.Post(site.prefix + "/api/users",
                [&site](const httplib::Request& req, httplib::Response& res) {
                    auto s = Admit(req, res, Gate::kChange, site);
                    json body;
                    if (s == nullptr || !BodyObject(req, res, &body)) {
                        return;
                    }
                    ChangeAccounts(*s, site, body, res);
                    if (body.contains("password") && body["password"].is_string()) {
                        std::string& p = body["password"].get_ref<std::string&>();
                        std::fill(p.begin(), p.end(), '\0');
                    }
                });
    server.Post(site.prefix + "/api/password",
                [&site](const httplib::Request& req, httplib::Response& res) {
                    auto s = Admit(req, res, Gate::kChange, site);
                    json body;
                    if (s == nullptr || !BodyObject(req, res, &body)) {
                        return;
                    }
                    std::string password;
                    std::string error;
                    if (!Field(body, "password", kMaxName, res, &password)) {
                        return;
                    }
                    if (!CheckAccountPassword(password, &error)) {
                        BadRequest(res, error);
                        return;
                    }
                    if (RefuseUnlessMay(*s, kCmdChangeOwnPassword, "Changing your password", res)) {
                        return;
                    }
                    // The daemon stores the field as it comes: the enciphered form.
                    const std::string field =
                        client::EncipherField(password, client::kNameFieldWidth, site.key);
                    std::fill(password.begin(), password.end(), '\0');
                    std::string& p = body["password"].get_ref<std::string&>();
                    std::fill(p.begin(), p.end(), '\0');
                    Outcome out = s->link().Act(
                        kCmdChangeOwnPassword, &field,
                        {{kEventPasswordChanged, Result::kOk, "Your password was changed."}}, false,
                        DaemonLink::kActionWait);
                    Note("%s: password change: %s", s->user().c_str(), ResultName(out.result));
                    SendOutcome(res, out);
                });

    // ---- a ban by its identifiers ----
    server.Post(site.prefix + "/api/bans/add", [&site](const httplib::Request& req,
                                                       httplib::Response& res) {
        auto s = Admit(req, res, Gate::kChange, site);
        json body;
        if (s == nullptr || !BodyObject(req, res, &body)) {
            return;
        }
        std::string name, address, keyhash, guid, reason;
        if (!Field(body, "name", 64, res, &name) || !Field(body, "address", 64, res, &address) ||
            !Field(body, "keyhash", 64, res, &keyhash) || !Field(body, "guid", 64, res, &guid) ||
            !Field(body, "reason", kMaxReason, res, &reason)) {
            return;
        }
        const auto d = body.find("duration");
        if (d == body.end() || !d->is_number_integer() || d->get<long>() < 0 ||
            d->get<long>() > kMaxBanSeconds) {
            BadRequest(res,
                       "The duration is a number of seconds (0: permanent), at most ten "
                       "years.");
            return;
        }
        if (address.empty() && keyhash.empty() && guid.empty()) {
            BadRequest(res, "Give an address, a key hash or a GUID to ban.");
            return;
        }
        if (!address.empty() && !IsAddress(address)) {
            BadRequest(res, "The address is an IPv4 address such as 10.0.0.7.");
            return;
        }
        if (!keyhash.empty() && !IsHex32(keyhash)) {
            BadRequest(res, "A key hash is 32 hexadecimal digits.");
            return;
        }
        if (RefuseUnlessMay(*s, kCmdBanPlayer, "Banning", res)) {
            return;
        }
        const std::string text = BanText(-1, name, address, keyhash, guid, d->get<long>(), reason);
        Outcome out = s->link().Act(kCmdBanPlayer, &text,
                                    {{kEventPlayerBanned, Result::kOk, "The ban was added."}},
                                    false, DaemonLink::kActionWait);
        Note("%s: ban by identifiers: %s", s->user().c_str(), ResultName(out.result));
        SendOutcome(res, out);
    });

    server.Post(site.prefix + "/api/bans/add-name", [&site](const httplib::Request& req,
                                                            httplib::Response& res) {
        auto s = Admit(req, res, Gate::kChange, site);
        json body;
        std::string name;
        if (s == nullptr || !BodyObject(req, res, &body) || !Field(body, "name", 64, res, &name)) {
            return;
        }
        if (name.empty()) {
            BadRequest(res, "Give the name to ban.");
            return;
        }
        if (RefuseUnlessMay(*s, kCmdBanPlayerName, "Banning a name", res)) {
            return;
        }
        Outcome out = s->link().Act(kCmdBanPlayerName, &name,
                                    {{kEventPlayerNameBanned, Result::kOk, "The name was banned."}},
                                    false, DaemonLink::kActionWait);
        Note("%s: name ban: %s", s->user().c_str(), ResultName(out.result));
        SendOutcome(res, out);
    });
    // The prepared entries of the player menu (playermenu.con), as text.
    server.Get(site.prefix + "/api/players/menu", [&site](const httplib::Request& req,
                                                          httplib::Response& res) {
        auto s = Admit(req, res, Gate::kRead, site);
        if (s == nullptr || RefuseUnlessMay(*s, kCmdGetPlayerMenu, "The player menu", res)) {
            return;
        }
        const Outcome got = s->link().Download(kCmdGetPlayerMenu, false);
        if (got.result != Result::kOk && got.result != Result::kUnavailable) {
            SendOutcome(res, got);
            return;
        }
        SendOutcome(res, {}, {{"text", CleanText(got.data)}});
    });

    // ---- the schedule, the announcements and the banned words ----
    server.Get(site.prefix + R"(/api/lists/(schedule|announcements|bannedwords))",
               [&site](const httplib::Request& req, httplib::Response& res) {
                   auto s = Admit(req, res, Gate::kRead, site);
                   const ListFile* f = FindList(req.matches[1].str());
                   if (s == nullptr || RefuseUnlessMay(*s, f->get, f->what, res)) {
                       return;
                   }
                   const Outcome got = s->link().Download(f->get, false);
                   if (got.result != Result::kOk && got.result != Result::kUnavailable) {
                       SendOutcome(res, got);
                       return;
                   }
                   json out = {
                       {"text", CleanText(got.data)},
                       {"may_change", s->link().May(f->put)},
                       {"refusal",
                        s->link().May(f->put) ? "" : s->link().RefusalText(f->put, "Changing it")}};
                   if (std::string(f->kind) == "schedule") {
                       out.update(ScheduleJson(ParseSchedule(got.data)));
                   }
                   SendOutcome(res, {}, out);
               });
    server.Post(site.prefix + R"(/api/lists/(schedule|announcements|bannedwords))",
                [&site](const httplib::Request& req, httplib::Response& res) {
                    auto s = Admit(req, res, Gate::kChange, site);
                    json body;
                    if (s == nullptr || !BodyObject(req, res, &body)) {
                        return;
                    }
                    const ListFile* f = FindList(req.matches[1].str());
                    std::string text;
                    if (std::string(f->kind) == "schedule") {
                        std::vector<ScheduleLine> lines;
                        std::string error;
                        if (!EventsOf(body, res, &lines)) {
                            return;
                        }
                        if (!FormatSchedule(lines, &text, &error)) {
                            BadRequest(res, error);
                            return;
                        }
                    } else {
                        const auto it = body.find("text");
                        if (it == body.end() || !it->is_string() ||
                            it->get_ref<const std::string&>().size() > kMaxListText) {
                            BadRequest(res, "No text, or more than 256 KiB of it.");
                            return;
                        }
                        text = it->get<std::string>();
                        if (text.find('\0') != std::string::npos) {
                            BadRequest(res, "The text holds a zero byte.");
                            return;
                        }
                        if (!text.empty() && text.back() != '\n') {
                            text += '\n';
                        }
                    }
                    if (RefuseUnlessMay(*s, f->put, std::string("Changing ") + f->what, res)) {
                        return;
                    }
                    Outcome out = s->link().Upload(f->put, text);
                    if (out.result == Result::kOk) {
                        out.message = std::string(f->what) + " were saved.";
                        if (std::string(f->kind) == "schedule") {
                            out.message = "The schedule was saved.";
                        }
                    }
                    Note("%s: %s upload: %s", s->user().c_str(), f->kind, ResultName(out.result));
                    SendOutcome(res, out);
                });
    server.Post(site.prefix + "/api/schedule/preview",
                [&site](const httplib::Request& req, httplib::Response& res) {
                    auto s = Admit(req, res, Gate::kBackground, site);
                    json body;
                    if (s == nullptr || !BodyObject(req, res, &body)) {
                        return;
                    }
                    std::vector<ScheduleLine> lines;
                    if (!EventsOf(body, res, &lines)) {
                        return;
                    }
                    SendOutcome(res, {}, ScheduleJson(lines));
                });
}

}  // namespace orvane::web
