/*
 * Turns the text of a maps list into records and tests map combos and whole rotations against
 * them. ParseMapsList builds the list; CheckCombo splits a combo into words and walks that list
 * once, and CheckRotation, when given a list, runs CheckCombo on the text after a known command.
 * Both return the fault with the alternatives found, which ComboFaultText, ComboProblem and
 * CheckMapRotation put into sentences. No state is kept between calls. A mode's position in
 * kGameModes is also its bit in a map's mask, which ties checking and naming together.
 */
#include "client/maps.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <iterator>
#include <string_view>

#include "client/lists.h"

namespace orvane::client {

namespace {

// Bytes of a rotation line shown in a problem.
constexpr std::size_t kShownLine = 80;

// Runs of spaces and tabs count as one separator, so leading, trailing or doubled blanks yield no
// empty words. Blank text gives an empty vector.
std::vector<std::string> Words(std::string_view text) {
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
        words.emplace_back(text.substr(a, b - a));
        pos = b;
    }
    return words;
}

// Whole texts compared without regard to case (a zero byte is a byte like any other).
bool SameAnyCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool Same(const std::string& a, const std::string& b, NameCase names) {
    return names == NameCase::kExact ? a == b : SameAnyCase(a, b);
}

// The result doubles as the bit number in InstalledMap::modes, so callers must rule out -1 before
// they shift by it.
int ModeIndex(const std::string& mode, NameCase names) {
    for (std::size_t i = 0; i < std::size(kGameModes); ++i) {
        if (Same(mode, kGameModes[i], names)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

std::string Shown(const std::string& line) {
    std::string out = line.substr(0, kShownLine);
    for (char& c : out) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed, and would
        // be blanked like control characters.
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
    // An empty list reads "none", which is also what ModeNames gives for a mask without known
    // bits.
    return out.empty() ? "none" : out;
}

}  // namespace

std::vector<InstalledMap> ParseMapsList(const std::string& text) {
    std::vector<InstalledMap> maps;
    for (const std::string_view view : TextLines(text)) {
        const std::string line(view);
        const std::size_t first = line.find(',');
        const std::size_t last = line.rfind(',');
        // Two different commas with text before the first and between them are required. In
        // "bf1942,berlin,3" they stand at 6 and 13, giving mod "bf1942", map "berlin" and mask "3"
        // (bits 0 and 1: GPM_CQ and GPM_COOP). Further commas in between would stay in the map
        // name.
        if (first == std::string::npos || first == last || first == 0 || last == first + 1) {
            continue;
        }
        const std::string mask = line.substr(last + 1);
        char* stop = nullptr;
        const unsigned long modes = std::strtoul(mask.c_str(), &stop, 10);
        // strtoul itself accepts leading blanks and a sign, and would wrap "-1" to a huge mask, so
        // the first character must be a digit. The test of *stop refuses trailing text such as
        // "3x".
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
    // Passing the table size as the limit means the list of modes is not cut short with "...".
    return Some(names, std::size(kGameModes));
}

ComboCheck CheckCombo(const std::vector<InstalledMap>& maps, std::string_view combo,
                      NameCase names) {
    ComboCheck check;
    const std::vector<std::string> words = Words(combo);
    if (words.size() != 3) {
        check.fault = ComboFault::kNotThreeWords;
        return check;
    }
    check.map = words[0];
    check.mode = words[1];
    check.mod = words[2];
    const InstalledMap* found = nullptr;
    // One pass gathers both the answer and the alternatives. The mods are collected once each,
    // compared byte for byte whatever `names` says; mod_maps takes the maps of the wanted mod. If
    // several entries match mod and map, the last one decides the modes.
    for (const InstalledMap& m : maps) {
        bool listed = false;
        for (const std::string& name : check.mods) {
            listed = listed || name == m.mod;
        }
        if (!listed) {
            check.mods.push_back(m.mod);
        }
        if (Same(m.mod, check.mod, names)) {
            check.mod_maps.push_back(m.map);
            if (Same(m.map, check.map, names)) {
                found = &m;
            }
        }
    }
    // The tests run from mod to map to mode, each relying on the ones before: found is set before
    // its modes are read, and index is not negative when it is used as a shift. GPM_CTF has index
    // 2, so its bit is 4; a map with mask 3 lacks it and gives kModeNotOfMap with modes 3.
    const int index = found == nullptr ? -1 : ModeIndex(check.mode, names);
    if (check.mod_maps.empty()) {
        check.fault = ComboFault::kNoSuchMod;
    } else if (found == nullptr) {
        check.fault = ComboFault::kNoSuchMap;
    } else if (index < 0) {
        check.fault = ComboFault::kNoSuchMode;
    } else if ((found->modes & (1u << index)) == 0) {
        check.fault = ComboFault::kModeNotOfMap;
        check.modes = found->modes;
    }
    return check;
}

RotationCheck CheckRotation(std::string_view text, const std::vector<InstalledMap>* maps,
                            NameCase names) {
    RotationCheck check;
    std::size_t number = 0;
    for (const std::string_view line : TextLines(text)) {
        // Counted before anything is skipped, so comment lines advance the number too.
        ++number;
        const std::vector<std::string> words = Words(line);
        if (words.empty() || SameAnyCase(words[0], "rem")) {
            continue;
        }
        const bool add = SameAnyCase(words[0], "game.addLevel");
        const bool current = SameAnyCase(words[0], "game.setCurrentLevel");
        const bool idle = SameAnyCase(words[0], "game.setIdleLevel");
        // Four words are the command and its three-word combo. This is noted before the combo is
        // checked, so a line naming a map that is not installed still counts as a level.
        check.has_level = check.has_level || (add && words.size() == 4);
        // Filled in as if the line were faulty; the `continue` statements below drop it when the
        // line turns out to be fine.
        RotationLine problem{number, std::string(line), LineFault::kCombo, {}};
        if (line.find('\0') != std::string_view::npos) {
            problem.fault = LineFault::kNulByte;
        } else if (!add && !current && !idle) {
            problem.fault = LineFault::kUnknownCommand;
        } else if (idle && words.size() == 1) {
            continue;  // no idle map
        } else {
            // Only blanks can stand before the first word, so find() hits that word itself and the
            // view starts right behind it.
            const std::string_view combo = line.substr(line.find(words[0]) + words[0].size());
            if (maps != nullptr) {
                problem.combo = CheckCombo(*maps, combo, names);
            } else if (words.size() != 4) {
                // Without a list only the fault is set; the map, mode and mod of the combo stay
                // empty.
                problem.combo.fault = ComboFault::kNotThreeWords;
            }
            if (problem.combo.fault == ComboFault::kNone) {
                continue;
            }
        }
        check.problems.push_back(std::move(problem));
    }
    return check;
}

std::string ComboFaultText(const ComboCheck& c) {
    switch (c.fault) {
        case ComboFault::kNone:
            return "";
        case ComboFault::kNotThreeWords:
            return "a map combo is three words: MAP MODE MOD";
        case ComboFault::kNoSuchMod:
            return "no mod " + c.mod + " with maps is installed (mods: " + Some(c.mods) + ")";
        case ComboFault::kNoSuchMap:
            return "the mod " + c.mod + " has no map " + c.map + " (maps: " + Some(c.mod_maps) +
                   ")";
        case ComboFault::kNoSuchMode:
            // All bits set makes ModeNames list the whole table.
            return "unknown game mode " + c.mode + " (game modes: " + ModeNames(~0u) + ")";
        case ComboFault::kModeNotOfMap:
            return "the map " + c.map + " of " + c.mod + " has no game mode " + c.mode +
                   " (it has " + ModeNames(c.modes) + ")";
    }
    return "";
}

std::string ComboProblem(const std::vector<InstalledMap>& maps, const std::string& combo) {
    return ComboFaultText(CheckCombo(maps, combo, NameCase::kExact));
}

std::vector<RotationProblem> CheckMapRotation(const std::string& text,
                                              const std::vector<InstalledMap>& maps) {
    const RotationCheck check = CheckRotation(text, &maps, NameCase::kExact);
    std::vector<RotationProblem> problems;
    for (const RotationLine& line : check.problems) {
        std::string why;
        switch (line.fault) {
            case LineFault::kNulByte:
                why = "holds a NUL byte";
                break;
            case LineFault::kUnknownCommand:
                why = "unknown command (game.addLevel, game.setCurrentLevel, game.setIdleLevel)";
                break;
            case LineFault::kCombo:
                why = ComboFaultText(line.combo);
                break;
        }
        problems.push_back({line.number, Shown(line.text), why});
    }
    // An empty rotation therefore yields exactly one entry, while a file with a faulty line
    // reports just its lines.
    if (problems.empty() && !check.has_level) {
        problems.push_back({0, "", "no game.addLevel line names a map: the game would have none"});
    }
    return problems;
}

}  // namespace orvane::client
