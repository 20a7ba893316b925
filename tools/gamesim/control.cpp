// The control channel: the Unix socket gamesim.ctl in the working directory.
//
// A client sends command lines; each is answered with a status line ("ok ..." or
// "error ..."), data lines, and a line holding a single ".". The commands are listed by
// "help" and in README.md.
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "gamesim.h"

namespace orvane::gamesim {

namespace {

// Accepts command lines on a local socket and turns them into changes or reports of the shared
// simulator state. CollectControlWatches lists the sockets for the poll loop; OnReadable cuts the
// received bytes into lines, passes them to RunControlLine and queues the answers in Client::out,
// which OnWritable sends. Words splits a line for dispatch, while RestAfterWords fetches free text
// with its spacing intact, so the two must agree on what a word is. The crash command is handled
// in OnReadable itself, before dispatch. OpenControl has to succeed first, as it creates the
// listener.
constexpr const char* kSocketName = "gamesim.ctl";
// Applies to the bytes left over without a line end, so one read carrying many short commands is
// not refused.
constexpr size_t kMaxLine = 8192;

// Printed by "help" and not used for parsing. RunControlLine tests the words on its own, so a
// changed command needs an edit in both places.
const char* const kHelp[] = {
    "player add name=TEXT [id=N] [ip=A.B.C.D] [port=N] [hash=HEX32] [guid=HEX32]",
    "           [team=1|2] [score=N] [kills=N] [deaths=N] [ping=N] [bot=0|1]",
    "player set ID key=value...     change fields of a player (same keys)",
    "player remove ID",
    "players                        list the players",
    "chat ID|NAME TEXT              the player says TEXT to all",
    "teamchat ID|NAME TEXT          the player says TEXT to the team",
    "event TEXT                     a raw game event (##-- TEXT)",
    "output TEXT                    a console output line for the next poll",
    "round end|next|restart         end the round, start the next map, restart the map",
    "pause on|off",
    "tickets N M                    tickets of team 1 and 2",
    "status set KEY VALUE | status drop KEY | status reset   change the status replies",
    "crash exit N | crash signal N  end at once with exit status N or signal N",
    "hang on|off                    stop (resume) answering console and status queries",
    "logins refuse|accept           refuse console logins",
    "console drop                   close every console connection",
    "console hostile count|length|negative|nozero|cut [N|always]",
    "                               make the next N console replies (default 1) hostile",
    "console hostile off            answer properly again",
    "script demo on [MS]            scripted players join, chat and play (a step every MS,",
    "                               default 4000); script off (or script demo off) stops it",
    "script                         the script that runs, its period and steps taken",
    "pb version LINE                the line that answers pb_sv_ver",
    "batch limit N|off              answer only the first N lines of a batch",
    "events replies on|off          also deliver game events in command replies",
    "bans persist on|off            write banlist.con / pbbans.dat on changes (default on)",
    "get KEY                        a console setting's value",
    "set KEY VALUE                  change a console setting",
    "state                          key=value lines of the game state",
    "messages                       server messages and say-all texts received",
    "ping | help | quit",
};

// An fd of -1 marks a closed client that the next CollectControlWatches call erases. in holds the
// start of a line whose end has not arrived, and out the answers not yet sent.
struct Client {
    int fd = -1;
    std::string in;
    std::string out;
};

int g_listen = -1;
std::vector<std::unique_ptr<Client>> g_clients;

// Splits "a b=\"c d\" e" into words; quotes group, backslash escapes inside quotes.
std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    std::string cur;
    // in_word is kept apart from cur being empty so that a quoted empty text ("") still yields a
    // word.
    bool in_word = false, quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        char ch = line[i];
        if (quoted) {
            // Inside quotes a backslash takes the next character literally, so \" gives a quote
            // mark. Outside quotes, or as the last character of the line, it is an ordinary
            // character.
            if (ch == '\\' && i + 1 < line.size()) {
                cur.push_back(line[++i]);
            } else if (ch == '"') {
                quoted = false;
            } else {
                cur.push_back(ch);
            }
        } else if (ch == '"') {
            // An opening quote may stand in the middle of a word: name="Alpha Bravo" becomes the
            // single word name=Alpha Bravo.
            quoted = true;
            in_word = true;
        } else if (ch == ' ' || ch == '\t') {
            if (in_word) {
                words.push_back(cur);
                cur.clear();
                in_word = false;
            }
        } else {
            cur.push_back(ch);
            in_word = true;
        }
    }
    // Also ends a word whose closing quote is absent; it then runs to the end of the line.
    if (in_word) {
        words.push_back(cur);
    }
    return words;
}

