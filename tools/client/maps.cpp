#include "client/maps.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <iterator>

namespace orvane::client {

namespace {

// Bytes of a rotation line shown in a problem.
constexpr std::size_t kShownLine = 80;

std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t a = text.find_first_not_of(" \t", pos);
        if (a == std::string::npos) {
            break;
        }
        std::size_t b = text.find_first_of(" \t", a);
        if (b == std::string::npos) {
            b = text.size();
        }
        words.push_back(text.substr(a, b - a));
        pos = b;
    }
    return words;
}

int ModeIndex(const std::string& mode) {
    for (std::size_t i = 0; i < std::size(kGameModes); ++i) {
        if (mode == kGameModes[i]) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

std::string Shown(const std::string& line) {
    std::string out = line.substr(0, kShownLine);
    for (char& c : out) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            c = ' ';
        }
    }
    if (line.size() > kShownLine) {
        out += "...";
    }
    return out;
}

// At most `count` names of `names`, joined with ", " ("..." after them when there are more).
std::string Some(const std::vector<std::string>& names, std::size_t count = 8) {
    std::string out;
    for (std::size_t i = 0; i < names.size() && i < count; ++i) {
        out += (i == 0 ? "" : ", ") + names[i];
    }
    if (names.size() > count) {
        out += ", ...";
    }
    return out.empty() ? "none" : out;
}

}  // namespace

std::vector<InstalledMap> ParseMapsList(const std::string& text) {
    std::vector<InstalledMap> maps;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        while (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const std::size_t first = line.find(',');
        const std::size_t last = line.rfind(',');
        if (first == std::string::npos || first == last || first == 0 || last == first + 1) {
            continue;
        }
        const std::string mask = line.substr(last + 1);
        char* stop = nullptr;
        const unsigned long modes = std::strtoul(mask.c_str(), &stop, 10);
        if (mask.empty() || !std::isdigit(static_cast<unsigned char>(mask[0])) || *stop != '\0') {
            continue;
        }
        maps.push_back({line.substr(0, first), line.substr(first + 1, last - first - 1),
                        static_cast<unsigned>(modes)});
    }
    return maps;
}

std::string ModeNames(unsigned modes) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < std::size(kGameModes); ++i) {
        if ((modes & (1u << i)) != 0) {
            names.emplace_back(kGameModes[i]);
        }
    }
    return Some(names, std::size(kGameModes));
}

std::string ComboProblem(const std::vector<InstalledMap>& maps, const std::string& combo) {
    const std::vector<std::string> words = Words(combo);
    if (words.size() != 3) {
        return "a map combo is three words: MAP MODE MOD";
    }
    const std::string& map = words[0];
    const std::string& mode = words[1];
    const std::string& mod = words[2];
    std::vector<std::string> mods;
    std::vector<std::string> mod_maps;
    const InstalledMap* found = nullptr;
    for (const InstalledMap& m : maps) {
        bool listed = false;
        for (const std::string& name : mods) {
            listed = listed || name == m.mod;
        }
        if (!listed) {
            mods.push_back(m.mod);
        }
        if (m.mod == mod) {
            mod_maps.push_back(m.map);
            if (m.map == map) {
                found = &m;
            }
        }
    }
    if (mod_maps.empty()) {
        return "no mod " + mod + " with maps is installed (mods: " + Some(mods) + ")";
    }
    if (found == nullptr) {
        return "the mod " + mod + " has no map " + map + " (maps: " + Some(mod_maps) + ")";
    }
    const int index = ModeIndex(mode);
    if (index < 0) {
        return "unknown game mode " + mode + " (game modes: " + ModeNames(~0u) + ")";
    }
    if ((found->modes & (1u << index)) == 0) {
        return "the map " + map + " of " + mod + " has no game mode " + mode + " (it has " +
               ModeNames(found->modes) + ")";
    }
    return "";
}

std::vector<RotationProblem> CheckMapRotation(const std::string& text,
                                              const std::vector<InstalledMap>& maps) {
    std::vector<RotationProblem> problems;
    std::size_t number = 0;
    std::size_t pos = 0;
    bool any_level = false;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        ++number;
        while (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const std::vector<std::string> words = Words(line);
        if (words.empty() && line.find('\0') == std::string::npos) {
            continue;
        }
        const std::string key = words.empty() ? "" : words[0];
        const bool add = strcasecmp(key.c_str(), "game.addLevel") == 0;
        const bool current = strcasecmp(key.c_str(), "game.setCurrentLevel") == 0;
        const bool idle = strcasecmp(key.c_str(), "game.setIdleLevel") == 0;
        std::string why;
        if (line.find('\0') != std::string::npos) {
            why = "holds a NUL byte";
        } else if (!add && !current && !idle) {
            why = "unknown command (game.addLevel, game.setCurrentLevel, game.setIdleLevel)";
        } else if (idle && words.size() == 1) {
            continue;  // no idle map
        } else {
            std::string combo;
            for (std::size_t i = 1; i < words.size(); ++i) {
                combo += (i == 1 ? "" : " ") + words[i];
            }
            why = ComboProblem(maps, combo);
            any_level = any_level || (add && why.empty());
        }
        if (!why.empty()) {
            problems.push_back({number, Shown(line), why});
        }
    }
    if (!any_level && problems.empty()) {
        problems.push_back({0, "", "no game.addLevel line names a map: the game would have none"});
    }
    return problems;
}

}  // namespace orvane::client
