/*
 * Gives tests a private server directory with its own ports and runs real daemon and simulator
 * processes in it. ServerDir writes the settings, maps and mods; ChildProcess forks, redirects and
 * reaps, and DaemonProcess and SimulatorProcess are built on it. SimControl then steers a running
 * simulator over a Unix socket, with one connection per command. Processes are found again through
 * /proc by executable, working directory and parent, so cleanup does not depend on pid files
 * alone. Waiting is polling in 10 ms steps against a steady clock, and setup or cleanup that fails
 * is mostly recorded as a test failure rather than thrown.
 */
#include "support/server_fixture.h"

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

namespace orvane::test {

namespace fs = std::filesystem;

namespace {

void Pause10ms() {
    std::this_thread::sleep_for(milliseconds(10));
}

// Tries the port with a real bind and closes the socket at once, so true means only that the port
// was free at that moment. Nothing stays reserved, which is why FreePort also calls ClaimPort.
bool BindLoopback(int type, int port) {
    int fd = socket(AF_INET, type, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// The target of /proc/<pid>/<entry> ("exe", "cwd"), "" when it cannot be read.
std::string ProcLink(pid_t pid, const char* entry) {
    char buf[4096];
    const std::string link = "/proc/" + std::to_string(pid) + "/" + entry;
    // readlink does not terminate its result. One byte is held back so that the terminator still
    // fits when the target fills the buffer (n = 4095).
    const ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
    if (n <= 0) {
        return "";
    }
    buf[n] = 0;
    return buf;
}

std::string ExePath(pid_t pid) {
    return ProcLink(pid, "exe");
}

// The directory of the given pid's executable, "" when it cannot be read.
std::string ExeDir(pid_t pid) {
    const std::string exe = ExePath(pid);
    return exe.empty() ? "" : fs::path(exe).parent_path().string();
}

// A process that exists and is not a zombie.
bool Alive(pid_t pid) {
    if (pid <= 0) {
        return false;
    }
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) {
        return false;
    }
    // The process name stands in parentheses and may itself contain spaces or ')', so the search
    // runs from the end. In "42 (a) b) S 1" the last ')' is at index 8 and the state letter at
    // index 10.
    size_t close_paren = line.rfind(')');
    if (close_paren == std::string::npos || close_paren + 2 >= line.size()) {
        return false;
    }
    char state = line[close_paren + 2];
    // A zombie has already exited and only waits for its parent to collect it. Counting it as gone
    // lets WaitGone finish without depending on when that happens.
    return state != 'Z' && state != 'X';
}

// A missing, empty or malformed file gives 0, and so does a number that is not positive. Callers
// pass the result on to kill(), where 0 or a negative value would address a whole group of
// processes instead of one.
pid_t ReadPid(const std::string& path) {
    std::ifstream in(path);
    long pid = 0;
    if (!(in >> pid) || pid <= 0) {
        return 0;
    }
    return static_cast<pid_t>(pid);
}

// The ids of every process in /proc.
std::vector<pid_t> AllPids() {
    std::vector<pid_t> pids;
    std::error_code ec;
    // With the error_code overload, a /proc that cannot be opened gives an empty range and so an
    // empty list, not an exception.
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos) {
            pids.push_back(static_cast<pid_t>(std::stol(name)));
        }
    }
    return pids;
}

// Polls until the process is gone (or a zombie); false after `timeout`.
bool WaitGone(pid_t pid, milliseconds timeout) {
    // The process is checked before the clock, so even a zero timeout looks once.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (Alive(pid)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        Pause10ms();
    }
    return true;
}

// Appends the value lowest byte first, whatever the byte order of the host: 0x01020304 becomes 04
// 03 02 01.
void PutLe32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    }
}

// Numbers the output files of daemons and simulators alike. ChildProcess opens its file for
// appending, so a repeated name in one scratch directory would mix the output of two processes.
std::atomic<int> g_output_counter{0};

}  // namespace

// ---------------------------------------------------------------------------------------
// Ports