bool ToInt(const std::string& s, int* v) {
    char* end = nullptr;
    long n = std::strtol(s.c_str(), &end, 10);
    // strtol stops at the first character that is no digit, so "12x" leaves end at the x and is
    // refused. Empty text needs its own test, as there end already points at the terminator.
    if (s.empty() || *end != 0) {
        return false;
    }
    *v = static_cast<int>(n);
    return true;
}

// Applies key=value words to a player; returns an error text or "".
std::string ApplyFields(Player& p, const std::vector<std::string>& words, size_t from) {
    // Fields are applied in order and the first bad word stops the loop with the earlier ones
    // already set. Callers therefore pass a fresh or copied Player and discard it on error.
    for (size_t i = from; i < words.size(); ++i) {
        size_t eq = words[i].find('=');
        if (eq == std::string::npos) {
            return "expected key=value, got " + words[i];
        }
        // Splits at the first equals sign, so a value may contain more of them: name=a=b sets the
        // name a=b.
        std::string k = words[i].substr(0, eq), v = words[i].substr(eq + 1);
        int n = 0;
        // A numeric field with a value such as team=red fails its numeric test, matches no branch
        // and ends as "bad field team=red".
        bool numeric = ToInt(v, &n);
        if (k == "name") {
            p.name = v;
        } else if (k == "ip") {
            p.address = v;
        } else if (k == "hash") {
            p.keyhash = v;
        } else if (k == "guid") {
            p.guid = v;
        } else if (k == "id" && numeric) {
            p.id = n;
        } else if (k == "port" && numeric) {
            p.port = n;
        } else if (k == "team" && numeric) {
            p.team = n;
        } else if (k == "score" && numeric) {
            p.score = n;
        } else if (k == "kills" && numeric) {
            p.kills = n;
        } else if (k == "deaths" && numeric) {
            p.deaths = n;
        } else if (k == "ping" && numeric) {
            p.ping = n;
        } else if (k == "bot" && numeric) {
            p.bot = n != 0;
        } else {
            return "bad field " + words[i];
        }
    }
    return "";
}

std::string Answer(const std::string& status, const std::vector<std::string>& lines = {}) {
    std::string out = status + "\n";
    for (const auto& l : lines) {
        // A line holding a single "." ends the answer, so a data line equal to "." is sent as
        // "..". Other lines, including an original "..", go out unchanged.
        out += (l == "." ? ".." : l) + "\n";
    }
    return out + ".\n";
}

std::string PlayerLine(const Player& p) {
    char buf[512];
    // snprintf cuts the text at 511 characters, so very long fields can cost the end of the line
    // but do not overrun buf.
    std::snprintf(buf, sizeof buf,
                  "id=%d name=%s ip=%s port=%d hash=%s guid=%s team=%d score=%d kills=%d "
                  "deaths=%d ping=%d bot=%d",
                  p.id, p.name.c_str(), p.address.c_str(), p.port, p.keyhash.c_str(),
                  p.guid.c_str(), p.team, p.score, p.kills, p.deaths, p.ping, p.bot ? 1 : 0);
    return buf;
}

Player* FindByIdOrName(const std::string& which) {
    int id = 0;
    // Text that reads as a number is taken as an id and not tried as a name, so a player named 42
    // cannot be reached by that name. For other text the first player with exactly that name wins.
    if (ToInt(which, &id)) {
        return FindPlayer(id);
    }
    for (auto& p : Sim().players) {
        if (p.name == which) {
            return &p;
        }
    }
    return nullptr;
}

std::string Join(const std::vector<std::string>& list) {
    std::string out;
    for (const auto& v : list) {
        out += (out.empty() ? "" : ",") + v;
    }
    return out;
}

