// Clients on slow or stuck links against the real daemon and the simulator: a client that
// stops reading while the game chats is cut off at its output cap with one line and never
// gets a torn message; slow uploads and downloads complete whole; a large upload with a
// pause in the middle completes; the PunkBuster configuration comes after the game wrote
// it, in its place among the replies. Beside each, another admin's keep-alives are
// answered at once.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "client/client.h"
#include "proto/transfer.h"
#include "proto/wire.h"
#include "support/processes.h"
#include "support/sim_control.h"

namespace orvane::test {
namespace {

using client::Connection;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

std::string RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) {
        c = static_cast<char>(gen() & 0xFF);
    }
    return s;
}

std::string Word(std::uint32_t w) {
    std::string s(4, '\0');
    EncodeWord(w, reinterpret_cast<std::uint8_t*>(s.data()));
    return s;
}

std::uint32_t WordAt(const std::string& s, std::size_t at) {
    return DecodeWord(reinterpret_cast<const std::uint8_t*>(s.data()) + at);
}

int Occurrences(const std::string& log, const std::string& text) {
    int n = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
        ++n;
    }
    return n;
}

// What one connection received, split into whole messages: event messages and file
// transfers (the replies to downloads).
struct Received {
    int events = 0;
    std::vector<std::string> files;  // the content of each transfer
    bool whole = true;               // every byte belonged to a whole message
};

Received Parse(const std::string& bytes, const std::string& scratch) {
    Received r;
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (bytes.size() - at < 4) {
            r.whole = false;
            break;
        }
        const std::uint32_t first = WordAt(bytes, at);
        if (client::IsEventCode(first)) {
            if (bytes.size() - at < 8 || bytes.size() - at - 8 < WordAt(bytes, at + 4)) {
                r.whole = false;
                break;
            }
            at += 8 + WordAt(bytes, at + 4);
            ++r.events;
            continue;
        }
        std::size_t length = 0;
        const auto* item = reinterpret_cast<const std::uint8_t*>(bytes.data()) + at;
        if (TransferItemLength(item, bytes.size() - at, &length) != 1) {
            r.whole = false;
            break;
        }
        const std::string path = scratch + "/received.bin";
        if (!StoreTransfer(item, length, path.c_str()).ok()) {
            r.whole = false;
            break;
        }
        r.files.push_back(ReadFile(path));
        at += length;
    }
    return r;
}

// Everything that arrives on `fd` until the daemon closes it (or `wait` passes).
std::string ReadToEnd(int fd, milliseconds wait) {
    std::string out;
    char chunk[65536];
    const auto end = steady_clock::now() + wait;
    while (steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) {
            continue;
        }
        const ssize_t k = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (k > 0) {
            out.append(chunk, static_cast<std::size_t>(k));
        } else if (k == 0 || (errno != EAGAIN && errno != EINTR)) {
            break;
        }
    }
    return out;
}

class SlowPeers : public ::testing::Test {
  protected:
    explicit SlowPeers(const ServerDirOptions& options = {}) : dir_(options) {}

    void Start(const std::string& serversettings_extra = "") {
        dir_.WriteOrvaneCon({"manager.monitorTimerPeriod 60"});
        dir_.WriteAccounts({{.name = "admin", .password = "Secret", .access = 0xFFFFFFFF}});
        dir_.WriteGameConfig(serversettings_extra);
        sim_ = std::make_unique<SimulatorProcess>(dir_);
        ASSERT_TRUE(sim_->ready());
        player_ = SimControl(dir_).AddPlayer({.name = "Chatty", .address = "10.0.0.9"});
        ASSERT_GE(player_, 0);
        daemon_ = std::make_unique<DaemonProcess>(dir_, dir_.DaemonArgs({"-debug"}));
        ASSERT_TRUE(daemon_->WaitForLog("Listening on")) << daemon_->Log() << daemon_->Output();
        ASSERT_TRUE(daemon_->WaitForLog("Connected")) << daemon_->Log();
        std::string error;
        ASSERT_TRUE(client::LoadKeyFile(dir_.SettingsFile("orvane.key"), &key_, &error)) << error;
    }