namespace {

// The kernel's range for automatically chosen local ports (bind to port 0, connect).
std::pair<int, int> EphemeralRange() {
    // The usual Linux defaults stand in when the file cannot be read or holds a reversed range.
    std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 32768, high = 60999;
    if (!(in >> low >> high) || low > high) {
        return {32768, 60999};
    }
    return {low, high};
}

// Ports the game or the daemon use by default, and the range the daemon scans for a status
// port: never handed out, so no test can answer another test's daemon there.
bool ReservedForTheGame(int port) {
    return (port >= 22000 && port <= 23010) || port == 14567 || port == 14667 || port == 14690 ||
           port == 4711;
}

// Claims `port` for this test process machine-wide: an abstract Unix socket named after
// the port stays bound (and its descriptor open) for the life of the process, so a test
// process running in parallel cannot claim the same port.
bool ClaimPort(int port) {
    // Close-on-exec keeps the claim out of the daemons and simulators started later. If they
    // inherited the descriptor, a surviving one would hold the port name after the test process
    // had ended.
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::string name = PortClaimName(port);
    // The name starts at the second byte. The zero left in the first one marks the address as
    // abstract: no file is created, and the kernel drops the name when the last descriptor closes.
    std::memcpy(a.sun_path + 1, name.data(), name.size());
    // In an abstract address each byte within the length belongs to the name, so the length must
    // end exactly after the text. For port 10000 the name has 22 characters, giving 2 + 1 + 22 =
    // 25. Passing the full structure size would bind a different name.
    socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0) {
        close(fd);
        return false;
    }
    return true;  // the descriptor is kept open on purpose
}

}  // namespace

// Test processes exclude each other only as long as they all build the same name for a port, so a
// change of this format has to reach every test binary that may run in parallel.
std::string PortClaimName(int port) {
    return "orvane-test-port-" + std::to_string(port);
}

// Draws random ports until one passes every check, at most 2000 times, then records a test failure
// and returns 0. The static set only grows, so a port is handed out at most once per process, and
// the mutex lets several threads ask at the same time.
int FreePort() {
    static std::mutex mu;
    static std::set<int> handed_out;
    static std::mt19937 rng(std::random_device{}());
    std::lock_guard<std::mutex> lock(mu);
    // Below the kernel's automatic range: a socket bound to "any port" (the daemon's status
    // queries, every outgoing connection on the machine) never lands on a port handed out
    // here between handing it out and the moment the game or the daemon binds it.
    auto [ephemeral_low, ephemeral_high] = EphemeralRange();
    (void)ephemeral_high;
    // With the automatic range starting at 32768 the choice runs from 10000 to 32767. If that
    // range starts low, say at 10500, only 500 ports would remain, so the lower bound drops to
    // 1024, the first port that needs no privileges by default.
    int low = 10000, high = ephemeral_low - 1;
    if (high - low < 1000) {
        low = 1024;
    }
    std::uniform_int_distribution<int> pick(low, high);
    for (int attempt = 0; attempt < 2000; ++attempt) {
        int port = pick(rng);
        if (ReservedForTheGame(port) || handed_out.count(port)) {
            continue;
        }
        // Both protocols must be free, because the caller does not say whether the port will serve
        // UDP or TCP.
        if (!BindLoopback(SOCK_DGRAM, port) || !BindLoopback(SOCK_STREAM, port)) {
            continue;
        }
        // The claim comes last because a successful one keeps a descriptor open and blocks the
        // port for other test processes until this one ends. Claiming before the bind checks would
        // use up ports that are then rejected.
        if (!ClaimPort(port)) {
            continue;  // another test process has it
        }
        handed_out.insert(port);
        return port;
    }
    ADD_FAILURE() << "no free port on 127.0.0.1";
    return 0;
}

// The six ports differ from each other because FreePort remembers what it has handed out. A field
// is 0 if no port was found for it.
ServerPorts FreeServerPorts() {
    ServerPorts p;
    p.game = FreePort();
    p.console = FreePort();
    p.gamespy = FreePort();
    p.gamespy_lan = FreePort();
    p.ase = FreePort();
    p.daemon = FreePort();
    return p;
}

// ---------------------------------------------------------------------------------------
// ServerDir

