// Command line and the configuration files the game server reads when it starts.
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "gamesim.h"

namespace orvane::gamesim {

namespace {

// Built-in console values, before serverautoexec.con runs.
const char* const kDefaultSettings[][2] = {
    {"admin.bandwidthChokeLimit", "0"},
    {"admin.maxAllowedConnectionType", "CTLanT1"},
    {"admin.setNrOfRounds", "3"},
    {"admin.timeLimit", "0"},
    {"admin.scoreLimit", "0"},
    {"admin.setTicketRatio", "1.00"},
    {"admin.timeToNextWave", "15"},
    {"admin.spawnWaveTime", "5"},
    {"admin.delayBeforeStartingGame", "20"},
    {"physics.gravity", "-4"},
    {"admin.timeBeforeRestartMap", "10"},
    {"admin.soldierFFRatio", "1.00"},
    {"admin.soldierFFRatioOnSplash", "1.00"},
    {"admin.vehicleFFRatio", "1.00"},
    {"admin.vehicleFFRatioOnSplash", "1.00"},
    {"admin.kickback", "0.00"},
    {"admin.kickbackOnSplash", "0.00"},
    {"admin.tkPunishMode", "0"},
    {"admin.banPlayerOnTKKick", "0"},
    {"admin.nrOfTKToKick", "3"},
    {"admin.spawnDelayPenaltyForTK", "0.0"},
    {"admin.enableKickPlayerVote", "1"},
    {"admin.enableMapVote", "1"},
    {"admin.enableKickTeamPlayerVote", "1"},
    {"admin.autoBalanceTeam", "0"},
    {"admin.votingTime", "60"},
    {"admin.voteMapMajority", "0.60"},
    {"admin.voteKickPlayerMajority", "0.60"},
    {"admin.voteKickTeamPlayerMajority", "0.60"},
    {"admin.externalViews", "1"},
    {"admin.allowNoseCam", "1"},
    {"game.enableFreeCamera", "0"},
    {"admin.crossHairCenterPoint", "1"},
};

// Lines of a text file, each cut at its first CR or LF; nothing when it cannot be read.
std::optional<std::vector<std::string>> ReadLines(const std::string& path) {
    // A file that opens but is empty gives an empty vector, not nullopt, so callers treat it as
    // present. getline has already taken the LF; the cut below removes the CR of a CRLF line end
    // and whatever follows it.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        size_t cut = line.find_first_of("\r\n");
        if (cut != std::string::npos) {
            line.resize(cut);
        }
        lines.push_back(line);
    }
    return lines;
}

// "key value": the first word and the rest after the spaces that end it.
std::pair<std::string, std::string> SplitKey(const std::string& line) {
    // A blank line gives two empty strings, which callers recognise by the empty key. The value
    // keeps its inner and trailing blanks and its quotes: `game.serverName "My Server"` splits
    // into game.serverName and `"My Server"`.
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos) {
        return {"", ""};
    }
    size_t end = line.find_first_of(" \t", start);
    if (end == std::string::npos) {
        return {line.substr(start), ""};
    }
    size_t value = line.find_first_not_of(" \t", end);
    return {line.substr(start, end - start), value == std::string::npos ? "" : line.substr(value)};
}

// Takes what stands between the opening quote and the next one and drops the rest, so `"ab" x`
// becomes ab (close is 3, length 2). Without a closing quote everything after the opening one is
// kept; unquoted text passes unchanged.
std::string Unquote(const std::string& value) {
    if (!value.empty() && value[0] == '"') {
        size_t close = value.find('"', 1);
        return value.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    }
    return value;
}

// On failure *port is left as it was, which lets LoadConfiguration ignore the result and keep the
// earlier port. Text without leading digits, zero, negative numbers and values too large for a
// long all fail, the last because strtol then returns a limit outside the range.
bool ParsePort(const std::string& text, int* port) {
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || v < 1 || v > 65535) {
        return false;
    }
    *port = static_cast<int>(v);
    return true;
}

}  // namespace

