// The listen socket, the main loop with its two timers and signal handling, and the
// orderly shutdown.
#pragma once

namespace orvane {

// Result of OpenListenSocket when only the linger option failed (the daemon ends with 0).
inline constexpr int kListenLingerFailed = -2;

// Creates the non-blocking listen socket on game.serverIP and the listen port and makes it
// the only watched descriptor. The descriptor, or -1 (the daemon ends with status 1) or
// kListenLingerFailed after a logged failure.
int OpenListenSocket();

// Serves until a termination signal, -quit after the game server ended, or a select()
// failure; then runs the shutdown and returns the daemon's exit status.
int RunMainLoop();

// The daemon's listen socket, -1 when none.
int ListenSocket();

// Test support: closes the listen socket.
void ResetMainLoop();

}  // namespace orvane
