// The simulated game: players, rounds, map rotation and ban lists.
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <fstream>

#include "gamesim.h"

namespace orvane::gamesim {

namespace {

// The left column is the spelling ParseCombo stores and StatusGameType looks up; the right column
// is what a status reply shows as the game type. A mode has to be added here before a map line
// naming it parses.
const char* const kModes[][2] = {
    {"GPM_CQ", "conquest"},
    {"GPM_COOP", "coop"},
    {"GPM_CTF", "ctf"},
    {"GPM_TDM", "tdm"},
    {"GPM_OBJECTIVEMODE", "objectivemode"},
};

// Writes `content` to `path` through a temporary file in the same directory.
bool WriteWhole(const std::string& path, const std::string& content) {
    // The temporary file shares the directory, and so the filesystem, because rename replaces the
    // target in one step only within a filesystem. A reader then sees the old or the new content,
    // not half of it.
    std::string tmp = path + ".gamesim-tmp";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (f == nullptr) {
        return false;
    }
    bool ok = std::fwrite(content.data(), 1, content.size(), f) == content.size();
    // The calls stand left of && so that they run even after a failed write; otherwise the file
    // would stay open. Buffered data may reach the disk only here, so a full disk can first show
    // in these results.
    ok = std::fflush(f) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

}  // namespace

bool CaseLess::operator()(const std::string& a, const std::string& b) const {
    // Spellings that differ only in case come out as neither less nor greater, so an ordered
    // container using this comparison holds them as one key.
    return strcasecmp(a.c_str(), b.c_str()) < 0;
}

State& Sim() {
    // Built at the first call and kept until the program ends, so the references handed out stay
    // valid and refer to the same object.
    static State state;
    return state;
}

int64_t NowSeconds() {
    return static_cast<int64_t>(std::time(nullptr));
}

void Note(const char* fmt, ...) {
    char text[2048];
    va_list ap;
    va_start(ap, fmt);
    // Text beyond 2047 characters is cut, since the last byte holds the terminator.
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    FILE* f = std::fopen("gamesim.log", "a");
    // A log that cannot be opened is passed over silently, so logging cannot fail a caller.
    if (f == nullptr) {
        return;
    }
    char stamp[32];
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    std::strftime(stamp, sizeof stamp, "%F %H:%M:%S", &tm);
    std::fprintf(f, "%s : %s\n", stamp, text);
    std::fclose(f);
}

std::optional<MapCombo> ParseCombo(const std::string& text) {
    std::vector<std::string> words;
    size_t at = 0;
    while (at < text.size()) {
        // Quotes separate words just as blanks do: "berlin" GPM_CQ bf1942 gives three words
        // without quotes, but a quoted name with a blank inside becomes two.
        size_t start = text.find_first_not_of(" \t\"", at);
        if (start == std::string::npos) {
            break;
        }
        size_t end = text.find_first_of(" \t\"", start);
        // With no separator left, npos goes in as the length and substr takes the rest of the
        // text.
        words.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        at = end == std::string::npos ? text.size() : end;
    }
    if (words.size() != 3) {
        return std::nullopt;
    }
    for (const auto& m : kModes) {
        if (strcasecmp(words[1].c_str(), m[0]) == 0) {
            // The mode is stored in the table's spelling, not the caller's: gpm_cq becomes GPM_CQ.
            // StatusGameType compares exactly and would answer "unknown" otherwise. Map and mod
            // are lower-cased instead.
            MapCombo c{words[0], m[0], words[2]};
            std::transform(c.map.begin(), c.map.end(), c.map.begin(), ::tolower);
            std::transform(c.mod.begin(), c.mod.end(), c.mod.begin(), ::tolower);
            return c;
        }
    }
    return std::nullopt;
}

std::string StatusGameType(const std::string& mode) {
    for (const auto& m : kModes) {
        if (mode == m[0]) {
            return m[1];
        }
    }
    return "unknown";
}

std::string DisplayMapName(const std::string& map) {
    std::string out;
    bool word_start = true;
    for (char c : map) {
        if (c == '_') {
            out.push_back(' ');
            word_start = true;
        } else {
            // Turns battle_of_britain into "Battle Of Britain". The cast to unsigned char is
            // needed because toupper is undefined for negative values other than EOF.
            out.push_back(word_start ? static_cast<char>(::toupper(static_cast<unsigned char>(c)))
                                     : c);
            word_start = false;
        }
    }
    return out;
}

std::string GameMode() {
    State& s = Sim();
    // Tested before the pause, so a round that ended while paused reports "end".
    if (s.round_ended) {
        return "end";
    }
    return s.paused ? "pause" : "openplaying";
}

namespace {

// Nobody may poll for hours (a server without a console client): the oldest output gives
// way, as in a console buffer of fixed size.
void Queue(std::string text) {
    State& s = Sim();
    if (s.pending.size() >= kMaxPending) {
        // The counter is still 0 only at the first loss, which keeps a long overflow from writing
        // a log line for each dropped entry.
        if (s.pending_dropped == 0) {
            Note("console output is not collected, dropping the oldest lines");
        }
        s.pending.pop_front();
        ++s.pending_dropped;
    }
    s.pending.push_back(std::move(text));
}

}  // namespace

// The prefix sets game events apart from command output, which QueueOutput passes on unchanged;
// both share one queue and keep their order.
void QueueEvent(const std::string& text) {
    Queue("##-- " + text);
}
void QueueOutput(const std::string& line) {
    Queue(line);
}

// Players stay connected across rounds and only their scores are reset. The rotation index and the
// override are left alone; AdvanceRotation settles those before it calls this.
void StartRound(const MapCombo& combo) {
    State& s = Sim();
    s.current = combo;
    s.round_ended = false;
    s.paused = false;
    s.round_started = NowSeconds();
    s.tickets1 = 300;
    s.tickets2 = 300;
    for (auto& p : s.players) {
        p.score = 0;
        p.kills = 0;
        p.deaths = 0;
    }
    Note("round started on %s", combo.Text().c_str());
    if (s.config.status_monitor > 0) {
        std::printf("Map: %s\n", combo.Text().c_str());
        // Output to a pipe is block-buffered, so without the flush a monitoring process could wait
        // long for the line.
        std::fflush(stdout);
    }
}

void AdvanceRotation() {
    State& s = Sim();
    if (s.next_override) {
        // Copied before the reset, which destroys the stored value. The rotation index does not
        // move, so the round after an override plays the entry that would have come now.
        MapCombo next = *s.next_override;
        s.next_override.reset();
        StartRound(next);
        return;
    }
    // Without a rotation the current map restarts; this test also keeps the modulo below from
    // dividing by zero.
    if (s.rotation.empty()) {
        StartRound(s.current);
        return;
    }
    // Wraps at the end: with three entries, index 2 is followed by 0.
    s.rotation_index = (s.rotation_index + 1) % s.rotation.size();
    StartRound(s.rotation[s.rotation_index]);
}

// The pointer leads into the state's own list, so it must not be used after that player is
// removed.
Player* FindPlayer(int id) {
    for (auto& p : Sim().players) {
        if (p.id == id) {
            return &p;
        }
    }
    return nullptr;
}

// The same name gives the same GUID each time, so a GUID ban still matches a player who rejoins
// under that name. Names differing in case are hashed as different bytes.
std::string DerivedGuid(const std::string& name) {
    // Two FNV-1a hashes spread over 32 hexadecimal digits.
    uint64_t h1 = 1469598103934665603ull;
    uint64_t h2 = 1099511628211ull * 7;
    for (unsigned char c : name) {
        h1 = (h1 ^ c) * 1099511628211ull;
        h2 = (h2 ^ (c + 31u)) * 1099511628211ull;
    }
    char buf[40];
    std::snprintf(buf, sizeof buf, "%016llx%016llx", static_cast<unsigned long long>(h1),
                  static_cast<unsigned long long>(h2));
    return buf;
}

bool IsBanned(const Player& p) {
    const State& s = Sim();
    auto has = [](const std::vector<std::string>& list, const std::string& v) {
        // An empty identifier matches nothing, so a player without an address or keyhash is not
        // caught by an empty list entry.
        return !v.empty() && std::find(list.begin(), list.end(), v) != list.end();
    };
    // GUID bans count only while PunkBuster is on; address and key bans apply regardless.
    return has(s.banned_addresses, p.address) || has(s.banned_keys, p.keyhash) ||
           (s.punkbuster && has(s.banned_guids, p.guid));
}

// Returns an empty string on success, otherwise the reason for the refusal. The player is taken by
// value because a missing id and GUID are filled in here.
std::string AddPlayer(Player p) {
    State& s = Sim();
    if (p.name.empty()) {
        return "a player needs a name";
    }
    if (p.id < 0) {
        // Picks the lowest free id: with 0, 1 and 3 in use, the newcomer gets 2.
        int id = 0;
        while (FindPlayer(id) != nullptr) {
            ++id;
        }
        p.id = id;
    } else if (FindPlayer(p.id) != nullptr) {
        return "id " + std::to_string(p.id) + " is taken";
    }
    if (static_cast<int>(s.players.size()) >= s.config.max_players) {
        return "the server is full";
    }
    // Has to come before the ban check, which compares the GUID.
    if (p.guid.empty()) {
        p.guid = DerivedGuid(p.name);
    }
    if (!p.bot && IsBanned(p)) {
        Note("refused banned player %s (%s)", p.name.c_str(), p.address.c_str());
        return "banned";
    }
    s.players.push_back(p);
    Note("player %d %s joined", p.id, p.name.c_str());
    QueueEvent("Player " + p.name + " joined the game");
    return "";
}

bool RemovePlayer(int id, const std::string& why) {
    State& s = Sim();
    for (auto it = s.players.begin(); it != s.players.end(); ++it) {
        if (it->id == id) {
            // The log line and the event need the name, so they come before the erase; the return
            // follows at once because the iterator is no longer valid.
            Note("player %d %s %s", id, it->name.c_str(), why.c_str());
            QueueEvent("Player " + it->name + " " + why);
            s.players.erase(it);
            return true;
        }
    }
    return false;
}

void Say(const Player& p, const std::string& text, bool team) {
    QueueEvent(std::string(team ? "[TEAM] " : "[ALL] ") + p.name + ": " + text);
    Note("%s says%s: %s", p.name.c_str(), team ? " to the team" : "", text.c_str());
}

void SaveBans() {
    State& s = Sim();
    // With persistence off, bans live in memory only and the file is left untouched.
    if (!s.persist_bans) {
        return;
    }
    std::string text;
    // The file is rewritten from the lists as console commands, so a lifted ban disappears at the
    // next save.
    for (const auto& a : s.banned_addresses) {
        text += "admin.addAddressToBanList " + a + ":0 Perm\n";
    }
    for (const auto& k : s.banned_keys) {
        text += "admin.addKeyToBanList " + k + " Perm\n";
    }
    if (!WriteWhole(s.config.settings_dir + "/banlist.con", text)) {
        Note("couldn't write %s/banlist.con", s.config.settings_dir.c_str());
    }
}

std::string PunkBusterDir() {
    const Config& c = Sim().config;
    // The overlay is joined without a separator and has to bring its own trailing slash: mods/
    // gives mods/pb.
    return c.overlay.empty() ? c.work_dir + "/pb" : c.overlay + "pb";
}

void SavePunkBusterBans() {
    State& s = Sim();
    if (!s.persist_bans) {
        return;
    }
    std::string text;
    char stamp[40];
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    // The entries share one stamp, the time of this save, not of the individual bans.
    std::strftime(stamp, sizeof stamp, "[%m.%d.%Y %H.%M.%S]", &tm);
    for (const auto& g : s.banned_guids) {
        text += std::string(stamp) + " " + g + " \"\" \"\" \r\n\r\n";
    }
    // The result is ignored because the directory usually exists; if it cannot be created, the
    // write below fails and is logged.
    mkdir(PunkBusterDir().c_str(), 0755);
    if (!WriteWhole(PunkBusterDir() + "/pbbans.dat", text)) {
        Note("couldn't write %s/pbbans.dat", PunkBusterDir().c_str());
    }
}

}  // namespace orvane::gamesim
