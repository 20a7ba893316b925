/*
 * Starts, polls and stops the programs a test runs beside itself. ChildProcess does the fork and
 * exec; Running() reaps a child that has ended and stores its status, after which the pid is not
 * signalled again. DaemonProcess and SimulatorProcess each wrap such a child and add log polling,
 * a detached daemon or start-up readiness. Daemon objects share a locked registry, so that one
 * destructor can sweep for leftover processes without killing another object's.
 */
#include "support/processes.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "support/fixture_internal.h"
#include "support/sim_control.h"

namespace orvane::test {

namespace fs = std::filesystem;
using namespace detail;

// ---------------------------------------------------------------------------------------
// Processes

std::string ExecutableOf(pid_t pid) {
    char target[4097];
    const ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), target, 4096);
    return n < 0 ? "" : std::string(target, static_cast<size_t>(n));
}

std::string Describe(const ExitStatus& status) {
    return (status.signaled ? "signal " : "exit ") + std::to_string(status.value);
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& cwd,
                           const std::string& output_file, bool new_session)
    : output_file_(output_file) {
    std::vector<char*> args;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    // O_CLOEXEC closes this descriptor at the exec, while the copies dup2() makes as 1 and 2 stay
    // open. Opening comes before chdir(), so a relative path counts from the test's own directory.
    int out = open(output_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        // A test process that dies without running its destructors (an abort, a crash)
        // takes the processes it started directly with it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The death signal covers just a parent that dies after prctl(). If it died between the
        // fork and that call, the child already has another parent and leaves here.
        if (getppid() != parent) {
            _exit(125);
        }
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        int null_fd = open("/dev/null", O_RDONLY);
        if (null_fd >= 0) {
            dup2(null_fd, 0);
        }
        // The exit codes tell the steps apart: 125 for a lost parent, 126 for a working directory
        // that cannot be entered, 127 for a failed execv().
        if (chdir(cwd.c_str()) != 0) {
            _exit(126);
        }
        if (new_session) {
            setsid();
        }
        // Undo what the test process may have set up for itself.
        sigset_t none;
        // A signal mask and ignored signals survive an exec, so without this reset the program
        // could start with SIGTERM blocked or SIGPIPE ignored.
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        signal(SIGPIPE, SIG_DFL);
        execv(args[0], args.data());
        _exit(127);
    }
    if (out >= 0) {
        close(out);
    }
    // pid_ is then -1, which the `pid_ <= 0` tests elsewhere must stop: kill(-1, sig) would signal
    // every process the user may reach.
    if (pid_ < 0) {
        ADD_FAILURE() << "fork failed: " << strerror(errno);
    }
}

