/*
 * Runs the client's end of the TCP connection to the daemon: it connects, logs in with enciphered
 * credentials, sends commands and sorts out what comes back. Events may arrive between a command
 * and its reply, so each reader first peeks at the next word; events met on the way to something
 * else wait in `pending_` until NextEvent or WaitForEvent takes them. Connect comes first, then
 * Login, then commands. Failures leave their text in `error_`, while `timed_out_` and `ended_`
 * tell a slow server from a lost one. File transfers go through a path on disk, and the in-memory
 * variants wrap them with a temporary directory.
 */
#include "client/client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "base/error_codes.h"
#include "base/util.h"
#include "proto/transfer.h"
#include "proto/wire.h"

namespace orvane::client {

namespace {

// Size of one credential; Login sends two of them, 64 bytes.
constexpr std::size_t kFieldSize = 32;

// Waits until fd is readable; 1 ready, 0 timed out, -1 failed.
int WaitReadable(int fd, int wait_ms) {
    pollfd p{};
    p.fd = fd;
    p.events = POLLIN;
    // The end time is fixed once, so a signal that interrupts poll does not start the wait over. A
    // negative `wait_ms` waits without limit.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        const int r = poll(&p, 1, wait_ms < 0 ? -1 : static_cast<int>(left < 0 ? 0 : left));
        if (r < 0 && errno == EINTR) {
            continue;
        }
        // A hang-up or socket error also counts as ready; the read that follows reports it.
        return r < 0 ? -1 : (r == 0 ? 0 : 1);
    }
}

}  // namespace

// The data may carry a terminating zero and bytes after it; without a zero all of it is the text.
std::string Event::Text() const {
    const auto zero = data.find('\0');
    return zero == std::string::npos ? data : data.substr(0, zero);
}

// The one test that tells events from replies on the shared stream, so a reply's first word has to
// lie outside this range.
bool IsEventCode(std::uint32_t code) {
    return code >= kEventFirst && code <= kEventLast;
}

// Covers the results the daemon sends and those Login makes up itself, such as no answer; an
// unknown status reads like a bad result.
std::string LoginMessage(int status) {
    switch (status) {
        case kLoginOk:
            return "Logged in.";
        case kLoginBadUser:
            return ErrorText(kErrBadUsername);
        case kLoginBadPassword:
            return ErrorText(kErrBadPassword);
        case kLoginDisabled:
            return ErrorText(kErrAccountDisabled);
        case kLoginNoRights:
            return "The specified user account has no access rights. Ask your server "
                   "administrator to grant some.";
        case kLoginNoAccounts:
            return ErrorText(kErrNoAccounts);
        case kLoginAlreadyConnected:
            return "The specified user account is already connected from another client and "
                   "may not connect twice.";
        case kLoginServerFull:
            return "The server has reached its maximum number of connected clients (16). Try "
                   "again later.";
        case kLoginVersionMismatch:
            return ErrorText(kErrProtocolVersion);
        case kLoginSyncFailed:
            return ErrorText(kErrSyncFailed);
        case kLoginNoAnswer:
            return "The server closed the connection or did not answer the login.";
        case kLoginBadResult:
        default:
            return ErrorText(kErrAuthCode);
    }
}

bool LoadKeyFile(const std::string& path, std::vector<std::uint8_t>* key, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "Couldn't read key file " + path + ": " + std::strerror(errno);
        return false;
    }
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    // The size must match to the byte: a key file with a line feed added at its end is refused.
    // `key` is changed only on success.
    if (bytes.size() != kKeySize) {
        *error = "Key file " + path + " holds " + std::to_string(bytes.size()) +
                 " bytes; a key has exactly 1024.";
        return false;
    }
    *key = std::move(bytes);
    return true;
}

// Cuts the text to 31 characters, so that the last byte is zero before enciphering. Unused bytes
// are zeros here, not random filler as in the accounts file, so the same text and key give the
// same field.
std::vector<std::uint8_t> CredentialField(const std::string& text,
                                          const std::vector<std::uint8_t>& key) {
    std::vector<std::uint8_t> field(kFieldSize, 0);
    std::memcpy(field.data(), text.data(), text.size() < kFieldSize ? text.size() : kFieldSize - 1);
    Rc4Crypt(field.data(), field.size(), key.data(), key.size());
    return field;
}

