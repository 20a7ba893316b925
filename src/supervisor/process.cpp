#include "supervisor/process.h"

#include <fcntl.h>
#include <libproc2/pids.h>
#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/log.h"
#include "base/options.h"
#include "gamelink/console.h"
#include "settings/rows.h"
#include "settings/table.h"

namespace orvane {
namespace {

ServerProcess g_server;

// The process FindServerProcess matched last: its pid, parent and start time.
struct Match {
    std::int32_t pid = 0;
    std::int32_t ppid = 0;
    std::uint64_t start_ticks = 0;
};
Match g_last_match;

constexpr char kServerCommand[] = "bf1942_lnxded";
constexpr std::size_t kOverlayMax = 1023;
constexpr std::size_t kLinkMax = 4096;

// The directory part of a path, as dirname(3) gives it.
std::string DirectoryOf(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') {
        p.pop_back();
    }
    const auto slash = p.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    if (slash == 0) {
        return "/";
    }
    std::string dir = p.substr(0, slash);
    while (dir.size() > 1 && dir.back() == '/') {
        dir.pop_back();
    }
    return dir;
}

// The argument after the first "+overlayPath", cut to 1023 characters; "" when none.
std::string OverlayArgument(char** argv) {
    for (int i = 0; argv[i] != nullptr; ++i) {
        if (std::strcmp(argv[i], "+overlayPath") == 0) {
            if (argv[i + 1] == nullptr) {
                return "";
            }
            return std::string(argv[i + 1]).substr(0, kOverlayMax);
        }
    }
    return "";
}

// Whether this process is a game server of ours (steps that skip it log where required).
// The directory of the executable that process `pid` runs (the target of /proc/PID/exe,
// at most kLinkMax characters). False with errno set when the link cannot be read.
bool ExecutableDirectory(int pid, std::string* directory) {
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    char target[kLinkMax + 1];
    const ssize_t n = readlink(link.c_str(), target, kLinkMax);
    if (n < 0) {
        return false;
    }
    target[n] = '\0';
    *directory = DirectoryOf(target);
    return true;
}

bool IsOurServer(int pid, int session, const char* command, char** argv) {
    if (command == nullptr || std::strncmp(command, kServerCommand, 13) != 0) {
        return false;
    }
    if (pid != session) {
        return false;
    }
    std::string directory;
    if (!ExecutableDirectory(pid, &directory)) {
        // A process that ended since the table was read is simply not found; it must not
        // turn the answer into "cannot tell".
        if (errno == ENOENT) {
            return false;
        }
        LastError = errno;
        if (errno != EACCES) {
            LogMessage(kLogError, "Couldn't detect server startup path %s! %s",
                       ("/proc/" + std::to_string(pid) + "/exe").c_str(), ErrorText(LastError));
        }
        return false;
    }
    if (directory != Paths().server_dir) {
        return false;
    }
    if (argv == nullptr || argv[0] == nullptr) {
        LogMessage(kLogError, "Couldn't determine server command line!");
        return false;
    }
    const std::string& overlay_dir = Paths().overlay_dir;
    if (!overlay_dir.empty()) {
        const std::string overlay = OverlayArgument(argv);
        if (overlay != "---" && overlay != overlay_dir) {
            return false;
        }
    }
    return true;
}

// Field 22 of /proc/PID/stat (the start time) is the 20th after the command name.
constexpr int kStartTicksField = 19;
constexpr std::size_t kStatMax = 4096;

// Takes over which process the pid stands for: from the last match when it was this pid,
// else from /proc (nothing known when the process is gone).
void IdentifyServer(std::int32_t pid) {
    g_server.parent = 0;
    g_server.start_ticks = 0;
    if (pid <= 0) {
        return;
    }
    if (g_last_match.pid == pid) {
        g_server.parent = g_last_match.ppid;
        g_server.start_ticks = g_last_match.start_ticks;
        return;
    }
    ProcessStat stat;
    if (ReadProcessStat(pid, &stat)) {
        g_server.parent = stat.ppid;
        g_server.start_ticks = stat.start_ticks;
    }
}

}  // namespace

