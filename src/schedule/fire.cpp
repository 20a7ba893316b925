// Carrying out a scheduled event, and the files a start event may name.
#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/action_queue.h"
#include "base/log.h"
#include "base/options.h"
#include "base/util.h"
#include "schedule/schedule.h"
#include "settings/settings_file.h"
#include "settings/table.h"
#include "supervisor/process.h"
#include "supervisor/start.h"

namespace orvane {
namespace {

constexpr int kOperatorSlot = 0;
// Further waits of one second each for a stopped game server to be gone before the start.
constexpr int kStartRetries = 10;

// The canonical path of an existing path, or "" with errno set.
std::string RealPath(const char* path) {
    // realpath needs the path to exist and resolves links and ".." parts, which the directory
    // comparison in ResolveEventFile relies on.
    char buffer[PATH_MAX];
    if (realpath(path, buffer) == nullptr) {
        return std::string();
    }
    return std::string(buffer);
}

// An empty name or "*" means the event brings no file of this kind, and PrepareStart then leaves
// the current one in place.
bool NoFile(const char* name) {
    return name[0] == '\0' || std::strcmp(name, "*") == 0;
}

// Resolves one of the event's files; logs a refusal. False when the file cannot be used.
bool EventFile(const ScheduledEvent& event, const char* name, std::string& resolved) {
    switch (ResolveEventFile(name, resolved)) {
        case EventFileCheck::kAccepted:
            return true;
        case EventFileCheck::kMissing:
            return false;
        case EventFileCheck::kRefused:
            LogMessage(kLogWarning,
                       "SECURITY ALERT! Scheduled event %lu names a file outside the settings "
                       "directory: %s",
                       static_cast<unsigned long>(event.id), name);
            return false;
    }
    return false;
}

// Puts the event's settings and map list in place. False (logged) when one cannot be used;
// the settings table may then hold the loaded settings, the game server is untouched.
bool PrepareStart(const ScheduledEvent& event) {
    std::string path;
    if (!NoFile(event.settings_file)) {
        if (!EventFile(event, event.settings_file, path) ||
            LoadSettingsFile(path.c_str(), kPageMaskAll, kOperatorSlot) != 1) {
            LogMessage(kLogError,
                       "Couldn't execute scheduled start event! Couldn't load the specified "
                       "server settings file %s.",
                       event.settings_file);
            return false;
        }
    }
    if (!NoFile(event.map_list_file)) {
        const std::string rotation = SettingsFile("servermaplist.con");
        const bool usable = EventFile(event, event.map_list_file, path);
        if (!usable || (path != RealPath(rotation.c_str()) &&
                        CopyConFile(path.c_str(), rotation.c_str()) != 1)) {
            LogMessage(kLogError,
                       "Couldn't execute scheduled start event! Couldn't load the specified "
                       "maplist file %s.",
                       event.map_list_file);
            return false;
        }
    }
    return true;
}

int StartPerSchedule() {
    if (Server().running) {
        LogMessage(kLogInfo, "Restarting server per scheduled event.");
        // A server that could not be stopped is not joined by a second one.
        if (StopServer() != 1) {
            return 0;
        }
        // The start follows the pause as a continuation; the loop serves meanwhile.
        if (PostContinuation(kActionScheduledStart, "0", kScheduledRestartPauseMillis) == 1) {
            return 1;
        }
        return StartServer();
    }
    LogMessage(kLogInfo, "Starting server per scheduled event.");
    if (WaitingContinuation() == kActionScheduledStart) {
        // An earlier event of the same look restarts the server already, with these files.
        return 1;
    }
    return StartServer();
}

}  // namespace

int ResumeScheduledStart(const char* tries) {
    // A stop that is still finishing (a game that did not quit in time and is being
    // killed) is waited for like a server that still runs.
    if (Server().running || StopInProgress()) {
        const long done = std::strtol(tries != nullptr ? tries : "0", nullptr, 10);
        if (done >= kStartRetries) {
            LogMessage(kLogWarning,
                       "Couldn't execute scheduled start event! The server is still running.");
            return 0;
        }
        const std::string next = std::to_string(done + 1);
        if (PostContinuation(kActionScheduledStart, next.c_str(), 1000) == 1) {
            return 1;
        }
        return 0;
    }
    return StartServer();
}

EventFileCheck ResolveEventFile(const char* name, std::string& resolved) {
    resolved.clear();
    if (name == nullptr || name[0] == '\0') {
        LastError = ENOENT;
        return EventFileCheck::kMissing;
    }
    const std::string candidate =
        std::strchr(name, '/') == nullptr ? SettingsFile(name) : std::string(name);
    const std::string real = RealPath(candidate.c_str());
    if (real.empty()) {
        LastError = errno;
        return EventFileCheck::kMissing;
    }
    std::string directory = RealPath(Paths().settings_dir.c_str());
    if (directory.empty()) {
        LastError = EACCES;
        return EventFileCheck::kRefused;
    }
    if (directory.back() != '/') {
        directory += '/';
    }
    const bool inside = real.compare(0, directory.size(), directory) == 0;
    if (!inside && real + '/' != directory) {
        LastError = EACCES;
        return EventFileCheck::kRefused;
    }
    struct stat st {};
    if (stat(real.c_str(), &st) != 0) {
        LastError = errno;
        return EventFileCheck::kMissing;
    }
    if (!S_ISREG(st.st_mode)) {
        LastError = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return EventFileCheck::kMissing;
    }
    resolved = real;
    return EventFileCheck::kAccepted;
}

int FireScheduledEvent(std::uint32_t id) {
    const ScheduledEvent* table = ScheduleTable();
    int slot = -1;
    for (int i = 0; id != 0 && i < kScheduleSize; ++i) {
        if (table[i].id == id) {
            slot = i;
            break;
        }
    }
    if (slot < 0) {
        LogMessage(kLogWarning, "Couldn't fire scheduled event! Event not found.");
        return 0;
    }
    const ScheduledEvent& event = table[slot];
    int result;
    if (strncasecmp(event.action, "start", 5) != 0) {
        LogMessage(kLogInfo, "Stopping server per scheduled event.");
        // A later stop overrides the start that an earlier restart still waits for.
        CancelContinuation(kActionScheduledStart);
        result = StopServer();
    } else {
        if (!PrepareStart(event)) {
            return 0;
        }
        result = StartPerSchedule();
    }
    const int code = RecurrenceCode(event.recurrence);
    if (code == kRecurNever) {
        return 0;
    }
    SetEventEnabled(slot, code > kRecurNone ? 1 : 0);
    return result == 1 ? 1 : 0;
}

}  // namespace orvane
