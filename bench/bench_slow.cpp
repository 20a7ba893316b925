// The keep-alive round trip of an idle admin while another peer is slow, median and worst,
// against the same admin with no slow peer, measured in one run:
//   a stuck reader         a logged-in client that never reads while chat flows to everyone
//   a slow upload          1 MiB sent at 64 KiB/s
//   a slow download        1 MiB read at 64 KiB/s
//   a delayed link         a client in another network namespace behind vde's wirefilter
//                          (100 ms round trip, a bandwidth cap) downloading 1 MiB
// Target: the worst round trip stays within 2 times the median without a slow peer plus
// 1 ms. The delayed link needs root and vde2 (vde_switch, wirefilter); without them it is
// skipped with a note. Its namespaces and taps carry the bench's pid in their names and are
// removed, and its helper processes stopped by their pids, when the figure is done.
#include <arpa/inet.h>
#include <fcntl.h>
#include <lzo/lzo1x.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench.h"
#include "proto/transfer.h"
#include "proto/wire.h"

namespace orvane::bench {

namespace {

constexpr std::uint32_t kGetPunkBusterConfig = 0xBABE0002;
constexpr std::uint32_t kPutPunkBusterConfig = 0xBABE0003;
constexpr double kSlowBytesPerSecond = 64.0 * 1024.0;
constexpr std::size_t kSlowChunk = 4096;
// Pause of the idle admin between two keep-alives.
constexpr auto kIdlePause = std::chrono::milliseconds(10);

struct Figures {
    double median = 0;
    double worst = 0;
    int samples = 0;
    int broken = 0;
};

Figures Summarise(const std::vector<double>& samples, int broken) {
    Figures f;
    f.median = Median(samples);
    f.worst = samples.empty() ? 0 : *std::max_element(samples.begin(), samples.end());
    f.samples = static_cast<int>(samples.size());
    f.broken = broken;
    return f;
}

// The idle admin's keep-alives, one every kIdlePause, until `done` is set and at least
// `min_samples` were taken.
Figures Watch(AdminClient& admin, const std::atomic<bool>& done, int min_samples) {
    std::vector<double> samples;
    int broken = 0;
    while (!done.load() || static_cast<int>(samples.size()) < min_samples) {
        const auto start = Clock::now();
        if (admin.KeepAlive()) {
            samples.push_back(MicrosSince(start));
        } else if (++broken > 3) {
            break;
        }
        std::this_thread::sleep_for(kIdlePause);
    }
    return Summarise(samples, broken);
}

// A TCP connection to ip:port with a receive buffer of `receive_buffer` bytes (0: the
// system's), set before the connection so that the window stays small.
int ConnectTo(const std::string& ip, int port, int receive_buffer) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    if (receive_buffer > 0) {
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (inet_pton(AF_INET, ip.c_str(), &a.sin_addr) != 1 ||
        connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

// The login handshake of account 1 on a connected socket; true when accepted.
bool LogIn(int fd, const Site& site) {
    const std::string fields =
        CredentialFields(site.key(), Site::AccountName(1), Site::AccountPassword(1));
    std::uint8_t result = 0xFF;
    std::uint8_t mask_and_version[5];
    const std::uint8_t version = 0x24;
    std::uint8_t running = 0;
    return SendExactly(fd, fields.data(), fields.size()) && ReceiveExactly(fd, &result, 1) &&
           result == 0 && ReceiveExactly(fd, mask_and_version, sizeof mask_and_version) &&
           SendExactly(fd, &version, 1) && ReceiveExactly(fd, &running, 1);
}

bool SendWordTo(int fd, std::uint32_t value) {
    std::uint8_t bytes[4];
    EncodeWord(value, bytes);
    return SendExactly(fd, bytes, sizeof bytes);
}

// A transfer of `size` random bytes (they do not compress), header and data, as a client
// sends it.
std::string TransferOf(std::size_t size) {
    std::mt19937 rng(7);
    std::vector<std::uint8_t> input(size);
    for (std::uint8_t& b : input) {
        b = static_cast<std::uint8_t>(rng());
    }
    std::vector<std::uint8_t> packed(CompressBound(size));
    std::vector<std::uint8_t> work(LZO1X_1_MEM_COMPRESS);
    lzo_uint m = packed.size();
    if (lzo1x_1_compress(input.data(), input.size(), packed.data(), &m, work.data()) != LZO_E_OK) {
        return "";
    }
    std::uint8_t header[12];
    EncodeWord(static_cast<std::uint32_t>(size), header);
    EncodeWord(static_cast<std::uint32_t>(m), header + 4);
    EncodeWord(lzo_adler32(1, packed.data(), m), header + 8);
    std::string out(reinterpret_cast<const char*>(header), sizeof header);
    out.append(reinterpret_cast<const char*>(packed.data()), m);
    return out;
}

// Sends `data` at `rate` bytes per second (0: at once).
bool SendPaced(int fd, const std::string& data, double rate) {
    const auto start = Clock::now();
    for (std::size_t at = 0; at < data.size(); at += kSlowChunk) {
        const std::size_t n = std::min(kSlowChunk, data.size() - at);
        if (!SendExactly(fd, data.data() + at, n)) {
            return false;
        }
        if (rate > 0) {
            std::this_thread::sleep_until(
                start + std::chrono::microseconds(static_cast<long>((at + n) * 1e6 / rate)));
        }
    }
    return true;
}

// Reads one transfer (header and data) at `rate` bytes per second (0: as fast as it comes);
// event messages (0xBEEF....) that come before it are skipped.
bool ReceivePaced(int fd, double rate) {
    std::uint8_t header[12];
    if (!ReceiveExactly(fd, header, 4)) {
        return false;
    }
    while ((DecodeWord(header) & 0xFFFF0000u) == 0xBEEF0000u) {
        std::uint8_t length[4];
        if (!ReceiveExactly(fd, length, sizeof length)) {
            return false;
        }
        std::vector<std::uint8_t> rest(DecodeWord(length));
        if ((!rest.empty() && !ReceiveExactly(fd, rest.data(), rest.size())) ||
            !ReceiveExactly(fd, header, 4)) {
            return false;
        }
    }
    if (!ReceiveExactly(fd, header + 4, 8)) {
        return false;
    }
    const std::uint32_t m = DecodeWord(header + 4);
    if (DecodeWord(header) == 0 || m > kMaxCompressedLength) {
        return false;
    }
    std::vector<std::uint8_t> chunk(kSlowChunk);
    const auto start = Clock::now();
    for (std::size_t at = 0; at < m; at += kSlowChunk) {
        const std::size_t n = std::min<std::size_t>(kSlowChunk, m - at);
        if (!ReceiveExactly(fd, chunk.data(), n)) {
            return false;
        }
        if (rate > 0) {
            std::this_thread::sleep_until(
                start + std::chrono::microseconds(static_cast<long>((at + n) * 1e6 / rate)));
        }
    }
    return true;
}

// Runs `slow` on its own thread while the idle admin measures; the slow peer's own
// success goes to `slow_ok`.
Figures MeasureWhile(AdminClient& admin, const std::function<bool()>& slow, bool* slow_ok) {
    std::atomic<bool> done{false};
    bool ok = false;
    std::thread peer([&] {
        ok = slow();
        done.store(true);
    });
    Figures f = Watch(admin, done, 20);
    peer.join();
    *slow_ok = ok;
    return f;
}

void AddFigure(const std::string& what, const Figures& f, const Figures& reference, bool slow_ok) {
    const double limit = 2 * reference.median + 1000.0;
    AddRow({"keep-alive while " + what,
            "median " + Duration(f.median) + ", worst " + Duration(f.worst),
            "no slow peer: median " + Duration(reference.median),
            Format("worst %.1fx", reference.median > 0 ? f.worst / reference.median : 0.0),
            "worst <= 2x + 1 ms", f.worst <= limit ? "yes" : "no"});
    if (!slow_ok) {
        AddNote("the slow peer of \"" + what + "\" broke off before its end");
    }
    if (f.broken > 0) {
        AddNote(Format("%d keep-alives broke off while %s", f.broken, what.c_str()));
    }
}

// ---- the delayed link ----

// Runs a program and waits for it; true for exit status 0.
bool Run(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
        }
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// A helper that reads commands on its standard input (vde_switch, wirefilter): it gets a
// pipe that stays open until it is stopped, by its pid.
class Helper {
  public:
    Helper(const std::vector<std::string>& argv, const std::string& output) {
        int pipe_fds[2];
        if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
            return;
        }
        std::vector<char*> args;
        for (const std::string& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(pipe_fds[0], 0);
            const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out >= 0) {
                dup2(out, 1);
                dup2(out, 2);
            }
            execv(args[0], args.data());
            _exit(127);
        }
        close(pipe_fds[0]);
        input_ = pipe_fds[1];
    }
    ~Helper() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (waitpid(pid_, &status, WNOHANG) == 0) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
            }
        }
        if (input_ >= 0) {
            close(input_);
        }
    }
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;
    bool Running() const {
        int status = 0;
        return pid_ > 0 && waitpid(pid_, &status, WNOHANG) == 0;
    }

  private:
    pid_t pid_ = -1;
    int input_ = -1;
};

