// The action executor: what each queued server action does. The main loop hands it every
// due action of the queue.
#pragma once

#include "base/action_queue.h"

namespace orvane {

// Carries out one action: the function of its code (daemon/actions_server.h for the game
// link, maps, players, messages and clients; admin/actions.h for the ban lists, 0xB00B000D
// to 0xB00B0013), or the rest of a supervision pass for that continuation. The codes that
// nothing posts and codes outside the family do nothing.
void ExecuteAction(const QueuedAction& action);

}  // namespace orvane
