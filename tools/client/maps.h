// The installed maps as the daemon lists them (maps.con: "MOD,MAP,MASK" lines), and the
// checks a client makes before it sends a map combo or a map rotation: the daemon and the
// game take any text, and a combo that is not installed only shows when the game fails to
// load it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace orvane::client {

// The game modes, in the bit order of a map's game-type mask.
inline constexpr const char* kGameModes[] = {"GPM_CQ", "GPM_COOP", "GPM_CTF", "GPM_TDM",
                                             "GPM_OBJECTIVEMODE"};

struct InstalledMap {
    std::string mod;
    std::string map;
    unsigned modes = 0;  // bit i: kGameModes[i]
};

// The lines of maps.con that read as "MOD,MAP,MASK"; others are skipped.
std::vector<InstalledMap> ParseMapsList(const std::string& text);

// The game modes of a mask, "GPM_CQ, GPM_TDM".
std::string ModeNames(unsigned modes);

// Why the combo "MAP MODE MOD" (three words, single spaces) is not installed: an unknown
// mod, an unknown map of the mod, an unknown game mode, or a mode the map does not have;
// each names what there is instead. "" when the combo is installed. Names compare as the
// daemon writes them (lower case maps and mods; the mode in upper case, as the game takes
// it).
std::string ComboProblem(const std::vector<InstalledMap>& maps, const std::string& combo);

// One line of a map rotation that fails the check: its number (from 1), its text (cut to
// 80 bytes, control characters as spaces) and why.
struct RotationProblem {
    std::size_t line = 0;
    std::string text;
    std::string why;
};

// Checks a map rotation (servermaplist.con): every line that is not blank is
// "game.addLevel", "game.setCurrentLevel" or "game.setIdleLevel" (any case) with an
// installed combo (the idle level may be empty), and at least one game.addLevel line names
// a map. A problem with line 0 concerns the whole file.
std::vector<RotationProblem> CheckMapRotation(const std::string& text,
                                              const std::vector<InstalledMap>& maps);

}  // namespace orvane::client