// The whole text is printf's format string, so a percent sign added to it has to be doubled.
void PrintUsage() {
    std::printf(
        "Orvane game server simulator\n"
        "\n"
        "Usage: bf1942_lnxded [+statusMonitor N] [+overlayPath DIR/] [+gamesimScript demo]\n"
        "                     [+gamesimScriptPeriod MS] [+name value]...\n"
        "       bf1942_lnxded --ctl COMMAND...   (send COMMAND to the simulator of this "
        "directory)\n"
        "       bf1942_lnxded --help\n"
        "\n"
        "A stand-in for the dedicated game server, for dry runs of orvaned. Copy it into a\n"
        "server directory as bf1942_lnxded and start it there (orvaned -start does). It reads\n"
        "serversettings.con, serverautoexec.con, maplist.con and banlist.con from\n"
        "DIR/settings (with +overlayPath) or mods/bf1942/settings, writes bf1942.pid, opens\n"
        "the remote console given by admin.enableRemoteConsole USER PASS PORT and answers\n"
        "status queries on game.gameSpyPort (internet server) or game.gameSpyLANPort (LAN).\n"
        "\n"
        "It is steered through the Unix socket gamesim.ctl in its working directory, one\n"
        "command line per request, for example:\n"
        "  player add name=\"Alpha Bravo\" ip=10.0.0.7 hash=<32 hex digits> team=1\n"
        "  chat 0 hello everybody\n"
        "  round end | round next | pause on | crash signal 11 | hang on | help\n"
        "+gamesimScript demo (or the command \"script demo on\") lets scripted players join,\n"
        "chat and play, one step every 4 seconds (+gamesimScriptPeriod MS).\n"
        "Every console line it receives is appended to gamesim-console.log.\n");
}

// Fills the part of Config that LoadConfiguration builds on, above all work_dir and settings_dir,
// so it has to run first. False means the program cannot go on with these arguments, and the
// reason is already on stderr; a help option ends the process here.
bool ParseArguments(int argc, char** argv, Config& config) {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr) {
        std::perror("getcwd");
        return false;
    }
    config.work_dir = cwd;
    // The raw arguments, without the program name, are recorded in full before any is interpreted,
    // so ignored ones are in there too.
    for (int i = 1; i < argc; ++i) {
        config.args.push_back(argv[i]);
    }
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h" || arg == "-?") {
            PrintUsage();
            std::exit(0);
        }
        if (arg.empty() || arg[0] != '+') {
            std::fprintf(stderr, "gamesim: ignoring argument %s\n", arg.c_str());
            continue;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "gamesim: %s requires a value\n", arg.c_str());
            return false;
        }
        // The next argument is taken as the value whatever it looks like, even if it begins with
        // '+' or reads --help; the loop then goes on behind it.
        std::string value = argv[++i];
        // Pairs are kept even when no branch below knows the name; LoadConfiguration later looks
        // for +maxPlayers among them.
        config.plus_args.emplace_back(arg, value);
        if (strcasecmp(arg.c_str(), "+statusMonitor") == 0) {
            config.status_monitor = std::atoi(value.c_str());
        } else if (strcasecmp(arg.c_str(), "+gamesimScript") == 0) {
            config.script = value;
        } else if (strcasecmp(arg.c_str(), "+gamesimScriptPeriod") == 0) {
            char* end = nullptr;
            long ms = std::strtol(value.c_str(), &end, 10);
            // *end must be the terminating zero, so "500ms" is refused instead of being read as
            // 500. The upper bound is one hour.
            if (value.empty() || *end != 0 || ms < 10 || ms > 3600000) {
                std::fprintf(stderr, "gamesim: +gamesimScriptPeriod takes 10 to 3600000 (ms)\n");
                return false;
            }
            config.script_period_ms = static_cast<int>(ms);
        } else if (strcasecmp(arg.c_str(), "+overlayPath") == 0) {
            config.overlay = value;
            // The slash is needed because "settings" is appended directly below: /srv/game becomes
            // /srv/game/ and then /srv/game/settings.
            if (config.overlay.empty() || config.overlay.back() != '/') {
                config.overlay += "/";
            }
        }
    }
    // Worked out after the loop, so the place of +overlayPath among the arguments does not matter
    // and the last one given wins.
    config.settings_dir = config.overlay.empty() ? config.work_dir + "/mods/bf1942/settings"
                                                 : config.overlay + "settings";
    return true;
}

