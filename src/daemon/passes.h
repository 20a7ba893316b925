// The two periodic passes of the main loop that watch the game server.
#pragma once

namespace orvane {

inline constexpr int kMapComboSize = 128;  // at most 127 characters

// Every manager.monitorTimerPeriod seconds and at once after a child ended: the schedule,
// crash detection and auto-restart with the restart-loop guard, the process priority, the
// map being played, and the console-connected chores.
void SupervisionTick();

// Every 3 seconds: the console link, a scheduled event waiting for the end of a round, and
// the game's status (round end, pause, idle server, version and PunkBuster state).
void StatusMonitorTick();

// The idle map combo (a 128-byte buffer; empty = no idle map) and the map combo last seen
// being played.
char* IdleMapCombo();
const char* LastSeenMapCombo();

// Test support: forgets the pass state (idle map, last map, counters, round flags).
void ResetSupervisionState();

}  // namespace orvane
