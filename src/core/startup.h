// The daemon's start-up: command line, checks, files, loading, then the main loop.
#pragma once

namespace orvane {

// Runs the daemon with the program's arguments; returns the process exit status.
int RunDaemon(int argc, char** argv);

}  // namespace orvane