bool ParseProcessStat(const char* text, std::size_t length, ProcessStat* out) {
    if (text == nullptr || out == nullptr) {
        return false;
    }
    const std::string line(text, length);
    // The command name is the text between the first "(" and the last ")".
    const auto first_paren = line.find('(');
    const auto last_paren = line.rfind(')');
    if (first_paren == std::string::npos || last_paren == std::string::npos ||
        last_paren < first_paren || first_paren == 0) {
        return false;
    }
    char* end = nullptr;
    const long pid = std::strtol(line.c_str(), &end, 10);
    if (end == line.c_str() || *end != ' ' || pid <= 0) {
        return false;
    }
    ProcessStat stat;
    stat.pid = static_cast<std::int32_t>(pid);
    const char* at = line.c_str() + last_paren + 1;
    for (int field = 0; field <= kStartTicksField; ++field) {
        if (*at != ' ') {
            return false;
        }
        ++at;
        const char* word = at;
        while (*at != '\0' && *at != ' ' && *at != '\n') {
            ++at;
        }
        if (at == word) {
            return false;
        }
        if (field == 0) {
            if (at - word != 1) {
                return false;
            }
            stat.state = *word;
        } else if (field == 1) {
            stat.ppid = static_cast<std::int32_t>(std::strtol(word, nullptr, 10));
        } else if (field == kStartTicksField) {
            char* number_end = nullptr;
            stat.start_ticks = std::strtoull(word, &number_end, 10);
            if (number_end != at) {
                return false;
            }
        }
    }
    *out = stat;
    return true;
}

bool ReadProcessStat(std::int32_t pid, ProcessStat* out) {
    if (pid <= 0 || out == nullptr) {
        return false;
    }
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char text[kStatMax];
    std::size_t length = 0;
    while (length < sizeof text) {
        const ssize_t got = read(fd, text + length, sizeof text - length);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        length += static_cast<std::size_t>(got);
    }
    close(fd);
    ProcessStat stat;
    if (!ParseProcessStat(text, length, &stat) || stat.pid != pid) {
        return false;
    }
    *out = stat;
    return true;
}

bool WatchedServerAlive() {
    // (After -daemon the process that started the game server is gone.)
    if (!g_server.running || g_server.pid <= 0 || g_server.parent == getpid()) {
        return true;
    }
    ProcessStat stat;
    if (!ReadProcessStat(g_server.pid, &stat) || stat.state == 'Z' || stat.state == 'X') {
        return false;
    }
    return g_server.start_ticks == 0 || stat.start_ticks == g_server.start_ticks;
}

const ServerProcess& Server() {
    return g_server;
}

void MarkServerRunning(std::int32_t pid, std::int64_t start_time) {
    g_server.pid = pid;
    g_server.running = true;
    if (start_time != 0) {
        g_server.start_time = start_time;
        // A child that already ended and was collected has no start time to read.
        ProcessStat stat;
        g_server.parent = getpid();
        g_server.start_ticks = ReadProcessStat(pid, &stat) ? stat.start_ticks : 0;
    } else {
        IdentifyServer(pid);
    }
    SetServerSharesTerminal(true);
}

void MarkServerStopped() {
    g_server.running = false;
    SetServerSharesTerminal(false);
}

void SetServerPid(std::int32_t pid) {
    if (pid != g_server.pid) {
        g_server.pid = pid;
        IdentifyServer(pid);
    }
}

void RecordCrash(std::int64_t now) {
    g_server.crash_time = now;
}

int CountQuickCrash(std::int64_t now, int quick_window) {
    if (now - g_server.start_time <= quick_window) {
        ++g_server.quick_crash_count;
    }
    return g_server.quick_crash_count;
}

