/*
 * Builds the throw-away installation a daemon or simulator runs in and finds the game servers
 * started from it. The constructor lays out the directories, picks six ports and writes the maps
 * and rotation. The configuration writers then put the same ports and console credentials into the
 * daemon's or the simulator's files, so both sides agree. Ports come from one pool guarded by a
 * mutex and are also claimed against other test processes. Simulators are recognised by their
 * executable's path, on which waiting and killing rely.
 */
#include "support/server_dir.h"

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
// Ports

namespace {

// The kernel's range for automatically chosen local ports (bind to port 0, connect).
std::pair<int, int> EphemeralRange() {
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
    // SOCK_CLOEXEC keeps the claim out of programs the test starts; otherwise a surviving child
    // would hold the port's name after the test process has ended.
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::string name = PortClaimName(port);
    // sun_path[0] stays zero, which makes the name abstract: no file is created, and the kernel
    // frees the name with the last descriptor.
    std::memcpy(a.sun_path + 1, name.data(), name.size());
    // The length is exact because trailing zero bytes would be part of an abstract name. For port
    // 12345 the name has 22 characters, so the length is the offset of sun_path plus 23.
    socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0) {
        close(fd);
        return false;
    }
    return true;  // the descriptor is kept open on purpose
}

}  // namespace

std::string PortClaimName(int port) {
    return "orvane-test-port-" + std::to_string(port);
}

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
    // With an automatic range from 32768 the choice is 10000 to 32767. If that range began at
    // 10500, only 500 ports would remain, so the lower end drops to 1024.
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
        if (!BindLoopback(SOCK_DGRAM, port) || !BindLoopback(SOCK_STREAM, port)) {
            continue;
        }
        // Claimed last, because a claim lasts until the process ends and would be wasted on a port
        // that is in use.
        if (!ClaimPort(port)) {
            continue;  // another test process has it
        }
        handed_out.insert(port);
        return port;
    }
    ADD_FAILURE() << "no free port on 127.0.0.1";
    return 0;
}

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
    server_ = temp_.path() + "/server";
    fs::create_directories(server_);
    if (options.overlay.empty()) {
        settings_ = server_ + "/mods/bf1942/settings";
    } else {
        // An overlay named `ov` gives overlay_ the ending `/ov/` and settings_ the ending
        // `/ov/settings`; the closing slash lets daemon_log() append its part directly.
        overlay_ = temp_.path() + "/" + options.overlay + "/";
        settings_ = overlay_ + "settings";
    }
    fs::create_directories(settings_);
    fs::create_directories(server_ + "/mods/bf1942/settings");
    ports_ = FreeServerPorts();

#ifdef GAMESIM_BIN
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
        // Each entry names a game type that the map's archive above offers, such as GPM_CTF for
        // wake with kCtf.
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
    // Runs before the members are destroyed, so the simulator is killed while temp_ still exists.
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
    // Unrelated members surround the given ones, so a reader must search the table instead of
    // taking the first entry or the last.
    all.insert(all.begin(), "bf1942/levels/" + file_name + "/init.con");
    all.push_back("bf1942/levels/" + file_name + "/textures/detail.dds");
    std::string data;
    std::vector<uint32_t> offsets;
    for (size_t i = 0; i < all.size(); ++i) {
        // Positions count from the start of the file, hence the 4 bytes of the leading table
        // position. A line such as `member data 0` takes 14 bytes, so three members start at 4, 18
        // and 32.
        offsets.push_back(static_cast<uint32_t>(4 + data.size()));
        data += "member data " + std::to_string(i) + "\n";
    }
    std::string file;
    // The table follows the data directly; with three members it starts at 4 + 42 = 46.
    PutLe32(file, static_cast<uint32_t>(4 + data.size()));
    file += data;
    PutLe32(file, static_cast<uint32_t>(all.size()));
    for (size_t i = 0; i < all.size(); ++i) {
        PutLe32(file, static_cast<uint32_t>(all[i].size()));
        file += all[i];
        // Must repeat the text of the first loop exactly, or the sizes would no longer fit the
        // data. Both sizes are equal because the data is stored uncompressed.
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
    // The order follows the bits of GameType: index 2 is CTF.con because kCtf is 1 << 2. A mask of
    // 9 (kConquest | kTdm) selects indexes 0 and 3; a mask of 0 leaves only the unrelated members.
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
    // The literal is split because a hex escape takes every hex digit that follows, and the E of
    // ELF is one.
    Write("pb/pbsv.so",
          "\x7f"
          "ELF simulated\n");
}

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
    // Console name, password and port share one line here, while orvane.con spreads them over
    // three; the values come from the same members.
    a << "admin.enableRemoteConsole " << console_user_ << " " << console_password_ << " "
      << ports_.console << "\n"
      << "admin.setNrOfRounds 3\n"
      << "admin.timeLimit 0\n"
      << "admin.votingTime 60\n"
      << "admin.voteMapMajority 0.60\n"
      << "admin.soldierFFRatio 1.00\n"
      << autoexec_extra;
    WriteSettings("serverautoexec.con", a.str());
    // The rotation is copied as it is now, so a test that changes servermaplist.con must do so
    // before this call.
    std::string rotation = ReadSettings("servermaplist.con");
    WriteSettings("maplist.con", rotation);
}

void ServerDir::WriteAccounts(const std::vector<Account>& accounts) const {
    std::ostringstream s;
    for (const auto& a : accounts) {
        // Nothing is quoted or escaped: a comma inside a field would shift the later ones. The
        // access mask is written in decimal, so the default becomes 4294967295.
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

pid_t ServerDir::SimulatorPid() const {
    pid_t pid = ReadPid(server_ + "/bf1942.pid");
    // The pid file alone proves nothing: it may outlast its process, and the pid may since belong
    // to a program elsewhere.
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
        // Linux appends ` (deleted)` to the link target when the binary was removed while it runs,
        // and such a simulator still has to be found.
        if ((path == exe || path == exe + " (deleted)") && Alive(pid)) {
            pids.push_back(pid);
        }
    }
    return pids;
}

pid_t ServerDir::WaitForSimulator(milliseconds timeout) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    SimControl control(*this);
    while (std::chrono::steady_clock::now() < deadline) {
        pid_t pid = SimulatorPid();
        // The ping is sent only once the pid file names a live simulator; the file alone does not
        // show that the control channel is ready.
        if (pid != 0 && control.Command("ping").ok) {
            return pid;
        }
        Pause10ms();
    }
    return 0;
}

bool ServerDir::WaitForSimulatorGone(milliseconds timeout) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // The clock is tested first, so a zero timeout returns false without looking.
    while (std::chrono::steady_clock::now() < deadline) {
        if (SimulatorPids().empty()) {
            return true;
        }
        Pause10ms();
    }
    return false;
}

void ServerDir::KillSimulator() const {
    std::vector<pid_t> pids = SimulatorPids();
    for (pid_t pid : pids) {
        // A simulator started by the daemon is no child of the test and cannot be reaped with
        // waitpid(), so its end is polled for below.
        kill(pid, SIGKILL);
    }
    if (!pids.empty() && !WaitForSimulatorGone(milliseconds(10000))) {
        ADD_FAILURE() << "a simulator of " << server_ << " survived SIGKILL";
    }
}

}  // namespace orvane::test
