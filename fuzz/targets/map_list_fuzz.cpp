// The map rotation a client uploads (servermaplist.con) and the next-map override a client
// sets: the first line of the input is the override, the rest the rotation. The combos
// read from them are single lines of at most 127 characters, and the map list written for
// a start carries the override as its one game.setCurrentLevel line.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "base/log.h"
#include "base/options.h"
#include "maps/maps.h"
#include "support/fuzz_support.h"

using namespace orvane;
using orvane::fuzz::Input;

namespace {

void CheckCombo(const std::optional<std::string>& combo) {
    if (combo) {
        FUZZ_CHECK(combo->size() <= static_cast<std::size_t>(kMapComboSize - 1));
        FUZZ_CHECK(combo->find_first_of("\r\n") == std::string::npos);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FreshDaemonState();
    Input in(data, size);
    const std::string override_text(in.Until('\n'));
    const std::string rotation = SettingsFile("servermaplist.con");
    const std::string map_list = SettingsFile("maplist.con");
    fuzz::WriteBytes(rotation, in.Rest());
    fuzz::WriteBytes(map_list, "game.setCurrentLevel old conquest bf1942\n");

    CheckCombo(NextMapCombo(true, false));
    CheckCombo(NextMapCombo(false, false));

    SetNextMapOverride(override_text.c_str());
    const std::string held = NextMapOverride();
    FUZZ_CHECK(held.size() <= static_cast<std::size_t>(kMapComboSize - 1));
    FUZZ_CHECK(held.find_first_of("\r\n") == std::string::npos);
    CheckCombo(NextMapCombo(true, false));
    CheckCombo(NextMapCombo(false, true));

    if (WriteMapListFile(rotation.c_str(), map_list.c_str()) == 1) {
        const std::string written = fuzz::ReadBytes(map_list);
        if (!held.empty() && held[0] != '-') {
            // Every line that named a level now names the override's.
            const std::string line = "game.setCurrentLevel " + held + "\n";
            FUZZ_CHECK(written.find(line) != std::string::npos);
        }
        ClearNextMapOverride();
        CheckCombo(NextMapCombo(true, true));
    }
    return 0;
}
