// The command line of orvanectl (getopt_long), and the same parser for the lines typed in
// its shell.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "orvanectl/commands.h"
#include "orvanectl/config.h"

namespace orvane::ctl {

struct CommandLine {
    Flags flags;
    OutputMode mode;
    bool help = false;
    bool version = false;
    const Verb* verb = nullptr;
    Invocation call;
};

// Parses `args` (without the program name). In the shell the connection options are
// refused. False with `error` (a usage error).
bool ParseCommandLine(const std::vector<std::string>& args, bool in_shell, CommandLine* out,
                      std::string* error);

// The help text: options, verbs by family, files, rights and exit statuses.
void PrintHelp(std::FILE* out);
// One verb's usage line and summary.
std::string VerbHelp(const Verb& verb);

}  // namespace orvane::ctl