Connection::~Connection() {
    Close();
}

// Returns false so that a caller can record the reason and leave in one statement.
bool Connection::Fail(const std::string& text) {
    error_ = text;
    return false;
}

// Drops any earlier connection together with its queued events, so nothing from the old server is
// handed out as news of the new one.
bool Connection::Connect(const std::string& host, int port, std::string* error, int wait_ms) {
    Close();
    ended_ = false;
    timed_out_ = false;
    pending_.clear();
    addrinfo hints{};
    // IPv4 only, which the socket and the optional source address below rely on.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (rc != 0 || found == nullptr) {
        Fail("Couldn't resolve " + host + ": " + gai_strerror(rc));
        if (error != nullptr) {
            *error = error_;
        }
        return false;
    }
    // The item operations expect a non-blocking socket and wait with their own bounds;
    // the connection is set up in that mode too, so that its wait has a bound as well.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // Holds the first error of the steps below; each runs only while it is 0, so that closing and
    // reporting happen in one place.
    int failure = fd < 0 ? errno : 0;
    if (failure == 0 && !source_.empty()) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        // Only a numeric address is accepted, as inet_pton resolves no names. The port stays 0,
        // which lets the system choose one.
        if (inet_pton(AF_INET, source_.c_str(), &local.sin_addr) != 1) {
            failure = EINVAL;
        } else if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
            failure = errno;
        }
    }
    // Only the first address found is tried. On a non-blocking socket EINPROGRESS is the normal
    // start of a connection, not yet a failure.
    if (failure == 0 && connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
        failure = errno;
        if (failure == EINPROGRESS) {
            pollfd p{};
            p.fd = fd;
            p.events = POLLOUT;
            int r = 0;
            do {
                r = poll(&p, 1, wait_ms);
            } while (r < 0 && errno == EINTR);
            if (r == 0) {
                timed_out_ = true;
                failure = ETIMEDOUT;
            } else if (r < 0) {
                failure = errno;
            } else {
                // Writable means only that the attempt has ended. SO_ERROR overwrites EINPROGRESS
                // with the outcome, 0 for success.
                socklen_t len = sizeof failure;
                if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &len) != 0) {
                    failure = errno;
                }
            }
        }
    }
    // Not before this point, since connect reads its address from the list.
    freeaddrinfo(found);
    if (failure != 0) {
        Fail("Couldn't connect to " + host + ":" + service + ": " + std::strerror(failure));
        if (fd >= 0) {
            close(fd);
        }
        if (error != nullptr) {
            *error = error_;
        }
        return false;
    }
    // Stored only after success, so a failed Connect leaves the object unconnected.
    fd_ = fd;
    return true;
}

void Connection::Close() {
    if (fd_ >= 0) {
        close(fd_);
        // Makes a second Close harmless and lets later sends fail as "not connected". Queued
        // events stay and can still be read.
        fd_ = -1;
    }
}

bool Connection::SendRaw(const void* data, std::size_t len) {
    if (fd_ < 0) {
        return Fail("not connected");
    }
    if (const WireStatus sent = SendAll(fd_, data, len); !sent.ok()) {
        return Fail(std::string("send failed: ") + ErrorText(sent.error()));
    }
    return true;
}

bool Connection::SendWord(std::uint32_t value) {
    std::uint8_t bytes[4];
    EncodeWord(value, bytes);
    return SendRaw(bytes, sizeof bytes);
}

// Sends the code, the length and the text; the length counts the terminating zero, so "abc" is
// announced as 4. A failure halfway leaves an incomplete command on the connection.
bool Connection::SendCommandText(std::uint32_t code, const std::string& text) {
    if (!SendWord(code) || !SendWord(static_cast<std::uint32_t>(text.size() + 1))) {
        return false;
    }
    return SendRaw(text.c_str(), text.size() + 1);
}

