// A small client of the daemon's remote administration service: connect, log in, send
// commands, read replies and event messages, download and upload files.
//
// The connection is one TCP stream. Event messages (word code kEventFirst..kEventLast, word
// length, data) may arrive at any time between other items, also before the reply to a
// command; the reading calls below set such events aside (PendingEvents) and go on to the
// reply.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "proto/protocol.h"

namespace orvane::client {

inline constexpr std::size_t kKeySize = kSharedKeySize;
// How long a reply or the login answer may take to begin (the daemon serves one thing at
// a time; a start or stop of the game server blocks it for a few seconds).
inline constexpr int kDefaultReplyWaitMillis = 30000;

// Outcome of Login. 0..7 are the daemon's result byte; the rest are found by the client.
enum LoginStatus : int {
    kLoginOk = kLoginResultAccepted,
    kLoginBadUser = kLoginResultNoSuchUser,
    kLoginBadPassword = kLoginResultBadPassword,
    kLoginDisabled = kLoginResultDisabled,
    kLoginNoRights = kLoginResultNoRights,
    kLoginNoAccounts = kLoginResultNoAccounts,
    kLoginAlreadyConnected = kLoginResultAlreadyLoggedIn,
    kLoginServerFull = kLoginResultNoFreeSlot,
    kLoginBadResult = 100,        // a result byte outside 0..7
    kLoginVersionMismatch = 101,  // the daemon speaks another protocol version
    kLoginNoAnswer = 102,         // the connection ended or stayed silent
    kLoginSyncFailed = 103,       // the exchange after an accepted login broke off
};

// A clear sentence for a login status (for messages to the user).
std::string LoginMessage(int status);

// The name of an event code ("keep-alive", "console-line", ...), or "" when unknown.
const char* EventName(std::uint32_t code);
bool IsEventCode(std::uint32_t code);

struct Event {
    std::uint32_t code = 0;
    std::string data;  // as sent (texts include their terminating zero)
    // The data up to its first zero byte.
    std::string Text() const;
};

// Reads a 1024-byte key file. False with `error` when it is missing or of another size.
bool LoadKeyFile(const std::string& path, std::vector<std::uint8_t>* key, std::string* error);

// The 32-byte enciphered credential field of a text (at most 31 characters).
std::vector<std::uint8_t> CredentialField(const std::string& text,
                                          const std::vector<std::uint8_t>& key);

class Connection {
  public:
    Connection() = default;
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Connects to host (dotted IPv4 or a name resolved to IPv4) and port, waiting at most
    // `wait_ms` for the connection to be set up (-1: as long as the system waits).
    bool Connect(const std::string& host, int port, std::string* error = nullptr, int wait_ms = -1);
    // The local IPv4 address the next Connect binds to (empty: the system chooses).
    void SetSourceAddress(const std::string& address) { source_ = address; }
    void Close();
    bool connected() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    // Runs the login. `version` is the byte the client answers with (tests use others);
    // `wait_ms` bounds the wait for the daemon's answer. Returns a LoginStatus; on
    // kLoginOk access() and server_running() are set.
    int Login(const std::vector<std::uint8_t>& key, const std::string& user,
              const std::string& password, std::uint8_t version = kProtocolVersion,
              int wait_ms = kDefaultReplyWaitMillis);
    // Sends only part of a login (the first `bytes` bytes of the two fields), for tests.
    bool SendPartialLogin(const std::vector<std::uint8_t>& key, const std::string& user,
                          const std::string& password, std::size_t bytes);
    std::uint32_t access() const { return access_; }
    bool server_running() const { return server_running_; }
    std::uint8_t server_version() const { return server_version_; }

    // Items.
    bool SendRaw(const void* data, std::size_t len);
    bool SendWord(std::uint32_t value);
    bool SendCommand(std::uint32_t code) { return SendWord(code); }
    bool SendCommandText(std::uint32_t code, const std::string& text);

    // Waits up to `wait_ms` for the next event message (a pending one first). False on
    // time-out or when the connection ended (then ended() is true).
    bool NextEvent(Event* event, int wait_ms);
    // Waits for an event of `code`, setting other events aside.
    bool WaitForEvent(std::uint32_t code, Event* event, int wait_ms);
    std::deque<Event>& PendingEvents() { return pending_; }
    bool ended() const { return ended_; }

    // Reads the first word of a reply, setting aside events that come before it.
    bool ReadReplyWord(std::uint32_t* word, int wait_ms = kDefaultReplyWaitMillis);
    // Reads a text reply: false when the daemon answered the word 0 (unavailable).
    bool ReadTextReply(std::string* text, int wait_ms = kDefaultReplyWaitMillis);

    // Downloads: sends `code`, receives the transfer into `path`. Result: 1 received,
    // 0 failed (see error()), -1 the daemon refused (nothing written).
    int GetFile(std::uint32_t code, const std::string& path, int wait_ms = kDefaultReplyWaitMillis);
    // Uploads: sends `code` and the file at `path`.
    bool PutFile(std::uint32_t code, const std::string& path);
    // The same with the data in memory (through a private temporary file).
    int GetFileData(std::uint32_t code, std::string* data, int wait_ms = kDefaultReplyWaitMillis);
    bool PutFileData(std::uint32_t code, const std::string& data);

    const std::string& error() const { return error_; }
    // Whether the last failed wait ended because its time ran out (a silent peer), as
    // opposed to a closed connection or a broken stream.
    bool timed_out() const { return timed_out_; }

  private:
    std::string source_;
    // Waits until the stream has at least 4 bytes or ended; peeks the first word.
    bool PeekWord(std::uint32_t* word, int wait_ms);
    bool ReadEventBody(std::uint32_t code, Event* event);
    bool Fail(const std::string& text);

    int fd_ = -1;
    std::uint32_t access_ = 0;
    bool server_running_ = false;
    std::uint8_t server_version_ = 0;
    bool ended_ = false;
    bool timed_out_ = false;
    std::deque<Event> pending_;
    std::string error_;
};

}  // namespace orvane::client
