// A map archive dropped into a levels folder: its table of contents gives a game-type
// mask of the five known modes, or 0 with a message for a damaged one.
#include <cstdint>
#include <string>

#include "base/log.h"
#include "maps/maps.h"
#include "support/fuzz_support.h"

using namespace orvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FreshDaemonState();
    const std::string path = fuzz::TempPath("map.rfa");
    fuzz::WriteBytes(path, data, size);
    const unsigned mask = DetectGameTypes(path.c_str());
    FUZZ_CHECK(mask < 32);
    return 0;
}
