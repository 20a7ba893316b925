// The game: status, server start and stop, maps, players, bans and chat.
#include "client/client.h"
#include "proto/protocol.h"
#include "web/http.h"
#include "web/note.h"
#include "web/reports.h"
#include "web/rotation_check.h"

namespace orvane::web {

using nlohmann::json;

namespace {

// Turns the browser's JSON requests about one game server into daemon commands and the daemon's
// answers back into JSON. Reads download a list over the session's link and parse it, while
// actions check their fields first and then go through RunAction with a table of daemon events and
// what they mean. A check that fails has already filled the response, so the handler just returns.
// Status reports are kept in the session, where the dashboard, the sampling for the chart and the
// history feed share them.
constexpr std::size_t kMaxCombo = 127;
constexpr std::size_t kMaxMessage = 255;
// Ten years of 366 days, which is 316,224,000 seconds and fits even a 32-bit long.
constexpr long kMaxBanSeconds = 10L * 366 * 24 * 3600;

// A map combo: three words "MAP MODE MOD".
bool ComboField(const json& body, const char* key, bool may_be_empty, httplib::Response& res,
                std::string* out) {
    // A false from TextField means the answer is already in res, so it is passed on as it is.
    if (!TextField(body, key, kMaxCombo, may_be_empty, res, out)) {
        return false;
    }
    // Counts the starts of words, so runs of spaces and spaces at either end do not matter: " a  b
    // c " gives 3. The space is the one separator; a tab would count as part of a word.
    int words = 0;
    bool in_word = false;
    for (char c : *out) {
        if (c == ' ') {
            in_word = false;
        } else if (!in_word) {
            in_word = true;
            ++words;
        }
    }
    // An empty text is let through here because whether it may be empty was TextField's decision
    // above. A text of spaces alone is not empty, counts 0 words and is refused.
    if (out->empty() || words == 3) {
        return true;
    }
    SendJson(res, 400,
             {{"result", "bad-request"},
              {"message", "A map is given as three words: map, game mode and mod."}});
    return false;
}

// The installed maps from the daemon's maps list; false when the list is not to be had
// (then the daemon alone judges a combo).
bool Installed(WebSession& s, std::vector<client::InstalledMap>* installed) {
    const Outcome maps = s.link().Download(kCmdGetMaps, false);
    // On this path the caller's vector is left as it was, so callers have to look at the returned
    // bool and not at whether the vector is empty.
    if (maps.result != Result::kOk) {
        return false;
    }
    *installed = client::ParseMapsList(maps.data);
    return true;
}

// A combo of a map change that is not installed is refused here: the game server would
// be told to play a map it does not have. True after a 400 answer.
bool RefuseUnlessInstalled(WebSession& s, const std::string& combo, httplib::Response& res) {
    std::vector<client::InstalledMap> installed;
    // The order matters: an empty combo costs no download, and Installed has to fill the list
    // before IsInstalledCombo reads it. When the list is not to be had, the combo is not refused
    // and the command goes on to the daemon.
    if (combo.empty() || !Installed(s, &installed) || IsInstalledCombo(combo, installed)) {
        return false;
    }
    SendJson(res, 400,
             {{"result", "not-installed"},
              {"message", "The map " + CleanText(combo) +
                              " is not installed (it is not in the daemon's maps list)."}});
    return true;
}

// The status summary (reused for a few seconds, see kStatusReuse), and when it is not to
// be had, the number of players from the player list, for the dashboard and its chart.
json StatusReport(WebSession& s, bool background) {
    json out;
    // A reused report skips the daemon for the summary, but still passes through the sampling and
    // the player list fallback below.
    if (!s.RecentStatus(&out)) {
        // The summary key is there from the start, as null, so the later test for null works
        // whichever branch is taken.
        out = {{"summary", nullptr}};
        // A missing permission is written into the report instead of ending the request, because
        // the player list may still be open to this account.
        if (!s.link().May(kCmdGetStatusSummary)) {
            out["summary_result"] = "refused";
            out["summary_message"] =
                s.link().RefusalText(kCmdGetStatusSummary, "The status summary");
        } else {
            const Outcome got = s.link().Text(kCmdGetStatusSummary, background);
            out["summary_result"] = ResultName(got.result);
            out["summary_message"] = got.message;
            // A lost or busy link returns before KeepStatus, so the next call asks again instead
            // of reusing this answer. The player list is not tried over the same link either.
            if (got.result == Result::kLost || got.result == Result::kBusy) {
                return out;
            }
            if (got.result == Result::kOk) {
                const json summary = ParseStatusSummary(got.data);
                // The transfer itself was fine, so the result set above says so; it is overwritten
                // here because an unreadable summary is of no use to the page.
                if (summary.is_null()) {
                    out["summary_result"] = "failed";
                    out["summary_message"] = "The daemon's status summary could not be read.";
                } else {
                    out["summary"] = summary;
                }
            }
        }
        // Refusals and failed summaries are kept too, which spares the daemon the same question
        // for as long as the report is reused. FeedHistory reads the kept report through
        // RecentStatus and asks the daemon nothing itself.
        s.KeepStatus(out);
    }
    const json& summary = out["summary"];
    if (!summary.is_null()) {
        // The const operator[] of the JSON library requires the key to exist, so
        // ParseStatusSummary has to supply both keys. A value that is not a number merely means no
        // sample is taken.
        if (summary["players"].is_number() && summary["max_players"].is_number()) {
            s.AddSample(summary["players"].get<int>(), summary["max_players"].get<int>());
        }
        return out;
    }
    // Reached whenever the summary is null, with a reused report as well. Without this permission
    // the report goes out with no player_count.
    if (s.link().May(kCmdGetPlayerList)) {
        const Outcome list = s.link().Download(kCmdGetPlayerList, background);
        if (list.result == Result::kOk) {
            const json players = ParsePlayerList(list.data);
            out["player_count"] = players.size();
            // The list gives a count but no limit, so 0 stands in for the maximum.
            s.AddSample(static_cast<int>(players.size()), 0);
        }
    }
    return out;
}

}  // namespace

// Samples the players of one sign-in for the chart (the housekeeping calls it).
void SampleStatus(WebSession& session) {
    // The report itself is dropped; the call is made for what it leaves in the session, a sample
    // for the chart and a kept status.
    StatusReport(session, true);
}

// The handlers capture nothing: what they need arrives as the session, the body and the response.
// Texts handed to RunAction by address are locals of the handler.
void InstallGameRoutes(httplib::Server& server, const Console&, const Site& site) {
    // ---- the dashboard ----
    GetRoute(server, site, "/api/status", true, [](WebSession& s, httplib::Response& res) {
        json out = StatusReport(s, true);
        // Looked at after the report, since the link can end while the report is being fetched.
        // The reason for the end is then sent in place of a half-filled report.
        if (!s.link().alive()) {
            SendOutcome(res, {Result::kLost, s.link().end_reason(), ""});
            return;
        }
        // This "ok" speaks for the request alone. Whether the summary was had is told by
        // summary_result.
        out["result"] = "ok";
        SendJson(res, 200, out);
    });
    GetRoute(server, site, "/api/history", true, [](WebSession& s, httplib::Response& res) {
        json samples = json::array();
        for (const StatusSample& sample : s.Samples()) {
            samples.push_back(
                {{"t", sample.time}, {"players", sample.players}, {"max", sample.max_players}});
        }
        SendJson(res, 200,
                 {{"result", "ok"},
                  {"samples", samples},
                  {"every", kSampleEvery},
                  {"span", kHistorySeconds}});
    });
    PostRoute(
        server, site, "/api/server/start", [](WebSession& s, const json&, httplib::Response& res) {
            // The table gives a daemon event its meaning for this command. Here the listed event
            // is a failure, because the server was running before and nothing was started.
            RunAction(
                s, res, kCmdStartServer, "Starting the game server", nullptr,
                {{kEventAlreadyRunning, Result::kFailed, "The game server is already running."}},
                true, DaemonLink::kServerWait);
        });
    PostRoute(
        server, site, "/api/server/stop", [](WebSession& s, const json&, httplib::Response& res) {
            RunAction(
                s, res, kCmdStopServer, "Stopping the game server", nullptr,
                {{kEventAlreadyStopped, Result::kFailed, "The game server is already stopped."}},
                true, DaemonLink::kServerWait);
        });

    // ---- maps ----
    GetRoute(server, site, "/api/maps", false, [](WebSession& s, httplib::Response& res) {
        // Just the rotation's permission ends the request. Trouble with the maps list below is
        // reported in maps_result instead.
        if (RefuseUnlessMay(s, kCmdGetMapRotation, "The map rotation", res)) {
            return;
        }
        const Outcome rotation = s.link().Download(kCmdGetMapRotation, false);
        // kUnavailable is let through, so a daemon that has no rotation to give still gets a page
        // with the installed maps; rotation_result carries the difference.
        if (rotation.result != Result::kOk && rotation.result != Result::kUnavailable) {
            SendOutcome(res, rotation);
            return;
        }
        json out;
        out["rotation_text"] = CleanText(rotation.data);
        out["rotation"] = ParseRotation(rotation.data);
        out["rotation_result"] = ResultName(rotation.result);
        out["rotation_message"] = rotation.message;
        const Outcome maps = s.link().Download(kCmdGetMaps, false);
        // Parsed whatever the result was, so ParseMaps has to cope with the data of a failed
        // download.
        out["maps"] = ParseMaps(maps.data);
        out["maps_result"] = ResultName(maps.result);
        out["maps_message"] = maps.message;
        SendOutcome(res, {}, out);
    });
    PostRoute(
        server, site, "/api/maps/rotation",
        [](WebSession& s, const json& body, httplib::Response& res) {
            const auto it = body.find("text");
            // A body that is not a JSON object ends here too, as find then gives end(). An empty
            // string counts as a text and goes on to the check.
            if (it == body.end() || !it->is_string()) {
                SendJson(res, 400, {{"result", "bad-request"}, {"message", "No rotation text."}});
                return;
            }
            // Asked before the check, so an account without this right causes no download of the
            // maps list.
            if (RefuseUnlessMay(s, kCmdPutMapRotation, "Changing the map rotation", res)) {
                return;
            }
            // The lines are checked first; one that is not right is stored only when the
            // person confirmed it after seeing the list.
            const std::string text = it->get<std::string>();
            std::vector<client::InstalledMap> installed;
            const bool known = Installed(s, &installed);
            // Null tells CheckRotation that there is no list to compare with, which differs from
            // an empty list of installed maps. The page learns of it from combos_checked.
            const std::vector<RotationProblem> problems =
                CheckRotation(text, known ? &installed : nullptr);
            const auto confirm = body.find("confirm");
            // Only a real JSON true confirms; the text "true" or the number 1 does not. The type
            // test comes first because get<bool> throws on another type.
            const bool confirmed =
                confirm != body.end() && confirm->is_boolean() && confirm->get<bool>();
            json listed = json::array();
            for (const RotationProblem& p : problems) {
                listed.push_back({{"line", p.line}, {"text", p.text}, {"why", p.why}});
            }
            json extra = {{"problems", listed}, {"combos_checked", known}};
            // Nothing is remembered between the two requests: the confirmed one is checked afresh.
            // A text with 2 bad lines gets a 422 listing both, and the same text sent again with
            // confirm set to true goes on to the upload.
            if (!problems.empty() && !confirmed) {
                SendJson(res, 422,
                         {{"result", "check"},
                          {"message", std::to_string(problems.size()) +
                                          (problems.size() == 1 ? " line of the rotation is"
                                                                : " lines of the rotation are") +
                                          " not right; it was not saved."},
                          {"problems", listed},
                          {"combos_checked", known}});
                return;
            }
            Outcome out = s.link().Upload(kCmdPutMapRotation, text);
            // The message is replaced on success alone, so a failed upload keeps its own
            // explanation.
            if (out.result == Result::kOk) {
                out.message = problems.empty() ? "The map rotation was saved."
                                               : "The map rotation was saved as it is, with " +
                                                     std::to_string(problems.size()) +
                                                     " lines that are not right.";
            }
            Note("%s: map rotation upload: %s (%zu lines not right%s)", s.user().c_str(),
                 ResultName(out.result), problems.size(), problems.empty() ? "" : ", confirmed");
            SendOutcome(res, out, extra);
        });
    PostRoute(server, site, "/api/maps/change",
              [](WebSession& s, const json& body, httplib::Response& res) {
                  std::string combo;
                  // Both helpers answer when they stop the request, hence no else branch.
                  // ComboField has to run first, as it fills the combo the second one looks up.
                  if (ComboField(body, "map", false, res, &combo) &&
                      !RefuseUnlessInstalled(s, combo, res)) {
                      RunAction(s, res, kCmdChangeMap, "Changing the map", &combo,
                                {{kEventMapChanged, Result::kOk, "The map was changed."}});
                  }
              });
    PostRoute(server, site, "/api/maps/next",
              [](WebSession& s, const json& body, httplib::Response& res) {
                  std::string combo;
                  if (ComboField(body, "map", false, res, &combo) &&
                      !RefuseUnlessInstalled(s, combo, res)) {
                      RunAction(s, res, kCmdSetNextMap, "Setting the next map", &combo,
                                {{kEventNextMapSet, Result::kOk, "The next map was set."}});
                  }
              });
    PostRoute(server, site, "/api/maps/idle",
              [](WebSession& s, const json& body, httplib::Response& res) {
                  std::string combo;
                  // Here the combo may be empty, which clears the idle map. RefuseUnlessInstalled
                  // lets an empty combo pass without fetching the list, and the success message
                  // below is chosen by the same test.
                  if (ComboField(body, "map", true, res, &combo) &&
                      !RefuseUnlessInstalled(s, combo, res)) {
                      RunAction(s, res, kCmdSetIdleMap, "Setting the idle map", &combo,
                                {{kEventIdleMapSet, Result::kOk,
                                  combo.empty() ? "The idle map was cleared."
                                                : "The idle map was set."}});
                  }
              });
    PostRoute(server, site, "/api/maps/restart",
              [](WebSession& s, const json&, httplib::Response& res) {
                  RunAction(s, res, kCmdRestartMap, "Restarting the map", nullptr,
                            {{kEventMapRestarted, Result::kOk, "The map was restarted."}});
              });
    PostRoute(
        server, site, "/api/maps/advance", [](WebSession& s, const json&, httplib::Response& res) {
            // Moves the game on at once along the rotation, unlike /api/maps/next, which sets a
            // given map as the next one.
            RunAction(s, res, kCmdNextMap, "Moving on to the next map", nullptr,
                      {{kEventNextMapStarted, Result::kOk, "The next map of the rotation runs."}});
        });

    // ---- players ----
    GetRoute(server, site, "/api/players", true, [](WebSession& s, httplib::Response& res) {
        if (RefuseUnlessMay(s, kCmdGetPlayerList, "The player list", res)) {
            return;
        }
        const Outcome got = s.link().Download(kCmdGetPlayerList, true);
        if (got.result != Result::kOk) {
            SendOutcome(res, got);
            return;
        }
        SendOutcome(res, {}, {{"players", ParsePlayerList(got.data)}});
    });
    PostRoute(server, site, "/api/players/kick",
              [](WebSession& s, const json& body, httplib::Response& res) {
                  long id = 0;
                  std::string name;
                  std::string reason;
                  // The chain stops at the first field that is not right, so one answer is
                  // written. The range of 0 to 255 also makes the later cast to int lossless.
                  if (!NumberField(body, "id", 0, 255, res, &id) ||
                      !TextField(body, "name", 64, true, res, &name) ||
                      !TextField(body, "reason", kMaxMessage, true, res, &reason)) {
                      return;
                  }
                  const std::string text = KickText(static_cast<int>(id), reason);
                  RunAction(s, res, kCmdKickPlayer, "Kicking a player", &text,
                            {{kEventPlayerKicked, Result::kOk, "The player was kicked."}});
              });
    PostRoute(server, site, "/api/players/ban",
              [](WebSession& s, const json& body, httplib::Response& res) {
                  long id = 0;
                  long duration = 0;
                  std::string name, address, keyhash, guid, reason;
                  // The name is required, while address, keyhash, guid and reason may be empty. A
                  // duration of 0 passes, and the upper end is kMaxBanSeconds.
                  if (!NumberField(body, "id", 0, 255, res, &id) ||
                      !NumberField(body, "duration", 0, kMaxBanSeconds, res, &duration) ||
                      !TextField(body, "name", 64, false, res, &name) ||
                      !TextField(body, "address", 64, true, res, &address) ||
                      !TextField(body, "keyhash", 64, true, res, &keyhash) ||
                      !TextField(body, "guid", 64, true, res, &guid) ||
                      !TextField(body, "reason", kMaxMessage, true, res, &reason)) {
                      return;
                  }
                  // Name, address, keyhash and guid are neighbouring strings, so the compiler
                  // would not notice two of them swapped; keep the order in step with BanText.
                  const std::string text =
                      BanText(static_cast<int>(id), name, address, keyhash, guid, duration, reason);
                  RunAction(s, res, kCmdBanPlayer, "Banning a player", &text,
                            {{kEventPlayerBanned, Result::kOk, "The player was banned."}});
              });

    // ---- bans ----
    GetRoute(server, site, "/api/bans", false, [](WebSession& s, httplib::Response& res) {
        if (RefuseUnlessMay(s, kCmdGetBanList, "The ban list", res)) {
            return;
        }
        const Outcome got = s.link().Download(kCmdGetBanList, false);
        // Has to come before the general test below, which would send it as a failure. A daemon
        // without a ban list gives an empty list and a note, whereas the player list route treats
        // the same result as an error.
        if (got.result == Result::kUnavailable) {
            SendOutcome(res, {Result::kOk, "The daemon has no ban list (yet).", ""},
                        {{"bans", json::array()}});
            return;
        }
        if (got.result != Result::kOk) {
            SendOutcome(res, got);
            return;
        }
        SendOutcome(res, {}, {{"bans", ParseBanList(got.data)}});
    });
    PostRoute(server, site, "/api/bans/remove",
              [](WebSession& s, const json& body, httplib::Response& res) {
                  std::string name, address, keyhash, guid;
                  if (!TextField(body, "name", 64, true, res, &name) ||
                      !TextField(body, "address", 64, true, res, &address) ||
                      !TextField(body, "keyhash", 64, true, res, &keyhash) ||
                      !TextField(body, "guid", 64, true, res, &guid)) {
                      return;
                  }
                  // Four strings in a row again: a swapped pair would compile and ask for the
                  // wrong ban to be removed.
                  const std::string text = UnbanText(name, address, keyhash, guid);
                  RunAction(s, res, kCmdRemoveBan, "Removing a ban", &text,
                            {{kEventBanRemoved, Result::kOk, "The ban was removed."}});
              });

    // ---- chat ----
    PostRoute(
        server, site, "/api/chat", [](WebSession& s, const json& body, httplib::Response& res) {
            std::string text;
            std::string kind = "say";
            if (!TextField(body, "text", kMaxMessage, false, res, &text) ||
                !TextField(body, "kind", 16, true, res, &kind)) {
                return;
            }
            // Any kind other than "server", an empty or unknown one included, is said as ordinary
            // chat and is no error.
            if (kind == "server") {
                RunAction(s, res, kCmdServerMessage, "Sending a server message", &text,
                          {{kEventServerMessageSent, Result::kOk, "The server message was sent."}});
            } else {
                RunAction(s, res, kCmdChatMessage, "Saying something", &text,
                          {{kEventChatSent, Result::kOk, "Said."}});
            }
            // The daemon's answer carries no text: the stream gets the line itself, with the
            // account that said it, so the person sees their own words among the game's.
            if (res.status == 200) {
                // The line looks like "name: text" and carries the same event code as the table
                // above. When this sign-in feeds the history, FeedHistory picks the line up from
                // these events as well.
                s.events().Append(kind == "server" ? kEventServerMessageSent : kEventChatSent,
                                  s.user() + ": " + text);
            }
        });
}

}  // namespace orvane::web
