// The installed maps as the daemon lists them (maps.con: "MOD,MAP,MASK" lines), and the
// checks a client makes before it sends a map combo or a map rotation: the daemon and the
// game take any text, and a combo that is not installed only shows when the game fails to
// load it.
//
// The checks return what they found (CheckCombo, CheckRotation); each tool words it for
// its own people. ComboProblem and CheckMapRotation are orvanectl's words.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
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

// How the names of a combo compare with the installed ones.
enum class NameCase {
    kExact,  // byte for byte, as the daemon writes them (lower case maps and mods) and the
             // mode as in kGameModes
    kAny,    // without regard to case
};

// What is wrong with a map combo, in the order the check looks.
enum class ComboFault {
    kNone,
    kNotThreeWords,  // not "MAP MODE MOD"
    kNoSuchMod,      // no installed map of the mod
    kNoSuchMap,      // the mod has no such map
    kNoSuchMode,     // not a game mode
    kModeNotOfMap,   // the map does not have the mode
};

struct ComboCheck {
    ComboFault fault = ComboFault::kNone;
    // The three words, when there are three.
    std::string map;
    std::string mode;
    std::string mod;
    // What there is instead: the installed mods (kNoSuchMod), the maps of the mod
    // (kNoSuchMap), the modes of the map (kModeNotOfMap).
    std::vector<std::string> mods;
    std::vector<std::string> mod_maps;
    unsigned modes = 0;
};

// Checks the combo "MAP MODE MOD" (words split at spaces and tabs) against the installed
// maps.
ComboCheck CheckCombo(const std::vector<InstalledMap>& maps, std::string_view combo,
                      NameCase names);

// What is wrong with a line of a map rotation.
enum class LineFault {
    kNulByte,         // the game reads the line only up to it
    kUnknownCommand,  // not game.addLevel, game.setCurrentLevel or game.setIdleLevel
    kCombo,           // the combo after the command fails CheckCombo
};

struct RotationLine {
    std::size_t number = 0;  // from 1
    std::string text;        // the line as given, without its line end
    LineFault fault = LineFault::kCombo;
    ComboCheck combo;  // for kCombo
};

struct RotationCheck {
    std::vector<RotationLine> problems;  // by rising line number
    // Some game.addLevel line names a combo of three words (installed or not).
    bool has_level = false;
};

// Checks a map rotation (servermaplist.con): every line that is not blank and not a "rem"
// comment is "game.addLevel", "game.setCurrentLevel" or "game.setIdleLevel" (any case)
// with a combo (the idle level may be empty: no idle map). The combos are checked against
// `maps`; without the maps list (null) only for their three words.
RotationCheck CheckRotation(std::string_view text, const std::vector<InstalledMap>* maps,
                            NameCase names);

// ---- orvanectl's words ----

// Why a combo fails (for kNone ""): each names what there is instead.
std::string ComboFaultText(const ComboCheck& check);

// Why the combo is not installed (ComboFaultText), the names compared as the daemon writes
// them (NameCase::kExact); "" when it is installed.
std::string ComboProblem(const std::vector<InstalledMap>& maps, const std::string& combo);

// One line of a map rotation that fails the check: its number (from 1), its text (cut to
// 80 bytes, control characters as spaces) and why.
struct RotationProblem {
    std::size_t line = 0;
    std::string text;
    std::string why;
};

// The problems of CheckRotation with exact names; when no line has one and no game.addLevel
// line names a map, a problem with line 0 that concerns the whole file.
std::vector<RotationProblem> CheckMapRotation(const std::string& text,
                                              const std::vector<InstalledMap>& maps);

}  // namespace orvane::client