    // A logged-in connection whose receive buffer is `rcvbuf` bytes from the start (set
    // before connecting, so that the window it offers is small from the first segment).
    // The socket, or -1 (with a test failure).
    int LogInSmall(int rcvbuf) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(dir_.ports().daemon));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf) != 0 ||
            connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            ADD_FAILURE() << "connect: " << std::strerror(errno);
            return -1;
        }
        raw_.push_back(fd);
        std::vector<std::uint8_t> fields = client::CredentialField("admin", key_);
        const auto password = client::CredentialField("Secret", key_);
        fields.insert(fields.end(), password.begin(), password.end());
        std::uint8_t answer[6] = {};
        std::uint8_t running = 0;
        const std::uint8_t version = 0x24;
        if (!SendAll(fd, fields.data(), fields.size()).ok() ||
            !ReceiveAll(fd, answer, sizeof answer).ok() || answer[0] != 0 ||
            !SendAll(fd, &version, 1).ok() || !ReceiveAll(fd, &running, 1).ok()) {
            ADD_FAILURE() << "login on the small socket failed";
            return -1;
        }
        return fd;
    }

    void TearDown() override {
        for (int fd : raw_) {
            close(fd);
        }
    }

    std::unique_ptr<Connection> LogIn() {
        auto c = std::make_unique<Connection>();
        std::string error;
        EXPECT_TRUE(c->Connect("127.0.0.1", dir_.ports().daemon, &error)) << error;
        EXPECT_EQ(c->Login(key_, "admin", "Secret"), client::kLoginOk);
        return c;
    }

    // Keep-alives of another admin every 50 milliseconds on a thread of their own, until
    // Stop(); the slowest round trip.
    class Watcher {
      public:
        explicit Watcher(std::unique_ptr<Connection> c) : c_(std::move(c)) {
            thread_ = std::thread([this] {
                while (!stop_) {
                    const auto start = steady_clock::now();
                    client::Event e;
                    const bool ok =
                        c_->SendCommand(0xBABE0032) && c_->WaitForEvent(0xBEEF002E, &e, 20000);
                    const auto took = std::chrono::duration_cast<milliseconds>(
                        ok ? steady_clock::now() - start : std::chrono::minutes(1));
                    slowest_ = std::max(slowest_.load(), took.count());
                    ++answered_;
                    c_->PendingEvents().clear();
                    std::this_thread::sleep_for(milliseconds(50));
                }
            });
        }
        ~Watcher() { Stop(); }
        // The slowest round trip in milliseconds.
        long Stop() {
            stop_ = true;
            if (thread_.joinable()) {
                thread_.join();
            }
            return slowest_;
        }
        int answered() const { return answered_; }

      private:
        std::unique_ptr<Connection> c_;
        std::thread thread_;
        std::atomic<bool> stop_{false};
        std::atomic<long> slowest_{0};
        std::atomic<int> answered_{0};
    };

    ServerDir dir_;
    std::unique_ptr<SimulatorProcess> sim_;
    std::unique_ptr<DaemonProcess> daemon_;
    std::vector<std::uint8_t> key_;
    int player_ = -1;
    std::vector<int> raw_;
};