ServerDir::ServerDir(const ServerDirOptions& options) {
    // All paths hang below the temporary directory. settings_ has to be set before the first
    // WriteSettings call further down, and the ports are chosen once, so every configuration
    // written later names the same ones.
    server_ = temp_.path() + "/server";
    fs::create_directories(server_);
    if (options.overlay.empty()) {
        settings_ = server_ + "/mods/bf1942/settings";
    } else {
        // The trailing slash matters: settings_ here and daemon_log() append to overlay_ without
        // adding a separator.
        overlay_ = temp_.path() + "/" + options.overlay + "/";
        settings_ = overlay_ + "settings";
    }
    fs::create_directories(settings_);
    // With an overlay, settings_ lies outside the server tree, so the game's own settings
    // directory has to be created separately. Without one, this repeats the previous call and
    // changes nothing.
    fs::create_directories(server_ + "/mods/bf1942/settings");
    ports_ = FreeServerPorts();

#ifdef GAMESIM_BIN
    // Each directory gets its own copy of the simulator because the executable path identifies its
    // processes: SimulatorPid and SimulatorPids compare /proc/<pid>/exe with this directory. A
    // shared binary would make the simulators of parallel tests look alike.
    if (options.copy_simulator) {
        std::error_code ec;
        fs::copy_file(GAMESIM_BIN, binary(), fs::copy_options::overwrite_existing, ec);
        if (ec) {
            ADD_FAILURE() << "cannot copy " << GAMESIM_BIN << ": " << ec.message();
        }
        chmod(binary().c_str(), 0755);
    }
#else
    (void)options.copy_simulator;
#endif
    Write("mods/bf1942/init.con", "game.setGameMode bf1942\n");
    if (options.default_maps) {
        AddMap("bf1942", "berlin", kConquest | kTdm);
        AddMap("bf1942", "el_alamein", kConquest);
        AddMap("bf1942", "wake", kConquest | kCtf);
        // The rotation matches the maps added above: each entry names a mode that its archive
        // contains, such as CTF for wake.
        WriteSettings("servermaplist.con",
                      "game.setCurrentLevel berlin GPM_CQ bf1942\n"
                      "game.addLevel berlin GPM_CQ bf1942\n"
                      "game.addLevel el_alamein GPM_CQ bf1942\n"
                      "game.addLevel wake GPM_CTF bf1942\n");
    }
    if (options.punkbuster) {
        InstallPunkBuster();
    }
}

ServerDir::~ServerDir() {
    // This body runs before the members are destroyed, so the simulator is stopped while temp_
    // still exists.
    KillSimulator();
}

std::string ServerDir::daemon_log() const {
    return overlay_.empty() ? server_ + "/orvaned.log" : overlay_ + "logs/orvaned.log";
}

void ServerDir::Write(const std::string& relative, const std::string& content) const {
    WriteFile(File(relative), content);
}

std::string ServerDir::Read(const std::string& relative) const {
    return ReadFile(File(relative));
}

void ServerDir::WriteSettings(const std::string& name, const std::string& content) const {
    WriteFile(SettingsFile(name), content);
}

std::string ServerDir::ReadSettings(const std::string& name) const {
    return ReadFile(SettingsFile(name));
}

// The two flags are independent. With both off the mod is a bare directory, which lets a test
// present a mod that lacks its init.con.
void ServerDir::AddMod(const std::string& mod, bool with_init, bool pure) const {
    fs::create_directories(server_ + "/mods/" + mod);
    if (with_init) {
        Write("mods/" + mod + "/init.con", "game.setGameMode " + mod + "\n");
    }
    if (pure) {
        Write("mods/" + mod + "/contentcrc32.con", "0\n");
    }
}

void ServerDir::AddArchive(const std::string& mod, const std::string& file_name,
                           const std::vector<std::string>& members) const {
    // Layout: [table position][member data ...][table]. The table holds the member count,
    // then per member its name length, the name (not terminated) and 24 bytes of sizes,
    // data position and flags.
    std::vector<std::string> all = members;
    // Each archive gets an init.con in front and a texture at the end, so even an empty member
    // list produces two entries, and the requested members stand between unrelated ones.
    all.insert(all.begin(), "bf1942/levels/" + file_name + "/init.con");
    all.push_back("bf1942/levels/" + file_name + "/textures/detail.dds");
    std::string data;
    std::vector<uint32_t> offsets;
    for (size_t i = 0; i < all.size(); ++i) {
        // Positions count from the start of the file, hence the 4 bytes of the leading table
        // position. Member 0 starts at 4; its text "member data 0\n" is 14 bytes long, so member 1
        // starts at 18.
        offsets.push_back(static_cast<uint32_t>(4 + data.size()));
        data += "member data " + std::to_string(i) + "\n";
    }
    std::string file;
    // The table follows the data directly. With two members of 14 bytes each its position is 4 +
    // 28 = 32.
    PutLe32(file, static_cast<uint32_t>(4 + data.size()));
    file += data;
    PutLe32(file, static_cast<uint32_t>(all.size()));
    for (size_t i = 0; i < all.size(); ++i) {
        PutLe32(file, static_cast<uint32_t>(all[i].size()));
        file += all[i];
        // Rebuilds the text written by the first loop to get its length, so the two expressions
        // must change together. The data is stored uncompressed, and therefore both size fields
        // hold the same value.
        uint32_t size =
            static_cast<uint32_t>(std::string("member data " + std::to_string(i) + "\n").size());
        PutLe32(file, size);        // stored size
        PutLe32(file, size);        // unpacked size
        PutLe32(file, offsets[i]);  // data position
        PutLe32(file, 0);
        PutLe32(file, 0);
        PutLe32(file, 0);
    }
    Write("mods/" + mod + "/archives/bf1942/levels/" + file_name, file);
}

