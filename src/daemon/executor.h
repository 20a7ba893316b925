// The action executor: what each queued server action does. The main loop hands it every
// due action of the queue.
#pragma once

#include "base/action_queue.h"

namespace orvane {

// Carries out one action. Codes of features this daemon does not carry do nothing.
void ExecuteAction(const QueuedAction& action);

}  // namespace orvane