// A client that asks for downloads and never reads while the game chats: its queue passes
// the cap, it is cut off with one line, and what it did receive is whole messages only.
TEST_F(SlowPeers, AClientThatNeverReadsIsCutOffAtItsCap) {
    Start();
    const std::string big = RandomBytes(3u << 20, 1);  // 3 MiB that do not compress
    dir_.WriteSettings("announcements.con", big);
    Watcher watcher(LogIn());
    const int stuck = LogInSmall(4096);
    ASSERT_GE(stuck, 0);
    SimControl sim(dir_);
    const std::string line(400, 'c');
    // The game chats all along; once its lines reach the clients, the stuck client also asks
    // for a download every 400 milliseconds.
    bool cut = false;
    int asked = 0;
    for (int i = 0; i < 150 && !cut; ++i) {
        ASSERT_TRUE(sim.Chat(player_, line + std::to_string(i)));
        const std::string log = daemon_->Log();
        if (i % 4 == 0 && log.find("# [ALL] Chatty: ") != std::string::npos) {
            ASSERT_TRUE(SendAll(stuck, Word(0xBABE0016).data(), 4).ok());
            ++asked;
        }
        std::this_thread::sleep_for(milliseconds(100));
        cut = log.find("didn't take its output") != std::string::npos;
    }
    EXPECT_GE(asked, 3);
    EXPECT_TRUE(daemon_->WaitForLog("didn't take its output (")) << daemon_->Log();
    const std::string got = ReadToEnd(stuck, std::chrono::seconds(20));
    const long slowest = watcher.Stop();
    const Received r = Parse(got, dir_.scratch());
    EXPECT_TRUE(r.whole) << got.size() << " bytes, " << r.events << " events, " << r.files.size()
                         << " files";
    EXPECT_GT(r.events, 0);
    for (const std::string& f : r.files) {
        EXPECT_EQ(f, big);
    }
    const std::string log = daemon_->Log();
    EXPECT_EQ(Occurrences(log, "didn't take its output"), 1) << log;
    EXPECT_EQ(Occurrences(log, "Couldn't notify"), 0) << log;
    EXPECT_EQ(Occurrences(log, "has disconnected."), 0) << "one line for the end";
    EXPECT_LT(slowest, 1000) << "another admin was served throughout";
    EXPECT_GT(watcher.answered(), 10);
    // Its slot is free again at once: a new login is served.
    auto next = LogIn();
    client::Event e;
    EXPECT_TRUE(next->SendCommand(0xBABE0032) && next->WaitForEvent(0xBEEF002E, &e, 5000));
}

// An upload in small pieces with pauses: collected while the others are served, stored
// whole once complete.
TEST_F(SlowPeers, ASlowUploadCompletesWhileAnotherIsServed) {
    Start();
    const std::string content = RandomBytes(256u << 10, 2);
    dir_.Write("upload.src", content);
    std::string transfer;
    ASSERT_TRUE(FrameFile(dir_.File("upload.src").c_str(), &transfer).ok());
    Watcher watcher(LogIn());
    auto slow = LogIn();
    const std::string request = Word(0xBABE0017) + transfer;
    for (std::size_t at = 0; at < request.size(); at += 8192) {
        ASSERT_TRUE(
            slow->SendRaw(request.data() + at, std::min<std::size_t>(8192, request.size() - at)));
        std::this_thread::sleep_for(milliseconds(40));
    }
    EXPECT_TRUE(daemon_->WaitForLog("updated the announcements.")) << daemon_->Log();
    client::Event e;
    EXPECT_TRUE(slow->SendCommand(0xBABE0032) && slow->WaitForEvent(0xBEEF002E, &e, 5000));
    EXPECT_LT(watcher.Stop(), 1000);
    EXPECT_EQ(dir_.ReadSettings("announcements.con"), content);
}

// A download to a client that reads slowly through a small receive buffer: it arrives whole
// while the others are served.
TEST_F(SlowPeers, ASlowDownloadCompletesWhileAnotherIsServed) {
    Start();
    const std::string content = RandomBytes(512u << 10, 3);
    dir_.WriteSettings("bannedwords.con", content);
    Watcher watcher(LogIn());
    const int slow = LogInSmall(8192);
    ASSERT_GE(slow, 0);
    ASSERT_TRUE(SendAll(slow, Word(0xBABE0018).data(), 4).ok());
    std::string got;
    char chunk[4096];
    const auto end = steady_clock::now() + std::chrono::seconds(60);
    std::size_t want = 0;
    while (steady_clock::now() < end) {
        const ssize_t k = recv(slow, chunk, sizeof chunk, MSG_DONTWAIT);
        if (k > 0) {
            got.append(chunk, static_cast<std::size_t>(k));
        }
        // Chat events may come first; the transfer is whole once its M bytes are there.
        const Received r = Parse(got, dir_.scratch());
        if (r.whole && !r.files.empty()) {
            want = r.files.size();
            EXPECT_EQ(r.files.back(), content);
            break;
        }
        std::this_thread::sleep_for(milliseconds(5));
    }
    EXPECT_EQ(want, 1u);
    EXPECT_LT(watcher.Stop(), 1000);
}

