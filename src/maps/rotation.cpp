// The game-mode table, the map combo being played and the next one, the next-map override
// and the map list written for a server start.

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/options.h"
#include "base/util.h"
#include "gamelink/console_text.h"
#include "maps/internal.h"
#include "maps/maps.h"
#include "settings/game_config.h"

namespace orvane {
namespace {

constexpr std::size_t kStatusWordMax = 31;  // gameId and gametype of the status reply
constexpr std::size_t kMapListLineMax = 1023;

// Always null-terminated: it starts zeroed, and the setter clears it and then fills at most 127 of
// its 128 bytes.
char g_next_map_override[kMapComboSize];

// The first `max` characters of `text`, lower-cased.
std::string LowerPrefix(const char* text, std::size_t max) {
    std::string out(text, strnlen(text, max));
    for (char& c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

std::string CutCombo(std::string combo) {
    // kMapComboSize counts a terminator, hence the 1 taken off. As the mod stands last in a combo,
    // it is normally the part that gets shortened.
    if (combo.size() > static_cast<std::size_t>(kMapComboSize - 1)) {
        combo.resize(kMapComboSize - 1);
    }
    return combo;
}

std::string JoinCombo(const std::string& map, const char* mode, const std::string& mod,
                      bool identifiers) {
    // With identifiers a combo reads "berlin GPM_CQ bf1942", without them "berlin Conquest
    // bf1942". A mode outside the table appears unchanged either way.
    const char* shown = identifiers ? mode : GameModeDisplayName(mode);
    return CutCombo(map + " " + shown + " " + mod);
}

// The words of `text` separated by runs of spaces.
std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < text.size()) {
        // Skipping the whole run of spaces means no empty words: " a  b " gives "a" and "b", and
        // trailing spaces end the loop through the npos case.
        const std::size_t start = text.find_first_not_of(' ', at);
        if (start == std::string::npos) {
            break;
        }
        std::size_t end = text.find(' ', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        words.push_back(text.substr(start, end - start));
        at = end;
    }
    return words;
}

// A "COMMAND map mode mod" line (command in any case): the map, mode and mod (the rest of
// the line).
bool ParseLevelLine(const std::string& line, const char* command, std::string& map,
                    std::string& mode, std::string& mod) {
    std::string parts[3];
    std::size_t at = 0;
    for (std::string& part : parts) {
        const std::size_t start = line.find_first_not_of(' ', at);
        if (start == std::string::npos) {
            return false;
        }
        std::size_t end = line.find(' ', start);
        if (end == std::string::npos) {
            end = line.size();
        }
        part = line.substr(start, end - start);
        at = end;
    }
    if (strcasecmp(parts[0].c_str(), command) != 0) {
        return false;
    }
    const std::size_t rest = line.find_first_not_of(' ', at);
    if (rest == std::string::npos) {
        return false;
    }
    map = parts[1];
    mode = parts[2];
    mod = line.substr(rest);
    return true;
}

// One entry of a map list: the combo as the file writes it, and the same in lower case with
// the mod's trailing blanks dropped, the form a combo of the status reply is compared in;
// `played` is its map and game mode alone.
struct RotationEntry {
    std::string map;
    std::string mode;
    std::string mod;
    std::string key;
    std::string played;
};

RotationEntry MakeEntry(std::string map, std::string mode, std::string mod) {
    RotationEntry entry{std::move(map), std::move(mode), std::move(mod), "", ""};
    entry.played = LowerPrefix((entry.map + " " + entry.mode).c_str(), std::string::npos);
    std::string mod_key = entry.mod;
    while (!mod_key.empty() && (mod_key.back() == ' ' || mod_key.back() == '\t')) {
        mod_key.pop_back();
    }
    entry.key =
        LowerPrefix((entry.map + " " + entry.mode + " " + mod_key).c_str(), std::string::npos);
    return entry;
}

// The map list's rotation as the game plays it: the first map (the game.setCurrentLevel
// line), then the game.addLevel lines in order, wrapping to the first. A first map that is
// itself one of the game.addLevel lines only says where in them the game begins, so it is
// not an entry of its own there.
std::vector<RotationEntry> Rotation(const std::optional<RotationEntry>& first,
                                    std::vector<RotationEntry> levels) {
    if (!first) {
        return levels;
    }
    for (const RotationEntry& level : levels) {
        if (level.key == first->key) {
            return levels;
        }
    }
    levels.insert(levels.begin(), *first);
    return levels;
}

// Reads a whole regular file; false with LastError (logged) when it cannot be read.
bool ReadWholeFile(const char* path, std::string& content) {
    std::FILE* in = OpenRegularFile(path);
    if (in == nullptr) {
        LastError = errno;
        LogMessage(kLogError, "Couldn't open source con file! %s", ErrorText(LastError));
        return false;
    }
    content.clear();
    char chunk[8192];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, in)) > 0) {
        content.append(chunk, got);
    }
    const bool failed = std::ferror(in) != 0;
    const int saved = errno;
    std::fclose(in);
    if (failed) {
        LastError = saved != 0 ? saved : EIO;
        LogMessage(kLogError, "Couldn't read source file! %s", ErrorText(LastError));
        return false;
    }
    return true;
}

}  // namespace