// Sends the first `bytes` of the 64-byte credential block, at most all of it; Login uses it for
// the whole block.
bool Connection::SendPartialLogin(const std::vector<std::uint8_t>& key, const std::string& user,
                                  const std::string& password, std::size_t bytes) {
    std::vector<std::uint8_t> both = CredentialField(user, key);
    const std::vector<std::uint8_t> pw = CredentialField(password, key);
    both.insert(both.end(), pw.begin(), pw.end());
    return SendRaw(both.data(), bytes < both.size() ? bytes : both.size());
}

// Follows a fixed order: credentials out, result byte in, access word and server version in, own
// version out, running flag in. Every failure returns a status and leaves its text in `error_`,
// but the socket stays open for the caller to close.
int Connection::Login(const std::vector<std::uint8_t>& key, const std::string& user,
                      const std::string& password, std::uint8_t version, int wait_ms) {
    // Cleared first, so that a failed login does not leave the rights of an earlier one behind.
    access_ = 0;
    server_running_ = false;
    timed_out_ = false;
    if (!SendPartialLogin(key, user, password, 2 * kFieldSize)) {
        return kLoginNoAnswer;
    }
    // `wait_ms` bounds only the wait for the first answer.
    if (const int ready = WaitReadable(fd_, wait_ms); ready != 1) {
        timed_out_ = ready == 0;
        Fail("no answer to the login");
        return kLoginNoAnswer;
    }
    std::uint8_t result = 0;
    if (!ReceiveByte(fd_, &result).ok()) {
        Fail("the login was not answered");
        return kLoginNoAnswer;
    }
    // Results above this one are not taken from the wire, which keeps a stray byte from passing
    // for a status of the client's own making.
    if (result > kLoginServerFull) {
        Fail("unexpected login result");
        return kLoginBadResult;
    }
    if (result != kLoginOk) {
        Fail(LoginMessage(result));
        return result;
    }
    std::uint32_t access = 0;
    if (!ReceiveWord(fd_, &access).ok() || !ReceiveByte(fd_, &server_version_).ok()) {
        Fail(LoginMessage(kLoginSyncFailed));
        return kLoginSyncFailed;
    }
    // Sent before the server's version is judged, so the daemon gets its answer on a mismatch too.
    if (!SendByte(fd_, version).ok()) {
        Fail(LoginMessage(kLoginSyncFailed));
        return kLoginSyncFailed;
    }
    if (server_version_ != kProtocolVersion) {
        Fail(LoginMessage(kLoginVersionMismatch));
        return kLoginVersionMismatch;
    }
    std::uint8_t running = 0;
    if (!ReceiveByte(fd_, &running).ok()) {
        // A daemon that does not accept our version byte closes here.
        Fail(LoginMessage(version != kProtocolVersion ? kLoginVersionMismatch : kLoginSyncFailed));
        return version != kProtocolVersion ? kLoginVersionMismatch : kLoginSyncFailed;
    }
    // Set only after the whole exchange, so rights are never shown for a login that broke off.
    access_ = access;
    server_running_ = running != 0;
    return kLoginOk;
}

