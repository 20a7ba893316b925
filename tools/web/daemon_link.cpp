/*
 * Talks to the daemon over one TCP socket on which replies and unasked event messages arrive
 * mixed, and tells them apart by peeking at the next four-byte word. Open logs in with plain
 * socket calls; after that, Text and Download wait for a reply word, while Upload and Act send
 * their command and leave the outcome to Fence. Events met on the way pass through Deliver to the
 * sink, on the thread that is reading. An exchange holds mu_ from start to finish, and End is
 * where a session dies, with the first reason stored being the one kept.
 */
#include "web/daemon_link.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "base/error_codes.h"
#include "client/accounts.h"
#include "proto/protocol.h"
#include "proto/transfer.h"
#include "proto/wire.h"
#include "web/scratch.h"

namespace orvane::web {

namespace {

using Clock = std::chrono::steady_clock;

// How long one read of an item that has begun to arrive may take.
constexpr int kItemWait = 2000;

// kNothing covers both an empty socket and a word of which only one to three bytes have come.
enum class Head { kNothing, kWord, kClosed };

// The first word waiting on the socket, without taking it.
Head PeekHead(int fd, std::uint32_t* word) {
    std::uint8_t bytes[4];
    const ssize_t k = recv(fd, bytes, sizeof bytes, MSG_PEEK | MSG_DONTWAIT);
    if (k == 4) {
        *word = DecodeWord(bytes);
        return Head::kWord;
    }
    // Zero bytes means the daemon has shut its side and all it sent has been read.
    if (k == 0) {
        return Head::kClosed;
    }
    if (k < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        return Head::kClosed;
    }
    return Head::kNothing;
}

// Rounds down and stops at 0: with 0.7 ms left it gives 0, which callers treat as expired. A
// negative result would make poll in ReadExact wait without limit.
int MillisLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// Waits until the head of the stream is a whole word or the connection ended.
Head WaitHead(int fd, Clock::time_point deadline, std::uint32_t* word) {
    for (;;) {
        // The peek comes before the deadline check, so a wait of 0 still reports a word that is
        // already there; DrainReady depends on this.
        const Head head = PeekHead(fd, word);
        if (head != Head::kNothing) {
            return head;
        }
        const int left = MillisLeft(deadline);
        if (left == 0) {
            return Head::kNothing;
        }
        pollfd p{fd, POLLIN, 0};
        // Waits in slices of at most 200 ms: with 450 ms left they are 200, 200 and about 50.
        const int r = poll(&p, 1, left < 200 ? left : 200);
        // poll reports the socket readable while any byte is unread, so with 2 of 4 bytes there it
        // would return at once each time; the short sleep keeps the loop from spinning.
        if (r > 0 && PeekHead(fd, word) == Head::kNothing) {
            // Part of a word: the rest follows shortly.
            usleep(1000);
        }
    }
}

// Reads exactly n bytes before the deadline, with plain socket calls (no state of the
// library).
bool ReadExact(int fd, std::uint8_t* out, std::size_t n, Clock::time_point deadline) {
    // Bytes read before a failure are gone from the stream, so the connection can't be used after
    // a false.
    std::size_t got = 0;
    while (got < n) {
        const ssize_t k = recv(fd, out + got, n - got, MSG_DONTWAIT);
        if (k > 0) {
            got += static_cast<std::size_t>(k);
            continue;
        }
        if (k == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            return false;
        }
        // The time left is taken from the fixed deadline on each pass, so a daemon that sends a
        // byte now and then can't stretch the wait.
        const int left = MillisLeft(deadline);
        if (left == 0) {
            return false;
        }
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, left) < 0 && errno != EINTR) {
            return false;
        }
    }
    return true;
}

