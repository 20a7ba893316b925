// Test support: every module of the daemon back to its state at process start.
#pragma once

namespace orvane {

// Resets every module's state: options and paths, log, clock, signals, the action queue,
// the client table, accounts and key, the settings table, the supervision records, the
// main loop and its passes. Test fixtures call this one entry and nothing else.
void ResetDaemonState();

}  // namespace orvane