void ServerDir::AddMap(const std::string& mod, const std::string& map, unsigned types) const {
    // The position in this array is the bit number in `types`, so the order must agree with the
    // map type constants. A value of 5 (bits 0 and 2) adds Conquest.con and CTF.con.
    static const char* const kFiles[] = {"Conquest.con", "Coop.con", "CTF.con", "TDM.con",
                                         "ObjectiveMode.con"};
    std::vector<std::string> members;
    for (int bit = 0; bit < 5; ++bit) {
        if (types & (1u << bit)) {
            members.push_back("bf1942/levels/" + map + "/GameTypes/" + kFiles[bit]);
        }
    }
    AddArchive(mod, map + ".rfa", members);
}

void ServerDir::InstallPunkBuster() const {
    // The literal is split after \x7f because a hex escape takes in every hex digit that follows,
    // and the E of ELF is one.
    Write("pb/pbsv.so",
          "\x7f"
          "ELF simulated\n");
}

// Uses the same ports and console account as WriteGameConfig, so the daemon and the game agree
// when a test writes both. The daemon's own port is not set here; DaemonArgs passes it on the
// command line.
void ServerDir::WriteOrvaneCon(const std::vector<std::string>& first_lines) const {
    std::ostringstream s;
    for (const auto& line : first_lines) {
        s << line << "\n";
    }
    s << "game.serverName \"Orvane Test\"\n"
      << "game.serverIP 127.0.0.1\n"
      << "manager.bindAllIntefaces 0\n"
      << "game.serverPort " << ports_.game << "\n"
      << "manager.consolePort " << ports_.console << "\n"
      << "game.gameSpyPort " << ports_.gamespy << "\n"
      << "game.gameSpyLANPort " << ports_.gamespy_lan << "\n"
      << "game.ASEPort " << ports_.ase << "\n"
      << "game.serverInternet 0\n"
      << "manager.consoleUsername \"" << console_user_ << "\"\n"
      << "manager.consolePassword \"" << console_password_ << "\"\n"
      << "manager.enableRemoteConsole 1\n";
    WriteSettings("orvane.con", s.str());
}

// The extra text is appended as it is after the fixed lines of each file, so the caller must
// supply complete lines with their line ends.
void ServerDir::WriteGameConfig(const std::string& serversettings_extra,
                                const std::string& autoexec_extra, bool internet) const {
    std::ostringstream s;
    s << "game.serverName \"Orvane Test\"\n"
      << "game.serverDedicated 1\n"
      << "game.serverIP 127.0.0.1\n"
      << "game.serverPort " << ports_.game << "\n"
      << "game.gameSpyPort " << ports_.gamespy << "\n"
      << "game.gameSpyLANPort " << ports_.gamespy_lan << "\n"
      << "game.ASEPort " << ports_.ase << "\n"
      << "game.serverMaxPlayers 32\n"
      << "game.serverInternet " << (internet ? 1 : 0) << "\n"
      << serversettings_extra;
    WriteSettings("serversettings.con", s.str());
    std::ostringstream a;
    a << "admin.enableRemoteConsole " << console_user_ << " " << console_password_ << " "
      << ports_.console << "\n"
      << "admin.setNrOfRounds 3\n"
      << "admin.timeLimit 0\n"
      << "admin.votingTime 60\n"
      << "admin.voteMapMajority 0.60\n"
      << "admin.soldierFFRatio 1.00\n"
      << autoexec_extra;
    WriteSettings("serverautoexec.con", a.str());
    // maplist.con is a copy of the rotation at this moment. A test that changes servermaplist.con
    // must do so before this call, or the two files differ.
    std::string rotation = ReadSettings("servermaplist.con");
    WriteSettings("maplist.con", rotation);
}

