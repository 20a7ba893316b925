// The interactive shell: one login, then commands typed with line editing and history
// (libedit), tab completion of verbs, file names and the names of the players on the live
// list, and the daemon's events printed as they arrive between prompts.
#include <histedit.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <set>
#include <string>
#include <vector>

#include "orvanectl/cli.h"
#include "orvanectl/verbs.h"
#include "proto/protocol.h"

namespace orvane::ctl {

namespace {

using namespace orvane::client;

// How long a downloaded player list serves completion.
constexpr auto kPlayerCacheLife = std::chrono::seconds(5);

// State shared between RunShell() and the libedit callbacks, which reach it through EL_CLIENTDATA.
// It lives on RunShell()'s stack, and so must outlast the EditLine. Once `lost` is set, GetChar()
// reports end of input and the loop in RunShell() ends. `terminal` is about stdout, not stdin.
struct Shell {
    Session* session = nullptr;
    OutputMode mode;
    std::string prompt;
    bool lost = false;
    bool terminal = false;
    // Holds the bytes of an unfinished multibyte character from one read to the next.
    std::mbstate_t mb{};
    std::vector<std::string> players;
    std::chrono::steady_clock::time_point players_at{};
    // Kept apart from `players` because an empty list is a valid cached result.
    bool have_players = false;
};

Shell* ShellOf(EditLine* el) {
    void* data = nullptr;
    el_get(el, EL_CLIENTDATA, &data);
    return static_cast<Shell*>(data);
}

char* Prompt(EditLine* el) {
    return ShellOf(el)->prompt.data();
}

void ConnectionLost(Shell* sh) {
    // Several paths can notice the same loss, one after the other; the flag makes sure the message
    // appears once.
    if (!sh->lost) {
        sh->lost = true;
        std::fprintf(stderr, "\norvanectl: the daemon closed the connection\n");
    }
}

// Prints the events that arrived, above the line being edited. The daemon's goodbye
// ends the shell.
void PrintEvents(EditLine* el, Shell* sh, bool redraw) {
    auto& events = sh->session->unrelated();
    if (events.empty()) {
        return;
    }
    // Wipes the prompt and the half-typed line so that events start in column one. Output that
    // goes to a file or a pipe gets no escape sequence.
    if (redraw && sh->terminal) {
        std::fputs("\r\033[K", stdout);
    }
    bool goodbye = false;
    for (const SeenEvent& e : events) {
        PrintEvent(e.event, e.when, sh->mode);
        goodbye = goodbye || e.event.code == kEventDisconnect;
    }
    events.clear();
    std::fflush(stdout);
    // Acted on after the loop, so events that came along with the goodbye are still printed.
    if (goodbye) {
        sh->session->Close();
        ConnectionLost(sh);
        return;
    }
    if (redraw && el != nullptr) {
        el_set(el, EL_REFRESH);
    }
}

// Reads one character for libedit, printing events whenever the daemon sends some.
int GetChar(EditLine* el, wchar_t* out) {
    Shell* sh = ShellOf(el);
    for (;;) {
        PrintEvents(el, sh, true);
        if (sh->lost) {
            return 0;
        }
        const int sock = sh->session->connection().fd();
        pollfd fds[2] = {};
        fds[0].fd = STDIN_FILENO;
        fds[0].events = POLLIN;
        fds[1].fd = sock;
        fds[1].events = POLLIN;
        // Waits without a time limit, since either a key or the socket wakes it. With no socket (a
        // negative fd) only the first entry is polled.
        const int n = poll(fds, sock >= 0 ? 2 : 1, -1);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        // Tests for any flag, not just POLLIN, so that a hang-up or an error also reaches Poll(),
        // which finds out that the connection has ended. The socket comes before the keyboard, so
        // pending events are printed ahead of the next key.
        if (sock >= 0 && fds[1].revents != 0) {
            if (!sh->session->Poll()) {
                // Events read just before the end are shown first. If a goodbye is among them, the
                // loss has been reported already and the next call prints nothing.
                PrintEvents(el, sh, true);
                ConnectionLost(sh);
                return 0;
            }
            continue;
        }
        if (fds[0].revents == 0) {
            continue;
        }
        char c = 0;
        // Reads straight from the descriptor: bytes held in a stdio buffer would be invisible to
        // poll().
        const ssize_t k = read(STDIN_FILENO, &c, 1);
        if (k < 0 && errno == EINTR) {
            continue;
        }
        if (k <= 0) {
            return 0;
        }
        wchar_t w = 0;
        // Fed one byte at a time. In UTF-8, the two bytes C3 A9 give -2 for the first and the
        // finished character U+00E9 for the second.
        const std::size_t r = std::mbrtowc(&w, &c, 1, &sh->mb);
        if (r == static_cast<std::size_t>(-2)) {
            continue;  // more bytes of the character follow
        }
        if (r == static_cast<std::size_t>(-1)) {
            // After an invalid sequence the conversion state is unspecified, so it is reset and
            // the byte is passed on by its own value, 0 to 255.
            sh->mb = std::mbstate_t{};
            w = static_cast<unsigned char>(c);
        }
        *out = w;
        return 1;
    }
}

std::string Lower(std::string text) {
    for (char& ch : text) {
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
    return text;
}

// A word as the tokenizer reads it back: quoted when it holds anything but plain
// characters.
std::string Quoted(const std::string& word) {
    // An empty word is not plain: it has to become "" or the tokenizer would see no word at all.
    bool plain = !word.empty();
    for (char c : word) {
        plain = plain && (std::isalnum(static_cast<unsigned char>(c)) || std::strchr("-_.:/@+", c));
    }
    if (plain) {
        return word;
    }
    std::string q = "\"";
    for (char c : word) {
        if (c == '"' || c == '\\' || c == '$' || c == '`') {
            q += '\\';
        }
        q += c;
    }
    return q + "\"";
}

// The words before the cursor, and the one being typed (`partial`, without its opening
// quote; `typed` is how many characters it takes on the line).
void SplitLine(const std::string& text, std::vector<std::string>* words, std::string* partial,
               std::size_t* typed) {
    // Follows the tokenizer's quoting: quotes may start inside a word, a backslash escapes outside
    // quotes and in double quotes, and in single quotes it stands for itself. For the line `kick
    // "John D` the result is words = {kick}, partial = `John D` and typed = 7, since `start` is at
    // the quote.
    std::string cur;
    bool in_word = false;
    char quote = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quote != 0) {
            if (c == quote) {
                quote = 0;
            } else if (c == '\\' && quote == '"' && i + 1 < text.size()) {
                cur += text[++i];
            } else {
                cur += c;
            }
            continue;
        }
        if (c == ' ' || c == '\t') {
            if (in_word) {
                words->push_back(cur);
                cur.clear();
                in_word = false;
            }
            continue;
        }
        if (!in_word) {
            in_word = true;
            start = i;
        }
        if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '\\' && i + 1 < text.size()) {
            cur += text[++i];
        } else {
            cur += c;
        }
    }
    *partial = in_word ? cur : "";
    *typed = in_word ? text.size() - start : 0;
}

