// The status responder: GameSpy queries on UDP.
//
// A query is a datagram such as "\info\" or "\status\" (a trailing zero byte is allowed).
// The reply is a text of "\key\value" pairs in one or more datagrams; every datagram
// carries "\queryid\Q.N" (Q counts the queries, N the datagram from 1) and the last one
// ends with "\final\". \status\ sends the server keys, then the players eight per
// datagram, then the team keys.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gamesim.h"

namespace orvane::gamesim {

namespace {

// A value of -1 means not open, and CollectStatusWatches then leaves the socket out.
int g_status = -1;
int g_game = -1;

using Pairs = std::vector<std::pair<std::string, std::string>>;

// A setting that is present but empty counts as missing and yields the fallback.
std::string Setting(const char* key, const char* fallback) {
    const State& s = Sim();
    auto it = s.settings.find(key);
    return it == s.settings.end() || it->second.empty() ? fallback : it->second;
}

// The value as a percentage: "1.50" -> 150.
int Percent(const std::string& text) {
    // Adding 0.5 rounds to the nearest whole number: 0.29 times 100 is slightly below 29 in
    // floating point and would be cut to 28. Text that is not a number gives 0.
    return static_cast<int>(std::strtod(text.c_str(), nullptr) * 100.0 + 0.5);
}

// Keys written into the reply being built (so that overrides of other keys are added).
std::vector<std::string> g_emitted;

void Put(std::string& out, const std::string& key, const std::string& value) {
    const State& s = Sim();
    // Recorded before the override is looked up, so a key whose value is replaced counts as
    // written and StatusReply does not append it a second time.
    g_emitted.push_back(key);
    auto over = s.status_overrides.find(key);
    if (over != s.status_overrides.end()) {
        // An override without a value removes the key from the reply; one with a value replaces
        // what the game would report.
        if (!over->second) {
            return;
        }
        out += "\\" + key + "\\" + *over->second;
        return;
    }
    out += "\\" + key + "\\" + value;
}

Pairs ServerKeys(bool full) {
    const State& s = Sim();
    const Config& c = s.config;
    int time_limit = std::atoi(Setting("admin.timeLimit", "0").c_str());
    std::string remain = "-1";
    if (time_limit > 0) {
        // With a limit of 1200 and a round 100 seconds old, 1100 remain; past the limit the value
        // stays at 0. Without a limit it is -1, so clients can tell "none" from "over".
        int64_t left = time_limit - (NowSeconds() - s.round_started);
        remain = std::to_string(left > 0 ? left : 0);
    }
    Pairs keys = {
        {"hostname", c.server_name},
        {"gamename", "bfield1942"},
        {"gamever", "v1.61"},
        {"version", "v1.61"},
        {"hostport", std::to_string(c.game_port)},
        {"mapname", DisplayMapName(s.current.map)},
        {"gametype", StatusGameType(s.current.mode)},
        {"gameId", s.current.mod},
        {"gamemode", GameMode()},
        {"numplayers", std::to_string(s.players.size())},
        {"maxplayers", std::to_string(c.max_players)},
        {"sv_punkbuster", s.punkbuster ? "1" : "0"},
    };
    if (full) {
        // The game takes 0 rounds (and -1) for "no limit" and shows that as -1.
        int nr_of_rounds = std::atoi(Setting("admin.setNrOfRounds", "3").c_str());
        std::string rounds = std::to_string(nr_of_rounds > 0 ? nr_of_rounds : -1);
        Pairs more = {
            {"password", Setting("game.serverPassword", "").empty() ? "0" : "1"},
            {"tk_mode", Setting("admin.tkPunishMode", "0") == "1" ? "Punish" : "Forgive"},
            {"content_check", Setting("game.serverContentCheck", "0")},
            {"number_of_rounds", rounds},
            {"Number Of Rounds", rounds},
            {"roundTime", std::to_string(time_limit)},
            {"roundTimeRemain", remain},
            {"tickets1", std::to_string(s.tickets1)},
            {"tickets2", std::to_string(s.tickets2)},
            {"Ticket Ratio", std::to_string(Percent(Setting("admin.setTicketRatio", "1.00")))},
            {"sv_dedicated", "1"},
        };
        keys.insert(keys.end(), more.begin(), more.end());
    }
    return keys;
}

// For query 7 and datagram 2 this appends \queryid\7.2. Only the last datagram may carry \final\,
// because it tells the client that nothing more follows.
std::string Segment(const std::string& body, int query, int number, bool final) {
    std::string out = body;
    out += "\\queryid\\" + std::to_string(query) + "." + std::to_string(number);
    if (final) {
        out += "\\final\\";
    }
    return out;
}

void OnQuery() {
    char buf[2048];
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    ssize_t n =
        recvfrom(g_status, buf, sizeof buf - 1, 0, reinterpret_cast<sockaddr*>(&peer), &len);
    // The datagram is read before `hang` is tested. A simulated hang thus swallows queries instead
    // of leaving them in the socket, where poll would report them again and again.
    if (n <= 0 || Sim().hang) {
        return;
    }
    std::string query(buf, static_cast<size_t>(n));
    while (!query.empty() && (query.back() == '\0' || query.back() == '\n')) {
        query.pop_back();
    }
    // Each segment goes out as its own datagram, to the address the query came from. A failed send
    // is not retried; the client sees it as an ordinary UDP loss.
    for (const auto& segment : StatusReply(query)) {
        sendto(g_status, segment.data(), segment.size(), 0, reinterpret_cast<sockaddr*>(&peer),
               len);
    }
}

void Drain(int fd) {
    char buf[2048];
    // Unread datagrams would keep the socket readable and make the poll loop spin. MSG_DONTWAIT
    // ends the loop once the queue is empty.
    while (recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
}

int OpenUdp(const std::string& ip, int port) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    // Text that is not a dotted IPv4 address, such as a host name, binds to all interfaces instead
    // of failing.
    if (inet_pton(AF_INET, ip.c_str(), &a.sin_addr) != 1) {
        a.sin_addr.s_addr = htonl(INADDR_ANY);
    }
    // A failed socket call short-circuits the bind. The message is printed before close, which
    // could overwrite errno.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        std::fprintf(stderr, "gamesim: cannot bind UDP %s:%d: %s\n", ip.c_str(), port,
                     std::strerror(errno));
        if (fd >= 0) {
            close(fd);
        }
        return -1;
    }
    return fd;
}

}  // namespace