bool SendExact(int fd, const std::uint8_t* data, std::size_t n) {
    std::size_t sent = 0;
    while (sent < n) {
        // MSG_NOSIGNAL makes a write to a closed connection return an error instead of raising
        // SIGPIPE, which by default ends the whole process.
        const ssize_t k = send(fd, data + sent, n - sent, MSG_NOSIGNAL);
        if (k < 0 && errno == EINTR) {
            continue;
        }
        if (k <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(k);
    }
    return true;
}

// The login exchange, on the socket itself: both credential fields; the result byte; on
// success the access mask (a little-endian word) and the daemon's protocol version; our
// version byte; the game server's running flag. Returns a client::LoginStatus.
int SocketLogin(int fd, const std::vector<std::uint8_t>& key, const std::string& user,
                const std::string& password, int wait_ms, std::uint32_t* access) {
    std::vector<std::uint8_t> fields = client::CredentialField(user, key);
    const std::vector<std::uint8_t> pw = client::CredentialField(password, key);
    fields.insert(fields.end(), pw.begin(), pw.end());
    const bool sent = SendExact(fd, fields.data(), fields.size());
    explicit_bzero(fields.data(), fields.size());
    if (!sent) {
        return client::kLoginNoAnswer;
    }
    std::uint8_t result = 0;
    if (!ReadExact(fd, &result, 1, Clock::now() + std::chrono::milliseconds(wait_ms))) {
        return client::kLoginNoAnswer;
    }
    if (result > client::kLoginServerFull) {
        return client::kLoginBadResult;
    }
    if (result != client::kLoginOk) {
        return result;
    }
    // Four bytes of access mask and one of version. The deadline set here also covers the running
    // flag below, so both reads share one limit of 2 seconds.
    std::uint8_t rest[5];
    const auto item = Clock::now() + std::chrono::milliseconds(kItemWait);
    if (!ReadExact(fd, rest, sizeof rest, item)) {
        return client::kLoginSyncFailed;
    }
    // Our version goes out before the daemon's is compared, so the daemon receives it on a
    // mismatch too.
    const std::uint8_t version = kProtocolVersion;
    if (!SendExact(fd, &version, 1)) {
        return client::kLoginSyncFailed;
    }
    if (rest[4] != kProtocolVersion) {
        return client::kLoginVersionMismatch;
    }
    // The value isn't used, but the byte has to be taken: left unread, it would shift each later
    // word of the stream by one byte.
    std::uint8_t running = 0;
    if (!ReadExact(fd, &running, 1, item)) {
        return client::kLoginSyncFailed;
    }
    *access = DecodeWord(rest);
    return client::kLoginOk;
}

std::string LocalAddress(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0 || a.sin_family != AF_INET) {
        return "";
    }
    char ip[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
    return std::string(ip) + ":" + std::to_string(ntohs(a.sin_port));
}

}  // namespace

DaemonLink::DaemonLink(EventSink sink) : sink_(std::move(sink)) {}

DaemonLink::~DaemonLink() {
    Close("The console is shutting down.");
}

int DaemonLink::Open(const std::string& host, int port, const std::vector<std::uint8_t>& key,
                     const std::string& user, const std::string& password, std::string* error,
                     int connect_ms, int login_ms) {
    // A Close from another thread during the login finds fd_ still -1 and can't cut the login
    // short; it waits for mu_ and then ends the new session.
    std::lock_guard<std::timed_mutex> lock(mu_);
    std::string why;
    if (!conn_.Connect(host, port, &why, connect_ms)) {
        *error = "The console couldn't reach the daemon (" + why + ").";
        return client::kLoginNoAnswer;
    }
    // The login runs on the socket itself, with its own bound for the daemon's answer.
    std::uint32_t access = 0;
    const int status = SocketLogin(conn_.fd(), key, user, password, login_ms, &access);
    if (status != client::kLoginOk) {
        *error = client::LoginMessage(status);
        conn_.Close();
        return status;
    }
    // The account's fields are filled in before alive_ is set, so a thread that sees the session
    // alive also sees its rights, name and address.
    access_ = access;
    user_ = user;
    local_ = LocalAddress(conn_.fd());
    fd_ = conn_.fd();
    alive_ = true;
    return status;
}

// The reason is stored before the socket is cut, because the exchange woken by the shutdown calls
// End with a text of its own and must find the place taken. The sink must not call this: it runs
// with mu_ held, and one thread can't lock mu_ twice.
void DaemonLink::Close(const std::string& reason) {
    {
        std::lock_guard<std::mutex> reason_lock(reason_mu_);
        if (end_reason_.empty() && alive_) {
            end_reason_ = reason;
        }
    }
    {
        // An exchange that holds the connection is woken by the shutdown and ends.
        std::lock_guard<std::mutex> fd_lock(fd_mu_);
        // Only a shutdown, not a close: the descriptor stays reserved until End closes it under
        // the same fd_mu_, so this can't hit a number the system has since given to another
        // connection.
        if (fd_ >= 0) {
            shutdown(fd_, SHUT_RDWR);
        }
    }
    std::lock_guard<std::timed_mutex> lock(mu_);
    End(reason);
}

