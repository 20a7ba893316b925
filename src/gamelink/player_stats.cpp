#include "gamelink/player_stats.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <optional>
#include <string>

#include "base/action_queue.h"
#include "base/clock.h"
#include "base/log.h"
#include "base/options.h"
#include "gamelink/console.h"
#include "gamelink/game_state.h"
#include "gamelink/players.h"
#include "gamelink/status.h"

namespace orvane {

namespace {

constexpr const char* kUnknown = "[unknown]";
constexpr const char* kVersionUnknown = "(version unknown)";
constexpr std::size_t kVersionMax = kPunkBusterVersionSize - 1;

// Cuts of the status values written to the file.
constexpr std::size_t kHostnameMax = 63;
constexpr std::size_t kMapMax = 63;
constexpr std::size_t kGametypeMax = 31;
constexpr std::size_t kRoundsMax = 4;
constexpr std::size_t kRoundTimeMax = 9;
constexpr std::size_t kTicketsMax = 15;
constexpr std::size_t kTeamNameMax = 9;
constexpr std::size_t kPlayerNameMax = 31;
constexpr std::size_t kPlayerNumberMax = 4;  // score, kills, deaths
constexpr std::size_t kPingMax = 5;

void DebugLog(const char* key) {
    if (Options().debug) {
        LogMessage(kLogDebug, "DEBUG: LogPlayerStats: Couldn't get \"%s\"!", key);
    }
}

// The value of `key` in the last status reply, cut to `max` characters; nothing (and the
// debug line) when the key is missing.
std::optional<std::string> Read(const char* key, std::size_t max) {
    const char* value = StatusValue(key);
    if (value == nullptr) {
        DebugLog(key);
        return std::nullopt;
    }
    return std::string(value, strnlen(value, max));
}

// A text for a field in double quotes: a double quote doubled, a line break a space.
std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"') {
            out += "\"\"";
        } else if (c == '\r' || c == '\n') {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// A text for a field without quotes: a comma, a double quote or a line break a space.
std::string Plain(const std::string& text) {
    std::string out = text;
    std::replace_if(
        out.begin(), out.end(),
        [](char c) { return c == ',' || c == '"' || c == '\r' || c == '\n'; }, ' ');
    return out;
}

// A status key (or the prefix of a player's key) and the characters kept of its value.
struct Key {
    const char* key;
    std::size_t max;
};

// Opens the statistics file for appending, only when it is a regular file (a FIFO or a
// device would block the daemon or never keep anything). The descriptor, or -1 with
// LastError (logged). `empty` tells whether the file has no content yet.
int OpenStatsFile(const char* path, bool* empty) {
    const int fd =
        open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0644);
    struct stat st {};
    int error = 0;
    if (fd < 0) {
        error = errno;
    } else if (fstat(fd, &st) != 0) {
        error = errno;
    } else if (S_ISDIR(st.st_mode)) {
        error = EISDIR;
    } else if (!S_ISREG(st.st_mode)) {
        error = EINVAL;
    }
    if (error != 0) {
        if (fd >= 0) {
            close(fd);
        }
        LastError = error;
        LogMessage(kLogError, "Couldn't open CSV log file! %s", ErrorText(LastError));
        return -1;
    }
    *empty = st.st_size == 0;
    return fd;
}

// Appends `lines` and closes the file. 1 when they all reached it, else 0 with LastError.
int WriteAndClose(int fd, const std::string& lines) {
    std::size_t done = 0;
    int error = 0;
    while (done < lines.size()) {
        const ssize_t n = write(fd, lines.data() + done, lines.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error != 0) {
        LastError = error;
        return 0;
    }
    return 1;
}

// One line of the file: the nine fields separated by commas.
std::string Line(const std::string (&fields)[9]) {
    std::string line;
    for (const std::string& field : fields) {
        line += field;
        line += ',';
    }
    line.back() = '\n';
    return line;
}

// The round line, or nothing when a key is missing.
std::optional<std::string> RoundLine() {
    const std::tm now = LocalTime(Now());
    char date[16];
    char time[16];
    std::strftime(date, sizeof date, "%F", &now);
    std::strftime(time, sizeof time, "%H:%M:%S", &now);
    const Key keys[] = {{"hostname", kHostnameMax},   {"mapname", kMapMax},
                        {"gametype", kGametypeMax},   {"number_of_rounds", kRoundsMax},
                        {"roundTime", kRoundTimeMax}, {"tickets1", kTicketsMax},
                        {"tickets2", kTicketsMax}};
    std::string values[std::size(keys)];
    for (std::size_t i = 0; i < std::size(keys); ++i) {
        std::optional<std::string> value = Read(keys[i].key, keys[i].max);
        if (!value) {
            return std::nullopt;
        }
        values[i] = std::move(*value);
    }
    return Line({date, time, Quoted(values[0]), Plain(values[1]), Plain(values[2]),
                 Plain(values[3]), Plain(values[4]), Plain(values[5]), Plain(values[6])});
}

// The first listed player whose name is exactly `name`.
const PlayerRecord* ListedPlayer(const std::string& name) {
    for (int slot = 0; slot < kMaxPlayers; ++slot) {
        const PlayerRecord* player = PlayerAt(slot);
        if (player == nullptr) {
            break;
        }
        if (name == player->name) {
            return player;
        }
    }
    return nullptr;
}

// The line of status entry `n`, or nothing when one of its keys is missing.
std::optional<std::string> PlayerLine(long n, const std::string& team1, const std::string& team2) {
    const Key keys[] = {{"playername", kPlayerNameMax}, {"team", kTeamNameMax},
                        {"score", kPlayerNumberMax},    {"kills", kPlayerNumberMax},
                        {"deaths", kPlayerNumberMax},   {"ping", kPingMax}};
    std::string values[std::size(keys)];
    for (std::size_t i = 0; i < std::size(keys); ++i) {
        char key[48];
        std::snprintf(key, sizeof key, "%s_%li", keys[i].key, n);
        std::optional<std::string> value = Read(key, keys[i].max);
        if (!value) {
            return std::nullopt;
        }
        values[i] = std::move(*value);
    }
    const long team = std::strtol(values[1].c_str(), nullptr, 10);
    const std::string team_name = team == 1 ? team1 : team == 2 ? team2 : "unknown";
    const PlayerRecord* listed = ListedPlayer(values[0]);
    return Line({Quoted(values[0]), Plain(team_name), Plain(values[2]), Plain(values[3]),
                 Plain(values[4]), Plain(values[5]),
                 Plain(listed != nullptr ? listed->address : kUnknown),
                 Plain(listed != nullptr ? listed->key_hash : kUnknown),
                 Plain(listed != nullptr ? listed->guid : kUnknown)});
}

}  // namespace

bool StatFilePathAllowed(const char* path) {
    if (path == nullptr || path[0] == '\0' || path[0] == '/') {
        return false;
    }
    const char* component = path;
    for (;;) {
        const char* end = std::strchr(component, '/');
        const std::size_t length =
            end != nullptr ? static_cast<std::size_t>(end - component) : std::strlen(component);
        if (length == 2 && component[0] == '.' && component[1] == '.') {
            return false;
        }
        if (end == nullptr) {
            return true;
        }
        component = end + 1;
    }
}

int LogPlayerStats(const char* path) {
    if (!StatFilePathAllowed(path)) {
        LogMessage(kLogWarning,
                   "Refused to log player stats to \"%s\"! The statistics file must be a "
                   "relative path without \"..\".",
                   path != nullptr ? path : "");
        LastError = 0;
        return 0;
    }
    if (QueryServerStatus("\\status\\") != 1) {
        if (Options().debug) {
            LogMessage(kLogDebug, "DEBUG: LogPlayerStats: Couldn't get server status! %s",
                       ErrorText(LastError));
        }
        return 0;
    }
    LastError = EINVAL;
    const char* count = StatusValue("numplayers");
    if (count == nullptr) {
        DebugLog("numplayers");
        return 0;
    }
    const long players = std::strtol(count, nullptr, 10);
    if (players <= 0) {
        // An empty round is not logged.
        LastError = 0;
        return 0;
    }
    bool empty = false;
    const int fd = OpenStatsFile(path, &empty);
    if (fd < 0) {
        return 0;
    }
    std::string lines;
    if (empty) {
        lines = std::string(kStatsRoundHeader) + kStatsPlayerHeader;
    }
    // A missing key ends the lines here; those before it are still written, and LastError
    // stays 22 unless the write itself fails.
    const auto stop = [fd, &lines] {
        WriteAndClose(fd, lines);
        return 0;
    };
    const std::optional<std::string> round = RoundLine();
    if (!round) {
        return stop();
    }
    lines += *round;
    const std::optional<std::string> team1 = Read("teamname_0", kTeamNameMax);
    if (!team1) {
        return stop();
    }
    const std::optional<std::string> team2 = Read("teamname_1", kTeamNameMax);
    if (!team2) {
        return stop();
    }
    for (long n = 0; n < players; ++n) {
        const std::optional<std::string> line = PlayerLine(n, *team1, *team2);
        if (!line) {
            return stop();
        }
        lines += *line;
    }
    return WriteAndClose(fd, lines);
}

std::string ParsePunkBusterVersion(const char* output) {
    if (output == nullptr) {
        return "";
    }
    const char* open = std::strchr(output, '(');
    if (open == nullptr) {
        return "";
    }
    const char* close = std::strchr(open, ')');
    if (close == nullptr) {
        return "";
    }
    const std::size_t length = static_cast<std::size_t>(close - open) + 1;
    return std::string(open, std::min(length, kVersionMax));
}

const char* PunkBusterVersion() {
    if (!ConsoleConnected()) {
        return kVersionUnknown;
    }
    if (PunkBusterVersionText()[0] != '\0') {
        return PunkBusterVersionText();
    }
    // While other work waits for the game, PunkBuster is asked another time.
    if (ContinuationWaiting()) {
        return kVersionUnknown;
    }
    SendConsoleCommand("pb_sv_ver");
    if (!ConsoleConnected()) {
        return kVersionUnknown;  // the command lost the console (logged)
    }
    // PunkBuster answers with a later poll.
    PostContinuation(kActionReadPunkBusterVersion, nullptr, kPunkBusterAnswerMillis);
    return kVersionUnknown;
}

int ReadPunkBusterVersion() {
    if (!ConsoleConnected()) {
        return 0;
    }
    // Game events of this poll wait for the status monitor's next poll.
    const std::string version = ParsePunkBusterVersion(PollConsole(nullptr));
    if (version.empty()) {
        return 0;
    }
    SetPunkBusterVersionText(version.c_str());
    return 1;
}

}  // namespace orvane
