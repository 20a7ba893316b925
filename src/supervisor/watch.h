// What the supervision keeps between its passes: the crash handling with its restart-loop
// guard, the idle map combo and the map combo last seen being played.
#pragma once

#include "maps/maps.h"

namespace orvane {

// The game server was found gone: logs the crash, tells the clients, stops what is left of
// it and, with -restart and outside a restart loop, starts it again.
void HandleCrash();

// Every status pass: a game server that is no child of the daemon (found running at
// start-up, adopted under a new pid, or started before the daemon detached) sends no
// SIGCHLD when it ends. When one look at /proc finds it
// gone, the process table is searched as the supervision does (a server restarted under a
// new pid is adopted) and a server found gone is handled at once with HandleCrash. A
// search that cannot tell is not repeated for that pid: the supervision period decides.
// True when a crash was handled.
bool CheckAdoptedServer();

// Every status pass with -hangrestart SECONDS: a running game server with a remote console
// in use whose process exists but that has answered neither its console nor a status query
// (GameAnsweredAtMillis) for SECONDS is ended as hung (EndHungServer) and then handled as a
// crash. The silence is counted from the last answer, or, when it has not answered since,
// from its start by this daemon (one found running: from the first look at it). True when a hung
// server's end began.
bool CheckHungServer();
// Seconds the game server has been silent, as CheckHungServer counts them (0 while none
// is watched).
int ServerSilentSeconds();
// Test support (also part of ResetSupervisionMemory): forgets the watched server.
void ResetHangWatch();

// The idle map combo (empty = none): read from servermaplist.con ("game.setIdleLevel") at
// start-up and before each start, set or cleared by the set-idle-map action.
const char* IdleMapCombo();
void SetIdleMapCombo(const char* combo);
void RefreshIdleMapCombo();

// The map combo last seen being played (empty until one was seen).
const char* LastSeenMapCombo();
void RememberMapCombo(const char* combo);

// Test support: forgets both combos, what CheckAdoptedServer could not tell and the
// server whose silence is counted.
void ResetSupervisionMemory();

}  // namespace orvane
