/*
 * Returns the game link to its starting state by running its parts' own resets, console first.
 */
#include "gamelink/reset.h"

#include "gamelink/console.h"
#include "gamelink/game_state.h"
#include "gamelink/live_settings.h"
#include "gamelink/players.h"
#include "gamelink/status.h"

namespace orvane {

void ResetGameLink() {
    ResetConsole();
    ResetGameState();
    ResetStatus();
    ResetPlayers();
    ResetLiveSettings();
}

}  // namespace orvane
