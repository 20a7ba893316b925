#include "supervisor/process.h"

#include <libproc2/pids.h>
#include <unistd.h>

#include <cerrno>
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
bool IsOurServer(int pid, int session, const char* command, char** argv) {
    if (command == nullptr || std::strncmp(command, kServerCommand, 13) != 0) {
        return false;
    }
    if (pid != session) {
        return false;
    }
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    char target[kLinkMax + 1];
    const ssize_t n = readlink(link.c_str(), target, kLinkMax);
    if (n < 0) {
        // A process that ended since the table was read is simply not found; it must not
        // turn the answer into "cannot tell".
        if (errno == ENOENT) {
            return false;
        }
        LastError = errno;
        if (errno != EACCES) {
            LogMessage(6, "Couldn't detect server startup path %s! %s", link.c_str(),
                       ErrorText(LastError));
        }
        return false;
    }
    target[n] = '\0';
    if (DirectoryOf(target) != Paths().server_dir) {
        return false;
    }
    if (argv == nullptr || argv[0] == nullptr) {
        LogMessage(6, "Couldn't determine server command line!");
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

}  // namespace

const ServerProcess& Server() {
    return g_server;
}

void MarkServerRunning(std::int32_t pid, std::int64_t start_time) {
    g_server.pid = pid;
    g_server.running = true;
    if (start_time != 0) {
        g_server.start_time = start_time;
    }
    SetServerSharesTerminal(true);
}

void MarkServerStopped() {
    g_server.running = false;
    SetServerSharesTerminal(false);
}

void SetServerPid(std::int32_t pid) {
    g_server.pid = pid;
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
    SetServerSharesTerminal(false);
}

int FindServerProcess(std::int32_t* pid_cell) {
    LastError = 0;
    if (pid_cell == nullptr) {
        return 0;
    }
    enum pids_item items[] = {PIDS_CMD,        PIDS_ID_PID,    PIDS_ID_PPID,
                              PIDS_ID_SESSION, PIDS_CMDLINE_V, PIDS_STATE};
    enum { kCmd, kPid, kPpid, kSession, kArgv, kState };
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
        if (*pid_cell == -1 || *pid_cell == ppid) {
            *pid_cell = pid;
            found = 1;
            break;
        }
        if (*pid_cell == pid) {
            found = 1;
            break;
        }
    }
    procps_pids_unref(&info);
    return found;
}

ServerState CheckServerState() {
    ServerProcess& server = g_server;
    if (FindServerProcess(&server.pid) == 1) {
        return ServerState::Running;
    }
    if (LastError != 0) {
        return ServerState::Unknown;
    }
    const std::int32_t remembered = server.pid;
    server.pid = -1;
    if (FindServerProcess(&server.pid) == 1) {
        return ServerState::Running;
    }
    server.pid = remembered;
    return LastError != 0 ? ServerState::Unknown : ServerState::NotRunning;
}

void ClearConsoleCredentials() {
    SetConsoleCredentials("", "");
}

void CopyConsoleCredentials() {
    SetConsoleCredentials(SettingText(Setting::ManagerConsoleUsername),
                          SettingText(Setting::ManagerConsolePassword));
}

}  // namespace orvane
