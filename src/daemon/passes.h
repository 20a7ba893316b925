// The two periodic passes of the main loop that watch the game server.
#pragma once

namespace orvane {

// Every manager.monitorTimerPeriod seconds and at once after a child ended: the schedule,
// crash detection and auto-restart with the restart-loop guard, the process priority, the
// map being played, and the console-connected chores.
void SupervisionTick();

// Every 3 seconds: the end of a game server that is no child of the daemon, the console
// link, a scheduled event waiting for the end of a round, and the game's status (round end,
// pause, idle server, version and PunkBuster state).
void StatusMonitorTick();

// Test support: forgets the pass state (counters, round flags).
void ResetPassState();

}  // namespace orvane
