// The kick and ban menu playermenu.con run against a listed player: the first byte picks the
// player (or none) and the line, then come the player's name (as the game reports it), an
// alias to look up, each ending with a line feed, and the menu file. Whatever the menu and
// the name hold, the queue stays bounded, a kick or ban names the player's id, and a
// message or console command built from a menu line without line breaks has none either
// (the player's name is cleaned before it is put into one).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "admin/menu.h"
#include "base/action_queue.h"
#include "base/log.h"
#include "base/options.h"
#include "gamelink/players_store.h"
#include "support/fuzz_support.h"

using namespace orvane;
using orvane::fuzz::Input;

namespace {

template <std::size_t N>
void Put(char (&target)[N], const std::string& text) {
    std::snprintf(target, N, "%s", text.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FreshDaemonState();
    Input in(data, size);
    const std::uint8_t choice = in.Byte();
    const std::string name(in.Until('\n'));
    const std::string alias(in.Until('\n'));
    const std::string_view menu = in.Rest();
    fuzz::WriteBytes(SettingsFile("playermenu.con"), menu);
    if ((choice & 1) != 0) {
        DaemonOptions options = Options();
        options.kick_delay = false;
        options.admin_as_server_messages = false;
        SetOptions(options);
    }

    PlayerRecord& player = *PlayerSlot(0);
    std::memset(&player, 0, sizeof player);
    Put(player.name, name.empty() ? std::string("Alice") : name);
    player.id = 7;
    Put(player.address, "10.0.0.7");
    Put(player.key_hash, "0123456789abcdef0123456789abcdef");
    Put(player.guid, "[unknown]");
    const int ids[] = {-1, 7, 8, 0};
    const int id = ids[(choice >> 1) & 3];

    const int found = FindMenuCommand(alias.c_str());
    FUZZ_CHECK(found >= 0);
    const int line = (choice & 8) != 0 ? found : (choice >> 4) + 1;
    const int queued = RunMenuCommand(id, line, 1);

    const bool menu_breaks = menu.find('\r') != std::string_view::npos;
    const int count = QueuedActionCount();
    FUZZ_CHECK(count >= 0 && count <= kActionQueueSize);
    bool kick_or_ban = false;
    for (int i = 0; i < count; ++i) {
        const QueuedAction& action = *QueuedActionAt(i);
        FUZZ_CHECK(strnlen(action.text, sizeof action.text) < sizeof action.text);
        if (action.code == kActionKickPlayer || action.code == kActionBanPlayer) {
            kick_or_ban = true;
            FUZZ_CHECK(id != -1);
            FUZZ_CHECK(std::strtol(action.text, nullptr, 10) == id);
        }
        if (!menu_breaks &&
            (action.code == kActionConsoleCommand || action.code == kActionServerMessage ||
             action.code == kActionSayChat)) {
            FUZZ_CHECK(std::strpbrk(action.text, "\r\n") == nullptr);
        }
    }
    FUZZ_CHECK(queued == (kick_or_ban ? 1 : 0));
    return 0;
}
