// orvanectl: the command-line admin client of orvaned.
//
//   orvanectl [--host H] [--port P] [--user U] [--key FILE] [--password-file F] VERB ...
//
// Every connection detail may also come from the environment or a profile (config.h); the
// password is never taken from the command line. `orvanectl --help` lists the verbs, the
// rights and the exit statuses.
#include <clocale>
#include <cstdio>
#include <string>
#include <vector>

#include "orvanectl/cli.h"
#include "orvanectl/session.h"

#ifndef ORVANECTL_VERSION
#define ORVANECTL_VERSION "unknown"
#endif

namespace {

using namespace orvane::ctl;

int UsageError(const std::string& message, bool json) {
    if (json) {
        PrintOutcome("", Failure(kExitUsage, message), OutputMode{true, false});
    } else {
        std::fprintf(stderr, "orvanectl: %s\n(try orvanectl --help)\n", message.c_str());
    }
    return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_CTYPE, "");
    std::vector<std::string> args(argv + 1, argv + argc);
    bool json = false;
    for (const std::string& a : args) {
        json = json || a == "--json" || a == "-j";
    }
    CommandLine cl;
    std::string error;
    if (!ParseCommandLine(args, false, &cl, &error)) {
        return UsageError(error, json);
    }
    if (cl.help) {
        PrintHelp(stdout);
        return kExitOk;
    }
    if (cl.version) {
        std::printf("orvanectl %s\n", ORVANECTL_VERSION);
        return kExitOk;
    }
    Settings settings;
    if (!ResolveSettings(cl.flags, &settings, &error)) {
        return UsageError(error, cl.mode.json);
    }
    Session session(settings);
    const Outcome outcome = cl.verb->run(session, cl.call);
    if (outcome.status == kExitUsage && !session.is_open()) {
        return UsageError(outcome.text, cl.mode.json);
    }
    PrintOutcome(cl.call.verb, outcome, cl.call.mode);
    return outcome.status;
}
