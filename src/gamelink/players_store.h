// Writing the player list: used by the rebuild only.
#pragma once

#include <cstdint>

#include "gamelink/players.h"

namespace orvane {

// Slot 0..63 for writing, or null.
PlayerRecord* PlayerSlot(int slot);
// Writes both team summaries "%d / %d / %d".
void SetTeamSummaries(int allied, int axis, int all, std::int64_t allied_score,
                      std::int64_t axis_score);
void SetSmartBalanceEngaged(bool engaged);

}  // namespace orvane
