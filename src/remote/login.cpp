#include "remote/login.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "base/clock.h"
#include "base/log.h"
#include "base/log_summary.h"
#include "base/util.h"
#include "clients/accounts.h"
#include "clients/sessions.h"
#include "clients/shared_key.h"
#include "proto/wire.h"
#include "remote/penalty.h"
#include "supervisor/process.h"

namespace orvane {
namespace {

constexpr std::size_t kCredentialField = 32;

enum class Stage { kCredentials, kVersion };

// How a step of a login ended.
enum class Outcome {
    kWaiting,   // more bytes are needed
    kLoggedIn,  // the client holds a slot
    kRefused,   // refused or broken off with its own log line; LastError 0
    kFailed,    // a transfer failed or timed out; LastError holds the reason, not yet logged
};

struct PendingLogin {
    int fd = -1;
    bool ipv4 = false;
    std::uint32_t ip = 0;  // host byte order
    char address[sizeof(ClientSession::address)] = {};
    Stage stage = Stage::kCredentials;
    std::uint8_t fields[2 * kCredentialField] = {};
    std::size_t have = 0;
    std::int64_t deadline = 0;
    // Known once the credentials were accepted.
    char name[kCredentialField] = {};
    std::uint32_t access = 0;
};

std::array<PendingLogin, kMaxPendingLogins> g_pending;
int g_pending_count = 0;

// Deciphers one credential field and takes it as a text of at most 31 characters.
void DecipherField(std::uint8_t* field, char (&out)[kCredentialField]) {
    CryptWithSharedKey(field, kCredentialField);
    std::memcpy(out, field, kCredentialField);
    out[sizeof out - 1] = '\0';
}

void LogRefusal(int result, const char* address, const char* name) {
    switch (result) {
        case kLoginResultNoSuchUser:
            LogCounted(LogKind::kFailedLogin, address,
                       "SECURITY ALERT! Client at %s failed to authenticate! Bad username (%s).",
                       address, name);
            break;
        case kLoginResultBadPassword:
            LogCounted(LogKind::kFailedLogin, address,
                       "SECURITY ALERT! Client at %s failed to authenticate! Bad password (%s) "
                       "for user account (%s).",
                       address, kMaskedPassword, name);
            break;
        case kLoginResultDisabled:
            LogCounted(LogKind::kFailedLogin, address,
                       "SECURITY ALERT! Client at %s failed to authenticate! User account (%s) "
                       "is inactive.",
                       address, name);
            break;
        case kLoginResultNoAccounts:
            LogCounted(LogKind::kFailedLogin, address,
                       "SECURITY ALERT! Client at %s failed to authenticate! No remote access is "
                       "permitted.",
                       address);
            break;
        case kLoginResultNoFreeSlot:
            LogCounted(LogKind::kFailedLogin, address,
                       "Client at %s failed to authenticate! Maximum number of connected clients "
                       "(%i) has been reached.",
                       address, kMaxClients);
            break;
        default:  // no rights, already logged in elsewhere: no line
            break;
    }
}

// Refusals that say someone tried a name or password that does not work here.
bool CountsAsFailure(int result) {
    return result == kLoginResultNoSuchUser || result == kLoginResultBadPassword ||
           result == kLoginResultDisabled || result == kLoginResultNoAccounts;
}

void NoteFailure(const PendingLogin& login) {
    if (login.ipv4) {
        RecordLoginFailure(login.ip);
    }
}

// Slots promised to logins that wait for their version byte.
int PromisedSlots() {
    int n = 0;
    for (int i = 0; i < g_pending_count; ++i) {
        n += g_pending[static_cast<std::size_t>(i)].stage == Stage::kVersion ? 1 : 0;
    }
    return n;
}

int FreeSlots() {
    int n = 0;
    for (int slot = 1; slot <= kMaxClients; ++slot) {
        n += ClientSlot(slot)->socket == 0 ? 1 : 0;
    }
    return n;
}

// A wire step in the daemon's terms: true, or false with the failure in LastError.
bool WireDone(WireStatus status) {
    if (!status.ok()) {
        LastError = status.error();
    }
    return status.ok();
}

// Reads what is there of the `want` bytes into `buffer` + `have`, without waiting.
// kWaiting while bytes are missing, kFailed when the peer closed or the read failed.
Outcome ReadSome(int fd, std::uint8_t* buffer, std::size_t& have, std::size_t want) {
    while (have < want) {
        const ssize_t k = recv(fd, buffer + have, want - have, 0);
        if (k > 0) {
            have += static_cast<std::size_t>(k);
            continue;
        }
        if (k == 0) {
            LastError = kErrPeerClosed;
            return Outcome::kFailed;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return Outcome::kWaiting;
        }
        LastError = errno;
        return Outcome::kFailed;
    }
    return Outcome::kLoggedIn;  // all there
}

Outcome CheckCredentials(PendingLogin& login) {
    char name[kCredentialField];
    char password[kCredentialField];
    DecipherField(login.fields, name);
    DecipherField(login.fields + kCredentialField, password);

    std::uint32_t access = 0;
    int result = AuthenticateUser(name, password, &access);
    std::memset(password, 0, sizeof password);
    std::memset(login.fields, 0, sizeof login.fields);
    // A slot is only promised here; it is filled once the whole exchange has succeeded, so a
    // refused or broken-off login never holds one.
    if (FreeSlots() - PromisedSlots() <= 0) {
        result = kLoginResultNoFreeSlot;
    }
    if (result != kLoginResultAccepted) {
        if (!WireDone(SendByte(login.fd, static_cast<std::uint8_t>(result)))) {
            return Outcome::kFailed;
        }
        LogRefusal(result, login.address, name);
        if (CountsAsFailure(result)) {
            NoteFailure(login);
        }
        LastError = 0;
        return Outcome::kRefused;
    }
    // The result byte, the access mask and the version byte in one send.
    const std::uint8_t accepted[6] = {
        static_cast<std::uint8_t>(result),       static_cast<std::uint8_t>(access),
        static_cast<std::uint8_t>(access >> 8),  static_cast<std::uint8_t>(access >> 16),
        static_cast<std::uint8_t>(access >> 24), kProtocolVersion};
    if (!WireDone(SendAll(login.fd, accepted, sizeof accepted))) {
        return Outcome::kFailed;
    }
    std::memcpy(login.name, name, sizeof login.name);
    login.access = access;
    login.stage = Stage::kVersion;
    login.deadline = MonotonicMillis() + kLoginDeadlineMillis;
    return Outcome::kWaiting;
}

// A version byte that did not come: a broken-off login, or one closed at its deadline.
void LogMissingVersion(const PendingLogin& login, LogKind kind) {
    LogCounted(kind, login.address,
               "Client at %s failed to authenticate! Couldn't get client protocol version.",
               login.address);
}

Outcome CheckVersion(PendingLogin& login) {
    std::uint8_t version = 0;
    std::size_t have = 0;
    const Outcome read = ReadSome(login.fd, &version, have, 1);
    if (read == Outcome::kWaiting) {
        return read;
    }
    if (read == Outcome::kFailed) {
        LogMissingVersion(login, LogKind::kFailedLogin);
        NoteFailure(login);
        LastError = 0;
        return Outcome::kRefused;
    }
    if (version != kProtocolVersion) {
        LogCounted(LogKind::kFailedLogin, login.address,
                   "Client at %s failed to authenticate! Client is using a different protocol "
                   "version.",
                   login.address);
        NoteFailure(login);
        LastError = 0;
        return Outcome::kRefused;
    }
    if (!WireDone(SendByte(login.fd, Server().running ? 1 : 0))) {
        return Outcome::kFailed;
    }
    const int slot = FirstFreeSlot();
    if (slot < 0) {  // cannot happen: the slot was promised
        LastError = EAGAIN;
        return Outcome::kFailed;
    }
    OccupySlot(slot, login.fd, login.name, login.address, login.access);
    const ClientSession& session = *ClientSlot(slot);
    char letters[kAccessLettersSize];
    LogMessage(kLogInfo, "Client at %s connected as user %s with access %s.", session.address,
               session.user_name, AccessLetters(login.access, letters));
    return Outcome::kLoggedIn;
}

// Takes the login as far as the bytes that are there allow.
Outcome Step(PendingLogin& login) {
    if (login.stage == Stage::kCredentials) {
        const Outcome read = ReadSome(login.fd, login.fields, login.have, sizeof login.fields);
        if (read != Outcome::kLoggedIn) {
            if (read == Outcome::kFailed) {
                NoteFailure(login);
            }
            return read;
        }
        const Outcome checked = CheckCredentials(login);
        if (checked != Outcome::kWaiting) {
            return checked;
        }
    }
    return CheckVersion(login);
}

// The reason of a login whose deadline passed, as Step would give it.
Outcome TimedOut(PendingLogin& login) {
    NoteFailure(login);
    if (login.stage == Stage::kVersion) {
        LogMissingVersion(login, LogKind::kDeadlineClosure);
        LastError = 0;
        return Outcome::kRefused;
    }
    LastError = ETIMEDOUT;
    return Outcome::kFailed;
}

// Sets up a pending login for `fd`; false (LastError set) when the socket cannot be used.
bool Prepare(int fd, PendingLogin& login) {
    login = PendingLogin{};
    login.fd = fd;
    if (!WireDone(FormatPeer(fd, true, login.address, sizeof login.address, &login.ip))) {
        return false;
    }
    login.ipv4 = std::strcmp(login.address, "local") != 0;
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || ((flags & O_NONBLOCK) == 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)) {
        LastError = errno;
        return false;
    }
    login.deadline = MonotonicMillis() + kLoginDeadlineMillis;
    return true;
}

// The loop's ending of a login: the line of a failure (a time-out counts as a closure at
// the deadline, anything else as a failed login), and the socket closed.
int Finish(Outcome outcome, const PendingLogin& login) {
    if (outcome == Outcome::kLoggedIn) {
        return 1;
    }
    if (outcome == Outcome::kWaiting) {
        return 0;
    }
    if (outcome == Outcome::kFailed && LastError != 0) {
        const LogKind kind =
            LastError == ETIMEDOUT ? LogKind::kDeadlineClosure : LogKind::kFailedLogin;
        LogCounted(kind, login.address, "Couldn't authenticate client! %s", ErrorText(LastError));
    }
    close(login.fd);
    return -1;
}

int FindPending(int fd) {
    for (int i = 0; i < g_pending_count; ++i) {
        if (g_pending[static_cast<std::size_t>(i)].fd == fd) {
            return i;
        }
    }
    return -1;
}

void RemovePending(int index) {
    g_pending[static_cast<std::size_t>(index)] =
        g_pending[static_cast<std::size_t>(g_pending_count - 1)];
    g_pending[static_cast<std::size_t>(g_pending_count - 1)] = PendingLogin{};
    --g_pending_count;
}

// Makes room for one more pending login by ending the one closest to its deadline.
void EndOldestPending() {
    int oldest = 0;
    for (int i = 1; i < g_pending_count; ++i) {
        if (g_pending[static_cast<std::size_t>(i)].deadline <
            g_pending[static_cast<std::size_t>(oldest)].deadline) {
            oldest = i;
        }
    }
    PendingLogin login = g_pending[static_cast<std::size_t>(oldest)];
    RemovePending(oldest);
    Finish(TimedOut(login), login);
}

}  // namespace

