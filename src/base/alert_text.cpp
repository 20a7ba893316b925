// The names, messages and environment variables of the alert runs.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/alerts.h"
#include "base/clock.h"
#include "base/options.h"

namespace orvane {
namespace {

// Variables the daemon sets for every run; copies inherited from its own environment are
// left out, so a run never sees two values of one name.
constexpr const char* kOwnNames[] = {
    "ORVANE_EVENT",      "ORVANE_MESSAGE", "ORVANE_TIME",      "ORVANE_LOCAL_TIME",
    "ORVANE_SERVER_DIR", "ORVANE_PID",     "ORVANE_EXIT_CODE", "ORVANE_SIGNAL",
    "ORVANE_MAP",        "ORVANE_PLAYERS", "ORVANE_PASSES",
};
// The service manager's notification variables belong to the daemon alone.
constexpr const char* kServiceNames[] = {"NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID"};

// The '=' after the name is required, so ORVANE_PID matches "ORVANE_PID=12" but not
// "ORVANE_PIDFILE=/x". Once the first n characters are equal the entry has at least n of them, so
// entry[n] is at worst its terminating zero.
bool HasName(const char* entry, const char* name) {
    const std::size_t n = std::strlen(name);
    return std::strncmp(entry, name, n) == 0 && entry[n] == '=';
}

// Decides by exact name, not by the ORVANE_ prefix: a variable such as ORVANE_COLOR passes through
// to the run. A variable newly added in AlertEnvironment must therefore also go into kOwnNames, or
// an inherited copy would stand beside the new one.
bool Inherited(const char* entry) {
    for (const char* name : kOwnNames) {
        if (HasName(entry, name)) {
            return false;
        }
    }
    // Unlike the names above, these are dropped without AlertEnvironment putting a value of its
    // own in their place.
    for (const char* name : kServiceNames) {
        if (HasName(entry, name)) {
            return false;
        }
    }
    return true;
}

std::string Variable(const char* name, const std::string& value) {
    return std::string(name) + "=" + value;
}

}  // namespace

// The result is a string literal, so callers may keep the pointer. RaiseAlert passes the same word
// as the program's argument that AlertEnvironment puts into ORVANE_EVENT; changing one breaks
// alert programs that compare it.
const char* AlertEventName(AlertEvent event) {
    switch (event) {
        case AlertEvent::kStarted:
            return "started";
        case AlertEvent::kStopped:
            return "stopped";
        case AlertEvent::kCrashed:
            return "crashed";
        case AlertEvent::kRestartLoop:
            return "restart-loop";
        case AlertEvent::kConsoleLost:
            return "console-lost";
        case AlertEvent::kExiting:
            return "exiting";
    }
    // Reached only by a value outside the enumerators, since each of them returns above.
    return "unknown";
}

// Builds the text from the details that are known and falls back to a plain sentence when they are
// not. The local buffer is copied into the returned string, so returning it is sound.
std::string AlertMessage(AlertEvent event, const AlertDetails& details) {
    char text[160];
    switch (event) {
        case AlertEvent::kStarted:
            return "Server started";
        case AlertEvent::kStopped:
            return "Server stopped";
        case AlertEvent::kCrashed:
            // A signal takes precedence over an exit code: signal 11 gives "(signal 11)" whatever
            // exit_code holds. Exit code 0 still counts as known and is printed; only a negative
            // one leads to the bare sentence.
            if (details.signal > 0) {
                std::snprintf(text, sizeof text, "Server has crashed (signal %i)", details.signal);
            } else if (details.exit_code >= 0) {
                std::snprintf(text, sizeof text, "Server has crashed (exit code %i)",
                              details.exit_code);
            } else {
                return "Server has crashed";
            }
            return text;
        case AlertEvent::kRestartLoop:
            return "Server is in a restart loop, auto-restart is disabled";
        case AlertEvent::kConsoleLost:
            std::snprintf(text, sizeof text,
                          "The remote console of the server has been lost for %i status passes",
                          details.passes);
            return text;
        case AlertEvent::kExiting:
            if (details.exit_code >= 0) {
                std::snprintf(text, sizeof text, "orvaned is exiting with status %i",
                              details.exit_code);
                return text;
            }
            return "orvaned is exiting";
    }
    return AlertEventName(event);
}

// Copies the inherited entries first, then appends those of the event. The strings own their text,
// and RaiseAlert hands pointers into them to the spawn call, so the vector has to stay alive and
// unchanged until that call returns.
std::vector<std::string> AlertEnvironment(AlertEvent event, const AlertDetails& details) {
    std::vector<std::string> env;
    // environ itself can be null, for instance after clearenv, hence the test of the pointer
    // before the entry it points to.
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        if (Inherited(*entry)) {
            env.emplace_back(*entry);
        }
    }
    // The clock is read once, so ORVANE_TIME and ORVANE_LOCAL_TIME name the same second.
    const std::int64_t now = Now();
    const std::tm local = LocalTime(now);
    char stamp[64];
    std::strftime(stamp, sizeof stamp, "%F %H:%M:%S", &local);
    env.push_back(Variable("ORVANE_EVENT", AlertEventName(event)));
    env.push_back(Variable("ORVANE_MESSAGE", AlertMessage(event, details)));
    env.push_back(Variable("ORVANE_TIME", std::to_string(now)));
    env.push_back(Variable("ORVANE_LOCAL_TIME", stamp));
    env.push_back(Variable("ORVANE_SERVER_DIR", Paths().server_dir));
    if (details.pid > 0) {
        env.push_back(Variable("ORVANE_PID", std::to_string(details.pid)));
    }
    // Zero is a real exit code, so the test is >= 0 and the unknown value is -1; a pid or signal
    // of 0 means unknown, so those tests are > 0.
    if (details.exit_code >= 0) {
        env.push_back(Variable("ORVANE_EXIT_CODE", std::to_string(details.exit_code)));
    }
    if (details.signal > 0) {
        env.push_back(Variable("ORVANE_SIGNAL", std::to_string(details.signal)));
    }
    if (!details.map.empty()) {
        env.push_back(Variable("ORVANE_MAP", details.map));
    }
    // An empty server is reported as ORVANE_PLAYERS=0; only the default of -1 leaves the variable
    // out.
    if (details.players >= 0) {
        env.push_back(Variable("ORVANE_PLAYERS", std::to_string(details.players)));
    }
    if (details.passes > 0) {
        env.push_back(Variable("ORVANE_PASSES", std::to_string(details.passes)));
    }
    return env;
}

}  // namespace orvane