// Builds the reply without touching the network, one element for each datagram; OnQuery does the
// sending. An empty result means the query is left unanswered.
std::vector<std::string> StatusReply(const std::string& query) {
    State& s = Sim();
    // Counted before the query is recognised, so unanswered queries use up numbers too.
    int q = ++s.query_counter;
    bool info =
        query.find("\\info\\") != std::string::npos || query.find("\\basic\\") != std::string::npos;
    // The keywords are searched anywhere in the text. A query with both kinds is answered as a
    // status query, which includes the short list.
    bool status = query.find("\\status\\") != std::string::npos ||
                  query.find("\\rules\\") != std::string::npos ||
                  query.find("\\players\\") != std::string::npos;
    if (!info && !status) {
        return {};
    }
    std::string body;
    // The list is a global shared with Put; names left from the previous reply would keep
    // overrides out of this one.
    g_emitted.clear();
    for (const auto& [k, v] : ServerKeys(status)) {
        Put(body, k, v);
    }
    // Overrides of keys the reply does not have are added to the server keys.
    for (const auto& [k, v] : s.status_overrides) {
        if (v && std::find(g_emitted.begin(), g_emitted.end(), k) == g_emitted.end()) {
            body += "\\" + k + "\\" + *v;
        }
    }
    // The short reply is a single datagram, so it is both number 1 and final.
    if (!status) {
        return {Segment(body, q, 1, true)};
    }
    std::vector<std::string> segments;
    segments.push_back(Segment(body, q, 1, false));
    body.clear();
    int n = 0;
    for (const auto& p : s.players) {
        std::string i = std::to_string(n);
        Put(body, "playername_" + i, p.name);
        Put(body, "team_" + i, std::to_string(p.team));
        Put(body, "score_" + i, std::to_string(p.score));
        Put(body, "kills_" + i, std::to_string(p.kills));
        Put(body, "deaths_" + i, std::to_string(p.deaths));
        Put(body, "ping_" + i, std::to_string(p.ping));
        Put(body, "keyhash_" + i, p.keyhash);
        ++n;
        // Number 1 went to the server keys, so the first eight players travel in number 2. With
        // ten players, number 3 holds the last two and the team keys; with exactly eight, it holds
        // the team keys alone.
        if (n % 8 == 0) {
            segments.push_back(Segment(body, q, static_cast<int>(segments.size()) + 1, false));
            body.clear();
        }
    }
    Put(body, "teamname_0", "Axis");
    Put(body, "teamname_1", "Allies");
    // Sent even when no players are left over, since the client waits for \final\.
    segments.push_back(Segment(body, q, static_cast<int>(segments.size()) + 1, true));
    return segments;
}

bool OpenStatusResponder(const Config& config) {
    // Only one of the two query ports is opened, depending on whether the server is set up for the
    // internet or the local network.
    int port = config.internet ? config.gamespy_port : config.gamespy_lan_port;
    g_status = OpenUdp(config.server_ip, port);
    if (g_status < 0) {
        return false;
    }
    // The game port itself: bound like the real thing, so a clash shows; traffic ignored.
    g_game = OpenUdp(config.server_ip, config.game_port);
    if (g_game < 0) {
        return false;
    }
    Note("status queries on %s:%d (game port %d)", config.server_ip.c_str(), port,
         config.game_port);
    return true;
}

// Call it after OpenStatusResponder, which sets the descriptors. The handlers read the globals
// when they run, not when the watch is added.
void CollectStatusWatches(std::vector<Watch>& watches) {
    if (g_status >= 0) {
        watches.push_back({g_status, POLLIN, [](short) { OnQuery(); }});
    }
    if (g_game >= 0) {
        watches.push_back({g_game, POLLIN, [](short) { Drain(g_game); }});
    }
}

}  // namespace orvane::gamesim