// Builds the starting state in layers: built-in values, serversettings.con, the command line, then
// the commands of serverautoexec.con, followed by the rotation and the bans. The order matters,
// since a later layer replaces what an earlier one set. A missing file is no error; its step is
// skipped and the values so far stand.
void LoadConfiguration(State& s) {
    Config& c = s.config;
    for (const auto& d : kDefaultSettings) {
        s.settings[d[0]] = d[1];
    }

    // serversettings.con: game. keys, later lines win (appended commands come last).
    if (auto lines = ReadLines(c.settings_dir + "/serversettings.con")) {
        for (const auto& line : *lines) {
            auto [key, raw] = SplitKey(line);
            if (key.empty()) {
                continue;
            }
            std::string value = Unquote(raw);
            // The key is stored as it is spelled in the file, while the comparisons below ignore
            // case. The welcome message alone is kept out of the settings.
            if (strcasecmp(key.c_str(), "game.setServerWelcomeMessage") != 0) {
                s.settings[key] = value;
            }
            if (strcasecmp(key.c_str(), "game.serverIP") == 0) {
                c.server_ip = value;
            } else if (strcasecmp(key.c_str(), "game.serverPort") == 0) {
                ParsePort(value, &c.game_port);
            } else if (strcasecmp(key.c_str(), "game.gameSpyPort") == 0) {
                ParsePort(value, &c.gamespy_port);
            } else if (strcasecmp(key.c_str(), "game.gameSpyLANPort") == 0) {
                ParsePort(value, &c.gamespy_lan_port);
            } else if (strcasecmp(key.c_str(), "game.serverInternet") == 0) {
                c.internet = std::atoi(value.c_str()) != 0;
            } else if (strcasecmp(key.c_str(), "game.serverName") == 0) {
                c.server_name = value;
            } else if (strcasecmp(key.c_str(), "game.serverMaxPlayers") == 0) {
                int n = std::atoi(value.c_str());
                // atoi gives 0 for text that is no number, so such a value, like zero or a
                // negative one, leaves the earlier limit in place.
                c.max_players = n > 0 ? n : c.max_players;
            } else if (strcasecmp(key.c_str(), "game.serverPunkBuster") == 0) {
                c.punkbuster_setting = std::atoi(value.c_str()) != 0;
            }
        }
    } else {
        Note("no serversettings.con in %s, using built-in values", c.settings_dir.c_str());
    }
    // Runs after serversettings.con so that the command line overrides the file. If +maxPlayers is
    // given several times, the last positive value wins.
    for (const auto& [name, value] : c.plus_args) {
        if (strcasecmp(name.c_str(), "+maxPlayers") == 0 && std::atoi(value.c_str()) > 0) {
            c.max_players = std::atoi(value.c_str());
        }
    }
    // Needs both the setting and the library file under the working directory, which is only
    // tested for existence. It has to follow the reading of serversettings.con, and it decides
    // further down whether pbbans.dat is read.
    s.punkbuster = c.punkbuster_setting && access((c.work_dir + "/pb/pbsv.so").c_str(), F_OK) == 0;

    // serverautoexec.con: console commands run at start.
    if (auto lines = ReadLines(c.settings_dir + "/serverautoexec.con")) {
        for (const auto& line : *lines) {
            auto [key, rest] = SplitKey(line);
            if (key.empty()) {
                continue;
            }
            // Handled here and not passed on to RunConsoleLine. A later valid line replaces an
            // earlier one, while a bad line leaves the console as it was.
            if (strcasecmp(key.c_str(), "admin.enableRemoteConsole") == 0) {
                char user[256] = "", pass[256] = "";
                int port = 0;
                // The width 255 leaves room for the terminating zero in the 256-byte buffers. %s
                // stops at white space, so neither the user nor the password can contain a blank,
                // and all three fields must be present.
                if (std::sscanf(rest.c_str(), "%255s %255s %d", user, pass, &port) == 3 &&
                    port > 0 && port <= 65535) {
                    c.console_enabled = true;
                    c.console_user = user;
                    c.console_password = pass;
                    c.console_port = port;
                } else {
                    Note("bad admin.enableRemoteConsole line: %s", line.c_str());
                }
                continue;
            }
            // The whole line goes on, key included, in file order and after the settings above
            // have been loaded.
            RunConsoleLine(line);
        }
    } else {
        Note("no serverautoexec.con in %s", c.settings_dir.c_str());
    }

    // maplist.con: the rotation and the first map.
    std::optional<MapCombo> first;
    // No note is written when this file is missing; the rotation then gains no maps here.
    if (auto lines = ReadLines(c.settings_dir + "/maplist.con")) {
        for (const auto& line : *lines) {
            auto [key, rest] = SplitKey(line);
            if (strcasecmp(key.c_str(), "game.addLevel") == 0) {
                if (auto combo = ParseCombo(rest)) {
                    s.rotation.push_back(*combo);
                }
            } else if (strcasecmp(key.c_str(), "game.setCurrentLevel") == 0 && !first) {
                // The first game.setCurrentLevel whose combo parses wins. One that does not parse
                // leaves `first` empty, so a later line can still supply it.
                first = ParseCombo(rest);
            }
        }
    }
    // The rotation is the first map, then the addLevel maps, wrapping to the first; a first
    // map that is one of the addLevel maps only says where among them the game begins.
    if (!first && !s.rotation.empty()) {
        // Without a usable game.setCurrentLevel the game begins with the first addLevel map. If
        // there is neither, s.current and the rotation are left untouched.
        first = s.rotation.front();
    }
    s.rotation_index = 0;
    if (first) {
        s.current = *first;
        // With the rotation A, B, C and the first map B, the index becomes 1 and the list stays as
        // it is. With the first map D the list becomes D, A, B, C and the index stays 0. If a map
        // is listed twice, its first place counts.
        bool listed = false;
        for (size_t i = 0; i < s.rotation.size() && !listed; ++i) {
            if (s.rotation[i].Text() == s.current.Text()) {
                s.rotation_index = i;
                listed = true;
            }
        }
        if (!listed) {
            // Inserting at the front keeps rotation_index 0 pointing at s.current; appending would
            // not.
            s.rotation.insert(s.rotation.begin(), s.current);
        }
    }

    // banlist.con: the game's own ban commands.
    if (auto lines = ReadLines(c.settings_dir + "/banlist.con")) {
        for (const auto& line : *lines) {
            auto [key, rest] = SplitKey(line);
            // Splitting the rest again keeps only the first word after the command, so anything
            // that follows it on the line is dropped.
            std::string arg = SplitKey(rest).first;
            if (arg.empty()) {
                continue;
            }
            if (strcasecmp(key.c_str(), "admin.addAddressToBanList") == 0) {
                // Cuts the address at its first colon. Without one, find returns npos and substr
                // keeps the whole word.
                s.banned_addresses.push_back(arg.substr(0, arg.find(':')));
            } else if (strcasecmp(key.c_str(), "admin.addKeyToBanList") == 0) {
                s.banned_keys.push_back(arg);
            }
        }
    }
    // pbbans.dat: one GUID ban a line.
    if (s.punkbuster) {
        if (auto lines = ReadLines(PunkBusterDir() + "/pbbans.dat")) {
            for (const auto& line : *lines) {
                if (line.empty() || line[0] == ';') {
                    continue;
                }
                size_t at = 0;
                // Walks the words of the line and takes the first that is exactly 32 characters
                // long as the GUID. Length alone decides; the characters are not checked. The
                // break leaves at most one ban per line, and a line without such a word adds none.
                while (at < line.size()) {
                    size_t start = line.find_first_not_of(' ', at);
                    if (start == std::string::npos) {
                        break;
                    }
                    size_t end = line.find(' ', start);
                    std::string word =
                        line.substr(start, end == std::string::npos ? end : end - start);
                    if (word.size() == 32) {
                        s.banned_guids.push_back(word);
                        break;
                    }
                    // After the last word this sets `at` to the line's length, which ends the
                    // loop.
                    at = end == std::string::npos ? line.size() : end;
                }
            }
        }
    }
    // The status port shown is the internet or the LAN one, depending on game.serverInternet. The
    // three ban counts are addresses, keys and GUIDs, in that order.
    Note("settings %s: console %s port %d, status port %d, %zu maps, %zu+%zu+%zu bans",
         c.settings_dir.c_str(), c.console_enabled ? "on" : "off", c.console_port,
         c.internet ? c.gamespy_port : c.gamespy_lan_port, s.rotation.size(),
         s.banned_addresses.size(), s.banned_keys.size(), s.banned_guids.size());
}

}  // namespace orvane::gamesim