// Fields are joined by commas without quoting, so none of them may contain a comma or a line
// break.
void ServerDir::WriteAccounts(const std::vector<Account>& accounts) const {
    std::ostringstream s;
    for (const auto& a : accounts) {
        s << a.name << "," << a.password << "," << a.keyhash << "," << a.access << "," << a.active
          << "\n";
    }
    WriteSettings("useraccess.con", s.str());
}

std::vector<std::string> ServerDir::DaemonArgs(std::initializer_list<std::string> extra) const {
    std::vector<std::string> args = {"-path", server_, "-port", std::to_string(ports_.daemon)};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// The pid file alone proves little, since it can outlive its process and the number may since
// belong to another program. The executable must therefore lie in this server directory. The paths
// are compared as text, and /proc reports them with symbolic links resolved.
pid_t ServerDir::SimulatorPid() const {
    pid_t pid = ReadPid(server_ + "/bf1942.pid");
    if (!Alive(pid) || ExeDir(pid) != server_) {
        return 0;
    }
    return pid;
}

std::vector<pid_t> ServerDir::SimulatorPids() const {
    // Every live process whose executable is this directory's game server binary: also one
    // that has not written bf1942.pid yet, or whose pid file a later start overwrote.
    std::vector<pid_t> pids;
    const std::string exe = binary();
    for (pid_t pid : AllPids()) {
        std::string path = ExePath(pid);
        // The kernel appends " (deleted)" to the link when the binary has been removed or replaced
        // while running. Such a process still belongs to this directory and must be found.
        if ((path == exe || path == exe + " (deleted)") && Alive(pid)) {
            pids.push_back(pid);
        }
    }
    return pids;
}

// Requires both a valid pid file and an answer to "ping", because a process that has written its
// pid need not accept commands yet. A ping already under way is not cut short, so the call can
// last longer than `timeout`.
pid_t ServerDir::WaitForSimulator(milliseconds timeout) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    SimControl control(*this);
    while (std::chrono::steady_clock::now() < deadline) {
        pid_t pid = SimulatorPid();
        if (pid != 0 && control.Command("ping").ok) {
            return pid;
        }
        Pause10ms();
    }
    return 0;
}

// The deadline is tested before the first look, so a zero timeout gives false even when no
// simulator is running.
bool ServerDir::WaitForSimulatorGone(milliseconds timeout) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (SimulatorPids().empty()) {
            return true;
        }
        Pause10ms();
    }
    return false;
}

// Works from the executable path instead of the pid file, and waits until the processes are really
// gone, so that a following start does not run beside an old simulator. With nothing running it
// returns at once.
void ServerDir::KillSimulator() const {
    std::vector<pid_t> pids = SimulatorPids();
    for (pid_t pid : pids) {
        kill(pid, SIGKILL);
    }
    if (!pids.empty() && !WaitForSimulatorGone(milliseconds(10000))) {
        ADD_FAILURE() << "a simulator of " << server_ << " survived SIGKILL";
    }
}

// ---------------------------------------------------------------------------------------
// Processes

