// Checks of map combos and of a map rotation file (servermaplist.con) against the maps
// the daemon has installed (its maps.con), before anything is sent to the daemon. The
// daemon stores a rotation upload whatever it holds; a file of garbage would leave the
// game server with no map to play.
#pragma once

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::web {

// The combos "MAP MODE MOD" of the installed maps, from ParseMaps' array, in lower case.
std::set<std::string> InstalledCombos(const nlohmann::json& maps);

// Whether `combo` (three words, any case) is one of `installed`.
bool IsInstalledCombo(const std::string& combo, const std::set<std::string>& installed);

struct RotationProblem {
    int line = 0;      // 1-based; 0 for the file as a whole
    std::string text;  // the line as given (valid UTF-8)
    std::string why;   // a sentence for the person
};

// The lines of a rotation file that are not right: a command other than
// game.setCurrentLevel, game.addLevel and game.setIdleLevel (any case; blank lines and
// "rem" comments are fine), a combo that is not three words, or one that is not installed
// (checked only when `check_combos`), and a file without any game.addLevel line.
std::vector<RotationProblem> CheckRotation(std::string_view text,
                                           const std::set<std::string>& installed,
                                           bool check_combos);

}  // namespace orvane::web
