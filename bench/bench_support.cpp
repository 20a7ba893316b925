#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/util.h"
#include "bench.h"
#include "clients/accounts.h"
#include "clients/shared_key.h"

namespace orvane::bench {

namespace fs = std::filesystem;

namespace {

// Kept in the order of the AddRow calls, which is the order of the printed table. PrintTable
// leaves the rows in place, so a second call prints them again.
std::vector<Row> g_rows;
std::vector<std::string> g_notes;

// Shifting makes the byte order independent of the host: 0x0102 is appended as 02 01 00 00.
void PutLe32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
}

// A map archive of the form the daemon's discovery reads: [table position][member data]
// [table: count, then per member its name length, the name and 24 bytes of sizes, data
// position and flags].
std::string MapArchive(const std::string& map) {
    const std::vector<std::string> members = {"bf1942/levels/" + map + "/init.con",
                                              "bf1942/levels/" + map + "/GameTypes/Conquest.con"};
    std::string data;
    std::vector<std::uint32_t> offsets;
    std::vector<std::uint32_t> sizes;
    for (std::size_t i = 0; i < members.size(); ++i) {
        const std::string member = "member data " + std::to_string(i) + "\n";
        // Positions count from the start of the file, so the 4 bytes of the table position come on
        // top. "member data 0\n" has 14 bytes: the first member lies at 4, the second at 18, and
        // the table begins at 32.
        offsets.push_back(static_cast<std::uint32_t>(4 + data.size()));
        sizes.push_back(static_cast<std::uint32_t>(member.size()));
        data += member;
    }
    std::string file;
    PutLe32(file, static_cast<std::uint32_t>(4 + data.size()));
    file += data;
    PutLe32(file, static_cast<std::uint32_t>(members.size()));
    for (std::size_t i = 0; i < members.size(); ++i) {
        PutLe32(file, static_cast<std::uint32_t>(members[i].size()));
        file += members[i];
        // Six words make up the 24 bytes after the name: the size twice, because the data is
        // stored as it is, then the position and three zeros.
        PutLe32(file, sizes[i]);
        PutLe32(file, sizes[i]);
        PutLe32(file, offsets[i]);
        PutLe32(file, 0);
        PutLe32(file, 0);
        PutLe32(file, 0);
    }
    return file;
}

// getrandom may deliver fewer bytes than asked for, so the loop goes on behind what it already
// has. A signal only repeats the call; any other failure gives false and leaves the buffer partly
// filled.
bool FillRandom(std::uint8_t* out, std::size_t length) {
    std::size_t done = 0;
    while (done < length) {
        const ssize_t k = getrandom(out + done, length - done, 0);
        if (k < 0 && errno == EINTR) {
            continue;
        }
        if (k <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(k);
    }
    return true;
}

// The enciphered account lines, made once (each field costs the filler generator's run).
const std::vector<std::string>& AccountLines(int count) {
    static std::vector<std::string> lines;
    static std::uint8_t key_of_lines[kSharedKeySize];
    // The lines are good only for the key they were enciphered with. Each Site::Start sets a new
    // shared key, so a changed key throws the cache away.
    if (std::memcmp(key_of_lines, SharedKey(), kSharedKeySize) != 0) {
        lines.clear();
        std::memcpy(key_of_lines, SharedKey(), kSharedKeySize);
    }
    // Only the missing lines are made: with 1 line cached, a call for 100 makes 99. The cache does
    // not shrink for a smaller count, so the result may hold more lines than asked for and the
    // caller has to take just the first `count`.
    while (static_cast<int>(lines.size()) < count) {
        const int n = static_cast<int>(lines.size()) + 1;
        // Room for two characters per field byte and the terminator: 2 * 32 + 1 = 65, and 2 * 33 +
        // 1 = 67 for the third field.
        char name[65];
        char password[65];
        char key_hash[67];
        EncipherField(Site::AccountName(n).c_str(), 32, name);
        EncipherField(Site::AccountPassword(n).c_str(), 32, password);
        EncipherField("00000000000000000000000000000000", 33, key_hash);
        lines.push_back(Format("%s,%s,%s,%lu,%i\n", name, password, key_hash, 0xFFFFFFFFul, 1));
    }
    return lines;
}

}  // namespace

double MicrosSince(Clock::time_point since) {
    return std::chrono::duration<double, std::micro>(Clock::now() - since).count();
}

// Takes a copy because nth_element reorders it. With an even number of samples the result is the
// upper of the two middle ones, not their mean: {1, 2, 3, 4} gives index 2, the value 3.
double Median(std::vector<double> samples) {
    if (samples.empty()) {
        return 0;
    }
    const std::size_t middle = samples.size() / 2;
    std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(middle),
                     samples.end());
    return samples[middle];
}

