// The two periodic passes of the main loop that watch the game server.
#pragma once

namespace orvane {

// Every manager.monitorTimerPeriod seconds and at once after a child ended: the schedule,
// crash detection and auto-restart with the restart-loop guard, the process priority, the
// map being played, and the console-connected chores. When the player list asked
// PunkBuster for the GUIDs, the pass ends there and FinishSupervisionTick, the continuation
// kActionFinishSupervision, does the rest a second later.
void SupervisionTick();
// The GUIDs from PunkBuster's answer, then the timed bans, announcements and kick rules.
void FinishSupervisionTick();

// Every 3 seconds: the end of a game server that is no child of the daemon, the console
// link, a scheduled event waiting for the end of a round, and the game's status (round end,
// pause, idle server, version and PunkBuster state).
//
// Both passes first run a continuation that has come due (with the actions it held back);
// while one waits that is not due yet, they do nothing (the schedule catches up at its next
// look).
void StatusMonitorTick();

// Test support: forgets the pass state (counters, round flags).
void ResetPassState();

}  // namespace orvane