std::string Describe(const ExitStatus& status) {
    return (status.signaled ? "signal " : "exit ") + std::to_string(status.value);
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& cwd,
                           const std::string& output_file, bool new_session)
    : output_file_(output_file) {
    // The argument array is complete before the fork. In the child of a process with several
    // threads, allocating memory could hang on a lock that another thread held at the time of the
    // fork. The pointers refer to the strings in argv, which outlive the execv call.
    std::vector<char*> args;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    // Append mode keeps output that is already in the file. The descriptor itself closes on exec,
    // while the copies that dup2 puts on 1 and 2 stay open in the new program.
    int out = open(output_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        // A test process that dies without running its destructors (an abort, a crash)
        // takes the processes it started directly with it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The death signal covers only a parent that dies after the prctl call. If the parent died
        // between fork and prctl, the child already has a different parent, and it stops here
        // instead of running on unattended.
        if (getppid() != parent) {
            _exit(125);
        }
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        // Standard input reads as empty, so the child can neither wait for nor take input meant
        // for the test run.
        int null_fd = open("/dev/null", O_RDONLY);
        if (null_fd >= 0) {
            dup2(null_fd, 0);
        }
        if (chdir(cwd.c_str()) != 0) {
            _exit(126);
        }
        // A new session puts the child in its own process group, away from the terminal, so
        // signals sent to the test's group, such as Ctrl-C, do not reach it.
        if (new_session) {
            setsid();
        }
        // Undo what the test process may have set up for itself.
        sigset_t none;
        // The blocked signal mask and ignored signals survive execv. Without this reset the
        // program would start with whatever the test process had blocked, or with SIGPIPE ignored.
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        signal(SIGPIPE, SIG_DFL);
        execv(args[0], args.data());
        // Reached only if execv failed. The codes 125, 126 and 127 tell a lost parent, a bad
        // working directory and a failed start apart. _exit skips the exit handlers and stream
        // buffers inherited from the test process.
        _exit(127);
    }
    if (out >= 0) {
        close(out);
    }
    if (pid_ < 0) {
        ADD_FAILURE() << "fork failed: " << strerror(errno);
    }
}

ChildProcess::~ChildProcess() {
    // Once status_ is set the child has been collected and its number may belong to another
    // process, so it must not be signalled any more. Otherwise SIGKILL is followed by a waitpid
    // that is repeated when a signal interrupts it, leaving no zombie.
    if (pid_ > 0 && !status_) {
        kill(pid_, SIGKILL);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

// Setting status_ also retires the pid: from here on Running and Signal return false without using
// it.
void ChildProcess::Reap(int status) {
    if (WIFSIGNALED(status)) {
        status_ = Killed(WTERMSIG(status));
    } else {
        status_ = Exited(WEXITSTATUS(status));
    }
}

// Also collects the child: the first call after its exit stores the status. With WNOHANG, waitpid
// returns 0 while the child runs, so the call does not block.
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

// An empty result means that the time ran out and the child is still running, or that the fork had
// failed and no status will ever exist. Wait does not stop the child itself.
std::optional<ExitStatus> ChildProcess::Wait(milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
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
    // Compares the files themselves and not their path text, so a build path that contains a
    // symbolic link still matches. An error counts as no match.
    return !exe.empty() && fs::equivalent(exe, ORVANED_BIN, ec);
#else
    (void)pid;
    return false;
#endif
}

std::string CwdOf(pid_t pid) {
    return ProcLink(pid, "cwd");
}

// Reads the two fields after the closing parenthesis: "77 (orvaned) S 12" gives 12. The result is
// 0 when the process has vanished or the line cannot be parsed.
pid_t ParentOf(pid_t pid) {
    std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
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

// The lambda assembles the arguments inside the initializer list because child_ starts the process
// as soon as it is constructed. The daemon is started in dir.path(), and the destructor relies on
// that working directory to recognise leftovers.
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
        // The object leaves the set first, so that neither the sweep below nor another daemon's
        // destructor goes on treating its processes as owned.
        std::lock_guard<std::mutex> lock(g_daemons_mu);
        g_daemons.erase(this);
    }
    // Must be read before anything is killed: afterwards the pid would no longer count as alive,
    // DetachedPid would return 0, and the wait below would be skipped. If the pid file names the
    // direct child, that one is stopped and collected through child_ instead.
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
            // Values that are not positive may enter the set, for instance 0 when there is no
            // detached copy. They match no entry of /proc.
            others.insert(d->pid());
            others.insert(d->DetachedPid());
        }
    }
    for (pid_t pid : AllPids()) {
        // Direct children of this test process are left out because their ChildProcess objects
        // must collect them. A detached copy whose starter has exited has another parent and
        // passes. Binary and working directory together then tie it to this directory, sparing the
        // daemons of other tests.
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
    // Comes last, when no daemon is left that could start the game server again. With
    // keep_simulator_ set the simulator runs on, until the ServerDir destructor at the latest.
    if (!keep_simulator_) {
        dir_.KillSimulator();
    }
}

