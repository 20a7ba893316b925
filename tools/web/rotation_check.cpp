/*
 * Puts the client library's verdicts on map combos and rotation files into sentences for the
 * person at the console, keeping no state of its own and passing the maps list on as it comes,
 * null included.
 */
#include "web/rotation_check.h"

#include "web/reports.h"

namespace orvane::web {

bool IsInstalledCombo(const std::string& combo, const std::vector<client::InstalledMap>& maps) {
    return client::CheckCombo(maps, combo, client::NameCase::kAny).fault ==
           client::ComboFault::kNone;
}

std::vector<RotationProblem> CheckRotation(std::string_view text,
                                           const std::vector<client::InstalledMap>* maps) {
    using client::ComboFault;
    using client::LineFault;
    const client::RotationCheck check = client::CheckRotation(text, maps, client::NameCase::kAny);
    std::vector<RotationProblem> out;
    for (const client::RotationLine& line : check.problems) {
        std::string why;
        // Line faults are told apart before the combo's fault is looked at.
        if (line.fault == LineFault::kNulByte) {
            why = "The line holds a NUL byte: the game reads it only up to there.";
        } else if (line.fault == LineFault::kUnknownCommand) {
            why =
                "Not a rotation line: it should begin with game.addLevel, "
                "game.setCurrentLevel or game.setIdleLevel.";
        } else if (line.combo.fault == ComboFault::kNotThreeWords) {
            why = "A map is given as three words: map, game mode and mod.";
        } else {
            // Whatever fault is left is worded as a missing map, so a new fault in the library
            // needs its own branch above.
            const client::ComboCheck& c = line.combo;
            why = "The map " + CleanText(c.map + " " + c.mode + " " + c.mod) + " is not installed.";
        }
        out.push_back({static_cast<int>(line.number), CleanText(line.text), why});
    }
    // Not tied to the loop: it can come on top of the line problems.
    if (!check.has_level) {
        out.push_back({0, "", "The rotation has no game.addLevel line: no map to play."});
    }
    return out;
}

}  // namespace orvane::web
