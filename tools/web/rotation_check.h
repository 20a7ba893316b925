// The checks of map combos and of a map rotation file (servermaplist.con) against the maps
// the daemon has installed (its maps.con), before anything is sent to the daemon, in the
// web console's words. The daemon stores a rotation upload whatever it holds; a file of
// garbage would leave the game server with no map to play. The checks themselves are the
// client library's (client/maps.h); the console compares names without regard to case.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "client/maps.h"

namespace orvane::web {

// Whether `combo` (three words, any case) is one of the installed maps' combos.
bool IsInstalledCombo(const std::string& combo, const std::vector<client::InstalledMap>& maps);

struct RotationProblem {
    int line = 0;      // 1-based; 0 for the file as a whole
    std::string text;  // the line as given (valid UTF-8)
    std::string why;   // a sentence for the person
};

// The lines of a rotation file that are not right (client::CheckRotation; the combos are
// checked only with the maps list, `maps` not null), and a file without any game.addLevel
// line naming a map.
std::vector<RotationProblem> CheckRotation(std::string_view text,
                                           const std::vector<client::InstalledMap>* maps);

}  // namespace orvane::web
