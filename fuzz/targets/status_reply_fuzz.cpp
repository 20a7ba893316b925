// A status reply as the game server's responder sends it: datagrams (each a two-byte
// little-endian length and that many bytes) reassembled in the reply buffer. The first
// byte picks the query. A complete reply ends with "final"; the buffer never overflows;
// every lookup and the map combo are bounded.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/log.h"
#include "gamelink/game_state.h"
#include "gamelink/status.h"
#include "maps/maps.h"
#include "settings/table.h"
#include "support/fake_game.h"
#include "support/fuzz_support.h"

using namespace orvane;
using orvane::fuzz::Input;

namespace {

// More datagrams than this would overflow the receiving socket's buffer on the way.
constexpr int kMostDatagrams = 48;

constexpr const char* kKeys[] = {"queryid",  "hostport", "numplayers",    "mapname",      "gameId",
                                 "gametype", "gamever",  "sv_punkbuster", "playername_0", "final"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FreshDaemonState();
    fuzz::FakeGame& game = fuzz::FakeGame::Get();
    SetSettingValue(Setting::kGameServerIP, 0x7F000001);
    Input in(data, size);
    const char* query = (in.Byte() & 1) != 0 ? "\\status\\" : "\\info\\";
    std::vector<std::string> datagrams;
    while (!in.empty()) {
        std::size_t length = in.Byte();
        length |= static_cast<std::size_t>(in.Byte()) << 8;
        if (static_cast<int>(datagrams.size()) == kMostDatagrams - 1) {
            length = in.left();
        }
        datagrams.emplace_back(in.Take(length));
        if (datagrams.back().empty()) {
            break;  // the client stops reading at an empty datagram
        }
    }
    game.Clear();
    game.ScriptStatus(datagrams);
    const int ok = QueryServerStatusAt(game.status_port(), query);
    const char* reply = StatusReply();
    FUZZ_CHECK(strnlen(reply, kStatusReplySize) < kStatusReplySize);
    if (ok == 1) {
        FUZZ_CHECK(std::strstr(reply, "\\final\\") != nullptr);
    }
    for (const char* key : kKeys) {
        if (const char* value = StatusValue(key)) {
            FUZZ_CHECK(std::strlen(value) < kStatusValueSize);
        }
    }
    const std::string combo = CurrentMapCombo(true, true);
    FUZZ_CHECK(combo.size() <= static_cast<std::size_t>(kMapComboSize - 1));
    return 0;
}