// Leaves the word unread, so the caller can decide who consumes it; peeking again gives the same
// word. A negative wait has no limit.
bool Connection::PeekWord(std::uint32_t* word, int wait_ms) {
    timed_out_ = false;
    if (fd_ < 0) {
        return Fail("not connected");
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    for (;;) {
        std::uint8_t bytes[4];
        const ssize_t k = recv(fd_, bytes, sizeof bytes, MSG_PEEK);
        if (k == 4) {
            *word = DecodeWord(bytes);
            return true;
        }
        // Zero bytes mean an orderly close by the server; that and a hard error set `ended_`, a
        // timeout does not.
        if (k == 0) {
            ended_ = true;
            return Fail("the server closed the connection");
        }
        if (k < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            ended_ = true;
            return Fail(std::string("receive failed: ") + std::strerror(errno));
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        // Tested after the read, so a wait of 0 still picks up a word that has already arrived.
        if (wait_ms >= 0 && left <= 0) {
            timed_out_ = true;
            return Fail("timed out waiting for the server");
        }
        // poll would report ready at once while these one to three bytes lie unread, so a short
        // sleep replaces it and keeps the loop from spinning.
        if (k > 0) {
            // Part of a word is there; the rest follows shortly.
            usleep(1000);
            continue;
        }
        // A timeout is not handled here: the loop tries one more read, and then the deadline check
        // reports it.
        if (WaitReadable(fd_, wait_ms < 0 ? -1 : static_cast<int>(left)) < 0) {
            return Fail(std::string("wait failed: ") + std::strerror(errno));
        }
    }
}

// Expects the event code to be still unread, as PeekWord leaves it: it consumes that word, then
// the length, then that many bytes.
bool Connection::ReadEventBody(std::uint32_t code, Event* event) {
    std::uint32_t skip = 0;
    std::uint32_t len = 0;
    WireStatus got = ReceiveWord(fd_, &skip);
    if (got.ok()) {
        got = ReceiveWord(fd_, &len);
    }
    if (!got.ok()) {
        ended_ = got.error() == kErrPeerClosed;
        return Fail("event message cut off");
    }
    // Checked before memory is reserved. With the body unread, the start of the next message is
    // lost, so the connection cannot be used further.
    if (len > kMaxTextLength) {
        Close();
        ended_ = true;
        return Fail("event message too long");
    }
    event->code = code;
    event->data.assign(len, '\0');
    if (len > 0) {
        got = ReceiveAll(fd_, event->data.data(), len);
        if (!got.ok()) {
            ended_ = got.error() == kErrPeerClosed;
            return Fail("event message cut off");
        }
    }
    return true;
}

bool Connection::NextEvent(Event* event, int wait_ms) {
    // Queued events go first, which keeps their order of arrival and works even after the
    // connection has closed.
    if (!pending_.empty()) {
        *event = std::move(pending_.front());
        pending_.pop_front();
        return true;
    }
    std::uint32_t code = 0;
    if (!PeekWord(&code, wait_ms)) {
        return false;
    }
    // The word stays unread, so the next call meets it again until a reply reader takes it.
    if (!IsEventCode(code)) {
        return Fail("unexpected word on the connection");
    }
    return ReadEventBody(code, event);
}

// Looks through the queue before the socket. If A, C and B arrive while B is awaited, B is
// returned and A and C stay queued in that order.
bool Connection::WaitForEvent(std::uint32_t code, Event* event, int wait_ms) {
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
        if (it->code == code) {
            *event = std::move(*it);
            pending_.erase(it);
            return true;
        }
    }
    // One deadline covers all events, so a stream of others cannot prolong the wait. A negative
    // `wait_ms` has already run out here, unlike in PeekWord.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        std::uint32_t word = 0;
        if (!PeekWord(&word, static_cast<int>(left < 0 ? 0 : left))) {
            return false;
        }
        if (!IsEventCode(word)) {
            return Fail("unexpected word on the connection");
        }
        Event got;
        if (!ReadEventBody(word, &got)) {
            return false;
        }
        if (got.code == code) {
            *event = std::move(got);
            return true;
        }
        pending_.push_back(std::move(got));
    }
}

// Queues events until some other word is next, and returns that word without consuming it; the
// caller or the transfer has to read it. Each event received starts `wait_ms` anew.
bool Connection::ReadReplyWord(std::uint32_t* word, int wait_ms) {
    for (;;) {
        std::uint32_t w = 0;
        if (!PeekWord(&w, wait_ms)) {
            return false;
        }
        if (!IsEventCode(w)) {
            *word = w;
            return true;
        }
        Event got;
        if (!ReadEventBody(w, &got)) {
            return false;
        }
        pending_.push_back(std::move(got));
    }
}

