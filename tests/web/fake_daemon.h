// A stand-in for the daemon's admin port, for the console's unit tests: it accepts one
// connection on 127.0.0.1, answers the login, and hands every command word it reads to
// the test's script, which answers with the helpers below.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace orvane::web::test {

// Serves one connection on a background thread: it reads the 64 login bytes, answers with the
// access word, then loops over command words and calls the script for each. The script runs on
// that thread and must read the text of a command that has one, or the stream falls out of step.
// ReadWord throws when the connection is gone, which unwinds through the script and ends the loop.
// The test's thread shares the recorded commands, under the mutex, and the atomic ended flag.
class FakeDaemon {
  public:
    using Script = std::function<void(FakeDaemon& daemon, std::uint32_t command)>;

    // The system picks the port, and port() stays 0 if the setup fails. The thread starts after
    // listen, so a client can connect as soon as the constructor returns.
    FakeDaemon(std::uint32_t access, Script script) : access_(access), script_(std::move(script)) {
        listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            listen(listen_, 1) == 0 &&
            getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
            port_ = ntohs(a.sin_port);
        }
        thread_ = std::thread([this] { Serve(); });
    }
    // The shutdowns wake a thread blocked in accept or recv, the join waits for it, and the
    // descriptors are closed after that, so the thread can't use a number that was given out
    // again. A script that waits for something else must be released first.
    ~FakeDaemon() {
        shutdown(listen_, SHUT_RDWR);
        if (fd_ >= 0) {
            shutdown(fd_, SHUT_RDWR);
        }
        thread_.join();
        close(listen_);
        if (fd_ >= 0) {
            close(fd_);
        }
    }

    int port() const { return port_; }
    // The connection ended from the console's side.
    bool ended() const { return ended_; }
    // Hands out a copy, as the serving thread may add to the list at any time.
    std::vector<std::uint32_t> commands() const {
        std::lock_guard<std::mutex> lock(mu_);
        return commands_;
    }

    // ---- for the script ----
    void Word(std::uint32_t w) {
        // Lowest byte first whatever the host's order: 0xBEEF002E goes out as 2E 00 EF BE.
        const std::uint8_t b[4] = {static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(w >> 8),
                                   static_cast<std::uint8_t>(w >> 16),
                                   static_cast<std::uint8_t>(w >> 24)};
        Bytes(b, 4);
    }
    // The code, a length, then the text with its zero byte: "Bob" has length 4. Without text the
    // length is 0 and nothing follows.
    void Event(std::uint32_t code, const std::string& text = "") {
        Word(code);
        if (text.empty()) {
            Word(0);
            return;
        }
        Word(static_cast<std::uint32_t>(text.size() + 1));
        Bytes(text.c_str(), text.size() + 1);
    }
    // A reply has no code word. Unlike in Event, an empty text still goes out as length 1 and a
    // zero byte, because a bare zero length is a different answer; scripts send that with Word(0).
    void Text(const std::string& text) {
        Word(static_cast<std::uint32_t>(text.size() + 1));
        Bytes(text.c_str(), text.size() + 1);
    }
    // The text that follows a command word.
    std::string ReadText() {
        const std::uint32_t n = ReadWord();
        std::string s(n, '\0');
        ReadBytes(s.data(), n);
        // The length counts the closing zero byte, so the text is cut at the first one.
        return s.substr(0, s.find('\0'));
    }
    void KeepAliveAnswer() { Event(0xBEEF002E); }
    // Bytes as they are (a transfer item, or a piece of one).
    void Raw(const std::string& bytes) { Bytes(bytes.data(), bytes.size()); }

  private:
    void Bytes(const void* data, std::size_t n) {
        const char* p = static_cast<const char*>(data);
        while (n > 0) {
            // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a signal
            // that would end the test program. The error is dropped; the next ReadWord notices the
            // end.
            const ssize_t k = send(fd_, p, n, MSG_NOSIGNAL);
            if (k <= 0) {
                return;
            }
            p += k;
            n -= static_cast<std::size_t>(k);
        }
    }
    bool ReadBytes(void* data, std::size_t n) {
        char* p = static_cast<char*>(data);
        while (n > 0) {
            const ssize_t k = recv(fd_, p, n, 0);
            if (k <= 0) {
                return false;
            }
            p += k;
            n -= static_cast<std::size_t>(k);
        }
        return true;
    }
    std::uint32_t ReadWord() {
        std::uint8_t b[4] = {};
        if (!ReadBytes(b, 4)) {
            throw std::runtime_error("closed");
        }
        return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
               (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    }
    void Serve() {
        fd_ = accept(listen_, nullptr, nullptr);
        if (fd_ < 0) {
            return;
        }
        char login[64];
        std::uint8_t version = 0;
        // The credentials are read to get past them and are not checked, so any name and password
        // sign in.
        if (!ReadBytes(login, sizeof login)) {
            return;
        }
        const std::uint8_t ok = 0;
        Bytes(&ok, 1);
        Word(access_);
        const std::uint8_t ours = 0x24;
        Bytes(&ours, 1);
        if (!ReadBytes(&version, 1)) {
            return;
        }
        const std::uint8_t running = 1;
        Bytes(&running, 1);
        // A runtime_error is taken as the end of the connection, also one that a script throws
        // itself. Any other exception would leave the thread and end the program.
        try {
            for (;;) {
                const std::uint32_t command = ReadWord();
                {
                    // Recorded before the script runs, so a test that has its answer finds the
                    // command in the list. The lock is released first, so a script may call
                    // commands().
                    std::lock_guard<std::mutex> lock(mu_);
                    commands_.push_back(command);
                }
                script_(*this, command);
            }
        } catch (const std::runtime_error&) {
            ended_ = true;
        }
    }

    std::uint32_t access_;
    Script script_;
    int listen_ = -1;
    // Atomic because the destructor reads it on another thread; -1 until a connection is accepted.
    std::atomic<int> fd_{-1};
    int port_ = 0;
    std::atomic<bool> ended_{false};
    mutable std::mutex mu_;
    std::vector<std::uint32_t> commands_;
    std::thread thread_;
};

}  // namespace orvane::web::test