void AddRow(const Row& row) {
    g_rows.push_back(row);
}

void AddNote(const std::string& note) {
    g_notes.push_back(note);
}

void PrintTable() {
    const Row header{"figure", "measured", "reference (same run)", "ratio", "target", "met"};
    std::vector<Row> all = {header};
    all.insert(all.end(), g_rows.begin(), g_rows.end());
    // The widths have to be known before the first line is printed, so one pass measures every
    // cell, the header's included, and a second one prints.
    std::size_t width[6] = {};
    for (const Row& r : all) {
        const std::string* cells[6] = {&r.figure, &r.measured, &r.reference,
                                       &r.ratio,  &r.target,   &r.met};
        for (int i = 0; i < 6; ++i) {
            width[i] = std::max(width[i], cells[i]->size());
        }
    }
    for (std::size_t n = 0; n < all.size(); ++n) {
        const Row& r = all[n];
        // Measured values and ratios are aligned to the right, the other columns to the left.
        std::printf("| %-*s | %*s | %-*s | %*s | %-*s | %-*s |\n", static_cast<int>(width[0]),
                    r.figure.c_str(), static_cast<int>(width[1]), r.measured.c_str(),
                    static_cast<int>(width[2]), r.reference.c_str(), static_cast<int>(width[3]),
                    r.ratio.c_str(), static_cast<int>(width[4]), r.target.c_str(),
                    static_cast<int>(width[5]), r.met.c_str());
        if (n == 0) {
            std::printf("|");
            for (std::size_t w : width) {
                // Two dashes more than the column is wide, for the blank on either side of a cell.
                std::printf("%s|", std::string(w + 2, '-').c_str());
            }
            std::printf("\n");
        }
    }
    for (const std::string& note : g_notes) {
        std::printf("note: %s\n", note.c_str());
    }
    std::fflush(stdout);
}

// The text is cut after 1023 characters, the buffer less its terminator. Longer texts, such as a
// daemon log in an error message, are therefore joined as strings instead.
std::string Format(const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

// Keeps about three digits: 950 gives "950.0 us", 1234 gives "1.23 ms" and 12345 gives "12.3 ms".
std::string Duration(double micros) {
    if (micros >= 10000) {
        return Format("%.1f ms", micros / 1000);
    }
    if (micros >= 1000) {
        return Format("%.2f ms", micros / 1000);
    }
    return Format("%.1f us", micros);
}

std::string MiB(double bytes) {
    return Format("%.2f MiB", bytes / (1024.0 * 1024.0));
}

// The link in /proc names the binary itself, whatever the current directory or argv[0]. When it
// cannot be read, the current directory stands in.
std::string ProgramDir() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(".") : self.parent_path().string();
}

bool IsExecutable(const std::string& path) {
    return !path.empty() && access(path.c_str(), X_OK) == 0;
}

ScratchDir::ScratchDir() : ScratchDir(fs::temp_directory_path().string()) {}

// mkdtemp replaces the X's in place, so it needs a writable string. On failure path_ stays empty:
// the destructor then removes nothing, and Site::Start checks for it before it writes.
ScratchDir::ScratchDir(const std::string& parent) {
    std::string pattern = parent + "/orvane-bench-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) {
        path_ = pattern;
    }
}