const std::vector<std::string>& PlayerNames(Shell* sh) {
    const auto now = std::chrono::steady_clock::now();
    // A refused or failed download is cached as an empty list as well, so pressing Tab again does
    // not wait on the daemon each time. The age counts from before the download. The reference
    // returned is to the cache itself, which the next refresh overwrites.
    if (sh->have_players && now - sh->players_at < kPlayerCacheLife) {
        return sh->players;
    }
    sh->players.clear();
    Session& s = *sh->session;
    std::string data;
    Outcome failure;
    if (s.May(kCmdGetPlayerList) &&
        s.Download(kCmdGetPlayerList, &data, "the player list", &failure)) {
        for (const PlayerEntry& p : ParsePlayerList(data)) {
            sh->players.push_back(p.name);
        }
    }
    sh->have_players = true;
    sh->players_at = now;
    return sh->players;
}

std::vector<std::string> Candidates(Shell* sh, const std::vector<std::string>& words) {
    std::vector<std::string> c;
    if (words.empty()) {
        // Completion goes word by word, so verbs with a space in their name are skipped and `user`
        // is put in by hand. The set sorts the names and drops duplicates.
        std::set<std::string> names = {"help", "quit", "exit", "user"};
        for (const Verb& v : Verbs()) {
            if (v.in_shell && std::strchr(v.name, ' ') == nullptr) {
                names.insert(v.name);
            }
        }
        return {names.begin(), names.end()};
    }
    const std::string& verb = words[0];
    if (words.size() == 1) {
        if (verb == "user") {
            return {"list", "add", "set", "remove"};
        }
        if (verb == "ban-sync") {
            return {"check", "to", "from"};
        }
        if (verb == "get" || verb == "put") {
            for (const FileEntry& f : Files()) {
                // A code of 0 means that the file cannot be transferred in that direction, so it
                // is not offered.
                if ((verb == "get" ? f.get_code : f.put_code) != 0) {
                    c.emplace_back(f.name);
                }
            }
            return c;
        }
        if (verb == "kick" || verb == "ban" || verb == "screenshot") {
            return PlayerNames(sh);
        }
        if (verb == "help") {
            return Candidates(sh, {});
        }
    }
    return c;
}