// Never returns null. The result is a literal or a table entry, so it stays valid after `gametype`
// is gone.
const char* GameModeForStatusValue(const char* gametype) {
    if (gametype != nullptr) {
        for (const GameMode& mode : kGameModes) {
            if (strcasecmp(gametype, mode.status_value) == 0) {
                return mode.identifier;
            }
        }
    }
    return "???";
}

const char* GameModeDisplayName(const char* identifier) {
    if (identifier == nullptr) {
        return "???";
    }
    for (const GameMode& mode : kGameModes) {
        if (strcasecmp(identifier, mode.identifier) == 0) {
            return mode.display_name;
        }
    }
    // This is the caller's own pointer, so the result lives only as long as the argument.
    // JoinCombo copies it at once.
    return identifier;
}

std::string CurrentMapCombo(bool identifiers, bool server_running, StatusLookup status_value) {
    if (!server_running || status_value == nullptr) {
        return "-";
    }
    // Each value is copied at once: a lookup may reuse the buffer of the one before.
    const char* value = status_value("mapname");
    if (value == nullptr) {
        return "-";
    }
    std::string map = LowerPrefix(value, kMapNameMax);
    if ((value = status_value("gameId")) == nullptr) {
        return "-";
    }
    const std::string mod = LowerPrefix(value, kStatusWordMax);
    if ((value = status_value("gametype")) == nullptr) {
        return "-";
    }
    const std::string gametype = LowerPrefix(value, kStatusWordMax);
    // Spaces separate the words of a combo, so a map "el alamein" must become "el_alamein" or its
    // second half would be taken for the mode.
    for (char& c : map) {
        if (c == ' ') {
            c = '_';
        }
    }
    return JoinCombo(map, GameModeForStatusValue(gametype.c_str()), mod, identifiers);
}

