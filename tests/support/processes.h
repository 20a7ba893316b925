// Child processes of a test: any program, the real orvaned and the simulator, each stopped
// by its pid when its object goes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "support/server_dir.h"
#include "support/temp_dir.h"

namespace orvane::test {

// How a process ended: `signaled` with the signal number, or the exit code.
struct ExitStatus {
    bool signaled = false;
    int value = 0;
    bool operator==(const ExitStatus&) const = default;
};
inline ExitStatus Exited(int code) {
    return {false, code};
}
inline ExitStatus Killed(int sig) {
    return {true, sig};
}
std::string Describe(const ExitStatus& status);  // "exit 1" / "signal 15"

// The executable a process runs (the target of /proc/PID/exe); "" when it cannot be read.
std::string ExecutableOf(pid_t pid);

// A child process started with fork/exec, output (stdout and stderr) to a file. The
// destructor SIGKILLs and reaps it when it still runs; it also gets SIGKILL when the test
// process dies without running destructors. Start it from the test's own thread.
class ChildProcess {
  public:
    // argv[0] is the program path. cwd: working directory. new_session: setsid() in the
    // child (as the daemon starts the game server).
    ChildProcess(const std::vector<std::string>& argv, const std::string& cwd,
                 const std::string& output_file, bool new_session = false);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool Running();  // false once it has ended (and been reaped)
    bool Signal(int sig) const;
    // Waits for the end; nothing when it still runs after `timeout`.
    std::optional<ExitStatus> Wait(milliseconds timeout = kDefaultWait);
    std::string Output() const;  // captured stdout + stderr so far
    const std::string& output_file() const { return output_file_; }

  private:
    void Reap(int status);
    pid_t pid_ = -1;
    std::optional<ExitStatus> status_;
    std::string output_file_;
};

// The real daemon (ORVANED_BIN) started in the server directory with `args` (see
// ServerDir::DaemonArgs). Output goes to <scratch>/orvaned-<n>.out. The destructor stops
// the daemon (and, with -daemon, the detached one named by a tracked pid file) and the
// simulator of the directory (unless LeaveSimulatorRunning()). Declare the ServerDir
// before the DaemonProcess, so that it outlives it.
class DaemonProcess {
  public:
    DaemonProcess(const ServerDir& dir, const std::vector<std::string>& args);
    ~DaemonProcess();
    DaemonProcess(const DaemonProcess&) = delete;
    DaemonProcess& operator=(const DaemonProcess&) = delete;

    pid_t pid() const { return child_.pid(); }
    bool Running() { return child_.Running(); }
    bool Signal(int sig) const { return child_.Signal(sig); }
    std::optional<ExitStatus> Wait(milliseconds timeout = kDefaultWait) {
        return child_.Wait(timeout);
    }
    std::string Output() const { return child_.Output(); }

    // The daemon's log (orvaned.log) so far, and polling for a line containing `text`
    // that starts at byte `from` or later (LogSize() taken before an action gives a mark).
    std::string Log() const;
    size_t LogSize() const;
    bool WaitForLog(const std::string& text, milliseconds timeout = kDefaultWait,
                    size_t from = 0) const;
    // Waits until `text` occurs at least `count` times in the log.
    bool WaitForLogCount(const std::string& text, int count,
                         milliseconds timeout = kDefaultWait) const;

    // With -daemon -pid FILE: the destructor also kills the pid read from FILE (when it is
    // an orvaned process). DetachedPid() reads it (0 when not there yet).
    void TrackPidFile(const std::string& path) { pid_file_ = path; }
    pid_t DetachedPid() const;
    // Leaves the simulator running when this object goes (for a second daemon that must
    // find it running); the ServerDir still kills it at its own end.
    void LeaveSimulatorRunning() { keep_simulator_ = true; }

  private:
    const ServerDir& dir_;
    ChildProcess child_;
    std::string pid_file_;
    bool keep_simulator_ = false;
};

// The simulator started directly (without the daemon), as the daemon starts it: in the
// server directory, a new session, argv[0] = <server>/bf1942_lnxded, then `args` (for
// example {"+statusMonitor", "0"}). The constructor waits until it is ready (pid file and
// control channel). Call dir.WriteGameConfig() first.
class SimulatorProcess {
  public:
    explicit SimulatorProcess(const ServerDir& dir,
                              const std::vector<std::string>& args = {"+statusMonitor", "0"});
    pid_t pid() const { return child_.pid(); }
    bool ready() const { return ready_; }
    bool Running() { return child_.Running(); }
    bool Signal(int sig) const { return child_.Signal(sig); }
    std::optional<ExitStatus> Wait(milliseconds timeout = kDefaultWait) {
        return child_.Wait(timeout);
    }
    std::string Output() const { return child_.Output(); }

  private:
    ChildProcess child_;
    bool ready_ = false;
};

}  // namespace orvane::test