unsigned char Complete(EditLine* el, int) {
    Shell* sh = ShellOf(el);
    const LineInfo* li = el_line(el);
    const std::string before(li->buffer, static_cast<std::size_t>(li->cursor - li->buffer));
    std::vector<std::string> words;
    std::string partial;
    std::size_t typed = 0;
    SplitLine(before, &words, &partial, &typed);
    const std::vector<std::string> all = Candidates(sh, words);
    // Candidates() may have downloaded the player list, and events that came in meanwhile are now
    // in unrelated(); they are printed before any list of hits.
    PrintEvents(nullptr, sh, false);
    std::vector<std::string> hits;
    for (const std::string& c : all) {
        // Case is ignored, and a hit replaces the typed text instead of extending it, so `jo`
        // becomes `John`.
        if (Lower(c).rfind(Lower(partial), 0) == 0) {
            hits.push_back(c);
        }
    }
    if (hits.empty()) {
        return CC_REFRESH_BEEP;
    }
    if (hits.size() == 1) {
        el_deletestr(el, static_cast<int>(typed));
        el_insertstr(el, (Quoted(hits[0]) + " ").c_str());
        return CC_REFRESH;
    }
    // The common start is compared with case, unlike the hits. For `a` with the hits `Anna` and
    // `andy` it is empty, no longer than what was typed, so the hits are listed and the line stays
    // as it is.
    std::string common = hits[0];
    for (const std::string& h : hits) {
        std::size_t n = 0;
        while (n < common.size() && n < h.size() && common[n] == h[n]) {
            ++n;
        }
        common.resize(n);
    }
    if (common.size() > partial.size()) {
        el_deletestr(el, static_cast<int>(typed));
        std::string q = Quoted(common);
        // With `Team A` and `Team B` the common start is `Team ` and goes in as `"Team ` with the
        // quote left open, so typing continues inside it.
        if (q.size() > common.size() && q.back() == '"') {
            q.pop_back();  // the word goes on
        }
        el_insertstr(el, q.c_str());
        return CC_REFRESH;
    }
    std::string list = "\n";
    for (const std::string& h : hits) {
        list += h + "  ";
    }
    std::fprintf(stdout, "%s\n", list.c_str());
    std::fflush(stdout);
    return CC_REDISPLAY;
}

void PrintShellHelp() {
    std::printf("Commands (as on the command line, without the connection options):\n");
    for (const Verb& v : Verbs()) {
        if (v.in_shell) {
            std::printf("%s\n", VerbHelp(v).c_str());
        }
    }
    std::printf("  %-32s%s\n  %-32s%s\n", "help", "this list", "quit, exit, Ctrl-D",
                "end the shell");
    std::fflush(stdout);
}

}  // namespace

