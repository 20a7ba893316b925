// Shared pieces of orvane_bench: timing and medians, the result table, child processes,
// a throw-away server directory with the real daemon (and, when asked, the simulator as its
// running game), and a minimal admin client.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace orvane::bench {

using Clock = std::chrono::steady_clock;

// Microseconds since `since`.
double MicrosSince(Clock::time_point since);
// The median of the samples (0 for none).
double Median(std::vector<double> samples);

// How long and how often a run measures.
struct RunPlan {
    bool full = true;
    bool pin = true;                   // network figures on one CPU (see PinThread)
    int round_trips = 4000;            // keep-alive and echo round trips, each
    int logins = 400;                  // logins per account count
    int transfers = 40;                // 1 MiB transfers per direction and per reference
    int idle_seconds = 60;             // the window of the idle cost
    int monitor_period = 30;           // manager.monitorTimerPeriod of the daemons
    int player_list_seconds = 31;      // wait for a supervision pass after adding players
    std::size_t slow_bytes = 1 << 20;  // the slow peers' upload and download
    bool delayed_link = true;          // the slow client behind a delayed link (root, vde2)
};

// One line of the table: the figure, its reference measured in the same run, the ratio
// and the target.
struct Row {
    std::string figure;
    std::string measured;
    std::string reference;
    std::string ratio;
    std::string target;
    std::string met;  // "yes", "no", or "-" for figures without a target
};

void AddRow(const Row& row);
void PrintTable();
// A note printed under the table (setup failures, what a figure means).
void AddNote(const std::string& note);

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Time in the unit that reads best: "12.3 us", "1.23 ms".
std::string Duration(double micros);
std::string MiB(double bytes);

// The directory of this executable (where orvaned, orvaned-static and gamesim are built).
std::string ProgramDir();
bool IsExecutable(const std::string& path);

// A fresh directory below the system's temporary directory (or below `parent`), removed
// with everything in it when the object goes.
class ScratchDir {
  public:
    ScratchDir();
    explicit ScratchDir(const std::string& parent);
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

void WriteFile(const std::string& path, const std::string& content, mode_t mode = 0644);
std::string ReadFile(const std::string& path);
// Writes through a temporary file and a rename, so a reader sees the old or the new file.
void ReplaceFile(const std::string& path, const std::string& content);

// A port on 127.0.0.1 that the kernel handed out as free for TCP and UDP, outside the
// daemon's status port scan.
int FreePort();

// The network figures run with the measuring thread and the servers it talks to on one
// CPU, so that every figure and its reference pay the same wake-ups (on a virtual machine
// a wake-up across CPUs costs more than the work measured, and varies from run to run).
// -1 = no pinning.
int PickCpu();
void PinThread(int cpu);
void UnpinThread();

// Socket helpers (blocking client side).
int ConnectLoopback(int port);  // -1 on failure; TCP_NODELAY set
bool SendExactly(int fd, const void* data, std::size_t length);
bool ReceiveExactly(int fd, void* data, std::size_t length);
// A listening socket on 127.0.0.1 at a kernel-chosen port; `port` receives it.
int ListenLoopback(int* port);

// A child process: the program with its arguments, started in `cwd` with its output in
// `output`. The destructor kills it (SIGKILL) by its pid and reaps it when it still runs.
class Child {
  public:
    // `cpu` >= 0 pins the process to that CPU.
    Child(const std::vector<std::string>& argv, const std::string& cwd, const std::string& output,
          int cpu = -1);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    pid_t pid() const { return pid_; }
    bool Running();
    // SIGTERM, then SIGKILL after `grace_ms`; reaps it.
    void Stop(int grace_ms = 5000);

