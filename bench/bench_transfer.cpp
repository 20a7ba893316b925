// A 1 MiB transfer each way through the daemon's SendFile and ReceiveFile on a loopback TCP
// connection, against the raw work of the same bytes on the same connection: LZO1X-1
// compression, Adler-32, the loopback copy, Adler-32 and decompression with buffers made
// beforehand, and for an upload one durable store of the file (temporary file, fsync,
// rename, fsync of the directory).
#include <fcntl.h>
#include <linux/magic.h>
#include <lzo/lzo1x.h>
#include <sys/socket.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "base/options.h"
#include "bench.h"
#include "proto/transfer.h"
#include "proto/wire.h"

namespace orvane::bench {

namespace {

// Times 1 MiB downloads and uploads through SendFile and ReceiveFile and reports each beside the
// raw work on the same bytes. RunTransferFigures prepares a scratch directory, a source file and
// one loopback connection, then plays the daemon's end on its own thread while a Peer thread plays
// the client's end through RawSend or RawReceive. Both ends reuse that single connection, so a
// transfer has to be read to its last byte before the next one starts. Medians over the counted
// rounds become the table rows, and the stored files are compared with the source at the end.
constexpr std::size_t kFileSize = std::size_t{1} << 20;

// Text-like content: configuration, list and log files compress well.
std::string SampleText(std::size_t size) {
    // The fixed seed gives the same text on each run, since the standard lays down what mt19937
    // produces, so two runs measure equally compressible data.
    std::mt19937 rng(42);
    static const char* words[] = {"game.addLevel", "berlin",     "GPM_CQ",   "bf1942", "Player",
                                  "kicked",        "2026-12-20", "12:00:00", ":",      "\r\n"};
    std::string out;
    while (out.size() < size) {
        out += words[rng() % 10];
        out += ' ';
    }
    // The last word may overshoot, so the tail is cut, perhaps in mid-word, to give exactly `size`
    // bytes.
    out.resize(size);
    return out;
}

// The other end of the connection, on a thread of its own: runs one job per Run().
class Peer {
  public:
    // The thread starts inside this initialiser, so thread_ has to stay the last member: Loop()
    // uses the job and both semaphores at once, and members are constructed in order of
    // declaration.
    Peer() : thread_([this] { Loop(); }) {}
    ~Peer() {
        // An empty job is the stop signal that Loop() tests for. The last Run() must have had its
        // Wait() by now, or this would overwrite a job that may still be running.
        job_ = nullptr;
        start_.release();
        thread_.join();
    }
    // Returns at once. Each Run() needs its Wait() before the next one: job_ has no lock, and a
    // binary semaphore must not be released above a count of one.
    void Run(std::function<bool()> job) {
        job_ = std::move(job);
        start_.release();
    }
    bool Wait() {
        done_.acquire();
        return ok_;
    }