Outcome RunShell(Session& s, const Invocation& call) {
    // Logs in before libedit is set up, so a failed login returns without anything to tear down.
    if (Outcome o = s.Open(); !o.ok()) {
        return o;
    }
    Shell sh;
    sh.session = &s;
    sh.mode = call.mode;
    sh.terminal = isatty(STDOUT_FILENO) != 0;
    sh.prompt = s.settings().user + "@" + s.settings().host + "> ";

    EditLine* el = el_init("orvanectl", stdin, stdout, stderr);
    History* hist = history_init();
    HistEvent ev;
    history(hist, &ev, H_SETSIZE, 500);
    // Comes before the callbacks are installed, because they find their Shell through it.
    el_set(el, EL_CLIENTDATA, &sh);
    el_set(el, EL_EDITOR, "emacs");
    el_set(el, EL_SIGNAL, 1);
    el_set(el, EL_PROMPT, Prompt);
    el_set(el, EL_HIST, history, hist);
    // Replaces libedit's own reader, so that waiting for a key also watches the daemon's socket.
    el_set(el, EL_GETCFN, GetChar);
    // The wide form keeps the two texts as given (the narrow one copies them for good).
    el_wset(el, EL_ADDFN, L"orvanectl-complete", L"complete a command or a player name", Complete);
    el_set(el, EL_BIND, "^I", "orvanectl-complete", nullptr);
    // Reads the user's editrc last, so bindings made there override the ones above.
    el_source(el, nullptr);
    Tokenizer* tok = tok_init(nullptr);

    int status = kExitOk;
    // The status of the last command that failed, so that a script piping commands into the
    // shell learns that something went wrong.
    int failed_status = kExitOk;
    std::string failed_verb;
    int commands = 0;
    int failures = 0;
    // Notes a failed command and tells whether the loop should stop.
    const auto failed = [&](int code, const std::string& verb) {
        failed_status = code;
        failed_verb = verb;
        ++failures;
        return call.options.stop_on_error;
    };
    for (;;) {
        int count = 0;
        const char* line = el_gets(el, &count);
        if (line == nullptr || count <= 0) {
            break;
        }
        int argc = 0;
        const char** argv = nullptr;
        // Without the reset, an unclosed quote on one line would carry over into the next.
        tok_reset(tok);
        if (tok_str(tok, line, &argc, &argv) != 0) {
            std::fprintf(stderr, "orvanectl: unbalanced quotes\n");
            ++commands;
            if (failed(kExitUsage, "(unbalanced quotes)")) {
                break;
            }
            continue;
        }
        // Copies the words, because argv belongs to the tokenizer and does not survive its next
        // reset.
        std::vector<std::string> words(argv, argv + argc);
        if (words.empty()) {
            continue;
        }
        history(hist, &ev, H_ENTER, line);
        if (words[0] == "quit" || words[0] == "exit") {
            break;
        }
        if (words[0] == "help") {
            std::size_t used = 0;
            std::vector<std::string> rest(words.begin() + 1, words.end());
            const Verb* v = rest.empty() ? nullptr : FindVerb(rest, &used);
            if (v != nullptr) {
                std::printf("%s\n", VerbHelp(*v).c_str());
            } else {
                PrintShellHelp();
            }
            continue;
        }
        CommandLine cl;
        std::string error;
        // Counted before parsing, so a line that does not parse is a failed command; blank lines,
        // `help` and `quit` do not count.
        ++commands;
        if (!ParseCommandLine(words, true, &cl, &error)) {
            std::fprintf(stderr, "orvanectl: %s\n", error.c_str());
            if (failed(kExitUsage, words[0])) {
                break;
            }
            continue;
        }
        if (cl.help || cl.version || cl.verb == nullptr) {
            PrintShellHelp();
            continue;
        }
        // Options given to the shell itself hold for each command; a command can switch json or
        // quiet on, but not off.
        cl.call.mode.json = cl.call.mode.json || call.mode.json;
        cl.call.mode.quiet = cl.call.mode.quiet || call.mode.quiet;
        const Outcome o = cl.verb->run(s, cl.call);
        PrintOutcome(cl.call.verb, o, cl.call.mode);
        PrintEvents(nullptr, &sh, false);
        // The command may have changed who is on the server, a kick for example, so the next
        // completion asks again.
        sh.have_players = false;
        // Checked before the command's own status: a lost connection ends the shell with
        // kExitConnection whatever the command returned, and without the count of failures.
        if (!s.connection().connected()) {
            ConnectionLost(&sh);
            break;
        }
        if (!o.ok() && failed(o.status, cl.call.verb)) {
            break;
        }
    }
    if (sh.lost) {
        status = kExitConnection;
    }
    tok_end(tok);
    history_end(hist);
    el_end(el);
    if (status != kExitOk) {
        return Failure(status, "the connection to the daemon was lost");
    }
    if (sh.terminal) {
        std::printf("\n");
    }
    Json data = Json::object();
    data["commands"] = commands;
    data["failed"] = failures;
    data["last_failed"] = failed_verb.empty() ? Json(nullptr) : Json(failed_verb);
    // With three commands of which one failed, the text begins "1 of 3 commands failed". The
    // status is that of the last failure, even when later commands succeeded.
    if (failed_status != kExitOk) {
        Outcome o = Failure(failed_status,
                            std::to_string(failures) + " of " + std::to_string(commands) +
                                " command" + (commands == 1 ? "" : "s") + " failed" +
                                (call.options.stop_on_error ? " (stopped at the first)" : "") +
                                "; the last failed one: " + failed_verb + " (exit status " +
                                std::to_string(failed_status) + ")");
        o.data = std::move(data);
        return o;
    }
    return Done("", std::move(data));
}

}  // namespace orvane::ctl