// The text after the first `n` words of the line (raw, spaces kept). The words are those
// of Words(): a quoted word ("Alpha Bravo") counts as one.
std::string RestAfterWords(const std::string& line, int n) {
    // Follows the quote and backslash rules of Words() without building the words: at ends on the
    // blank behind the nth word.
    size_t at = 0;
    for (int i = 0; i < n; ++i) {
        at = line.find_first_not_of(" \t", at);
        if (at == std::string::npos) {
            return "";
        }
        bool quoted = false;
        while (at < line.size() && (quoted || (line[at] != ' ' && line[at] != '\t'))) {
            // Steps over the backslash so that the escaped character is passed by the increment
            // below; an escaped quote then does not end the quoted part.
            if (quoted && line[at] == '\\' && at + 1 < line.size()) {
                ++at;
            } else if (line[at] == '"') {
                quoted = !quoted;
            }
            ++at;
        }
        if (at >= line.size()) {
            return "";
        }
    }
    // Skips just the one blank that ended the last word. For "output   hi" and n = 1 the result is
    // "  hi", with two of the three spaces kept. Quotes in the rest are kept as typed, too.
    return line.substr(at + 1);
}

void OnAccept() {
    int fd = accept4(g_listen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
        auto c = std::make_unique<Client>();
        c->fd = fd;
        g_clients.push_back(std::move(c));
    }
}

void Crash(bool by_signal, int value) {
    Note("crashing on request: %s %d", by_signal ? "signal" : "exit status", value);
    if (by_signal) {
        // A handler or a blocked signal would keep raise from ending the process, so the default
        // action is restored and the signal unblocked first.
        signal(value, SIG_DFL);
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, value);
        sigprocmask(SIG_UNBLOCK, &set, nullptr);
        raise(value);
    }
    // Reached for "exit", and also for a signal whose default action does not end the process.
    // _exit skips atexit handlers and stdio flushing, as in a sudden death. The parent sees the
    // low 8 bits, so 256 arrives as 0.
    _exit(value);
}

void OnReadable(Client& c) {
    char buf[4096];
    ssize_t n = recv(c.fd, buf, sizeof buf, 0);
    // recv returns 0 when the peer has closed its sending side. EAGAIN and EINTR just mean there
    // is nothing to read now, so the client is kept.
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        close(c.fd);
        c.fd = -1;
        return;
    }
    if (n < 0) {
        return;
    }
    c.in.append(buf, static_cast<size_t>(n));
    size_t nl;
    // One read may hold several commands or part of one. Complete lines run in order, their
    // answers are appended in the same order, and an unfinished line waits in c.in for more bytes.
    while ((nl = c.in.find('\n')) != std::string::npos) {
        std::string line = c.in.substr(0, nl);
        c.in.erase(0, nl + 1);
        // Accepts lines ended with CR LF as well as with LF alone.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        // A crash must answer first, so the client sees the command taken.
        auto words = Words(line);
        int value = 0;
        if (words.size() == 3 && words[0] == "crash" && ToInt(words[2], &value) &&
            (words[1] == "exit" || words[1] == "signal")) {
            // Sent straight to the socket, because c.out is flushed later from the poll loop,
            // which the process does not live to reach.
            std::string ok = Answer("ok");
            if (send(c.fd, ok.data(), ok.size(), MSG_NOSIGNAL) < 0) {
                // The crash goes ahead anyway.
            }
            Crash(words[1] == "signal", value);
        }
        c.out += RunControlLine(line);
    }
    if (c.in.size() > kMaxLine) {
        // Drops the unfinished line so that c.in cannot grow without bound. The client is told and
        // stays connected.
        c.out += Answer("error line too long");
        c.in.clear();
    }
}

void OnWritable(Client& c) {
    ssize_t n = send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
    if (n < 0 && errno != EAGAIN && errno != EINTR) {
        close(c.fd);
        c.fd = -1;
        return;
    }
    if (n > 0) {
        // send may take just part of the data; the remainder stays for the next time the socket is
        // writable.
        c.out.erase(0, static_cast<size_t>(n));
    }
}

}  // namespace