  private:
    pid_t pid_ = -1;
};

// What /proc tells about a process.
struct ProcessUse {
    double cpu_ns = 0;           // time on a CPU (schedstat), nanoseconds
    double switches = 0;         // voluntary + involuntary context switches: the wake-ups
    double rss = 0;              // resident bytes
    double private_bytes = 0;    // Private_Dirty: pages only this process wrote; its own memory
    double own_private = 0;      //   of which in the program's own mappings, the heap, the
                                 //   stack and anonymous mappings
    double heap_bytes = 0;       //   of which in the heap
    double library_private = 0;  // of which in shared libraries (their relocated data)
    double file_bytes = 0;       // the rest of rss: clean pages of the program and libraries
    double shared_bytes = 0;     // Shared_Clean + Shared_Dirty: also mapped by other processes
    std::vector<std::string> libraries;  // the files mapped besides the program
    bool ok = false;
};
ProcessUse ReadProcessUse(pid_t pid);
// Writes the file's pages back to the disk. The pages of a file just built are dirty in the
// page cache until they are written back, and a process that maps them shows them as its
// own dirty pages: the memory figures write the binaries back before they start them.
void WriteBack(const std::string& path);

// A server directory with the simulator as bf1942_lnxded, a shared key, accounts and
// orvane.con, and the real daemon running in it.
struct SiteOptions {
    std::string daemon;       // the daemon binary
    std::string gamesim;      // the simulator, copied in as bf1942_lnxded (the daemon needs one)
    bool start_game = false;  // -start: the daemon starts it
    int monitor_period = 30;
    int max_players = 64;
    int cpu = -1;                         // pins the daemon (and so the game it starts) to this CPU
    std::string server_ip = "127.0.0.1";  // game.serverIP: the daemon listens there
    std::string netns;                    // a network namespace to run the daemon in
};

class Site {
  public:
    explicit Site(const SiteOptions& options);
    ~Site();
    Site(const Site&) = delete;
    Site& operator=(const Site&) = delete;

    // Starts the daemon and waits until it listens (and, with a game, until its console is
    // connected). False with a reason in `error`.
    bool Start(std::string* error);
    // Stops the daemon, then every game server process of this directory.
    void Stop();

    pid_t daemon_pid() const;
    int daemon_port() const { return daemon_port_; }
    const std::string& settings_dir() const { return settings_; }
    const std::string& server_dir() const { return server_; }
    const std::uint8_t* key() const { return key_; }
    std::string Log() const;
    bool WaitForLog(const std::string& text, int timeout_ms, std::size_t from = 0) const;

    // Writes useraccess.con with `count` enciphered accounts "user0001".. (every one an
    // administrator with the password "pw" + its number); the last one is "user%04d" of
    // `count`.
    void WriteAccounts(int count) const;
    static std::string AccountName(int n);
    static std::string AccountPassword(int n);

    // Sends one line on the simulator's control channel; true for an "ok" answer.
    bool GameControl(const std::string& line, std::string* answer = nullptr) const;

  private:
    SiteOptions options_;
    ScratchDir scratch_;
    std::string server_;
    std::string settings_;
    int daemon_port_ = 0;
    std::uint8_t key_[1024] = {};
    Child* daemon_ = nullptr;
};

// A logged-in admin connection (blocking socket).
class AdminClient {
  public:
    AdminClient() = default;
    ~AdminClient();
    AdminClient(const AdminClient&) = delete;
    AdminClient& operator=(const AdminClient&) = delete;
    // Connects and logs in; the login result (0 accepted), or -1 when the connection or the
    // handshake broke.
    int Login(int port, const std::uint8_t* key, const std::string& name,
              const std::string& password);
    // One keep-alive: the command word out, the 8-byte answer in (events that arrive
    // before it are skipped). False when the connection broke.
    bool KeepAlive();
    void Close();
    int fd() const { return fd_; }

  private:
    int fd_ = -1;
};

// The two credential fields of a login, enciphered as a client sends them.
std::string CredentialFields(const std::uint8_t* key, const std::string& name,
                             const std::string& password);
// One whole login handshake on a fresh connection with precomputed credential fields;
// the result byte (0 accepted) or -1. The connection is closed afterwards. With
// `exchange_micros`, the time from the first credential byte to the daemon's last answer
// (the TCP connection set-up and the close left out) goes there.
int LoginOnce(int port, const std::string& fields, double* exchange_micros = nullptr);

// The sections of the run. Each adds its rows (or a note when it cannot run).
void RunNetworkFigures(const RunPlan& plan, const std::string& daemon, const std::string& gamesim);
void RunTransferFigures(const RunPlan& plan);
// The keep-alive of an idle admin while another peer is slow (a stuck reader, a slow
// upload, a slow download, a client behind a delayed link).
void RunSlowPeerFigures(const RunPlan& plan, const std::string& daemon, const std::string& gamesim);
void RunIdleAndMemoryFigures(const RunPlan& plan, const std::string& daemon,
                             const std::string& static_daemon, const std::string& gamesim);

}  // namespace orvane::bench
