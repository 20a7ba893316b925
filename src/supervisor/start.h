// Starting and stopping the game server.
#pragma once

#include <string>
#include <vector>

namespace orvane {

// The refusal message of the first start rule the current settings break, or null when
// the settings allow a start.
const char* StartRefusal();

// The game server's argument vector: the binary path, "+statusMonitor N", with an overlay
// directory "+overlayPath DIR/", then the pass-through arguments, cut into words at spaces.
std::vector<std::string> ServerArgumentList();

// Checks the settings, writes the game's configuration files and starts the game server in
// the server directory as a new session. 1 when the process runs the game binary; 0 with a
// logged reason otherwise (LastError 0 after a refusal), and the daemon then does not
// believe a server runs. Refused while StopInProgress(): the old process may still hold
// the game's ports. Once the game runs every client is sent the started event.
int StartServer();

// Stops the game server without waiting for it in the loop. At once: the daemon no longer
// believes a server runs (Server().running off, status port and version forgotten), and
// the game is asked to quit ("quit" on its console when connected, else SIGTERM); the
// console link is closed after the game's answer. A game whose console does not answer
// "quit" is sent SIGKILL at once. The rest follows in the passes of the loop
// (TendServerEnd): once the process has ended, or with SIGKILL 3 seconds after the
// request, "Server stopped" is logged and every client is sent the stopped event; a server
// that was already gone is finished before this returns.
// 1 when the stop has begun or is done (also when a stop was already under way), 0 when
// killing the process failed (logged).
int StopServer();

// True from a StopServer (or the end of a hung game) until the process has ended and the
// stop is finished. Callers that start the game server right after a stop (a restart, a
// scheduled restart) wait until this is false: StartServer refuses meanwhile. A stop
// finishes within about 3 seconds plus one status pass, unless the kernel cannot end the
// process.
bool StopInProgress();

// Every pass of the loop: finishes a stop whose process has ended, sends SIGKILL when its
// time is up, and hands the end of a hung game to the crash handling (HandleCrash).
void TendServerEnd();

// Only where no loop runs (the -stop start-up, which exits afterwards; the shutdown after the
// loop has ended; a failed start-up; tests), as it sleeps between its looks: waits until the stop
// in progress is finished, at most the stop's own time limits (about 13 seconds in all). The end of
// a hung game is finished as a stop here, without the crash handling's restart.
void AwaitServerEnd();

// A game server that has not answered for `silent_seconds` (the -hangrestart limit): logs
// "Server has not answered for %i seconds! Treating it as crashed.", sends SIGTERM (and
// SIGCONT, so that a stopped process can act on it) and SIGKILL after a short grace; once
// it has ended, TendServerEnd runs the crash handling as for a crash. Nothing when a stop
// is already under way.
void EndHungServer(int silent_seconds);

// Test support: forgets a stop in progress (without touching the process).
void ResetServerEnd();

}  // namespace orvane

namespace orvane {

// Start-up: reads the game's bf1942.pid in the working directory (or searches the process
// table) and tells whether that game server runs; installs the log's server probe.
bool FindServerAtStartUp();

// Start-up: acts on -stop and -start after FindServerAtStartUp. Returns the exit status when
// the daemon must end now (after -stop found the server running), else -1.
int ActOnStartUpOptions(bool server_running);

}  // namespace orvane