std::string IpTool() {
    for (const char* ip : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
        if (IsExecutable(ip)) {
            return ip;
        }
    }
    return "";
}

// Two network namespaces joined through a vde hub and wirefilter: the daemon's side
// (10.77.0.1) and the client's (10.77.0.2). Everything is named with the bench's pid and
// removed again by the destructor.
class DelayedLink {
  public:
    DelayedLink(const std::string& dir, int delay_ms, int bytes_per_second) {
        const std::string id = std::to_string(getpid());
        daemon_ns_ = "orvbd" + id;
        client_ns_ = "orvbc" + id;
        tap_a_ = "orvba" + id;
        tap_b_ = "orvbb" + id;
        ip_ = IpTool();
        if (ip_.empty()) {
            error_ = "no ip tool";
            return;
        }
        if (!Run({ip_, "netns", "add", daemon_ns_}) || !Run({ip_, "netns", "add", client_ns_})) {
            error_ = "cannot add network namespaces";
            return;
        }
        made_ns_ = true;
        if (!Run({ip_, "tuntap", "add", "dev", tap_a_, "mode", "tap"}) ||
            !Run({ip_, "tuntap", "add", "dev", tap_b_, "mode", "tap"})) {
            error_ = "cannot add taps";
            return;
        }
        const std::string sock = dir + "/sw";
        hub_ = std::make_unique<Helper>(std::vector<std::string>{"/usr/bin/vde_switch", "--hub",
                                                                 "--tap", tap_a_, "--sock", sock},
                                        dir + "/sw.log");
        struct stat st {};
        for (int i = 0; i < 200 && stat((sock + "/ctl").c_str(), &st) != 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        filter_ = std::make_unique<Helper>(
            std::vector<std::string>{"/usr/bin/wirefilter", "-v", sock + ":tap://" + tap_b_, "-d",
                                     std::to_string(delay_ms), "-b",
                                     std::to_string(bytes_per_second)},
            dir + "/wf.log");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (!hub_->Running() || !filter_->Running()) {
            error_ = "vde_switch or wirefilter did not stay up";
            return;
        }
        if (!Run({ip_, "link", "set", tap_a_, "netns", daemon_ns_}) ||
            !Run({ip_, "link", "set", tap_b_, "netns", client_ns_}) ||
            !Run({ip_, "-n", daemon_ns_, "addr", "add", "10.77.0.1/24", "dev", tap_a_}) ||
            !Run({ip_, "-n", daemon_ns_, "link", "set", tap_a_, "up"}) ||
            !Run({ip_, "-n", daemon_ns_, "link", "set", "lo", "up"}) ||
            !Run({ip_, "-n", client_ns_, "addr", "add", "10.77.0.2/24", "dev", tap_b_}) ||
            !Run({ip_, "-n", client_ns_, "link", "set", tap_b_, "up"}) ||
            !Run({ip_, "-n", client_ns_, "link", "set", "lo", "up"})) {
            error_ = "cannot set up the taps in the namespaces";
            return;
        }
        ok_ = true;
    }
    ~DelayedLink() {
        filter_.reset();
        hub_.reset();
        if (made_ns_) {
            Run({ip_, "netns", "del", daemon_ns_});
            Run({ip_, "netns", "del", client_ns_});
        }
        // Taps that never moved into a namespace.
        if (!ip_.empty()) {
            Run({ip_, "link", "del", tap_a_});
            Run({ip_, "link", "del", tap_b_});
        }
    }
    DelayedLink(const DelayedLink&) = delete;
    DelayedLink& operator=(const DelayedLink&) = delete;

    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }
    const std::string& daemon_ns() const { return daemon_ns_; }
    const std::string& client_ns() const { return client_ns_; }