ChildProcess::~ChildProcess() {
    // Once status_ is set the pid is released and the kernel may give it to another process, so it
    // must not be killed.
    if (pid_ > 0 && !status_) {
        kill(pid_, SIGKILL);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

void ChildProcess::Reap(int status) {
    if (WIFSIGNALED(status)) {
        status_ = Killed(WTERMSIG(status));
    } else {
        status_ = Exited(WEXITSTATUS(status));
    }
}

bool ChildProcess::Running() {
    if (pid_ <= 0 || status_) {
        return false;
    }
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
        Reap(status);
        return false;
    }
    return true;
}

bool ChildProcess::Signal(int sig) const {
    if (pid_ <= 0 || status_) {
        return false;
    }
    return kill(pid_, sig) == 0;
}

std::optional<ExitStatus> ChildProcess::Wait(milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // The child is checked before the clock, so even a zero timeout reports one that has already
    // ended. After a failed fork the empty status_ is returned at once.
    while (Running()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        Pause10ms();
    }
    return status_;
}

std::string ChildProcess::Output() const {
    return ReadFile(output_file_);
}

namespace {

// The daemon objects alive in this test process, so that one never stops what another
// one still owns.
std::mutex g_daemons_mu;
std::set<const DaemonProcess*> g_daemons;

// Whether the process runs the daemon binary.
bool IsDaemonBinary(pid_t pid) {
#ifdef ORVANED_BIN
    std::error_code ec;
    std::string exe = ExePath(pid);
    return !exe.empty() && fs::equivalent(exe, ORVANED_BIN, ec);
#else
    (void)pid;
    return false;
#endif
}

std::string CwdOf(pid_t pid) {
    return ProcLink(pid, "cwd");
}

pid_t ParentOf(pid_t pid) {
    std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    // The program name in parentheses may itself hold spaces and `)`, so parsing starts after the
    // last one: in `12 (a) b) S 7` it skips the final `) ` and reads state S and parent 7.
    size_t close_paren = stat.rfind(')');
    int ppid = 0;
    char state = 0;
    if (close_paren == std::string::npos ||
        std::sscanf(stat.c_str() + close_paren + 2, "%c %d", &state, &ppid) != 2) {
        return 0;
    }
    return static_cast<pid_t>(ppid);
}

}  // namespace

DaemonProcess::DaemonProcess(const ServerDir& dir, const std::vector<std::string>& args)
    : dir_(dir),
      child_(
          [&] {
              std::vector<std::string> argv;
#ifdef ORVANED_BIN
              argv.push_back(ORVANED_BIN);
#else
              argv.push_back("orvaned");
#endif
              argv.insert(argv.end(), args.begin(), args.end());
              return argv;
          }(),
          dir.path(), dir.scratch() + "/orvaned-" + std::to_string(g_output_counter++) + ".out") {
    std::lock_guard<std::mutex> lock(g_daemons_mu);
    g_daemons.insert(this);
}

DaemonProcess::~DaemonProcess() {
    {
        // Erased first, so the sweep below does not count this object's own processes as
        // another's. The other entries stay valid while the lock is held, because their
        // destructors must take it before they go on.
        std::lock_guard<std::mutex> lock(g_daemons_mu);
        g_daemons.erase(this);
    }
    // Read before anything is killed, because DetachedPid() gives 0 once the process is gone.
    pid_t detached = DetachedPid();
    if (detached > 0 && detached != child_.pid()) {
        kill(detached, SIGKILL);
    }
    if (child_.Running()) {
        child_.Signal(SIGKILL);
        child_.Wait(milliseconds(10000));
    }
    if (detached > 0 && !WaitGone(detached, milliseconds(10000))) {
        ADD_FAILURE() << "the detached daemon " << detached << " survived SIGKILL";
    }
    // What the daemon left behind in its directory: a detached copy whose pid file never
    // appeared, or a child killed with it between its fork and the start of the game
    // server. Processes of other daemon objects of this test process are theirs.
    std::set<pid_t> others;
    {
        std::lock_guard<std::mutex> lock(g_daemons_mu);
        for (const DaemonProcess* d : g_daemons) {
            others.insert(d->pid());
            others.insert(d->DetachedPid());
        }
    }
    // Spared are this process, other objects' daemons, direct children of the test, other programs
    // and daemons in other directories. Without ORVANED_BIN, IsDaemonBinary() is false and nothing
    // is killed here.
    for (pid_t pid : AllPids()) {
        if (pid == getpid() || others.count(pid) || ParentOf(pid) == getpid() ||
            !IsDaemonBinary(pid) || CwdOf(pid) != dir_.path() || !Alive(pid)) {
            continue;
        }
        kill(pid, SIGKILL);
        if (!WaitGone(pid, milliseconds(10000))) {
            ADD_FAILURE() << "a daemon process " << pid << " of " << dir_.path()
                          << " survived SIGKILL";
        }
    }
    // Comes last, when the daemons that could start the simulator again have been killed.
    if (!keep_simulator_) {
        dir_.KillSimulator();
    }
}

pid_t DaemonProcess::DetachedPid() const {
    if (pid_file_.empty()) {
        return 0;
    }
    pid_t pid = ReadPid(pid_file_);
    if (!Alive(pid)) {
        return 0;
    }
#ifdef ORVANED_BIN
    // A stale pid file may name a pid that now belongs to another program, so the executable
    // decides.
    std::error_code ec;
    if (!fs::equivalent(ExePath(pid), ORVANED_BIN, ec)) {
        return 0;
    }
#endif
    return pid;
}

std::string DaemonProcess::Log() const {
    return ReadFile(dir_.daemon_log());
}

size_t DaemonProcess::LogSize() const {
    struct stat st {};
    // No log yet counts as size 0, so a mark taken before the daemon creates it covers the whole
    // file.
    if (stat(dir_.daemon_log().c_str(), &st) != 0) {
        return 0;
    }
    return static_cast<size_t>(st.st_size);
}

bool DaemonProcess::WaitForLog(const std::string& text, milliseconds timeout, size_t from) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        std::string log = Log();
        if (log.size() > from && log.find(text, from) != std::string::npos) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        Pause10ms();
    }
}

bool DaemonProcess::WaitForLogCount(const std::string& text, int count,
                                    milliseconds timeout) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        std::string log = Log();
        int n = 0;
        // Matches do not overlap: `aa` occurs twice in `aaaa`. `text` must not be empty, or the
        // search would never advance.
        for (size_t at = log.find(text); at != std::string::npos;
             at = log.find(text, at + text.size())) {
            ++n;
        }
        if (n >= count) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        Pause10ms();
    }
}

SimulatorProcess::SimulatorProcess(const ServerDir& dir, const std::vector<std::string>& args)
    : child_(
          [&] {
              std::vector<std::string> argv = {dir.binary()};
              argv.insert(argv.end(), args.begin(), args.end());
              return argv;
          }(),
          dir.path(), dir.scratch() + "/gamesim-" + std::to_string(g_output_counter++) + ".out",
          /*new_session=*/true) {
    auto deadline = std::chrono::steady_clock::now() + kDefaultWait;
    SimControl control(dir);
    while (std::chrono::steady_clock::now() < deadline && child_.Running()) {
        // A pid file left by an earlier simulator fails the pid comparison; the ping then shows
        // that the control channel answers too. The loop also ends when the child does, so a
        // failed start is reported without waiting out the time.
        if (ReadPid(dir.path() + "/bf1942.pid") == child_.pid() && control.Command("ping").ok) {
            ready_ = true;
            break;
        }
        Pause10ms();
    }
    if (!ready_) {
        ADD_FAILURE() << "simulator did not come up; output:\n" << child_.Output();
    }
}

}  // namespace orvane::test
