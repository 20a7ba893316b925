// Facts the daemon has learned about the running game server: its version and PunkBuster
// state (from the status replies), whether the game is paused, PunkBuster's version text
// and the UDP port its status responder answers on.
#pragma once

namespace orvane {

// Bytes of the PunkBuster version text (at most 1025 characters).
inline constexpr int kPunkBusterVersionSize = 1026;

// The game's version (1.61 for "v1.61"); 0 = not known yet.
float DetectedServerVersion();
void SetDetectedServerVersion(float version);

// Whether PunkBuster runs on the game server (the status key sv_punkbuster).
bool PunkBusterOnServer();
void SetPunkBusterOnServer(bool enabled);

// Whether the game was last seen paused.
bool GamePaused();
void SetGamePaused(bool paused);

// PunkBuster's version text, "(...)" as it answered pb_sv_ver; empty until asked.
const char* PunkBusterVersionText();
void SetPunkBusterVersionText(const char* text);  // cut to 1025 characters; null = empty

// The identified status port; 0 = not known.
int StatusPort();
void SetStatusPort(int port);

// Test support: every fact back to unknown.
void ResetGameState();

}  // namespace orvane