// May run again on an ended session without changing its reason. alive_ is cleared after the
// reason is stored, since the check above it needs the old value.
void DaemonLink::End(const std::string& reason) {
    {
        std::lock_guard<std::mutex> reason_lock(reason_mu_);
        if (end_reason_.empty() && alive_) {
            end_reason_ = reason;
        }
    }
    alive_ = false;
    std::lock_guard<std::mutex> fd_lock(fd_mu_);
    conn_.Close();
    fd_ = -1;
}

std::string DaemonLink::end_reason() const {
    std::lock_guard<std::mutex> lock(reason_mu_);
    return end_reason_;
}

std::string DaemonLink::LostText() const {
    const std::string reason = end_reason();
    return reason.empty() ? "The admin session with the daemon has ended." : reason;
}

bool DaemonLink::May(std::uint32_t command) const {
    return AccessAllowsCommand(access_, command);
}

std::string DaemonLink::RefusalText(std::uint32_t command, const std::string& what) const {
    return what + " needs the right " + RightName(command) + "; the account " + user_ + " has " +
           client::AccessDescription(access_) + ".";
}

bool DaemonLink::Lock(std::unique_lock<std::timed_mutex>* lock, bool background) {
    *lock = std::unique_lock<std::timed_mutex>(mu_, std::defer_lock);
    // A background request gives up after 1.5 seconds, which its caller reports as kBusy. Other
    // requests wait as long as it takes and get true, so Upload and Act ignore the result.
    if (background) {
        return lock->try_lock_for(std::chrono::milliseconds(1500));
    }
    lock->lock();
    return true;
}

void DaemonLink::Deliver(const client::Event& event) {
    if (event.code == kEventKeepAlive) {
        return;  // the fences' answers concern nobody else
    }
    // The sink gets the disconnect before the session ends. As End runs here in the middle of a
    // read loop, the loops look at alive_ again before they use the connection.
    if (event.code == kEventDisconnect) {
        sink_(event.code, event.Text());
        End("The daemon closed the admin session (a disconnect by an administrator, or "
            "its shutdown).");
        return;
    }
    sink_(event.code, event.Text());
}

DaemonLink::Next DaemonLink::ReadEvent(int wait_ms, client::Event* event) {
    // wait_ms bounds only the arrival of the first word; an event that has begun then gets
    // kItemWait. On kReply and kTimeout nothing has been taken from the stream.
    const int fd = fd_;
    if (!alive_ || fd < 0) {
        return Next::kLost;
    }
    std::uint32_t word = 0;
    const Head head = WaitHead(fd, Clock::now() + std::chrono::milliseconds(wait_ms), &word);
    if (head == Head::kNothing) {
        return Next::kTimeout;
    }
    if (head == Head::kClosed) {
        End("The daemon closed the connection.");
        return Next::kLost;
    }
    if (!client::IsEventCode(word)) {
        return Next::kReply;
    }
    if (!conn_.NextEvent(event, kItemWait)) {
        End("The connection to the daemon broke off (" + conn_.error() + ").");
        return Next::kLost;
    }
    return Next::kEvent;
}

void DaemonLink::DrainReady() {
    client::Event event;
    for (;;) {
        const Next next = ReadEvent(0, &event);
        if (next != Next::kEvent) {
            if (next == Next::kReply) {
                // A reply nobody waits for: the stream is out of step.
                End("The daemon sent a reply nobody asked for; the admin session was ended.");
            }
            return;
        }
        // This answer belongs to a Fence that gave up earlier. Counting it off here keeps the next
        // Fence from skipping its own answer.
        if (event.code == kEventKeepAlive && fences_owed_ > 0) {
            --fences_owed_;
        }
        Deliver(event);
    }
}

bool DaemonLink::Pump() {
    // An exchange that holds mu_ reads the arriving events itself, so there is nothing to wait for
    // here.
    std::unique_lock<std::timed_mutex> lock(mu_, std::try_to_lock);
    if (!lock.owns_lock()) {
        return alive_;
    }
    if (alive_) {
        DrainReady();
    }
    return alive_;
}

