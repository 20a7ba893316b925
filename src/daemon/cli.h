// The command line: the parser that fills DaemonOptions, DaemonPaths, ServerArgs and
// ServerCmds, the usage and licence texts, and -kill.
#pragma once

#include <string>

namespace orvane {

inline constexpr const char* kBanner = "Orvane v2.0 (final)";

// What the caller does after a step that may end the process. `output` is printed on
// standard output (it already carries its line ends).
struct CliOutcome {
    enum Kind { kContinue, kExitSuccess, kExitFailure } kind = kContinue;
    std::string output;
    int exit_status() const { return kind == kExitFailure ? 1 : 0; }
};

// Defaults before parsing: the server directory is the current working directory,
// ServerArgs, ServerCmds and the overlay directory are empty.
void SetDefaultPaths();

// Parses the arguments after argv[0] into the process-wide records. Ends with
// kExitSuccess after -? (usage) or -license, kExitFailure with the error text for a missing
// or refused value, else kContinue. Relative -path, +overlayPath and -pid values are made
// absolute against the current directory. -syslog opens the system log at once.
CliOutcome ParseCommandLine(int argc, char** argv);

// Opens the system log with the ident "orvaned", the process id in every record and the
// local facility 0..7 (LOCAL0..LOCAL7).
void OpenSystemLog(int facility);

// -kill: sends SIGTERM to the pid in the -pid file when it runs orvaned, prints that at once
// and waits (up to 60 seconds) for the daemon to end; the outcome carries "Pid N has ended."
// or the error (status 1).
CliOutcome KillFromPidFile();

// The texts printed by -? and -license (each complete with its line ends).
const std::string& UsageText();
const std::string& LicenseText();

}  // namespace orvane