// Gives 0 unless the pid file names a live process that, where the daemon's path is compiled in,
// also runs that binary. The destructor sends SIGKILL to the result, so a stale number reused by
// another program must not get through.
pid_t DaemonProcess::DetachedPid() const {
    if (pid_file_.empty()) {
        return 0;
    }
    pid_t pid = ReadPid(pid_file_);
    if (!Alive(pid)) {
        return 0;
    }
#ifdef ORVANED_BIN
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

// Serves as the `from` argument of WaitForLog: taken before an action, it limits the search to
// what is logged afterwards. A log that does not exist yet counts as 0.
size_t DaemonProcess::LogSize() const {
    struct stat st {};
    if (stat(dir_.daemon_log().c_str(), &st) != 0) {
        return 0;
    }
    return static_cast<size_t>(st.st_size);
}

// Rereads the whole log in each round and searches from byte offset `from`, so text already
// present after that point counts at once. The log is checked before the clock, which gives at
// least one look.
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
        // Continues after each match, so occurrences do not overlap: "aa" is counted twice in
        // "aaaa". The count covers the entire log, including lines written before this call.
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
        // The pid file must name this very child. Otherwise an older simulator in the same
        // directory could answer the ping and make the new one look ready. The loop also ends
        // early when the child exits.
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

// ---------------------------------------------------------------------------------------
// Control channel

SimControl::Reply SimControl::Command(const std::string& line) const {
    // Each failure on the way is reported in reply.status as text starting with "error", with no
    // data lines, so callers need to test only `ok`.
    Reply reply;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        reply.status = "error socket";
        return reply;
    }
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // Equality is rejected too, since the terminating zero copied below needs one more byte.
    if (socket_path_.size() >= sizeof a.sun_path) {
        close(fd);
        reply.status = "error control socket path too long: " + socket_path_;
        return reply;
    }
    std::memcpy(a.sun_path, socket_path_.c_str(), socket_path_.size() + 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        reply.status = "error cannot connect to " + socket_path_;
        return reply;
    }
    std::string out = line + "\n";
    size_t sent = 0;
    while (sent < out.size()) {
        // MSG_NOSIGNAL turns a connection closed by the simulator into an error return, where
        // SIGPIPE would by default end the test process. send may accept only part of the data,
        // hence the loop.
        ssize_t n = send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            close(fd);
            reply.status = "error send";
            return reply;
        }
        sent += static_cast<size_t>(n);
    }
    // The answer: a status line, data lines, and a line holding a single ".".
    std::string in;
    auto deadline = std::chrono::steady_clock::now() + kDefaultWait;
    bool complete = false;
    while (!complete && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        // Waits in slices of 100 ms so that the deadline is still checked when the simulator stays
        // silent, as it may after a "hang on".
        int r = poll(&p, 1, 100);
        if (r < 0 && errno != EINTR) {
            break;
        }
        if (r <= 0) {
            continue;
        }
        char buf[4096];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            break;
        }
        in.append(buf, static_cast<size_t>(n));
        // Tests everything received so far, not just the last piece, because the end mark may
        // arrive split. "ok\na=1\n" followed by ".\n" is complete only after the second piece. The
        // first comparison covers an answer made up of the end mark alone.
        complete = in == ".\n" || in.ends_with("\n.\n");
    }
    close(fd);
    // A partial answer is dropped, even if its status line had already arrived.
    if (!complete) {
        reply.status = "error no complete answer to: " + line;
        return reply;
    }
    std::istringstream s(in);
    std::string l;
    std::getline(s, reply.status);
    while (std::getline(s, l)) {
        if (l == ".") {
            break;
        }
        reply.lines.push_back(l);
    }
    // The space keeps other words out: "ok" and "ok id=3" succeed, "okay" does not.
    reply.ok = reply.status == "ok" || reply.status.starts_with("ok ");
    return reply;
}

// Uses EXPECT, so the test continues after a failure and the caller may receive an empty list.
std::vector<std::string> SimControl::Must(const std::string& line) const {
    Reply r = Command(line);
    EXPECT_TRUE(r.ok) << "simulator control '" << line << "': " << r.status;
    return r.lines;
}

namespace {

// Wraps the value in quotes and puts a backslash before quotes and backslashes: a"b becomes
// "a\"b". Line breaks are not escaped, and commands are sent as single lines, so a value must not
// contain one.
std::string Quote(const std::string& v) {
    std::string q = "\"";
    for (char c : v) {
        if (c == '"' || c == '\\') {
            q.push_back('\\');
        }
        q.push_back(c);
    }
    return q + "\"";
}

}  // namespace