// Runs one command and returns its whole answer, ready to send. The branches are tried in order,
// and one whose argument test fails often lets the line fall through to the "unknown command"
// answer at the end: "pause maybe" ends there. Commands with an inner else report their own usage
// instead.
std::string RunControlLine(const std::string& line) {
    State& s = Sim();
    auto w = Words(line);
    if (w.empty()) {
        return Answer("error empty command");
    }
    const std::string& cmd = w[0];
    // Gives empty text for an argument that is not there, so branches can compare words without
    // checking the count first.
    auto arg = [&](size_t i) { return i < w.size() ? w[i] : std::string(); };
    int n = 0;

    if (cmd == "ping") {
        return Answer("ok pong");
    }
    if (cmd == "help") {
        return Answer("ok", std::vector<std::string>(std::begin(kHelp), std::end(kHelp)));
    }
    if (cmd == "quit") {
        // Just sets the flag, so this answer can still be queued; HandleOne also reads the flag
        // and closes its console connection after the reply.
        s.quit_requested = true;
        return Answer("ok");
    }
    if (cmd == "player" && arg(1) == "add") {
        Player p;
        // Stands for no id given; ApplyFields replaces it if the line has id=N.
        p.id = -1;
        std::string err = ApplyFields(p, w, 2);
        if (err.empty()) {
            err = AddPlayer(p);
        }
        if (!err.empty()) {
            return Answer("error " + err);
        }
        // Reads the id back from the list instead of from p, which still holds -1 when no id was
        // given. This relies on AddPlayer putting the new player last.
        return Answer("ok id=" + std::to_string(s.players.back().id));
    }
    if (cmd == "player" && arg(1) == "set" && ToInt(arg(2), &n)) {
        Player* p = FindPlayer(n);
        if (p == nullptr) {
            return Answer("error no player " + arg(2));
        }
        // Works on a copy so that the change is all or nothing: with "player set 3 score=5 team=x"
        // the bad team also leaves the score as it was.
        Player changed = *p;
        std::string err = ApplyFields(changed, w, 3);
        // The id is checked only when it changes, as FindPlayer would otherwise find this same
        // player and call its own id taken.
        if (err.empty() && changed.id != p->id && FindPlayer(changed.id) != nullptr) {
            err = "id " + std::to_string(changed.id) + " is taken";
        }
        if (!err.empty()) {
            return Answer("error " + err);
        }
        *p = changed;
        return Answer("ok");
    }
    if (cmd == "player" && arg(1) == "remove" && ToInt(arg(2), &n)) {
        return RemovePlayer(n, "left the game") ? Answer("ok")
                                                : Answer("error no player " + arg(2));
    }
    if (cmd == "players") {
        std::vector<std::string> lines;
        for (const auto& p : s.players) {
            lines.push_back(PlayerLine(p));
        }
        return Answer("ok", lines);
    }
    if ((cmd == "chat" || cmd == "teamchat") && w.size() >= 3) {
        Player* p = FindByIdOrName(arg(1));
        if (p == nullptr) {
            return Answer("error no player " + arg(1));
        }
        // Takes the text from the raw line, as joining the words again would lose repeated spaces
        // and quotes. A quoted name such as "Alpha Bravo" counts as one of the two words skipped.
        Say(*p, RestAfterWords(line, 2), cmd == "teamchat");
        return Answer("ok");
    }
    if (cmd == "event" && w.size() >= 2) {
        QueueEvent(RestAfterWords(line, 1));
        return Answer("ok");
    }
    if (cmd == "output" && w.size() >= 2) {
        QueueOutput(RestAfterWords(line, 1));
        return Answer("ok");
    }
    if (cmd == "round") {
        if (arg(1) == "end") {
            s.round_ended = true;
            QueueEvent("Round ended");
            Note("round ended");
        } else if (arg(1) == "next") {
            AdvanceRotation();
        } else if (arg(1) == "restart") {
            StartRound(s.current);
        } else {
            return Answer("error round end|next|restart");
        }
        return Answer("ok");
    }
    if (cmd == "pause" && (arg(1) == "on" || arg(1) == "off")) {
        s.paused = arg(1) == "on";
        return Answer("ok");
    }
    if (cmd == "tickets" && ToInt(arg(1), &s.tickets1) && ToInt(arg(2), &s.tickets2)) {
        return Answer("ok");
    }
    if (cmd == "status") {
        if (arg(1) == "set" && w.size() >= 4) {
            // The value is the single word arg(3), so one with spaces has to be quoted, unlike the
            // free text of "set" or "output".
            s.status_overrides[arg(2)] = arg(3);
        } else if (arg(1) == "drop" && w.size() >= 3) {
            // Stores an entry without a value, which differs from having no entry: "drop" marks
            // the key, while "reset" removes the overrides altogether.
            s.status_overrides[arg(2)] = std::nullopt;
        } else if (arg(1) == "reset") {
            s.status_overrides.clear();
        } else {
            return Answer("error status set KEY VALUE | status drop KEY | status reset");
        }
        return Answer("ok");
    }
    if (cmd == "hang" && (arg(1) == "on" || arg(1) == "off")) {
        // Console requests are then held in Process, while this channel keeps answering, so "hang
        // off" still gets through.
        s.hang = arg(1) == "on";
        Note("hang %s", arg(1).c_str());
        return Answer("ok");
    }
    if (cmd == "logins" && (arg(1) == "refuse" || arg(1) == "accept")) {
        s.refuse_logins = arg(1) == "refuse";
        return Answer("ok");
    }
    if (cmd == "console" && arg(1) == "drop") {
        // Closes the open connections but leaves the listener alone, so clients can connect again
        // at once.
        DropConsoleConnections();
        return Answer("ok");
    }
    if (cmd == "console" && arg(1) == "hostile") {
        if (arg(2) == "off" && w.size() == 3) {
            s.hostile.clear();
            s.hostile_left = 0;
            return Answer("ok");
        }
        int times = 1;
        // "hostile cut" keeps times at 1, "hostile cut 3" makes it 3, and "hostile cut always"
        // skips the number test. Zero, negative or non-numeric counts are refused before any state
        // changes.
        if (!IsHostileKind(arg(2)) || w.size() > 4 ||
            (w.size() == 4 && arg(3) != "always" && (!ToInt(arg(3), &times) || times < 1))) {
            return Answer(
                "error console hostile count|length|negative|nozero|cut [N|always] | "
                "console hostile off");
        }
        s.hostile = arg(2);
        // EncodeReply counts a positive value down to 0 and leaves -1 untouched, which makes
        // "always" last until "hostile off".
        s.hostile_left = arg(3) == "always" ? -1 : times;
        if (s.hostile_left < 0) {
            Note("every console reply will be hostile (%s)", s.hostile.c_str());
        } else {
            Note("the next %d console replies will be hostile (%s)", times, s.hostile.c_str());
        }
        return Answer("ok");
    }
    if (cmd == "script") {
        if (w.size() == 1) {
            return Answer(
                "ok", {"script=" + ScriptName(), "period_ms=" + std::to_string(ScriptPeriodMs()),
                       "steps=" + std::to_string(ScriptSteps())});
        }
        if (arg(1) == "off" && w.size() == 2) {
            StopScript();
            return Answer("ok");
        }
        if (w.size() == 3 && arg(2) == "off") {
            // The name must match the running script, so a client cannot stop a script other than
            // the one it names. Plain "script off" stops whatever runs.
            if (ScriptName() != arg(1)) {
                return Answer("error script " + arg(1) + " does not run");
            }
            StopScript();
            return Answer("ok");
        }
        if (w.size() >= 3 && arg(2) == "on" && w.size() <= 4) {
            int period = kDefaultScriptPeriodMs;
            if (w.size() == 4 && !ToInt(arg(3), &period)) {
                return Answer("error script NAME on [MS]");
            }
            std::string error;
            if (!StartScript(arg(1), period, &error)) {
                return Answer("error " + error);
            }
            return Answer("ok");
        }
        return Answer("error script NAME on [MS] | script off | script NAME off | script");
    }
    if (cmd == "pb" && arg(1) == "version" && w.size() >= 3) {
        s.punkbuster_version = RestAfterWords(line, 2);
        return Answer("ok");
    }
    if (cmd == "batch" && arg(1) == "limit") {
        if (arg(2) == "off") {
            s.batch_limit = -1;
        } else if (ToInt(arg(2), &n) && n >= 0) {
            s.batch_limit = n;
        } else {
            return Answer("error batch limit N|off");
        }
        return Answer("ok");
    }
    if (cmd == "events" && arg(1) == "replies" && (arg(2) == "on" || arg(2) == "off")) {
        s.events_in_replies = arg(2) == "on";
        return Answer("ok");
    }
    if (cmd == "bans" && arg(1) == "persist" && (arg(2) == "on" || arg(2) == "off")) {
        s.persist_bans = arg(2) == "on";
        return Answer("ok");
    }
    if (cmd == "get" && w.size() == 2) {
        auto it = s.settings.find(arg(1));
        if (it == s.settings.end()) {
            return Answer("error no setting " + arg(1));
        }
        // The value is one data line, so an empty setting gives an empty line, while an unknown
        // key gives an error.
        return Answer("ok", {it->second});
    }
    if (cmd == "set" && w.size() >= 3) {
        // Creates the setting if the key is new; the key is not checked against a list.
        s.settings[arg(1)] = RestAfterWords(line, 2);
        return Answer("ok");
    }
    if (cmd == "messages") {
        return Answer("ok", s.messages);
    }
    if (cmd == "state") {
        const Config& c = s.config;
        std::string args;
        for (const auto& a : c.args) {
            args += (args.empty() ? "" : " ") + a;
        }
        // Each entry is one key=value line. A disabled console shows port 0, status_port is the
        // port for the internet or LAN setting in use, and next_map is empty when no override is
        // set.
        return Answer(
            "ok",
            {
                "pid=" + std::to_string(getpid()),
                "args=" + args,
                "settings_dir=" + c.settings_dir,
                "overlay=" + c.overlay,
                "status_monitor=" + std::to_string(c.status_monitor),
                "console_port=" + std::to_string(c.console_enabled ? c.console_port : 0),
                "console_user=" + c.console_user,
                "status_port=" + std::to_string(c.internet ? c.gamespy_port : c.gamespy_lan_port),
                "game_port=" + std::to_string(c.game_port),
                "server_name=" + c.server_name,
                "max_players=" + std::to_string(c.max_players),
                "punkbuster=" + std::string(s.punkbuster ? "1" : "0"),
                "map=" + s.current.Text(),
                "next_map=" + (s.next_override ? s.next_override->Text() : ""),
                "gamemode=" + GameMode(),
                "paused=" + std::string(s.paused ? "1" : "0"),
                "players=" + std::to_string(s.players.size()),
                "banned_addresses=" + Join(s.banned_addresses),
                "banned_keys=" + Join(s.banned_keys),
                "banned_guids=" + Join(s.banned_guids),
                "pending=" + std::to_string(s.pending.size()),
                "pending_dropped=" + std::to_string(s.pending_dropped),
                "hostile=" + s.hostile,
                "script=" + ScriptName(),
                "script_steps=" + std::to_string(ScriptSteps()),
            });
    }
    return Answer("error unknown command: " + line + " (try help)");
}