int BeginLogin(int fd) {
    PendingLogin login;
    if (!Prepare(fd, login)) {
        return Finish(Outcome::kFailed, login);
    }
    if (login.ipv4 && RefuseConnection(login.ip)) {
        close(fd);  // counted for the penalty's summary line
        return -1;
    }
    const Outcome outcome = Step(login);
    if (outcome != Outcome::kWaiting) {
        return Finish(outcome, login);
    }
    if (g_pending_count == kMaxPendingLogins) {
        EndOldestPending();
    }
    g_pending[static_cast<std::size_t>(g_pending_count++)] = login;
    return 0;
}

int ContinueLogin(int fd) {
    const int index = FindPending(fd);
    if (index < 0) {
        return -1;
    }
    const Outcome outcome = Step(g_pending[static_cast<std::size_t>(index)]);
    if (outcome == Outcome::kWaiting) {
        return 0;
    }
    const PendingLogin ended = g_pending[static_cast<std::size_t>(index)];
    RemovePending(index);
    return Finish(outcome, ended);
}

void ExpireLogins() {
    const std::int64_t now = MonotonicMillis();
    for (int i = 0; i < g_pending_count;) {
        PendingLogin& login = g_pending[static_cast<std::size_t>(i)];
        if (now < login.deadline) {
            ++i;
            continue;
        }
        PendingLogin expired = login;
        RemovePending(i);
        Finish(TimedOut(expired), expired);
    }
}