int SimControl::AddPlayer(const SimPlayer& p) const {
    std::ostringstream s;
    s << "player add name=" << Quote(p.name) << " ip=" << p.address << " port=" << p.port
      << " team=" << p.team << " score=" << p.score << " kills=" << p.kills
      << " deaths=" << p.deaths << " ping=" << p.ping << " bot=" << (p.bot ? 1 : 0);
    // A negative id and an empty hash or guid are left out of the command, which leaves those
    // values to the simulator. The id actually given comes back in the answer.
    if (p.id >= 0) {
        s << " id=" << p.id;
    }
    if (!p.keyhash.empty()) {
        s << " hash=" << Quote(p.keyhash);
    }
    if (!p.guid.empty()) {
        s << " guid=" << Quote(p.guid);
    }
    Reply r = Command(s.str());
    if (!r.ok) {
        ADD_FAILURE() << "player add: " << r.status;
        return -1;
    }
    // "ok id=N"
    size_t at = r.status.find("id=");
    // Skips the three characters of "id=", so "ok id=7" gives 7. An accepted command without an id
    // gives -1 and records no test failure.
    return at == std::string::npos ? -1 : std::atoi(r.status.c_str() + at + 3);
}

bool SimControl::RemovePlayer(int id) const {
    return Command("player remove " + std::to_string(id)).ok;
}

bool SimControl::SetPlayer(int id,
                           const std::vector<std::pair<std::string, std::string>>& fields) const {
    std::string line = "player set " + std::to_string(id);
    for (const auto& [k, v] : fields) {
        line += " " + k + "=" + Quote(v);
    }
    return Command(line).ok;
}

// The text goes out unquoted as the rest of the line, so spaces and quotes need no escaping, but
// it has to stay on one line.
bool SimControl::Chat(int id, const std::string& text, bool team) const {
    return Command(std::string(team ? "teamchat " : "chat ") + std::to_string(id) + " " + text).ok;
}

bool SimControl::Event(const std::string& text) const {
    return Command("event " + text).ok;
}
bool SimControl::EndRound() const {
    return Command("round end").ok;
}
bool SimControl::NextRound() const {
    return Command("round next").ok;
}
bool SimControl::Pause(bool on) const {
    return Command(on ? "pause on" : "pause off").ok;
}
bool SimControl::CrashExit(int code) const {
    return Command("crash exit " + std::to_string(code)).ok;
}
bool SimControl::CrashSignal(int sig) const {
    return Command("crash signal " + std::to_string(sig)).ok;
}
bool SimControl::Hang(bool on) const {
    return Command(on ? "hang on" : "hang off").ok;
}
bool SimControl::RefuseLogins(bool on) const {
    return Command(on ? "logins refuse" : "logins accept").ok;
}
bool SimControl::DropConsole() const {
    return Command("console drop").ok;
}
// A negative number lifts the limit, while 0 is sent as a limit like other numbers.
bool SimControl::LimitBatch(int answers) const {
    return Command(answers < 0 ? "batch limit off" : "batch limit " + std::to_string(answers)).ok;
}

// Returns the first data line only. A refused command and an answer without data both give an
// empty optional.
std::optional<std::string> SimControl::Get(const std::string& key) const {
    Reply r = Command("get " + key);
    if (!r.ok || r.lines.empty()) {
        return std::nullopt;
    }
    return r.lines[0];
}

// A failed command also gives an empty list, so StateValue cannot tell a simulator that does not
// answer from an unknown key.
std::vector<std::string> SimControl::State() const {
    return Command("state").lines;
}

std::optional<std::string> SimControl::StateValue(const std::string& key) const {
    for (const auto& line : State()) {
        // The '=' must follow the key directly, so "port" does not match "portal=1". The value is
        // everything after that sign and may be empty or contain further '=' characters.
        if (line.size() > key.size() && line.compare(0, key.size(), key) == 0 &&
            line[key.size()] == '=') {
            return line.substr(key.size() + 1);
        }
    }
    return std::nullopt;
}

// Reads the log file beside the control socket and sends no command, so the lines can still be
// read when the simulator hangs or has exited.
std::vector<std::string> SimControl::ConsoleLines() const {
    std::string dir = fs::path(socket_path_).parent_path().string();
    std::istringstream s(ReadFile(dir + "/gamesim-console.log"));
    std::vector<std::string> lines;
    std::string l;
    while (std::getline(s, l)) {
        lines.push_back(l);
    }
    return lines;
}

}  // namespace orvane::test
