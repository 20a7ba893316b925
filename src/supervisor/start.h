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
// believe a server runs.
int StartServer();

// Asks the game to quit (through its console when connected, else with SIGTERM), waits up
// to 3 seconds and kills it with SIGKILL if it is still there; a game whose console does not
// answer "quit" is killed at once. 1 when the server is gone (or was never found), 0 when
// killing it failed.
int StopServer();

}  // namespace orvane

namespace orvane {

// Start-up: reads the game's bf1942.pid in the working directory (or searches the process
// table) and tells whether that game server runs; installs the log's server probe.
bool FindServerAtStartUp();

// Start-up: acts on -stop and -start after FindServerAtStartUp. Returns the exit status when
// the daemon must end now (after -stop found the server running), else -1.
int ActOnStartUpOptions(bool server_running);

}  // namespace orvane