bool Connection::ReadTextReply(std::string* text, int wait_ms) {
    std::uint32_t n = 0;
    if (!ReadReplyWord(&n, wait_ms)) {
        return false;
    }
    std::uint32_t skip = 0;
    (void)ReceiveWord(fd_, &skip);  // the word peeked above; its failure shows below
    // A length of 0 is the server's refusal, not an empty text; an empty text would still bring
    // its terminating zero.
    if (n == 0) {
        return Fail("the server cannot provide that text");
    }
    // The unread text would be taken for further words, so the connection is closed.
    if (n > kMaxTextLength) {
        Close();
        return Fail("text reply too long");
    }
    std::string data(n, '\0');
    if (!ReceiveAll(fd_, data.data(), n).ok()) {
        return Fail("text reply cut off");
    }
    const auto zero = data.find('\0');
    *text = zero == std::string::npos ? data : data.substr(0, zero);
    return true;
}

// Returns 1 when the file was received, -1 when the server refused it and 0 for any other failure.
int Connection::GetFile(std::uint32_t code, const std::string& path, int wait_ms) {
    if (!SendCommand(code)) {
        return 0;
    }
    std::uint32_t first = 0;
    if (!ReadReplyWord(&first, wait_ms)) {
        return 0;
    }
    // The refusal marker is consumed so that the next reader starts on a fresh word. Any other
    // word is left for ReceiveFile, as it belongs to the transfer.
    if (first == kRefusalMarker) {
        std::uint32_t skip = 0;
        (void)ReceiveWord(fd_, &skip);  // the marker peeked above
        Fail("the server refused to send the file");
        return -1;
    }
    if (const TransferStatus got = ReceiveFile(fd_, path.c_str()); !got.ok()) {
        Fail(std::string("couldn't receive the file: ") + ErrorText(got.error()));
        return 0;
    }
    return 1;
}

// True means that the file was sent; no reply is read here, so one that the command brings is the
// caller's to read.
bool Connection::PutFile(std::uint32_t code, const std::string& path) {
    if (!SendCommand(code)) {
        return false;
    }
    if (const TransferStatus sent = orvane::SendFile(fd_, path.c_str()); !sent.ok()) {
        return Fail(std::string("couldn't send the file: ") + ErrorText(sent.error()));
    }
    return true;
}

namespace {

// A private directory for the transfer file of one in-memory transfer, removed with it.
class ScratchDir {
  public:
    ScratchDir() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern =
            std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/orvanectl.XXXXXX";
        // mkdtemp replaces the six X's in place and makes a directory that only this user can
        // enter. On failure `path_` stays empty, which `ok` reports.
        if (mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
        }
    }
    ~ScratchDir() {
        if (!path_.empty()) {
            // The file goes first because rmdir removes only empty directories; if no file was
            // ever made, unlink just fails.
            unlink(File().c_str());
            rmdir(path_.c_str());
        }
    }
    // Not copyable, since the first copy destroyed would remove the directory under the other.
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    bool ok() const { return !path_.empty(); }
    std::string File() const { return path_ + "/transfer"; }

  private:
    std::string path_;
};

}  // namespace

// Same results as GetFile; `data` is replaced only when the result is 1. The directory lives until
// the file has been read back.
int Connection::GetFileData(std::uint32_t code, std::string* data, int wait_ms) {
    ScratchDir dir;
    if (!dir.ok()) {
        Fail(std::string("couldn't make a temporary directory: ") + std::strerror(errno));
        return 0;
    }
    const int r = GetFile(code, dir.File(), wait_ms);
    if (r != 1) {
        return r;
    }
    std::ifstream in(dir.File(), std::ios::binary);
    data->assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return 1;
}

bool Connection::PutFileData(std::uint32_t code, const std::string& data) {
    ScratchDir dir;
    if (!dir.ok()) {
        return Fail(std::string("couldn't make a temporary directory: ") + std::strerror(errno));
    }
    {
        // The inner block closes the stream, so buffered bytes are written out before PutFile
        // opens the file.
        std::ofstream out(dir.File(), std::ios::binary);
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
        if (!out) {
            return Fail("couldn't write the temporary transfer file");
        }
    }
    return PutFile(code, dir.File());
}

}  // namespace orvane::client