  private:
    void Loop() {
        for (;;) {
            start_.acquire();
            if (!job_) {
                return;
            }
            ok_ = job_();
            done_.release();
        }
    }
    std::function<bool()> job_;
    bool ok_ = false;
    std::binary_semaphore start_{0};
    std::binary_semaphore done_{0};
    std::thread thread_;
};

// Buffers of the raw reference, made once.
struct RawBuffers {
    std::vector<std::uint8_t> input;
    std::vector<std::uint8_t> packed;
    std::vector<std::uint8_t> work;
    std::vector<std::uint8_t> received;
    std::vector<std::uint8_t> output;
    // Incompressible input grows under LZO, hence CompressBound() for `packed` and `received`;
    // `output` is exactly the plain size, which RawReceive demands of the header.
    explicit RawBuffers(const std::string& text)
        : input(text.begin(), text.end()),
          packed(CompressBound(text.size())),
          work(LZO1X_1_MEM_COMPRESS),
          received(CompressBound(text.size())),
          output(text.size()) {}
};

void PutWord(std::uint8_t* out, std::uint32_t value) {
    EncodeWord(value, out);
}

// Raw sender: compress, checksum, header and data out through `send_all`.
bool RawSend(RawBuffers& b, const std::function<bool(const void*, std::size_t)>& send_all) {
    lzo_uint m = b.packed.size();
    if (lzo1x_1_compress(b.input.data(), b.input.size(), b.packed.data(), &m, b.work.data()) !=
        LZO_E_OK) {
        return false;
    }
    // Three words: plain size, compressed size, Adler-32 of the compressed bytes. RawReceive also
    // reads what SendFile sends, and RawSend feeds ReceiveFile, so this layout has to stay the
    // daemon's own.
    std::uint8_t header[12];
    PutWord(header, static_cast<std::uint32_t>(b.input.size()));
    PutWord(header + 4, static_cast<std::uint32_t>(m));
    PutWord(header + 8, lzo_adler32(1, b.packed.data(), m));
    return send_all(header, sizeof header) && send_all(b.packed.data(), m);
}

// Raw receiver: header and data in through `receive_all`, checksum, decompress.
bool RawReceive(RawBuffers& b, const std::function<bool(void*, std::size_t)>& receive_all) {
    std::uint8_t header[12];
    if (!receive_all(header, sizeof header)) {
        return false;
    }
    const std::uint32_t n = DecodeWord(header);
    const std::uint32_t m = DecodeWord(header + 4);
    const std::uint32_t k = DecodeWord(header + 8);
    // The order of the tests matters: m comes off the wire, so it is held against the size of
    // `received` before that many bytes are read into it.
    if (n != b.output.size() || m > b.received.size() || !receive_all(b.received.data(), m) ||
        lzo_adler32(1, b.received.data(), m) != k) {
        return false;
    }
    // Goes in as the room in `output` and comes back as the number of bytes written; a stream that
    // unpacks to fewer than n bytes fails the comparison below.
    lzo_uint got = n;
    return lzo1x_decompress_safe(b.received.data(), m, b.output.data(), &got, nullptr) ==
               LZO_E_OK &&
           got == n;
}

// One durable store: a temporary file beside the target, fsync, rename, fsync of the
// directory.
bool DurableStore(const std::string& dir, const std::string& target, const std::uint8_t* data,
                  std::size_t length) {
    // Beside the target because rename() cannot cross file systems; within one it replaces the
    // target in a single step.
    const std::string temp = dir + "/.raw-store.tmp";
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    std::size_t done = 0;
    while (done < length) {
        // write() may take fewer bytes than asked, so the loop goes on from `done`. A result of 0
        // counts as failure, since repeating it might never end.
        const ssize_t k = write(fd, data + done, length - done);
        if (k <= 0) {
            close(fd);
            return false;
        }
        done += static_cast<std::size_t>(k);
    }
    // The data has to be on the disk before the rename, or a crash could leave the target's name
    // on an incomplete file.
    const bool synced = fsync(fd) == 0;
    close(fd);
    if (!synced || std::rename(temp.c_str(), target.c_str()) != 0) {
        return false;
    }
    // The rename changes the directory, not the file, so it is durable only after an fsync of the
    // directory itself.
    const int d = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool dir_synced = d >= 0 && fsync(d) == 0;
    if (d >= 0) {
        close(d);
    }
    return dir_synced;
}

}  // namespace

void RunTransferFigures(const RunPlan& plan) {
    ScratchDir scratch;
    if (scratch.path().empty()) {
        AddNote("transfer figures skipped: no scratch directory");
        return;
    }
    DaemonPaths paths = Paths();
    paths.server_dir = scratch.path();
    SetPaths(paths);
    DerivePaths();
    DaemonOptions options = Options();
    options.daemon = true;  // log lines go to the scratch log file only
    SetOptions(options);
    if (!InitCompression()) {
        AddNote("transfer figures skipped: the compression library refused to start");
        return;
    }
    const std::string text = SampleText(kFileSize);
    const std::string dir = scratch.path() + "/files";
    const std::string source = dir + "/source.txt";
    WriteFile(source, text);

    // The connection: the daemon's end non-blocking (as a logged-in client's socket is),
    // the client's end blocking.
    int port = 0;
    const int listener = ListenLoopback(&port);
    // This succeeds before accept() is called on the same thread, because the kernel completes the
    // handshake for a listening socket and queues the connection.
    const int client = ConnectLoopback(port);
    const int daemon = listener >= 0 ? accept(listener, nullptr, nullptr) : -1;
    if (listener >= 0) {
        close(listener);
    }
    if (client < 0 || daemon < 0) {
        AddNote("transfer figures skipped: no loopback connection");
        return;
    }
    fcntl(daemon, F_SETFL, fcntl(daemon, F_GETFL) | O_NONBLOCK);

    // Two sets, because both ends work at the same time: the Peer thread uses client_side, this
    // thread daemon_side.
    RawBuffers client_side(text);
    RawBuffers daemon_side(text);
    const auto client_send = [&](const void* data, std::size_t length) {
        return SendExactly(client, data, length);
    };
    const auto client_receive = [&](void* data, std::size_t length) {
        return ReceiveExactly(client, data, length);
    };
    const auto daemon_send = [&](const void* data, std::size_t length) {
        return SendAll(daemon, data, length).ok();
    };
    const auto daemon_receive = [&](void* data, std::size_t length) {
        return ReceiveAll(daemon, data, length).ok();
    };

    Peer peer;
    int failures = 0;
    // Runs one transfer with both ends at once. The clock stops only when both have returned, so a
    // sample includes the receiver's checksum and decompression. A null `samples` marks a warm-up
    // round, whose failures still count.
    const auto timed = [&](std::vector<double>* samples, std::function<bool()> peer_job,
                           const std::function<bool()>& own_job) {
        const auto start = Clock::now();
        peer.Run(std::move(peer_job));
        const bool own = own_job();
        // Waited for even when own_job failed: the peer's lambda refers to the caller's locals,
        // and Peer allows no second Run() before this.
        const bool other = peer.Wait();
        const double micros = MicrosSince(start);
        if (own && other) {
            if (samples != nullptr) {
                samples->push_back(micros);
            }
        } else {
            ++failures;
        }
        return micros;
    };

    // Uploads are stored on the disk of the scratch directory, and where there is one, on a
    // memory file system too, where fsync costs nothing: that figure shows the daemon's own
    // work apart from the disk's.
    struct Store {
        std::string name;
        std::string dir;
        std::vector<double> upload, raw_upload, raw_store;
    };
    std::vector<Store> stores = {{"disk", dir, {}, {}, {}}};
    std::unique_ptr<ScratchDir> memory_dir;
    struct statfs fs {};
    if (statfs("/dev/shm", &fs) == 0 && fs.f_type == TMPFS_MAGIC) {
        memory_dir = std::make_unique<ScratchDir>("/dev/shm");
        if (!memory_dir->path().empty()) {
            stores.push_back({"tmpfs", memory_dir->path(), {}, {}, {}});
        }
    }

    std::vector<double> download, raw_download;
    // The daemon's transfers and the raw ones alternate within a round, so a slow spell of the
    // machine tends to fall on both. With plan.transfers at 8 there are ten rounds, and rounds 0
    // and 1 leave no samples.
    for (int i = 0; i < plan.transfers + 2; ++i) {
        const bool counted = i >= 2;  // two rounds to warm up
        timed(
            counted ? &download : nullptr, [&] { return RawReceive(client_side, client_receive); },
            [&] { return SendFile(daemon, source.c_str()).ok(); });
        timed(
            counted ? &raw_download : nullptr,
            [&] { return RawReceive(client_side, client_receive); },
            [&] { return RawSend(daemon_side, daemon_send); });
        for (Store& store : stores) {
            const std::string target = store.dir + "/upload.txt";
            const std::string raw_target = store.dir + "/raw-upload.txt";
            timed(
                counted ? &store.upload : nullptr,
                [&] { return RawSend(client_side, client_send); },
                [&] { return ReceiveFile(daemon, target.c_str()).ok(); });
            // Measured inside the job, so this time is also part of the raw_upload sample;
            // raw_store shows it separately.
            double store_micros = 0;
            timed(
                counted ? &store.raw_upload : nullptr,
                [&] { return RawSend(client_side, client_send); },
                [&] {
                    if (!RawReceive(daemon_side, daemon_receive)) {
                        return false;
                    }
                    const auto store_start = Clock::now();
                    const bool stored =
                        DurableStore(store.dir, raw_target, daemon_side.output.data(),
                                     daemon_side.output.size());
                    store_micros = MicrosSince(store_start);
                    return stored;
                });
            if (counted) {
                store.raw_store.push_back(store_micros);
            }
        }
    }
    close(client);
    close(daemon);
    for (const Store& store : stores) {
        // Each round writes to the same two names, so this compares the files as the last round
        // left them.
        if (ReadFile(store.dir + "/upload.txt") != text ||
            ReadFile(store.dir + "/raw-upload.txt") != text) {
            AddNote("a transferred file differs from its source");
        }
    }
    if (failures > 0) {
        AddNote(Format("%d transfers failed", failures));
    }
    const double down = Median(download);
    const double raw_down = Median(raw_download);
    // The raw work as a share of the daemon's time: 4.0 ms raw against 5.0 ms gives 80 % and meets
    // the target. The verdict uses the unrounded share, so 79.6 prints as "80 %" beside "no".
    const double down_share = 100.0 * raw_down / down;
    AddRow({"download 1 MiB (SendFile)", Duration(down), "raw LZO+Adler+copy " + Duration(raw_down),
            Format("%.0f %%", down_share), ">= 80 %", down_share >= 80 ? "yes" : "no"});
    for (const Store& store : stores) {
        const double up = Median(store.upload);
        const double raw_up = Median(store.raw_upload);
        const double share = 100.0 * raw_up / up;
        AddRow({"upload 1 MiB (ReceiveFile), store on " + store.name, Duration(up),
                Format("raw + durable store %s (store %s)", Duration(raw_up).c_str(),
                       Duration(Median(store.raw_store)).c_str()),
                Format("%.0f %%", share), ">= 80 %", share >= 80 ? "yes" : "no"});
    }
}

}  // namespace orvane::bench
