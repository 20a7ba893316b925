// The alert runner: starts the alert program without a shell and without waiting, and
// collects or kills its runs from the main loop.
#include "base/alerts.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <ctime>

#include "base/clock.h"
#include "base/log.h"
#include "base/options.h"
#include "base/signals.h"

namespace orvane {
namespace {

struct Run {
    pid_t pid = 0;  // 0 = free
    std::string program;
    AlertEvent event = AlertEvent::kStarted;
    std::int64_t started = 0;
    bool killed = false;
};

std::string g_program;
std::array<Run, kAlertRunsMax> g_runs;

// The spawn attributes: no signal blocked or ignored (the daemon blocks SIGPIPE and, when
// detached, ignores SIGHUP), and a process group of its own, so a kill reaches whatever the
// program started.
struct SpawnSetup {
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    SpawnSetup() {
        posix_spawnattr_init(&attr);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attr, &none);
        sigset_t defaults;
        sigfillset(&defaults);
        sigdelset(&defaults, SIGKILL);
        sigdelset(&defaults, SIGSTOP);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        posix_spawnattr_setpgroup(&attr, 0);
        posix_spawnattr_setflags(
            &attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
        // Standard output and error stay (the terminal, the log file of a detached daemon,
        // or the journal under systemd); no other descriptor of the daemon is handed on.
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

Run* FreeRun() {
    for (Run& run : g_runs) {
        if (run.pid == 0) {
            return &run;
        }
    }
    return nullptr;
}

void Kill(Run& run) {
    if (kill(-run.pid, SIGKILL) != 0) {
        kill(run.pid, SIGKILL);
    }
    run.killed = true;
    LogMessage(kLogWarning, "WARNING: Alert program %s for %s ran for %i seconds and was killed.",
               run.program.c_str(), AlertEventName(run.event), kAlertTimeLimit);
}

void Report(const Run& run, int status) {
    if (run.killed) {
        return;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        LogMessage(kLogWarning, "WARNING: Alert program %s for %s ended with exit code %i.",
                   run.program.c_str(), AlertEventName(run.event), WEXITSTATUS(status));
    } else if (WIFSIGNALED(status)) {
        LogMessage(kLogWarning, "WARNING: Alert program %s for %s was ended by signal %i.",
                   run.program.c_str(), AlertEventName(run.event), WTERMSIG(status));
    } else if (Options().debug) {
        LogMessage(kLogDebug, "DEBUG: Alert program %s for %s ended.", run.program.c_str(),
                   AlertEventName(run.event));
    }
}

}  // namespace

void SetAlertProgram(const std::string& program) {
    g_program = program;
}

const std::string& AlertProgram() {
    return g_program;
}

int RaiseAlert(AlertEvent event, const AlertDetails& details) {
    if (g_program.empty()) {
        return 0;
    }
    const char* name = AlertEventName(event);
    TendAlerts();  // a slot may have come free
    Run* run = FreeRun();
    if (run == nullptr) {
        LogMessage(kLogWarning,
                   "WARNING: Alert program %s for %s not run: %i runs are still going.",
                   g_program.c_str(), name, kAlertRunsMax);
        return 0;
    }
    std::vector<std::string> env = AlertEnvironment(event, details);
    std::vector<char*> envp;
    envp.reserve(env.size() + 1);
    for (std::string& entry : env) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::string program = g_program;
    std::string argument = name;
    char* argv[] = {program.data(), argument.data(), nullptr};

    const SpawnSetup setup;
    pid_t pid = 0;
    int error = 0;
    {
        // The run is watched before the SIGCHLD handler could collect it.
        const ChildSignalHold hold;
        const bool search = program.find('/') == std::string::npos;
        error = search ? posix_spawnp(&pid, argv[0], &setup.actions, &setup.attr, argv, envp.data())
                       : posix_spawn(&pid, argv[0], &setup.actions, &setup.attr, argv, envp.data());
        if (error == 0 && !WatchSideChild(pid)) {
            // No slot for it: it cannot be told from the game server; stop it at once.
            kill(pid, SIGKILL);
            while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
            LogMessage(kLogWarning,
                       "WARNING: Alert program %s for %s not run: %i runs are still going.",
                       g_program.c_str(), name, kSideChildSlots);
            return 0;
        }
    }
    if (error != 0) {
        LastError = error;
        LogMessage(kLogError, "Couldn't run alert program %s for %s! %s", g_program.c_str(), name,
                   ErrorText(error));
        return 0;
    }
    *run = Run{pid, g_program, event, Now(), false};
    if (Options().debug) {
        LogMessage(kLogDebug, "DEBUG: Alert program %s for %s started (pid %i).", g_program.c_str(),
                   name, static_cast<int>(pid));
    }
    return 1;
}

void TendAlerts() {
    const std::int64_t now = Now();
    for (Run& run : g_runs) {
        if (run.pid == 0) {
            continue;
        }
        int status = 0;
        switch (TakeSideChildEnd(run.pid, &status)) {
            case SideChildState::kEnded:
                Report(run, status);
                run = Run{};
                break;
            case SideChildState::kLost:
                // Not a child of this process (one started before the daemon detached).
                run = Run{};
                break;
            case SideChildState::kRunning:
                if (!run.killed && now - run.started >= kAlertTimeLimit) {
                    Kill(run);
                }
                break;
        }
    }
}

void FinishAlerts() {
    TendAlerts();
    // Only at exit: nobody is served any more, so waiting here keeps no admin waiting.
    while (AlertRunsGoing() > 0) {
        timespec pause{0, 50 * 1000 * 1000};
        nanosleep(&pause, nullptr);
        TendAlerts();
    }
}

int AlertRunsGoing() {
    int count = 0;
    for (const Run& run : g_runs) {
        count += run.pid != 0 ? 1 : 0;
    }
    return count;
}

void ResetAlerts() {
    for (Run& run : g_runs) {
        if (run.pid != 0) {
            kill(-run.pid, SIGKILL);
            kill(run.pid, SIGKILL);
            int status = 0;
            // Test support only: the killed run is reaped before the next test begins.
            while (TakeSideChildEnd(run.pid, &status) == SideChildState::kRunning) {
                timespec pause{0, 5 * 1000 * 1000};
                nanosleep(&pause, nullptr);
            }
        }
        run = Run{};
    }
    g_program.clear();
}

}  // namespace orvane