ScratchDir::~ScratchDir() {
    if (!path_.empty()) {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
}

void WriteFile(const std::string& path, const std::string& content, mode_t mode) {
    std::error_code ec;
    // Creates the missing parent directories, which is how Site::Start gets its directory tree
    // without making it first.
    fs::create_directories(fs::path(path).parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    out.close();
    // Set after the write with chmod, so the mode comes out as given and the umask takes nothing
    // from it.
    chmod(path.c_str(), mode);
}

// A file that cannot be opened reads as an empty string. WaitForLog relies on this while the
// daemon has not made its log yet.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void ReplaceFile(const std::string& path, const std::string& content) {
    // The temporary file lies beside the target, because rename replaces a file in one step only
    // within one file system.
    const std::string scratch = path + ".bench-new";
    WriteFile(scratch, content);
    std::rename(scratch.c_str(), path.c_str());
}

// Binds port 0 so that the kernel picks one, then tries the same number for UDP. Both sockets are
// closed again, so nothing reserves the port after the return; it should be put to use soon. 0
// means that 100 attempts found none.
int FreePort() {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int tcp = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (tcp < 0 || bind(tcp, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            getsockname(tcp, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
            if (tcp >= 0) {
                close(tcp);
            }
            continue;
        }
        close(tcp);
        const int port = ntohs(a.sin_port);
        if (port >= 22000 && port <= 23010) {
            continue;
        }
        // getsockname has put the chosen port into `a`, so this bind asks for that very number
        // instead of a new one.
        const int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const bool free_udp = udp >= 0 && bind(udp, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        if (udp >= 0) {
            close(udp);
        }
        if (free_udp) {
            return port;
        }
    }
    return 0;
}

int ConnectLoopback(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    // Without this the kernel may hold a small packet back until earlier data is acknowledged, and
    // the round trips of a few bytes would measure that delay.
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

bool SendExactly(int fd, const void* data, std::size_t length) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (length > 0) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error return; otherwise SIGPIPE would end the whole bench.
        const ssize_t k = send(fd, p, length, MSG_NOSIGNAL);
        if (k < 0 && errno == EINTR) {
            continue;
        }
        if (k <= 0) {
            return false;
        }
        p += k;
        length -= static_cast<std::size_t>(k);
    }
    return true;
}

bool ReceiveExactly(int fd, void* data, std::size_t length) {
    auto* p = static_cast<std::uint8_t*>(data);
    while (length > 0) {
        const ssize_t k = recv(fd, p, length, 0);
        if (k < 0 && errno == EINTR) {
            continue;
        }
        // 0 means that the peer closed the connection. What came before it stays in the buffer,
        // but the message is incomplete and counts as failed.
        if (k <= 0) {
            return false;
        }
        p += k;
        length -= static_cast<std::size_t>(k);
    }
    return true;
}

int ListenLoopback(int* port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    // Port 0 lets the kernel choose. Once listen has succeeded the kernel completes connections by
    // itself, so the echo server's parent can connect before its child reaches accept.
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 16) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

// ---- child processes ----

int PickCpu() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) {
        return -1;
    }
    // Takes the highest CPU this thread may run on: with 0 to 3 allowed it is 3. Starting from the
    // affinity mask keeps to a restriction the bench was started under.
    for (int cpu = CPU_SETSIZE - 1; cpu >= 0; --cpu) {
        if (CPU_ISSET(cpu, &set)) {
            return cpu;
        }
    }
    return -1;
}