DaemonLink::Next DaemonLink::WaitForReply(int wait_ms, std::uint32_t* word) {
    // Fixed on entry, so a steady flow of events doesn't renew the wait for the reply.
    const auto deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
    client::Event event;
    for (;;) {
        const int fd = fd_;
        if (!alive_ || fd < 0) {
            return Next::kLost;
        }
        const Head head = WaitHead(fd, deadline, word);
        if (head == Head::kNothing) {
            return Next::kTimeout;
        }
        if (head == Head::kClosed) {
            End("The daemon closed the connection.");
            return Next::kLost;
        }
        if (!client::IsEventCode(*word)) {
            return Next::kReply;
        }
        const Next next = ReadEvent(kItemWait, &event);
        if (next == Next::kLost) {
            return next;
        }
        if (next == Next::kEvent) {
            if (event.code == kEventKeepAlive && fences_owed_ > 0) {
                --fences_owed_;
            }
            Deliver(event);
        }
    }
}

Outcome DaemonLink::Text(std::uint32_t command, bool background, int wait_ms) {
    std::unique_lock<std::timed_mutex> lock;
    if (!Lock(&lock, background)) {
        return {Result::kBusy, "The admin session is busy with another command.", ""};
    }
    if (!alive_) {
        return {Result::kLost, LostText(), ""};
    }
    // If one of the waiting events is a disconnect, alive_ is false afterwards, the command isn't
    // sent, and the reason already stored outlives the End below.
    DrainReady();
    const bool sent = alive_ && conn_.SendCommand(command);
    if (!sent) {
        End("The command couldn't be sent to the daemon.");
        return {Result::kLost, LostText(), ""};
    }
    std::uint32_t word = 0;
    const Next next = WaitForReply(wait_ms, &word);
    // A time-out costs the session here, unlike in Fence: a late reply would stand at the head of
    // the stream and pass for the reply to the next command.
    if (next == Next::kTimeout) {
        End("The daemon did not reply in time; the admin session was ended.");
        return {Result::kLost, LostText(), ""};
    }
    if (next != Next::kReply) {
        return {Result::kLost, LostText(), ""};
    }
    std::string text;
    // Called for a word of 0 as well, since the word was only peeked at and still has to leave the
    // stream.
    const bool ok = conn_.ReadTextReply(&text, kItemWait);
    if (word == 0) {
        return {Result::kUnavailable, "The daemon cannot provide this now.", ""};
    }
    if (!ok) {
        End("The daemon's reply broke off (" + conn_.error() + ").");
        return {Result::kLost, LostText(), ""};
    }
    return {Result::kOk, "", text};
}

Outcome DaemonLink::Download(std::uint32_t command, bool background, int wait_ms) {
    std::unique_lock<std::timed_mutex> lock;
    if (!Lock(&lock, background)) {
        return {Result::kBusy, "The admin session is busy with another command.", ""};
    }
    if (!alive_) {
        return {Result::kLost, LostText(), ""};
    }
    DrainReady();
    // Made before the command is sent, so that a lack of room shows while no reply is on its way
    // that would have to be read.
    const std::string path = ScratchFile();
    if (path.empty()) {
        return {Result::kFailed, "The console has no room for the file.", ""};
    }
    const bool sent = alive_ && conn_.SendCommand(command);
    if (!sent) {
        unlink(path.c_str());
        End("The command couldn't be sent to the daemon.");
        return {Result::kLost, LostText(), ""};
    }
    std::uint32_t word = 0;
    const Next next = WaitForReply(wait_ms, &word);
    if (next != Next::kReply) {
        unlink(path.c_str());
        if (next == Next::kTimeout) {
            End("The daemon did not reply in time; the admin session was ended.");
        }
        return {Result::kLost, LostText(), ""};
    }
    bool ok = false;
    std::string why;
    // The marker stands in place of a file. Taking that one word leaves the stream in step, so the
    // session goes on after a refusal; a transfer that breaks off ends it.
    if (word == kRefusalMarker) {
        std::uint32_t skip = 0;
        const WireStatus marker = ReceiveWord(conn_.fd(), &skip);
        ok = marker.ok();
        why = ok ? "" : ErrorText(marker.error());
    } else {
        const TransferStatus received = ReceiveFile(conn_.fd(), path.c_str());
        ok = received.ok();
        why = ok ? "" : ErrorText(received.error());
    }
    Outcome out;
    if (!ok) {
        End("The file transfer from the daemon broke off (" + why + ").");
        out = {Result::kLost, LostText(), ""};
    } else if (word == kRefusalMarker) {
        out = {Result::kUnavailable, "The daemon cannot provide this file.", ""};
    } else if (!ReadWholeFile(path, &out.data)) {
        out = {Result::kFailed, "The console couldn't read the received file.", ""};
    }
    unlink(path.c_str());
    return out;
}

