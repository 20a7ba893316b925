// The player list rebuilt from the stand-in game server in this process: the input is a
// \status\ reply, a zero byte, the lines game.listPlayers answers, a zero byte and a name
// pattern to look up. The list holds at most 64 players with bounded texts, and every
// lookup answers within them.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/action_queue.h"
#include "base/log.h"
#include "gamelink/console.h"
#include "gamelink/console_events.h"
#include "gamelink/players.h"
#include "support/fake_game.h"
#include "support/fuzz_support.h"

using namespace orvane;
using orvane::fuzz::Input;

namespace {

// Rebuilds the player list over a console connection that is kept from one input to the next, then
// checks the records and the lookups against each other. The queue, the waiting events and the
// players are reset first, and both answers of the game are scripted before GetPlayerList asks for
// them. Ends is the shared test that a text field has its zero byte inside its array.
template <std::size_t N>
bool Ends(const char (&text)[N]) {
    return strnlen(text, N) < N;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::ApplyFuzzPaths();
    ResetActionQueue();
    ForgetWaitingEvents();
    ResetPlayers();
    if (!ConsoleConnected()) {
        fuzz::ConnectConsole();
    }
    Input in(data, size);
    const std::string status(in.Until('\0'));
    const std::string listing(in.Until('\0'));
    std::string pattern(in.Rest());
    std::vector<std::string> lines;
    std::size_t at = 0;
    // The <= keeps the piece after the last line feed: "a\n" gives "a" and an empty line, and an
    // empty listing gives one empty line.
    while (at <= listing.size()) {
        std::size_t end = listing.find('\n', at);
        if (end == std::string::npos) {
            end = listing.size();
        }
        lines.push_back(listing.substr(at, end - at));
        at = end + 1;
    }
    fuzz::FakeGame& game = fuzz::FakeGame::Get();
    game.Clear();
    game.ScriptStatus({status + "\\final\\\\queryid\\1.1"});
    game.ScriptConsole(fuzz::ConsoleReply(lines), false);
    // The result is left unchecked because the list must be sound whatever it says.
    const int ok = GetPlayerList();
    FUZZ_CHECK(ConsoleConnected());
    const int count = PlayerCount();
    FUZZ_CHECK(count >= 0 && count <= kMaxPlayers);
    for (int slot = 0; slot < kMaxPlayers; ++slot) {
        const PlayerRecord* p = PlayerAt(slot);
        FUZZ_CHECK((p != nullptr) == (slot < count));
        if (p == nullptr) {
            continue;
        }
        FUZZ_CHECK(p->name[0] != '\0');
        FUZZ_CHECK(Ends(p->name) && Ends(p->team) && Ends(p->score) && Ends(p->kills));
        FUZZ_CHECK(Ends(p->deaths) && Ends(p->ping) && Ends(p->address) && Ends(p->key_hash));
        FUZZ_CHECK(Ends(p->guid));
        FUZZ_CHECK(p->team[0] == '\0' || std::strcmp(p->team, "axis") == 0 ||
                   std::strcmp(p->team, "allied") == 0 || std::strcmp(p->team, "[unknown]") == 0);
        // Ids may repeat, and a lookup by id answers for the lowest slot: with id 4 in slots 0 and
        // 2, the name expected is slot 0's. The search stops at p's own slot at the latest, so it
        // never meets a null record.
        int first = 0;
        while (PlayerAt(first)->id != p->id) {
            ++first;
        }
        FUZZ_CHECK(std::strcmp(PlayerNameById(p->id), PlayerAt(first)->name) == 0);
        PlayerAddressById(p->id);
        PlayerKeyHashById(p->id);
        PlayerGuidById(p->id);
    }
    (void)ok;
    TeamPlayerSummary();
    TeamScoreSummary();
    pattern.push_back('\0');
    const int id = FindPlayerIdByName(pattern.data());
    // A match removes exactly one record, even when others share its id.
    if (id != -1) {
        FUZZ_CHECK(count > 0);
        FUZZ_CHECK(RemovePlayerById(id) == 1);
        FUZZ_CHECK(PlayerCount() == count - 1);
    }
    return 0;
}