    // A connection made from inside namespace `ns` (this thread returns to its own).
    static int ConnectFrom(const std::string& ns, const std::string& ip, int port) {
        const int own = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        const int other = open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
        int fd = -1;
        if (own >= 0 && other >= 0 && setns(other, CLONE_NEWNET) == 0) {
            fd = ConnectTo(ip, port, 0);
            if (setns(own, CLONE_NEWNET) != 0) {
                std::abort();  // the bench would go on in the wrong network
            }
        }
        if (own >= 0) {
            close(own);
        }
        if (other >= 0) {
            close(other);
        }
        return fd;
    }

  private:
    std::string ip_;
    std::string daemon_ns_, client_ns_, tap_a_, tap_b_;
    std::unique_ptr<Helper> hub_;
    std::unique_ptr<Helper> filter_;
    bool made_ns_ = false;
    bool ok_ = false;
    std::string error_;
};

// An admin client on a socket made elsewhere (in a namespace), logged in there.
class NamespaceAdmin {
  public:
    NamespaceAdmin(int fd, const Site& site) : fd_(fd) { ok_ = fd_ >= 0 && LogIn(fd_, site); }
    ~NamespaceAdmin() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    bool ok() const { return ok_; }
    int fd() const { return fd_; }

  private:
    int fd_;
    bool ok_ = false;
};