Outcome DaemonLink::Upload(std::uint32_t command, const std::string& data) {
    std::unique_lock<std::timed_mutex> lock;
    Lock(&lock, false);
    if (!alive_) {
        return {Result::kLost, LostText(), ""};
    }
    DrainReady();
    const std::string path = ScratchFile();
    if (path.empty() || !WriteWholeFile(path, data)) {
        if (!path.empty()) {
            unlink(path.c_str());
        }
        return {Result::kFailed, "The console couldn't prepare the file.", ""};
    }
    const bool sent = alive_ && conn_.PutFile(command, path);
    unlink(path.c_str());
    if (!sent) {
        End("The file couldn't be sent to the daemon (" + conn_.error() + ").");
        return {Result::kLost, LostText(), ""};
    }
    // The daemon answers a refused upload with 0xBEEF0001 and a taken one with nothing.
    return Fence({}, true, kReplyWait);
}

Outcome DaemonLink::Act(std::uint32_t command, const std::string* text,
                        const std::vector<Answer>& answers, bool silent_success, int wait_ms) {
    std::unique_lock<std::timed_mutex> lock;
    Lock(&lock, false);
    if (!alive_) {
        return {Result::kLost, LostText(), ""};
    }
    DrainReady();
    // A null text sends the bare command, while an empty one still goes through SendCommandText.
    const bool sent = alive_ && (text != nullptr ? conn_.SendCommandText(command, *text)
                                                 : conn_.SendCommand(command));
    if (!sent) {
        End("The command couldn't be sent to the daemon.");
        return {Result::kLost, LostText(), ""};
    }
    return Fence(answers, silent_success, wait_ms);
}

// Say an earlier Fence timed out, so fences_owed_ is 1. This call sends a second keep-alive; the
// first answer to arrive lowers the count to 0 and is skipped, and the second ends the loop.
// Without the count, the late answer would end this exchange before its own events had come.
Outcome DaemonLink::Fence(const std::vector<Answer>& answers, bool silent_success, int wait_ms) {
    const bool sent = alive_ && conn_.SendCommand(kCmdKeepAlive);
    if (!sent) {
        End("The command couldn't be sent to the daemon.");
        return {Result::kLost, LostText(), ""};
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
    bool answered = false;
    Outcome out;
    client::Event event;
    for (;;) {
        const Next next = ReadEvent(MillisLeft(deadline), &event);
        if (next == Next::kLost) {
            return {Result::kLost, LostText(), ""};
        }
        if (next == Next::kReply) {
            End("The daemon sent a reply nobody asked for; the admin session was ended.");
            return {Result::kLost, LostText(), ""};
        }
        if (next == Next::kTimeout) {
            ++fences_owed_;
            if (answered) {
                return out;
            }
            return {
                Result::kNoAnswer,
                "The daemon gave no answer within " + std::to_string(wait_ms / 1000) + " seconds.",
                ""};
        }
        if (event.code == kEventKeepAlive) {
            if (fences_owed_ > 0) {
                --fences_owed_;
                continue;
            }
            break;
        }
        Deliver(event);
        if (!alive_) {
            return {Result::kLost, LostText(), ""};
        }
        // The first answer stands, but reading goes on up to the fence so that later events still
        // reach the sink.
        if (answered) {
            continue;
        }
        for (const Answer& a : answers) {
            if (a.event == event.code) {
                out = {a.result, a.message, event.Text()};
                answered = true;
                break;
            }
        }
        // The caller's list is searched first, so a caller can give this event a meaning of its
        // own.
        if (!answered && event.code == kEventActionFailed) {
            out = {Result::kFailed, "The daemon answered that this failed; its log says why.", ""};
            answered = true;
        }
    }
    if (answered) {
        return out;
    }
    if (silent_success) {
        return {Result::kOk, "", ""};
    }
    return {Result::kNoAnswer,
            "The daemon took the command but gave no answer: it does not carry this out (yet).",
            ""};
}

}  // namespace orvane::web
