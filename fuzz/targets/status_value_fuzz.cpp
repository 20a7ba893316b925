// Lookups in a status reply: the first line of the input is a key, the rest the reply.
// A value never holds a backslash and never exceeds 1023 characters, and the map combo
// read through the lookups is at most 127 characters.
#include <cstdint>
#include <cstring>
#include <string>

#include "base/log.h"
#include "gamelink/status.h"
#include "maps/maps.h"
#include "support/fuzz_support.h"

using namespace orvane;
using orvane::fuzz::Input;

namespace {

constexpr const char* kKeys[] = {
    "queryid",      "final",    "hostport", "numplayers",    "mapname",
    "gameId",       "gametype", "gamever",  "sv_punkbuster", "password",
    "playername_0", "team_1",   "score_63", "roundTime",     "Number Of Rounds",
    "Ticket Ratio", "",         "\\",
};

std::string g_reply;

const char* Lookup(const char* key) {
    return StatusValueIn(g_reply.c_str(), key);
}

void Check(const char* value) {
    if (value != nullptr) {
        FUZZ_CHECK(std::strlen(value) <= kStatusValueSize - 1);
        FUZZ_CHECK(std::strchr(value, '\\') == nullptr);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FreshDaemonState();
    Input in(data, size);
    const std::string key(in.Until('\n'));
    g_reply = std::string(in.Rest());
    Check(Lookup(key.c_str()));
    for (const char* k : kKeys) {
        Check(Lookup(k));
    }
    for (const bool identifiers : {true, false}) {
        const std::string combo = CurrentMapCombo(identifiers, true, Lookup);
        FUZZ_CHECK(combo.size() <= static_cast<std::size_t>(kMapComboSize - 1));
    }
    return 0;
}