// Keep-alives on a raw socket (the namespace case, where AdminClient cannot connect).
Figures WatchRaw(int fd, const std::atomic<bool>& done, int min_samples) {
    std::vector<double> samples;
    int broken = 0;
    static const std::uint8_t kCommand[4] = {0x32, 0x00, 0xBE, 0xBA};
    while (!done.load() || static_cast<int>(samples.size()) < min_samples) {
        const auto start = Clock::now();
        bool ok = SendExactly(fd, kCommand, sizeof kCommand);
        while (ok) {
            std::uint8_t event[8];
            ok = ReceiveExactly(fd, event, sizeof event);
            const std::uint32_t code = DecodeWord(event);
            std::vector<std::uint8_t> rest(DecodeWord(event + 4));
            ok = ok && (rest.empty() || ReceiveExactly(fd, rest.data(), rest.size()));
            if (ok && code == 0xBEEF002E) {
                break;
            }
        }
        if (ok) {
            samples.push_back(MicrosSince(start));
        } else if (++broken > 3) {
            break;
        }
        std::this_thread::sleep_for(kIdlePause);
    }
    return Summarise(samples, broken);
}

void RunDelayedLinkFigure(const RunPlan& plan, const std::string& daemon,
                          const std::string& gamesim) {
    if (geteuid() != 0) {
        AddNote("delayed-link figure skipped: it needs root (network namespaces)");
        return;
    }
    if (!IsExecutable("/usr/bin/vde_switch") || !IsExecutable("/usr/bin/wirefilter")) {
        AddNote("delayed-link figure skipped: vde2 (vde_switch, wirefilter) is not installed");
        return;
    }
    ScratchDir scratch;
    // 100 ms round trip, 128 KiB/s each way.
    DelayedLink link(scratch.path(), 50, 128 * 1024);
    if (!link.ok()) {
        AddNote("delayed-link figure skipped: " + link.error());
        return;
    }
    SiteOptions options;
    options.daemon = daemon;
    options.gamesim = gamesim;
    options.server_ip = "10.77.0.1";
    options.netns = link.daemon_ns();
    Site site(options);
    std::string error;
    if (!site.Start(&error)) {
        AddNote("delayed-link figure skipped: " + error);
        return;
    }
    NamespaceAdmin idle(DelayedLink::ConnectFrom(link.daemon_ns(), "10.77.0.1", site.daemon_port()),
                        site);
    NamespaceAdmin slow(DelayedLink::ConnectFrom(link.client_ns(), "10.77.0.1", site.daemon_port()),
                        site);
    if (!idle.ok() || !slow.ok()) {
        AddNote("delayed-link figure skipped: the logins through the namespaces failed");
        return;
    }
    // The file to download, put in place by the idle admin beside the daemon.
    const std::string transfer = TransferOf(plan.slow_bytes);
    if (!SendWordTo(idle.fd(), kPutPunkBusterConfig) || !SendPaced(idle.fd(), transfer, 0)) {
        AddNote("delayed-link figure skipped: the upload of the file failed");
        return;
    }
    std::atomic<bool> done{false};
    const Figures reference = [&] {
        std::atomic<bool> stop{true};
        return WatchRaw(idle.fd(), stop, 200);
    }();
    bool slow_ok = false;
    std::thread peer([&] {
        slow_ok = SendWordTo(slow.fd(), kGetPunkBusterConfig) && ReceivePaced(slow.fd(), 0);
        done.store(true);
    });
    const Figures f = WatchRaw(idle.fd(), done, 20);
    peer.join();
    AddFigure("a client behind a 100 ms link downloads " + MiB(plan.slow_bytes), f, reference,
              slow_ok);
    site.Stop();
}

}  // namespace