void PinThread(int cpu) {
    if (cpu < 0) {
        return;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    // Pid 0 means the calling thread. Processes forked from it later inherit the mask; threads
    // that already run keep theirs.
    sched_setaffinity(0, sizeof set, &set);
}

void UnpinThread() {
    cpu_set_t set;
    CPU_ZERO(&set);
    const long count = sysconf(_SC_NPROCESSORS_CONF);
    for (long cpu = 0; cpu < count && cpu < CPU_SETSIZE; ++cpu) {
        CPU_SET(static_cast<int>(cpu), &set);
    }
    // The mask is built from the configured CPUs, not from a saved one; the kernel leaves out
    // those the process may not use.
    sched_setaffinity(0, sizeof set, &set);
}

Child::Child(const std::vector<std::string>& argv, const std::string& cwd,
             const std::string& output, int cpu) {
    std::vector<char*> args;
    for (const std::string& a : argv) {
        // execv takes pointers to non-const char but does not change the strings. The array is
        // built before the fork and points into `argv`, which lives until the child has replaced
        // itself.
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        // The mask survives execv, so the program runs pinned from its first instruction. -1
        // leaves it as inherited.
        PinThread(cpu);
        const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int in = open("/dev/null", O_RDONLY);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        if (in >= 0) {
            dup2(in, 0);
        }
        // Comes after opening the output, so a relative output path counts from the bench's
        // directory, while a relative program path counts from `cwd`.
        if (chdir(cwd.c_str()) != 0) {
            _exit(127);
        }
        execv(args[0], args.data());
        // Reached only when execv failed. _exit skips the exit handlers and the buffered output
        // that the child copied from the bench, which exit would run and print a second time.
        _exit(127);
    }
}

Child::~Child() {
    Stop(0);
}

// Also reaps the process when it has ended. The pid is then forgotten, because the kernel may give
// the number to another process and a later kill would hit that one.
bool Child::Running() {
    if (pid_ <= 0) {
        return false;
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
    }
    return true;
}

void Child::Stop(int grace_ms) {
    if (!Running()) {
        return;
    }
    // A grace of 0, as the destructor uses, goes straight to SIGKILL.
    if (grace_ms > 0) {
        kill(pid_, SIGTERM);
        const auto deadline = Clock::now() + std::chrono::milliseconds(grace_ms);
        while (Clock::now() < deadline && Running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!Running()) {
            return;
        }
    }
    // The process has not been reaped at this point, so its pid cannot have been reused. The wait
    // blocks until it is really gone.
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

ProcessUse ReadProcessUse(pid_t pid) {
    ProcessUse use;
    const std::string base = "/proc/" + std::to_string(pid) + "/";
    {
        std::ifstream in(base + "schedstat");
        if (!(in >> use.cpu_ns)) {
            return use;
        }
    }
    {
        std::ifstream in(base + "status");
        std::string line;
        while (std::getline(in, line)) {
            double value = 0;
            // sscanf matches from the start of the line, so the first pattern does not also catch
            // the "nonvoluntary" line and each counter is added once.
            if (std::sscanf(line.c_str(), "voluntary_ctxt_switches: %lf", &value) == 1 ||
                std::sscanf(line.c_str(), "nonvoluntary_ctxt_switches: %lf", &value) == 1) {
                use.switches += value;
            }
        }
    }
    std::error_code ec;
    const std::string program = fs::read_symlink(base + "exe", ec).string();
    // Per mapping: a header line "start-end perms offset dev inode [path]", then its
    // "Key: N kB" lines.
    std::ifstream in(base + "smaps");
    std::string line;
    std::string path;
    bool library = false;
    while (std::getline(in, line)) {
        unsigned long start = 0;
        unsigned long end = 0;
        char dash = 0;
        // Some keys begin with a hex digit too: in "Anonymous:" the A is read as a number and the
        // n as the separator. The second number and the dash tell a header from such a line.
        if (std::sscanf(line.c_str(), "%lx%c%lx ", &start, &dash, &end) == 3 && dash == '-') {
            std::istringstream header(line);
            std::string range, perms, offset, dev, inode;
            header >> range >> perms >> offset >> dev >> inode;
            // An anonymous mapping has no path, and getline then leaves the string as it was.
            // Without clearing it, the mapping would count under the name of the one before.
            path.clear();
            std::getline(header >> std::ws, path);
            // Names such as [heap] and [stack] and the empty name do not begin with a slash, so
            // they count as the program's own memory.
            library = !path.empty() && path[0] == '/' && path != program;
            if (library && std::find(use.libraries.begin(), use.libraries.end(), path) ==
                               use.libraries.end()) {
                use.libraries.push_back(path);
            }
            continue;
        }
        char name[64];
        double kb = 0;
        // Lines without a number after the key, such as VmFlags, convert one item and are skipped.
        if (std::sscanf(line.c_str(), "%63[^:]: %lf kB", name, &kb) != 2) {
            continue;
        }
        const double bytes = kb * 1024;
        const std::string key = name;
        if (key == "Rss") {
            use.rss += bytes;
        } else if (key == "Private_Dirty") {
            use.private_bytes += bytes;
            (library ? use.library_private : use.own_private) += bytes;
            if (path == "[heap]") {
                use.heap_bytes += bytes;
            }
        } else if (key == "Shared_Clean" || key == "Shared_Dirty") {
            use.shared_bytes += bytes;
        }
    }
    use.file_bytes = use.rss - use.private_bytes;
    // A process that has gone, or whose smaps cannot be read, leaves rss at 0. Callers check `ok`
    // before they use the figures.
    use.ok = use.rss > 0;
    return use;
}

void WriteBack(const std::string& path) {
    // A read-only descriptor is enough for fsync. A missing file is passed over, as the caller
    // hands in both builds before it checks that they exist.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// ---- the server directory and its daemon ----

Site::Site(const SiteOptions& options) : options_(options) {
    server_ = scratch_.path() + "/server";
    settings_ = server_ + "/mods/bf1942/settings";
}

Site::~Site() {
    // Runs before the members are destroyed, so the processes are killed before scratch_ removes
    // the directory they work in.
    Stop();
}

std::string Site::AccountName(int n) {
    return Format("user%04d", n);
}

std::string Site::AccountPassword(int n) {
    return Format("pw%04d", n);
}

void Site::WriteAccounts(int count) const {
    const std::vector<std::string>& lines = AccountLines(count);
    std::string content;
    // AccountLines may return more lines than asked for, left from a larger count; only the first
    // `count` go into the file.
    for (int n = 0; n < count; ++n) {
        content += lines[static_cast<std::size_t>(n)];
    }
    ReplaceFile(settings_ + "/useraccess.con", content);
}

bool Site::Start(std::string* error) {
    if (scratch_.path().empty()) {
        *error = "no scratch directory";
        return false;
    }
    if (!FillRandom(key_, sizeof key_)) {
        *error = "no random bytes for the shared key";
        return false;
    }
    WriteFile(settings_ + "/orvane.key",
              std::string(reinterpret_cast<const char*>(key_), sizeof key_), 0600);
    SetSharedKey(key_, sizeof key_);
    WriteAccounts(1);
    WriteFile(server_ + "/mods/bf1942/init.con", "game.setGameMode bf1942\n");
    WriteFile(server_ + "/mods/bf1942/archives/bf1942/levels/berlin.rfa", MapArchive("berlin"));
    WriteFile(settings_ + "/servermaplist.con",
              "game.setCurrentLevel berlin GPM_CQ bf1942\ngame.addLevel berlin GPM_CQ bf1942\n");
    if (!options_.gamesim.empty()) {
        std::error_code ec;
        fs::copy_file(options_.gamesim, server_ + "/bf1942_lnxded",
                      fs::copy_options::overwrite_existing, ec);
        if (ec) {
            *error = "cannot copy " + options_.gamesim + ": " + ec.message();
            return false;
        }
        chmod((server_ + "/bf1942_lnxded").c_str(), 0755);
    }
    daemon_port_ = FreePort();
    const int game = FreePort();
    const int console = FreePort();
    const int gamespy = FreePort();
    const int gamespy_lan = FreePort();
    const int ase = FreePort();
    if (daemon_port_ == 0 || game == 0 || console == 0 || gamespy == 0 || gamespy_lan == 0 ||
        ase == 0) {
        *error = "no free ports on 127.0.0.1";
        return false;
    }
    std::ostringstream con;
    con << "game.serverName \"Orvane Bench\"\n"
        << "game.serverIP " << options_.server_ip << "\n"
        << "manager.bindAllIntefaces 0\n"
        << "game.serverPort " << game << "\n"
        << "manager.consolePort " << console << "\n"
        << "game.gameSpyPort " << gamespy << "\n"
        << "game.gameSpyLANPort " << gamespy_lan << "\n"
        << "game.ASEPort " << ase << "\n"
        << "game.serverInternet 0\n"
        << "game.serverMaxPlayers " << options_.max_players << "\n"
        << "manager.monitorTimerPeriod " << options_.monitor_period << "\n"
        << "manager.consoleUsername \"benchadmin\"\n"
        << "manager.consolePassword \"b3nch-Pw\"\n"
        << "manager.enableRemoteConsole 1\n";
    WriteFile(settings_ + "/orvane.con", con.str());

    std::vector<std::string> argv = {options_.daemon, "-path", server_, "-port",
                                     std::to_string(daemon_port_)};
    if (!options_.netns.empty()) {
        for (const char* ip : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
            if (IsExecutable(ip)) {
                argv.insert(argv.begin(), {ip, "netns", "exec", options_.netns});
                break;
            }
        }
    }
    if (options_.start_game) {
        argv.push_back("-start");
    }
    daemon_ = new Child(argv, server_, scratch_.path() + "/orvaned.out", options_.cpu);
    const std::string wanted = options_.start_game ? " : Connected\r" : "Listening on";
    if (!WaitForLog(wanted, 20000)) {
        *error = "the daemon did not come up (" + wanted + "); its log:\n" + Log();
        return false;
    }
    return true;
}

void Site::Stop() {
    if (daemon_ != nullptr) {
        // SIGKILL at once: a stopping daemon drains its clients for 5 quiet seconds.
        daemon_->Stop(0);
        delete daemon_;
        daemon_ = nullptr;
    }
    // The game servers of this directory, found by their executable.
    const std::string exe = server_ + "/bf1942_lnxded";
    // A game server is started by the daemon, so the bench has no pid of it and cannot reap it.
    // The daemon is killed first so that it cannot start another game during this search.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::error_code link_ec;
        const std::string target = fs::read_symlink(entry.path() / "exe", link_ec).string();
        // The kernel appends " (deleted)" to the link once the executable has been removed. Links
        // that cannot be read, of other users' processes or of ones just ended, are passed over.
        if (!link_ec && (target == exe || target == exe + " (deleted)")) {
            kill(static_cast<pid_t>(std::stol(name)), SIGKILL);
        }
    }
}

pid_t Site::daemon_pid() const {
    // With -1 ReadProcessUse finds no such process and returns `ok` false.
    return daemon_ != nullptr ? daemon_->pid() : -1;
}

std::string Site::Log() const {
    // The log the daemon writes itself, apart from its standard output, which Child sends to
    // orvaned.out.
    return ReadFile(server_ + "/orvaned.log");
}

bool Site::WaitForLog(const std::string& text, int timeout_ms, std::size_t from) const {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (Clock::now() < deadline) {
        const std::string log = Log();
        if (log.size() > from && log.find(text, from) != std::string::npos) {
            return true;
        }
        // A daemon that has ended writes nothing more, so the wait stops early instead of using up
        // the timeout.
        if (daemon_ != nullptr && !daemon_->Running()) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

bool Site::GameControl(const std::string& line, std::string* answer) const {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const std::string path = server_ + "/gamesim.ctl";
    // sun_path is a small fixed array and the terminator needs a place in it too, so a very long
    // temporary directory makes this fail.
    if (path.size() >= sizeof a.sun_path) {
        close(fd);
        return false;
    }
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return false;
    }
    const std::string request = line + "\n";
    std::string reply;
    if (SendExactly(fd, request.data(), request.size())) {
        char chunk[4096];
        // The answer ends with a line holding a single dot. The whole reply is searched each time,
        // because that mark may be split between two chunks.
        while (reply.find("\n.\n") == std::string::npos) {
            const ssize_t k = recv(fd, chunk, sizeof chunk, 0);
            if (k <= 0) {
                break;
            }
            reply.append(chunk, static_cast<std::size_t>(k));
        }
    }
    close(fd);
    if (answer != nullptr) {
        *answer = reply;
    }
    // Tests whether the reply begins with "ok". An empty reply, from a connection that broke off,
    // counts as a failure.
    return reply.rfind("ok", 0) == 0;
}

// ---- the admin client ----

std::string CredentialFields(const std::uint8_t* key, const std::string& name,
                             const std::string& password) {
    std::string out;
    for (const std::string* text : {&name, &password}) {
        std::uint8_t field[32] = {};
        // Copies at most 31 bytes into the zeroed field, so at least one zero ends the text.
        // Longer names and passwords are cut.
        std::memcpy(field, text->data(), std::min<std::size_t>(text->size(), 31));
        // Each field is enciphered by its own call with the full key, padding included, so the two
        // together come to 64 bytes.
        Rc4Crypt(field, sizeof field, key, 1024);
        out.append(reinterpret_cast<const char*>(field), sizeof field);
    }
    return out;
}

int LoginOnce(int port, const std::string& fields, double* exchange_micros) {
    const int fd = ConnectLoopback(port);
    if (fd < 0) {
        return -1;
    }
    // Started after the connection stands and read before close, so neither is part of the time.
    const auto start = std::chrono::steady_clock::now();
    int result = -1;
    std::uint8_t byte = 0;
    if (SendExactly(fd, fields.data(), fields.size()) && ReceiveExactly(fd, &byte, 1)) {
        result = byte;
        std::uint8_t mask_and_version[5];
        const std::uint8_t version = 0x24;
        // After an accepting 0 the daemon sends five bytes, gets the version byte and sends one
        // more. Only the arrival of that last byte matters, not its value; a break on the way
        // turns the 0 into -1. A refusal ends the exchange with its own result byte.
        if (result == 0 && (!ReceiveExactly(fd, mask_and_version, sizeof mask_and_version) ||
                            !SendExactly(fd, &version, 1) || !ReceiveExactly(fd, &byte, 1))) {
            result = -1;
        }
    }
    if (exchange_micros != nullptr) {
        *exchange_micros =
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count();
    }
    close(fd);
    return result;
}

AdminClient::~AdminClient() {
    Close();
}

void AdminClient::Close() {
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
}

int AdminClient::Login(int port, const std::uint8_t* key, const std::string& name,
                       const std::string& password) {
    // Drops an earlier connection, so the object can log in again without leaking its descriptor.
    Close();
    fd_ = ConnectLoopback(port);
    if (fd_ < 0) {
        return -1;
    }
    const std::string fields = CredentialFields(key, name, password);
    std::uint8_t result = 0xFF;
    if (!SendExactly(fd_, fields.data(), fields.size()) || !ReceiveExactly(fd_, &result, 1)) {
        Close();
        return -1;
    }
    if (result != 0) {
        Close();
        return result;
    }
    std::uint8_t mask_and_version[5];
    const std::uint8_t version = 0x24;
    std::uint8_t running = 0;
    // The last byte has to be read although its value is not used: otherwise KeepAlive would take
    // it for the start of an 8-byte header and every later message would be out of step.
    if (!ReceiveExactly(fd_, mask_and_version, sizeof mask_and_version) ||
        !SendExactly(fd_, &version, 1) || !ReceiveExactly(fd_, &running, 1)) {
        Close();
        return -1;
    }
    return 0;
}

bool AdminClient::KeepAlive() {
    static const std::uint8_t kCommand[4] = {0x32, 0x00, 0xBE, 0xBA};
    if (fd_ < 0 || !SendExactly(fd_, kCommand, sizeof kCommand)) {
        return false;
    }
    for (;;) {
        std::uint8_t event[8];
        if (!ReceiveExactly(fd_, event, sizeof event)) {
            return false;
        }
        // Puts the bytes together lowest first: 2E 00 EF BE gives 0xBEEF002E. The cast keeps a top
        // byte of 0x80 or more from being shifted into the sign bit of an int.
        const std::uint32_t code =
            event[0] | event[1] << 8 | event[2] << 16 | static_cast<std::uint32_t>(event[3]) << 24;
        const std::uint32_t length =
            event[4] | event[5] << 8 | event[6] << 16 | static_cast<std::uint32_t>(event[7]) << 24;
        if (code == 0xBEEF002Eu && length == 0) {
            return true;
        }
        // Any other message is an event with `length` bytes behind its header. They have to be
        // read off, or the next header would be taken from the middle of them.
        std::vector<std::uint8_t> skip(length);
        if (length > 0 && !ReceiveExactly(fd_, skip.data(), length)) {
            return false;
        }
    }
}

}  // namespace orvane::bench
