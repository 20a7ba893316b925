// Test support for the whole game link.
#pragma once

namespace orvane {

// Closes the console socket (without a log line) and puts every piece of game link state
// back to its start: credentials, connection, waiting events, status reply, status port and
// the other game facts, player list, team summaries, smart balance, settings snapshot.
void ResetGameLink();

}  // namespace orvane