// A 16 MiB upload with a pause of 2.5 seconds in the middle completes, and nothing of it is
// ever taken for commands.
TEST_F(SlowPeers, ALargeUploadWithAPauseCompletes) {
    Start();
    const std::string content = RandomBytes(kMaxTransferLength, 4);
    dir_.Write("upload.src", content);
    std::string transfer;
    ASSERT_TRUE(FrameFile(dir_.File("upload.src").c_str(), &transfer).ok());
    auto uploader = LogIn();
    const std::string request = Word(0xBABE0003) + transfer;
    const std::size_t half = request.size() / 2;
    ASSERT_TRUE(uploader->SendRaw(request.data(), half));
    std::this_thread::sleep_for(milliseconds(2500));
    ASSERT_TRUE(uploader->SendRaw(request.data() + half, request.size() - half));
    EXPECT_TRUE(
        daemon_->WaitForLog("updated the PunkBuster server config.", std::chrono::seconds(60)))
        << daemon_->Log();
    client::Event e;
    EXPECT_TRUE(uploader->SendCommand(0xBABE0032) && uploader->WaitForEvent(0xBEEF002E, &e, 10000));
    EXPECT_EQ(ReadFile(dir_.File("pb/pbsv.cfg")), content);
    EXPECT_EQ(daemon_->Log().find("Received bogus command"), std::string::npos);
    EXPECT_EQ(daemon_->Log().find("Disconnecting"), std::string::npos);
}

class SlowPeersWithPunkBuster : public SlowPeers {
  protected:
    SlowPeersWithPunkBuster() : SlowPeers({.punkbuster = true}) {}
};

// The PunkBuster configuration goes out once the game had its second to write it, and the
// reply of the request behind it comes after it; nobody else waits meanwhile.
TEST_F(SlowPeersWithPunkBuster, TheConfigurationComesAfterTheGameWroteIt) {
    Start("game.serverPunkBuster 1\n");
    ASSERT_TRUE(daemon_->WaitForLog("DEBUG: PunkBuster is enabled.")) << daemon_->Log();
    dir_.Write("pb/pbsv.cfg", "old\n");
    auto other = LogIn();
    auto asking = LogIn();
    const auto start = steady_clock::now();
    ASSERT_TRUE(asking->SendRaw((Word(0xBABE0002) + Word(0xBABE0032)).data(), 8));
    client::Event e;
    // Asked within the same pass; answered while the game writes the file.
    const auto before = steady_clock::now();
    EXPECT_TRUE(other->SendCommand(0xBABE0032) && other->WaitForEvent(0xBEEF002E, &e, 5000));
    EXPECT_LT(steady_clock::now() - before, milliseconds(500));
    std::string got;
    const auto end = steady_clock::now() + std::chrono::seconds(10);
    Received r;
    while (steady_clock::now() < end) {
        got += ReadToEnd(asking->fd(), milliseconds(200));
        r = Parse(got, dir_.scratch());
        if (!r.files.empty() && got.size() >= 8 && WordAt(got, got.size() - 8) == 0xBEEF002E) {
            break;
        }
    }
    EXPECT_GE(steady_clock::now() - start, milliseconds(900));
    ASSERT_EQ(r.files.size(), 1u);
    EXPECT_EQ(r.files[0], "pb_sv_enable\npb_sv_guidrelax 7\n");
    EXPECT_EQ(WordAt(got, got.size() - 8), 0xBEEF002Eu) << "the keep-alive answer comes last";
    const auto lines = SimControl(dir_).ConsoleLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "pb_sv_writecfg"), 1);
}

}  // namespace
}  // namespace orvane::test