void RunSlowPeerFigures(const RunPlan& plan, const std::string& daemon,
                        const std::string& gamesim) {
    InitCompression();
    SiteOptions options;
    options.daemon = daemon;
    options.gamesim = gamesim;
    options.start_game = true;  // chat needs a game
    Site site(options);
    std::string error;
    if (!site.Start(&error)) {
        AddNote("slow-peer figures skipped: " + error);
        return;
    }
    if (!site.GameControl("player add name=Chatter id=1")) {
        AddNote("slow-peer figures skipped: no player for the chat");
        return;
    }
    AdminClient admin;
    if (admin.Login(site.daemon_port(), site.key(), Site::AccountName(1),
                    Site::AccountPassword(1)) != 0) {
        AddNote("slow-peer figures skipped: the idle admin's login was refused");
        return;
    }
    const std::string transfer = TransferOf(plan.slow_bytes);
    if (transfer.empty()) {
        AddNote("slow-peer figures skipped: no transfer data");
        return;
    }
    // The same admin with no slow peer.
    std::atomic<bool> at_once{true};
    const Figures reference = Watch(admin, at_once, plan.full ? 500 : 200);
    const double window = plan.full ? 10.0 : 3.0;
    const double rate = kSlowBytesPerSecond;

    // A stuck reader with chat flowing: the chat reaches every client, the stuck one never
    // reads it. The same chat with nobody stuck tells what the chat itself costs the loop
    // (each line is logged, tested and sent to every client), apart from the stuck reader.
    const std::string text(180, 'c');
    const auto chat = [&] {
        const auto end = Clock::now() + std::chrono::duration<double>(window);
        while (Clock::now() < end) {
            for (int i = 0; i < 20; ++i) {
                site.GameControl("chat 1 " + text);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return true;
    };
    {
        bool ok = false;
        const Figures f = MeasureWhile(admin, chat, &ok);
        AddFigure("the same chat flows, nobody stuck", f, reference, ok);
    }
    {
        const int stuck = ConnectTo("127.0.0.1", site.daemon_port(), 4096);
        bool slow_ok = stuck >= 0 && LogIn(stuck, site);
        const Figures f = MeasureWhile(admin, chat, &slow_ok);
        AddFigure("a client never reads (chat flowing)", f, reference, slow_ok);
        if (stuck >= 0) {
            close(stuck);
        }
    }
    // The same upload and download at full speed: what the transfer itself costs the loop
    // (compression, checksum, the durable store), apart from the slow peer.
    for (const bool upload : {true, false}) {
        const int fast = ConnectTo("127.0.0.1", site.daemon_port(), 0);
        const bool logged_in = fast >= 0 && LogIn(fast, site);
        bool ok = false;
        const Figures f = MeasureWhile(
            admin,
            [&] {
                return logged_in &&
                       (upload
                            ? SendWordTo(fast, kPutPunkBusterConfig) && SendPaced(fast, transfer, 0)
                            : SendWordTo(fast, kGetPunkBusterConfig) && ReceivePaced(fast, 0));
            },
            &ok);
        AddFigure("the same " + MiB(plan.slow_bytes) + (upload ? " upload" : " download") +
                      " at full speed",
                  f, reference, ok);
        if (fast >= 0) {
            close(fast);
        }
    }
    // An upload at 64 KiB/s.
    {
        const int uploader = ConnectTo("127.0.0.1", site.daemon_port(), 0);
        const bool logged_in = uploader >= 0 && LogIn(uploader, site);
        bool slow_ok = false;
        const Figures f = MeasureWhile(
            admin,
            [&] {
                return logged_in && SendWordTo(uploader, kPutPunkBusterConfig) &&
                       SendPaced(uploader, transfer, rate);
            },
            &slow_ok);
        AddFigure("a " + MiB(plan.slow_bytes) + " upload comes at 64 KiB/s", f, reference, slow_ok);
        if (uploader >= 0) {
            close(uploader);
        }
    }
    // A download read at 64 KiB/s (the file the upload stored).
    {
        const int downloader = ConnectTo("127.0.0.1", site.daemon_port(), 4096);
        const bool logged_in = downloader >= 0 && LogIn(downloader, site);
        bool slow_ok = false;
        const Figures f = MeasureWhile(
            admin,
            [&] {
                return logged_in && SendWordTo(downloader, kGetPunkBusterConfig) &&
                       ReceivePaced(downloader, rate);
            },
            &slow_ok);
        AddFigure("a " + MiB(plan.slow_bytes) + " download is read at 64 KiB/s", f, reference,
                  slow_ok);
        if (downloader >= 0) {
            close(downloader);
        }
    }
    admin.Close();
    site.Stop();
    if (plan.delayed_link) {
        RunDelayedLinkFigure(plan, daemon, gamesim);
    }
}

}  // namespace orvane::bench