bool OpenControl() {
    // A socket file left by an earlier run would make bind fail with "address in use", so it is
    // removed first. The name is relative, so the working directory must be set before this call.
    unlink(kSocketName);
    g_listen = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strcpy(a.sun_path, kSocketName);  // relative to the working directory
    if (g_listen < 0 || bind(g_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(g_listen, 16) != 0) {
        std::fprintf(stderr, "gamesim: cannot open the control socket %s: %s\n", kSocketName,
                     std::strerror(errno));
        return false;
    }
    return true;
}

void CollectControlWatches(std::vector<Watch>& watches) {
    // Closed clients are erased here and not in their callbacks, since a callback runs with a
    // pointer to its Client.
    for (auto it = g_clients.begin(); it != g_clients.end();) {
        if ((*it)->fd < 0) {
            it = g_clients.erase(it);
        } else {
            ++it;
        }
    }
    if (g_listen >= 0) {
        watches.push_back({g_listen, POLLIN, [](short) { OnAccept(); }});
    }
    for (auto& c : g_clients) {
        // Stays valid while OnAccept grows the vector, as the unique_ptrs may move but the Client
        // does not. It ends when a later call erases the closed client, so watches from an earlier
        // round must not be run after that.
        Client* client = c.get();
        short events = POLLIN;
        // Write readiness is asked for only with answers waiting; an idle socket is nearly always
        // writable and would wake the loop without end.
        if (!client->out.empty()) {
            events |= POLLOUT;
        }
        watches.push_back({client->fd, events, [client](short revents) {
                               // Sending comes before reading, so waiting answers get a chance to
                               // leave before a closed peer makes OnReadable drop the client. Each
                               // step tests fd, as the one before may have closed it.
                               if (client->fd >= 0 && (revents & POLLOUT)) {
                                   OnWritable(*client);
                               }
                               if (client->fd >= 0 && (revents & (POLLIN | POLLHUP | POLLERR))) {
                                   OnReadable(*client);
                               }
                           }});
    }
}

}  // namespace orvane::gamesim