std::optional<std::string> NextMapCombo(bool identifiers, bool server_running,
                                        StatusLookup status_value) {
    const std::vector<std::string> words = Words(g_next_map_override);
    if (words.size() >= 3) {
        return JoinCombo(words[0], words[1].c_str(), words[2], identifiers);
    }
    const std::string path = SettingsFile(server_running ? "maplist.con" : "servermaplist.con");
    std::FILE* in = OpenRegularFile(path.c_str());
    if (in == nullptr) {
        LastError = errno;
        LogMessage(kLogError, "Couldn't open map list file! %s", ErrorText(LastError));
        return std::nullopt;
    }
    std::optional<RotationEntry> first;
    std::vector<RotationEntry> levels;
    std::string line;
    std::string map;
    std::string mode;
    std::string mod;
    while (maps_internal::ReadLine(in, line, kMapListLineMax)) {
        if (!first && ParseLevelLine(line, "game.setCurrentLevel", map, mode, mod)) {
            first = MakeEntry(map, mode, mod);
        } else if (ParseLevelLine(line, "game.addLevel", map, mode, mod)) {
            levels.push_back(MakeEntry(map, mode, mod));
        }
    }
    const bool failed = std::ferror(in) != 0;
    const int saved = errno;
    std::fclose(in);
    if (failed) {
        LastError = saved != 0 ? saved : EIO;
        LogMessage(kLogError, "Couldn't read map list file! %s", ErrorText(LastError));
        return std::nullopt;
    }
    // The map being played, found in the rotation, is followed by the entry after it. The
    // status reply names the map and game mode for sure; its mod (the game's own id) need
    // not be written as the map list writes it, so an entry of the same mod is taken first,
    // else one of the same map and game mode.
    const std::string current = CurrentMapCombo(true, server_running, status_value);
    if (current != "-") {
        const std::string key = LowerPrefix(current.c_str(), std::string::npos);
        const std::string played = key.substr(0, key.find(' ', key.find(' ') + 1));
        const std::vector<RotationEntry> rotation = Rotation(first, std::move(levels));
        for (const bool whole : {true, false}) {
            for (std::size_t i = 0; i < rotation.size(); ++i) {
                if (whole ? rotation[i].key == key : rotation[i].played == played) {
                    const RotationEntry& next = rotation[(i + 1) % rotation.size()];
                    return JoinCombo(next.map, next.mode.c_str(), next.mod, identifiers);
                }
            }
        }
    }
    if (!first) {
        return "-";
    }
    return JoinCombo(first->map, first->mode.c_str(), first->mod, identifiers);
}

const char* NextMapOverride() {
    // Points at the shared buffer, so a later set or clear changes the text a caller still holds.
    return g_next_map_override;
}

void SetNextMapOverride(const char* combo) {
    // Clearing the whole buffer also supplies the terminator for the copy below. It happens before
    // `combo` is read, so `combo` must not be the pointer that NextMapOverride returned.
    std::memset(g_next_map_override, 0, sizeof g_next_map_override);
    if (combo == nullptr) {
        return;
    }
    // The override becomes a line of maplist.con, which the game runs as console commands.
    const std::string clean =
        ConsoleText(std::string_view(combo, strnlen(combo, kMapComboSize - 1)));
    // At most 127 bytes are copied, whatever length ConsoleText returns, so the last byte keeps
    // its zero.
    std::memcpy(g_next_map_override, clean.data(),
                std::min(clean.size(), sizeof g_next_map_override - 1));
}

void ClearNextMapOverride() {
    SetNextMapOverride(nullptr);
}

int WriteMapListFile(const char* rotation_path, const char* map_list_path) {
    if (rotation_path == nullptr || map_list_path == nullptr) {
        LastError = EINVAL;
        return 0;
    }
    std::string content;
    if (!ReadWholeFile(rotation_path, content)) {
        return 0;
    }
    EnsureFile(map_list_path, kEnsureDirectoriesOnly);
    if (!WriteFileAtomically(map_list_path, content)) {
        LogMessage(kLogError, "Couldn't write target file! %s", ErrorText(LastError));
        return 0;
    }
    if (g_next_map_override[0] != '\0' && g_next_map_override[0] != '-') {
        SetConKeyLine(map_list_path, "game.setCurrentLevel", g_next_map_override);
    }
    return 1;
}

namespace maps_internal {
void ResetRotation() {
    ClearNextMapOverride();
}
}  // namespace maps_internal

void ResetMaps() {
    maps_internal::ResetDiscovery();
    maps_internal::ResetRotation();
}

}  // namespace orvane
