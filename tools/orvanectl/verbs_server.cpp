// Server control: status, start, stop, pause, console, clients, disconnect, pb-save,
// pb-load, ping, watch.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <initializer_list>

#include "base/clock.h"
#include "orvanectl/verbs.h"
#include "proto/protocol.h"

namespace orvane::ctl {

namespace {

using namespace orvane::client;

// How often watch asks the daemon for a sign of life.
constexpr int kWatchKeepAliveMillis = 30000;

// The type that a signal handler may write: volatile makes the loop in RunWatch read it anew each
// round, and sig_atomic_t is written in one piece.
volatile std::sig_atomic_t g_stop_watch = 0;

// The handler does nothing but set the flag, because printing or closing a connection is not
// allowed in a signal handler. RunWatch sees the flag at the top of its loop.
void StopWatch(int) {
    g_stop_watch = 1;
}

Json ClientJson(const ClientEntry& c) {
    Json j = Json::object();
    j["slot"] = c.slot;
    j["user"] = c.user;
    j["address"] = c.address;
    j["state"] = c.state;
    j["last_command"] = c.last_command.empty() ? Json(nullptr) : Json(c.last_command);
    return j;
}

bool LoadClients(Session& s, std::vector<ClientEntry>* clients, Outcome* failure) {
    std::string data;
    if (!s.Download(kCmdGetClientList, &data, "the client list", failure)) {
        return false;
    }
    *clients = ParseClientList(data);
    return true;
}

// This connection's own address as the daemon lists it ("127.0.0.1:40312").
std::string OwnAddress(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    // getsockname gives the local end of the connection, which is the address the daemon sees as
    // the peer on a direct connection. The empty text on failure simply marks no client as this
    // one.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        return "";
    }
    char ip[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
    // The port is stored in network byte order, so ntohs is needed before it is printed. The form
    // must equal the daemon's exactly, as the callers compare the two as strings.
    return std::string(ip) + ":" + std::to_string(ntohs(a.sin_port));
}

// A field the daemon shows as "??" (unknown), "--" (no console) or "-" (none): null.
bool Unknown(const std::string& text) {
    return text.empty() || text == "??" || text == "--" || text == "-";
}

Json TextOrNull(const std::string& text) {
    return Unknown(text) ? Json(nullptr) : Json(text);
}

// A number, null when the field is unknown; a text that is no number stays a text.
Json Number(const std::string& text) {
    if (Unknown(text)) {
        return nullptr;
    }
    Json n = NumberOrNull(text);
    return n.is_null() ? Json(text) : n;
}

// "A / B / C" (or "A / B") as numbers under `names`; null when every part is unknown.
Json Parts(const std::string& text, std::initializer_list<const char*> names) {
    std::vector<std::string> parts;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t end = text.find(" / ", pos);
        parts.push_back(text.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
        if (end == std::string::npos) {
            break;
        }
        pos = end + 3;
    }
    Json j = Json::object();
    bool any = false;
    std::size_t i = 0;
    for (const char* name : names) {
        j[name] = i < parts.size() ? Number(parts[i]) : Json(nullptr);
        any = any || !j[name].is_null();
        ++i;
    }
    return any ? j : Json(nullptr);
}

// The status summary for scripts: numbers as numbers, what the daemon cannot tell as null.
Json StatusJson(const StatusSummary& st) {
    Json j = Json::object();
    j["server_name"] = st.server_name;
    j["address"] = st.address;
    const std::size_t of = st.players.find(" of ");
    j["players"] = Number(of == std::string::npos ? st.players : st.players.substr(0, of));
    j["max_players"] = of == std::string::npos ? Json(nullptr) : Number(st.players.substr(of + 4));
    j["map"] = TextOrNull(st.map);
    j["next_map"] = TextOrNull(st.next_map);
    j["idle_map"] = TextOrNull(st.idle_map);
    j["state"] = st.state;
    j["running"] = st.state == "Running";
    j["last_crash"] = TextOrNull(st.last_crash);
    j["console"] = st.console;
    j["console_connected"] = st.console == "Connected";
    j["game_mode"] = TextOrNull(st.game_mode);
    j["game_version"] = TextOrNull(st.game_version);
    // "Yes (PASSWORD)" or "No".
    if (st.password.rfind("Yes", 0) == 0) {
        j["password"] = true;
        const std::size_t open = st.password.find('(');
        j["server_password"] =
            open == std::string::npos || st.password.back() != ')'
                ? Json(nullptr)
                : Json(st.password.substr(open + 1, st.password.size() - open - 2));
    } else {
        j["password"] = st.password == "No" ? Json(false) : Json(nullptr);
        j["server_password"] = nullptr;
    }
    j["team_kill_mode"] = Number(st.team_kill_mode);
    j["content_check"] = TextOrNull(st.content_check);
    j["team_scores"] = Parts(st.team_scores, {"allied", "axis", "total"});
    j["team_players"] = Parts(st.team_players, {"allied", "axis", "total"});
    j["time_unlimited"] = st.time_remaining == "Unlimited";
    j["time_remaining"] =
        st.time_remaining == "Unlimited" ? Json(nullptr) : Number(st.time_remaining);
    j["tickets"] = Parts(st.tickets, {"team1", "team2"});
    j["punkbuster"] = st.punkbuster;
    return j;
}

// For verbs that send no text and wait for a single event; a failure is passed on as Act reported
// it.
Outcome Simple(Session& s, std::uint32_t command, std::uint32_t answer, const char* what,
               const char* done) {
    Outcome o = Act(s, command, std::nullopt, {answer}, what);
    return o.ok() ? Done(done) : o;
}

}  // namespace

Outcome RunStatus(Session& s, const Invocation&) {
    if (Outcome o = Prepare(s, kCmdGetStatusSummary, "asking for the status"); !o.ok()) {
        return o;
    }
    std::string text;
    Outcome failure;
    if (!s.Text(kCmdGetStatusSummary, &text, "the status summary", &failure)) {
        return failure;
    }
    StatusSummary st;
    Json data = Json::object();
    data["summary"] = text;
    if (!ParseStatusSummary(text, &st)) {
        return Done(OneLine(text), std::move(data));
    }
    Json j = StatusJson(st);
    // Under "server": "status" is the exit status of every result.
    data["server"] = std::move(j);
    const std::string lines =
        "server:      \"" + st.server_name + "\" at " + st.address + "\n" +
        "state:       " + st.state + ", console " + st.console + ", last crash " + st.last_crash +
        "\n" + "players:     " + st.players + " (allied / axis / all: " + st.team_players +
        "; scores " + st.team_scores + ")\n" + "map:         " + st.map + " (next " + st.next_map +
        ", idle " + st.idle_map + ")\n" + "game:        mode " + st.game_mode + ", version " +
        st.game_version + ", password " + st.password + ", team kills " + st.team_kill_mode +
        ", content check " + st.content_check + "\n" + "round:       time remaining " +
        st.time_remaining + ", tickets " + st.tickets + "\n" + "punkbuster:  " + st.punkbuster;
    return Done(lines, std::move(data));
}

Outcome RunStart(Session& s, const Invocation&) {
    Event e;
    Outcome o = Act(s, kCmdStartServer, std::nullopt, {kEventServerStarted, kEventAlreadyRunning},
                    "the start of the game server", &e);
    if (!o.ok()) {
        return o;
    }
    const bool already = e.code == kEventAlreadyRunning;
    Json data = Json::object();
    data["already_running"] = already;
    return Done(already ? "the game server was running already" : "started the game server",
                std::move(data));
}

Outcome RunStop(Session& s, const Invocation&) {
    Event e;
    Outcome o = Act(s, kCmdStopServer, std::nullopt, {kEventServerStopped, kEventAlreadyStopped},
                    "the stop of the game server", &e);
    if (!o.ok()) {
        return o;
    }
    const bool already = e.code == kEventAlreadyStopped;
    Json data = Json::object();
    data["already_stopped"] = already;
    return Done(already ? "the game server was stopped already" : "stopped the game server",
                std::move(data));
}

Outcome RunPause(Session& s, const Invocation&) {
    Event e;
    Outcome o = Act(s, kCmdPause, std::nullopt, {kEventGamePaused, kEventGameUnpaused},
                    "pausing the game", &e);
    if (!o.ok()) {
        return o;
    }
    const bool paused = e.code == kEventGamePaused;
    Json data = Json::object();
    data["paused"] = paused;
    return Done(paused ? "paused the game" : "the game goes on (unpaused)", std::move(data));
}

Outcome RunConsole(Session& s, const Invocation& call) {
    const std::string command = Joined(call.operands);
    std::string error;
    if (!CheckText(command, "the console command", &error)) {
        return Failure(kExitUsage, error);
    }
    Outcome o =
        Act(s, kCmdConsoleCommand, command, {kEventConsoleCommandSent}, "the console command");
    if (!o.ok()) {
        return o;
    }
    Json data = Json::object();
    data["command"] = command;
    return Done("sent the console command: " + command, std::move(data));
}

Outcome RunClients(Session& s, const Invocation&) {
    if (Outcome o = Prepare(s, kCmdGetClientList, "listing the clients"); !o.ok()) {
        return o;
    }
    std::vector<ClientEntry> clients;
    Outcome failure;
    if (!LoadClients(s, &clients, &failure)) {
        return failure;
    }
    const std::string own = OwnAddress(s.connection().fd());
    Json list = Json::array();
    Table table({"SLOT", "USER", "ADDRESS", "LAST COMMAND"});
    for (const ClientEntry& c : clients) {
        Json j = ClientJson(c);
        j["self"] = c.address == own;
        list.push_back(std::move(j));
        table.Add({std::to_string(c.slot), c.user + (c.address == own ? " (this one)" : ""),
                   c.address, c.last_command.empty() ? "-" : c.last_command});
    }
    Json data = Json::object();
    data["count"] = clients.size();
    data["clients"] = std::move(list);
    return Done(table.Text(), std::move(data));
}

Outcome RunDisconnect(Session& s, const Invocation& call) {
    const std::string& who = call.operands[0];
    if (Outcome o = Prepare(s, kCmdDisconnectClient, "disconnecting a client"); !o.ok()) {
        return o;
    }
    std::vector<ClientEntry> clients;
    Outcome failure;
    if (!LoadClients(s, &clients, &failure)) {
        return failure;
    }
    const ClientEntry* target = nullptr;
    int matches = 0;
    for (const ClientEntry& c : clients) {
        if (std::to_string(c.slot) == who || c.user == who) {
            target = &c;
            ++matches;
        }
    }
    if (matches == 0) {
        return Failure(kExitFailed, "no client " + who + " is connected (see clients)");
    }
    if (matches > 1) {
        return Failure(kExitUsage,
                       "several clients are logged in as " + who + "; give the slot (see clients)");
    }
    const ClientEntry c = *target;
    Json data = Json::object();
    data["client"] = ClientJson(c);
    if (c.address == OwnAddress(s.connection().fd())) {
        Outcome o = Act(s, kCmdDisconnectClient, std::to_string(c.slot), {kEventDisconnect},
                        "disconnecting this client");
        if (!o.ok()) {
            return o;
        }
        s.Close();
        return Done("disconnected this client itself (slot " + std::to_string(c.slot) + ")",
                    std::move(data));
    }
    // The daemon tells only the client it disconnects; a keep-alive answered after the
    // action has run and a fresh client list show what happened.
    if (!s.connection().SendCommandText(kCmdDisconnectClient, std::to_string(c.slot))) {
        return Failure(kExitConnection, "couldn't send the command: " + s.connection().error());
    }
    bool failed = false;
    if (!s.RoundTrip(&failed, &failure)) {
        return failure;
    }
    std::vector<ClientEntry> after;
    if (!LoadClients(s, &after, &failure)) {
        return failure;
    }
    for (const ClientEntry& a : after) {
        if (a.slot == c.slot && a.address == c.address) {
            return Failure(kExitFailed, "the client " + c.user + " at " + c.address +
                                            " is still connected (its log tells why)");
        }
    }
    return Done("disconnected client " + c.user + " at " + c.address + " (slot " +
                    std::to_string(c.slot) + ")",
                std::move(data));
}

Outcome RunPunkBusterSave(Session& s, const Invocation&) {
    return Simple(s, kCmdSavePunkBuster, kEventPunkBusterSaved, "saving the PunkBuster settings",
                  "saved the PunkBuster settings to pbsv.cfg");
}

Outcome RunPunkBusterLoad(Session& s, const Invocation&) {
    return Simple(s, kCmdLoadPunkBuster, kEventPunkBusterLoaded, "loading the PunkBuster settings",
                  "loaded the PunkBuster settings from pbsv.cfg");
}

Outcome RunPing(Session& s, const Invocation&) {
    const auto start = std::chrono::steady_clock::now();
    Outcome o = Act(s, kCmdKeepAlive, std::nullopt, {kEventKeepAlive}, "the keep-alive");
    if (!o.ok()) {
        return o;
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    Json data = Json::object();
    data["milliseconds"] = ms;
    data["server_running"] = s.connection().server_running();
    return Done("pong from " + s.settings().host + ":" + std::to_string(s.settings().port) + " (" +
                    std::to_string(ms) + " ms)",
                std::move(data));
}

Outcome RunWatch(Session& s, const Invocation& call) {
    if (Outcome o = s.Open(); !o.ok()) {
        return o;
    }
    g_stop_watch = 0;
    struct sigaction sa {};
    sa.sa_handler = StopWatch;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    if (!call.mode.quiet && !call.mode.json) {
        std::fprintf(stderr, "watching the events of %s:%d (Ctrl-C ends)\n",
                     s.settings().host.c_str(), s.settings().port);
    }
    Connection& c = s.connection();
    int asked = 0;  // keep-alives sent whose answers are not shown
    auto last_sign = std::chrono::steady_clock::now();
    auto asked_at = last_sign;
    for (;;) {
        if (g_stop_watch != 0) {
            return Done("");
        }
        for (SeenEvent& seen : s.unrelated()) {
            PrintEvent(seen.event, seen.when, call.mode);
            if (seen.event.code == kEventDisconnect) {
                return Failure(kExitConnection, "the daemon closed the connection");
            }
        }
        s.unrelated().clear();
        Event e;
        if (!c.NextEvent(&e, 250)) {
            if (c.ended() || !c.connected()) {
                return Failure(kExitConnection, "the daemon went away");
            }
            if (!c.timed_out()) {
                return Failure(kExitConnection, c.error());
            }
            // A quiet daemon is asked for a sign of life now and then; one that does not
            // answer within the time-out is gone.
            const auto now = std::chrono::steady_clock::now();
            if (asked > 0 && now - asked_at > std::chrono::milliseconds(s.wait_ms())) {
                return Failure(kExitTimeout, s.TimedOutText() + " waiting for a sign of life");
            }
            if (asked == 0 && now - last_sign > std::chrono::milliseconds(kWatchKeepAliveMillis)) {
                if (!c.SendCommand(kCmdKeepAlive)) {
                    return Failure(kExitConnection, "the daemon went away");
                }
                ++asked;
                asked_at = now;
            }
            continue;
        }
        last_sign = std::chrono::steady_clock::now();
        if (e.code == kEventKeepAlive && asked > 0) {
            --asked;
            continue;
        }
        PrintEvent(e, Now(), call.mode);
        if (e.code == kEventDisconnect) {
            // The daemon closes this connection (its shutdown, or an administrator).
            return Failure(kExitConnection, "the daemon closed the connection");
        }
    }
}

}  // namespace orvane::ctl
