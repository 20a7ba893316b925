// The action executor: what each queued server action does. The main loop hands it every
// due action of the queue.
#pragma once

#include "base/action_queue.h"

namespace orvane {

// Carries out one action (see daemon/actions_server.h). The ban actions 0xB00B000D to
// 0xB00B0013, the two unused codes 0xB00B0004 and 0xB00B0005 and codes outside the family
// do nothing.
void ExecuteAction(const QueuedAction& action);

}  // namespace orvane
