// The game's controls beside the map and player commands: pause, the game address, free
// console commands, PunkBuster's screenshots, save and load; the ban list's clearing and
// its synchronisation with the game's own ban files; the clients connected to the daemon
// and their disconnection. Each is sent with the signed-in person's own account, after the
// rights check of the protocol table, and the daemon checks the right again.
#include <algorithm>

#include "client/lists.h"
#include "proto/protocol.h"
#include "web/http.h"
#include "web/note.h"
#include "web/reports.h"

namespace orvane::web {

using nlohmann::json;

namespace {

// The daemon takes texts of at most this many bytes.
constexpr std::size_t kMaxCommandText = 255;
// Upper bound of the slot number in a disconnect request; Disconnect accepts 1 to 16, both
// included.
constexpr long kMaxClientSlot = 16;

// The second half of a sentence: the screenshot, save and load routes each put their own beginning
// with a colon before it.
constexpr const char* kNoPunkBuster =
    "PunkBuster is not running on the game server (or the daemon has no console connection "
    "to it); the daemon's log says which.";

// More than a text for the page: the check mode of the sync route compares the outcome's message
// with it to set in_sync. Both uses must go through this constant.
constexpr const char* kInSync = "The ban list and the game's ban files agree.";
constexpr const char* kOutOfSync =
    "The ban list and the game's ban files differ: synchronise them one way or the other.";

// Marks an entry as self when its address equals own, the local address of this sign-in's link to
// the daemon. The comparison is on the whole string, so both must be written in the same form.
// Names and last commands go through CleanText, the address and the state do not.
json ClientsJson(const std::vector<client::ClientEntry>& clients, const std::string& own) {
    json out = json::array();
    for (const client::ClientEntry& c : clients) {
        out.push_back({{"slot", c.slot},
                       {"user", CleanText(c.user)},
                       {"address", c.address},
                       {"state", c.state},
                       {"last_command", CleanText(c.last_command)},
                       {"self", c.address == own}});
    }
    return out;
}

// The clients connected to the daemon, from the person's own link; false after an answer.
bool LoadClients(WebSession& s, httplib::Response& res, bool background,
                 std::vector<client::ClientEntry>* clients) {
    // A failed download is answered here, so a caller that gets false must return without sending
    // anything more.
    const Outcome got = s.link().Download(kCmdGetClientList, background);
    if (got.result != Result::kOk) {
        SendOutcome(res, got);
        return false;
    }
    *clients = client::ParseClientList(got.data);
    return true;
}

// Works in four steps: check the request and the rights, read the client list to confirm that the
// slot still holds the address given, send the command, then read the list again to learn the
// result. Each early return follows an answer already put into res, either here or by the helper
// that refused.
void Disconnect(WebSession& s, const json& body, httplib::Response& res) {
    long slot = 0;
    std::string address;
    if (!NumberField(body, "slot", 1, kMaxClientSlot, res, &slot) ||
        !TextField(body, "address", 64, false, res, &address)) {
        return;
    }
    const std::string what = "Disconnecting a client";
    // Two rights are needed, as the client list is read before and after the command. Both are
    // checked before anything is sent, so a person without the right to the list cannot disconnect
    // someone and then be left without a result.
    if (RefuseUnlessMay(s, kCmdDisconnectClient, what, res) ||
        RefuseUnlessMay(s, kCmdGetClientList, "Finding the client to disconnect", res)) {
        return;
    }
    // Refused before the daemon is asked for anything; ending this link would cut the connection
    // that the rest of the method uses to read the list again.
    if (address == s.link().local_address()) {
        SendJson(res, 400,
                 {{"result", "bad-request"},
                  {"message",
                   "That is this sign-in's own session with the daemon: sign out "
                   "instead."}});
        return;
    }
    // The slot is named with the address the person saw: a slot taken by someone else since
    // is left alone.
    std::vector<client::ClientEntry> clients;
    if (!LoadClients(s, res, false, &clients)) {
        return;
    }
    // Slot and address must both match. If the person saw slot 3 at address A and slot 3 now
    // belongs to address B, nothing matches and the newcomer stays connected. The same test serves
    // the list read before the command and the one read after it.
    const auto same = [&](const client::ClientEntry& c) {
        return c.slot == slot && c.address == address;
    };
    const auto it = std::find_if(clients.begin(), clients.end(), same);
    if (it == clients.end()) {
        // The answer carries the list just read, so the page can replace its outdated one without
        // another request.
        SendJson(res, 409,
                 {{"result", "gone"},
                  {"message", "No client at " + address + " is connected in slot " +
                                  std::to_string(slot) + " any more."},
                  {"clients", ClientsJson(clients, s.link().local_address())}});
        return;
    }
    const client::ClientEntry target = *it;
    // The daemon tells only the client it disconnects; the list read afterwards tells the
    // person whether it went.
    const std::string text = std::to_string(slot);
    Outcome out = s.link().Act(kCmdDisconnectClient, &text, {}, true, DaemonLink::kActionWait);
    std::vector<client::ClientEntry> after;
    // An ok here says only that the command went through; whether the client left is decided by
    // the second list.
    if (out.result == Result::kOk) {
        const Outcome list = s.link().Download(kCmdGetClientList, false);
        if (list.result != Result::kOk) {
            // If the second list cannot be read, its failure becomes the result of the whole
            // request, because nothing then shows whether the client left.
            out = list;
        } else {
            after = client::ParseClientList(list.data);
            // A client that has gone and whose slot was taken from another address counts as
            // disconnected, since the address no longer matches.
            const bool still = std::any_of(after.begin(), after.end(), same);
            out.message = still ? "The client " + CleanText(target.user) + " at " + address +
                                      " is still connected; the daemon's log says why."
                                : "The client " + CleanText(target.user) + " at " + address +
                                      " was disconnected.";
            // A client still listed turns the ok of the command into a failure, so the log line
            // and the answer below agree with the message.
            out.result = still ? Result::kFailed : Result::kOk;
        }
    }
    Note("%s: disconnecting client %s at %s (slot %ld): %s", s.user().c_str(), target.user.c_str(),
         address.c_str(), slot, ResultName(out.result));
    SendOutcome(res, out, {{"clients", ClientsJson(after, s.link().local_address())}});
}

}  // namespace

// Registers the handlers once on the server. Most of them hand a command to RunAction with a table
// that maps the daemon's events to a result and a message; the sync check, the client list and the
// disconnection talk to the link themselves.
void InstallControlRoutes(httplib::Server& server, const Console&, const Site& site) {
    // ---- the game ----
    PostRoute(server, site, "/api/server/pause",
              [](WebSession& s, const json&, httplib::Response& res) {
                  // One command serves both directions, so both events count as success and the
                  // message tells which state the game is in now.
                  RunAction(s, res, kCmdPause, "Pausing or unpausing the game", nullptr,
                            {{kEventGamePaused, Result::kOk, "The game is paused."},
                             {kEventGameUnpaused, Result::kOk, "The game goes on (unpaused)."}});
              });
    GetRoute(server, site, "/api/server/address", true, [](WebSession& s, httplib::Response& res) {
        // True means that the refusal has already been written to res, so the handler only has to
        // return.
        if (RefuseUnlessMay(s, kCmdGetGameAddress, "The game address", res)) {
            return;
        }
        Outcome got = s.link().Text(kCmdGetGameAddress, true);
        // Only the wording is replaced; the result stays kUnavailable and is sent by the error
        // branch below.
        if (got.result == Result::kUnavailable) {
            got.message = "The game server is not running, or has not told its port yet.";
        }
        int port = 0;
        bool internet = false;
        // The parser runs only on a successful download. A text it cannot read becomes kFailed, so
        // port 0 from the initial value is never sent as if it were an address.
        if (got.result == Result::kOk && !client::ParseGameAddress(got.data, &port, &internet)) {
            got = {Result::kFailed, "The daemon's game address could not be read.", ""};
        }
        if (got.result != Result::kOk) {
            SendOutcome(res, got);
            return;
        }
        SendOutcome(res, {}, {{"port", port}, {"internet", internet}});
    });
    PostRoute(
        server, site, "/api/console", [](WebSession& s, const json& body, httplib::Response& res) {
            std::string text;
            // A text over 255 bytes is refused before it reaches the link, in keeping with the
            // daemon's limit.
            if (!TextField(body, "text", kMaxCommandText, false, res, &text)) {
                return;
            }
            // The text goes to the game's console as it is: it is the command.
            const Outcome out =
                RunAction(s, res, kCmdConsoleCommand, "Sending a console command", &text,
                          {{kEventConsoleCommandSent, Result::kOk,
                            "The console command was sent; the game's answer follows as its lines "
                            "come."}});
            // The stream gets the command itself, with the account that sent it, before the
            // game's lines that answer it.
            if (out.result == Result::kOk) {
                // Added only after a success, in the form "user: command", so a refused or failed
                // command leaves no entry of this kind. RunAction has already filled the answer,
                // so nothing is sent here.
                s.events().Append(kEventConsoleCommandSent, s.user() + ": " + text);
            }
        });
    PostRoute(server, site, "/api/players/screenshot",
              [](WebSession& s, const json& body, httplib::Response& res) {
                  std::string name;
                  if (!TextField(body, "name", 64, false, res, &name)) {
                      return;
                  }
                  // The player's name travels as the text of the command. The success event means
                  // only that PunkBuster was asked, not that a picture exists.
                  RunAction(s, res, kCmdScreenshot, "Asking for a screenshot", &name,
                            {{kEventScreenshotRequested, Result::kOk,
                              "PunkBuster was asked for a screenshot of " + name + "."},
                             {kEventActionFailed, Result::kFailed,
                              std::string("No screenshot was asked for: ") + kNoPunkBuster}});
              });

    // ---- PunkBuster ----
    PostRoute(server, site, "/api/punkbuster/save",
              [](WebSession& s, const json&, httplib::Response& res) {
                  // Saving and loading take no argument, hence the null pointer. Each has its own
                  // success event, while kEventActionFailed is shared, so the table of each call
                  // gives that event its meaning.
                  RunAction(s, res, kCmdSavePunkBuster, "Saving the PunkBuster settings", nullptr,
                            {{kEventPunkBusterSaved, Result::kOk,
                              "PunkBuster saved its settings to pbsv.cfg."},
                             {kEventActionFailed, Result::kFailed,
                              std::string("Nothing was saved: ") + kNoPunkBuster}});
              });
    PostRoute(server, site, "/api/punkbuster/load",
              [](WebSession& s, const json&, httplib::Response& res) {
                  RunAction(s, res, kCmdLoadPunkBuster, "Loading the PunkBuster settings", nullptr,
                            {{kEventPunkBusterLoaded, Result::kOk,
                              "PunkBuster loaded its settings from pbsv.cfg."},
                             {kEventActionFailed, Result::kFailed,
                              std::string("Nothing was loaded: ") + kNoPunkBuster}});
              });

    // ---- the ban list ----
    PostRoute(server, site, "/api/bans/clear",
              [](WebSession& s, const json& body, httplib::Response& res) {
                  // Every ban goes: the request says that it means it.
                  const auto confirm = body.find("confirm");
                  // The order of the tests matters: get<bool> throws on a value of another type,
                  // so the type is checked first. The text "true" or the number 1 does not count
                  // as confirmation, only the JSON value true.
                  if (confirm == body.end() || !confirm->is_boolean() || !confirm->get<bool>()) {
                      SendJson(res, 400,
                               {{"result", "bad-request"},
                                {"message",
                                 "Clearing the ban list removes every ban; it wants the "
                                 "confirmation."}});
                      return;
                  }
                  RunAction(s, res, kCmdClearBanList, "Clearing the ban list", nullptr,
                            {{kEventBanListCleared, Result::kOk, "The ban list was cleared."}});
              });
    PostRoute(server, site, "/api/bans/sync",
              [](WebSession& s, const json& body, httplib::Response& res) {
                  std::string mode;
                  if (!TextField(body, "mode", 8, false, res, &mode)) {
                      return;
                  }
                  // This mode calls the link directly instead of RunAction because the answer gets
                  // an extra field. It therefore makes the rights check, the log line and the
                  // answer itself.
                  if (mode == "check") {
                      if (RefuseUnlessMay(s, kCmdCheckBanSync, "Checking the ban lists", res)) {
                          return;
                      }
                      // Either answer is a finding, not a failure; the page tells which.
                      const Outcome out =
                          s.link().Act(kCmdCheckBanSync, nullptr,
                                       {{kEventBanListsInSync, Result::kOk, kInSync},
                                        {kEventBanListsOutOfSync, Result::kOk, kOutOfSync}},
                                       false, DaemonLink::kActionWait);
                      Note("%s: checking the ban lists: %s - %s", s.user().c_str(),
                           ResultName(out.result), out.message.c_str());
                      json extra = json::object();
                      if (out.result == Result::kOk) {
                          // Both findings have the result kOk, so the message is what tells them
                          // apart. The field is left out when the check did not succeed, so a page
                          // can tell "unknown" from "out of sync".
                          extra["in_sync"] = out.message == kInSync;
                      }
                      SendOutcome(res, out, extra);
                  } else if (mode == "to") {
                      // Direction "to": the daemon's list is the source and the game's ban files
                      // are overwritten. Bans found only in those files are lost, so mixing up the
                      // two modes costs data.
                      RunAction(
                          s, res, kCmdSyncToServerBans, "Writing the ban list to the game", nullptr,
                          {{kEventBanListsInSync, Result::kOk,
                            "The game's ban files were rebuilt from the ban list; a running game "
                            "reads them at its next start."}});
                  } else if (mode == "from") {
                      // Direction "from": the game's files are the source and the daemon's list is
                      // replaced. The closing event is the same as for "to" and for a successful
                      // check; the command sent decides what it means.
                      RunAction(s, res, kCmdSyncFromServerBans,
                                "Reading the ban list from the game", nullptr,
                                {{kEventBanListsInSync, Result::kOk,
                                  "The ban list was rebuilt from the game's ban files."}});
                  } else {
                      SendJson(res, 400,
                               {{"result", "bad-request"},
                                {"message", "The field mode is check, to or from."}});
                  }
              });

    // ---- the clients connected to the daemon ----
    GetRoute(server, site, "/api/clients", true, [](WebSession& s, httplib::Response& res) {
        if (RefuseUnlessMay(s, kCmdGetClientList, "The client list", res)) {
            return;
        }
        std::vector<client::ClientEntry> clients;
        if (!LoadClients(s, res, true, &clients)) {
            return;
        }
        // Asked in advance so that the page can show whether disconnecting is possible and why
        // not. Disconnect checks the right again when the request comes.
        const bool may = s.link().May(kCmdDisconnectClient);
        SendOutcome(
            res, {},
            {{"clients", ClientsJson(clients, s.link().local_address())},
             {"may_disconnect", may},
             {"refusal",
              may ? "" : s.link().RefusalText(kCmdDisconnectClient, "Disconnecting a client")}});
    });
    // The answers of this route also carry a clients field in the same form as the list route, so
    // a page can read both alike.
    PostRoute(server, site, "/api/clients/disconnect", Disconnect);
}

}  // namespace orvane::web