int PendingLoginCount() {
    return g_pending_count;
}

int PendingLoginSocket(int index) {
    if (index < 0 || index >= g_pending_count) {
        return -1;
    }
    return g_pending[static_cast<std::size_t>(index)].fd;
}

std::int64_t NextLoginDeadline() {
    std::int64_t next = -1;
    for (int i = 0; i < g_pending_count; ++i) {
        const std::int64_t d = g_pending[static_cast<std::size_t>(i)].deadline;
        if (next < 0 || d < next) {
            next = d;
        }
    }
    return next;
}

void ResetLogins() {
    for (int i = 0; i < g_pending_count; ++i) {
        close(g_pending[static_cast<std::size_t>(i)].fd);
    }
    g_pending = {};
    g_pending_count = 0;
}

int HandleLogin(int fd) {
    PendingLogin login;
    if (!Prepare(fd, login)) {
        return 0;
    }
    for (;;) {
        const Outcome outcome = Step(login);
        if (outcome == Outcome::kLoggedIn) {
            return 1;
        }
        if (outcome != Outcome::kWaiting) {
            return 0;
        }
        const std::int64_t left = login.deadline - MonotonicMillis();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) == 0) {
            return TimedOut(login) == Outcome::kLoggedIn ? 1 : 0;
        }
    }
}

}  // namespace orvane