void ResetQuickCrashCount() {
    g_server.quick_crash_count = 0;
}

void ResetServerProcess() {
    g_server = ServerProcess{};
    g_last_match = Match{};
    SetServerSharesTerminal(false);
}

int FindServerProcess(std::int32_t* pid_cell) {
    LastError = 0;
    if (pid_cell == nullptr) {
        return 0;
    }
    enum pids_item items[] = {PIDS_CMD,       PIDS_ID_PID, PIDS_ID_PPID,   PIDS_ID_SESSION,
                              PIDS_CMDLINE_V, PIDS_STATE,  PIDS_TICS_BEGAN};
    enum { kCmd, kPid, kPpid, kSession, kArgv, kState, kBegan };
    struct pids_info* info = nullptr;
    if (procps_pids_new(&info, items, sizeof items / sizeof items[0]) < 0) {
        return 0;
    }
    int found = 0;
    while (struct pids_stack* stack = procps_pids_get(info, PIDS_FETCH_TASKS_ONLY)) {
        const int pid = PIDS_VAL(kPid, s_int, stack, info);
        const int ppid = PIDS_VAL(kPpid, s_int, stack, info);
        const int session = PIDS_VAL(kSession, s_int, stack, info);
        const char* command = PIDS_VAL(kCmd, str, stack, info);
        char** argv = PIDS_VAL(kArgv, strv, stack, info);
        // A process that has ended but is not yet collected by its parent is no running
        // server, and its executable link can no longer be read.
        if (PIDS_VAL(kState, s_ch, stack, info) == 'Z') {
            continue;
        }
        // A failed link read leaves its error in LastError for the caller.
        if (!IsOurServer(pid, session, command, argv)) {
            continue;
        }
        if (*pid_cell == -1 || *pid_cell == ppid || *pid_cell == pid) {
            *pid_cell = pid;
            g_last_match = {pid, ppid, PIDS_VAL(kBegan, ull_int, stack, info)};
            found = 1;
            break;
        }
    }
    procps_pids_unref(&info);
    // Reading the table takes some 150 KiB of the heap and gives it back in the middle of
    // it, where the allocator keeps it resident until the next read: hand it back now.
    malloc_trim(0);
    return found;
}

namespace {

// The pid still names the very process that was found to be our game server: the same
// start time, not ended, and still running the executable of the server directory (an
// exec would have changed it). Then the whole process table need not be read again.
bool StillTheSameServer() {
    if (g_server.pid <= 0 || g_server.start_ticks == 0) {
        return false;
    }
    ProcessStat stat;
    if (!ReadProcessStat(g_server.pid, &stat) || stat.state == 'Z' || stat.state == 'X' ||
        stat.start_ticks != g_server.start_ticks) {
        return false;
    }
    std::string directory;
    return ExecutableDirectory(g_server.pid, &directory) && directory == Paths().server_dir;
}

}  // namespace

ServerState CheckServerState() {
    ServerProcess& server = g_server;
    if (StillTheSameServer()) {
        LastError = 0;
        return ServerState::kRunning;
    }
    if (FindServerProcess(&server.pid) == 1) {
        IdentifyServer(server.pid);
        return ServerState::kRunning;
    }
    if (LastError != 0) {
        return ServerState::kUnknown;
    }
    const std::int32_t remembered = server.pid;
    server.pid = -1;
    if (FindServerProcess(&server.pid) == 1) {
        IdentifyServer(server.pid);
        return ServerState::kRunning;
    }
    server.pid = remembered;
    return LastError != 0 ? ServerState::kUnknown : ServerState::kNotRunning;
}

void ClearConsoleCredentials() {
    SetConsoleCredentials("", "");
}

void CopyConsoleCredentials() {
    SetConsoleCredentials(SettingText(Setting::kManagerConsoleUsername),
                          SettingText(Setting::kManagerConsolePassword));
}

}  // namespace orvane
