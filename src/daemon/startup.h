// The daemon's start-up: command line, checks, files, loading, then the main loop.
#pragma once

namespace orvane {

// Runs the daemon with the program's arguments; returns the process exit status.
int RunDaemon(int argc, char** argv);

// Detaches the process: forks twice (the parents end with status 0), starts a new session,
// ignores SIGHUP from then on, changes to the server directory and sends standard input,
// output and error to the log file. Ends the process with status 1 when the log file
// cannot be opened.
void Daemonize();

}  // namespace orvane
