#include "clients/sessions.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/log.h"
#include "base/options.h"
#include "base/util.h"
#include "clients/accounts.h"
#include "clients/shared_key.h"
#include "proto/wire.h"
#include "supervisor/process.h"

namespace orvane {

namespace {

ClientSession g_slots[kClientSlots];
void (*g_dropped_socket_hook)(int) = nullptr;

template <std::size_t N>
void CopyCut(char (&dst)[N], const char* src) {
    std::snprintf(dst, N, "%s", src != nullptr ? src : "");
}

constexpr std::size_t kCredentialField = 32;

// The peer's "%s:%u" text; a local socket pair (tests) reads as "local". False with the
// system error in LastError when the address cannot be read.
bool ReadPeerAddress(int fd, char (&out)[sizeof(ClientSession::address)]) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        LastError = errno;
        return false;
    }
    if (address.ss_family != AF_INET) {
        CopyCut(out, "local");
        return true;
    }
    const auto* in = reinterpret_cast<const sockaddr_in*>(&address);
    char dotted[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &in->sin_addr, dotted, sizeof dotted);
    std::snprintf(out, sizeof out, "%s:%u", dotted, static_cast<unsigned>(ntohs(in->sin_port)));
    return true;
}

// Deciphers one credential field and takes it as a text of at most 31 characters.
void DecipherField(std::uint8_t (&field)[kCredentialField], char (&out)[kCredentialField]) {
    Rc4Crypt(field, sizeof field, SharedKey(), kSharedKeySize);
    std::memcpy(out, field, sizeof field);
    out[sizeof out - 1] = '\0';
}

int FirstFreeSlot() {
    for (int i = 1; i < kClientSlots; ++i) {
        if (g_slots[i].socket == 0) {
            return i;
        }
    }
    return -1;
}

void LogRefusal(int result, const char* address, const char* name) {
    switch (result) {
        case kAuthNoSuchUser:
            LogMessage(6, "SECURITY ALERT! Client at %s failed to authenticate! Bad username (%s).",
                       address, name);
            break;
        case kAuthBadPassword:
            LogMessage(6,
                       "SECURITY ALERT! Client at %s failed to authenticate! Bad password (%s) "
                       "for user account (%s).",
                       address, kMaskedPassword, name);
            break;
        case kAuthDisabled:
            LogMessage(6,
                       "SECURITY ALERT! Client at %s failed to authenticate! User account (%s) "
                       "is inactive.",
                       address, name);
            break;
        case kAuthNoAccounts:
            LogMessage(6,
                       "SECURITY ALERT! Client at %s failed to authenticate! No remote access is "
                       "permitted.",
                       address);
            break;
        case kLoginNoFreeSlot:
            LogMessage(6,
                       "Client at %s failed to authenticate! Maximum number of connected clients "
                       "(%i) has been reached.",
                       address, kMaxClients);
            break;
        default:  // no rights, already logged in elsewhere: no line
            break;
    }
}

}  // namespace

ClientSession* ClientSlot(int slot) {
    if (slot < 0 || slot >= kClientSlots) {
        return nullptr;
    }
    return &g_slots[slot];
}

void ResetClientTable() {
    std::memset(g_slots, 0, sizeof(g_slots));
    ClientSession& op = g_slots[0];
    op.socket = 0;
    CopyCut(op.userName, "operator");
    CopyCut(op.address, "console");
    op.access = 0xFFFFFFFFu;
}

int FindSlotBySocket(int fd) {
    if (fd == 0) {
        return 0;
    }
    for (int i = 1; i < kClientSlots; ++i) {
        if (g_slots[i].socket == fd) {
            return i;
        }
    }
    return -1;
}

int ReleaseSlot(int slot) {
    if (slot < 0 || slot >= kClientSlots) {
        return 0;
    }
    LogMessage(6, "Client at %s has disconnected.", g_slots[slot].address);
    std::memset(&g_slots[slot], 0, sizeof(ClientSession));
    return 1;
}

const char* ActorName(ActorId actor) {
    if (actor >= 0 && actor < kClientSlots) {
        return g_slots[actor].userName;
    }
    if (actor >= kActorAccountBase && actor < kActorAccountBase + kActorAccountCount) {
        return UserRecord(actor - kActorAccountBase)->userName;
    }
    return "[unknown]";
}

const char* ActorAddress(ActorId actor) {
    if (actor >= 0 && actor < kClientSlots) {
        return g_slots[actor].address;
    }
    if (actor >= kActorAccountBase) {
        return "game";
    }
    return "[unknown]";
}

std::uint32_t ActorAccess(ActorId actor) {
    if (actor >= 0 && actor < kClientSlots) {
        return g_slots[actor].access;
    }
    if (actor >= kActorAccountBase && actor < kActorAccountBase + kActorAccountCount) {
        return UserRecord(actor - kActorAccountBase)->access;
    }
    return 0;
}

int NotifyClient(int slot, std::uint32_t code, const void* data, std::uint32_t len) {
    if (slot == 0) {
        return 1;
    }
    if (slot < 0 || slot >= kClientSlots) {
        return 0;
    }
    if (g_slots[slot].socket == 0) {
        // The client has gone (its action may still be queued); socket 0 of a free slot is
        // no connection, and descriptor 0 must never receive an event meant for it.
        LastError = ENOTCONN;
        return 0;
    }
    if (SendEvent(g_slots[slot].socket, code, data, len) == 0) {
        const int error = LastError;
        LogMessage(6, "Couldn't notify client at %s! %s", g_slots[slot].address, ErrorText(error));
        LastError = error;
        return 0;
    }
    return 1;
}

int BroadcastEvent(std::uint32_t code, const void* data, std::uint32_t len, int except) {
    for (int i = 1; i < kClientSlots; ++i) {
        if (g_slots[i].socket == 0 || i == except) {
            continue;
        }
        if (NotifyClient(i, code, data, len) == 0 &&
            (LastError == ENOTSOCK || LastError == EBADF)) {
            if (Options().debug) {
                LogMessage(6, "DEBUG: Removing dead client at %s.", g_slots[i].address);
            }
            const int fd = g_slots[i].socket;
            close(fd);
            if (g_dropped_socket_hook != nullptr) {
                g_dropped_socket_hook(fd);
            }
            ReleaseSlot(i);
        }
    }
    return 1;
}

void SetDroppedSocketHook(void (*hook)(int fd)) {
    g_dropped_socket_hook = hook;
}

int HandleLogin(int fd) {
    char address[sizeof(ClientSession::address)] = {};
    if (!ReadPeerAddress(fd, address)) {
        return 0;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        LastError = errno;
        return 0;
    }

    std::uint8_t name_field[kCredentialField];
    std::uint8_t password_field[kCredentialField];
    if (ReceiveAll(fd, name_field, sizeof name_field) == 0 ||
        ReceiveAll(fd, password_field, sizeof password_field) == 0) {
        return 0;
    }
    char name[kCredentialField];
    char password[kCredentialField];
    DecipherField(name_field, name);
    DecipherField(password_field, password);

    std::uint32_t access = 0;
    int result = AuthenticateUser(name, password, &access);
    std::memset(password, 0, sizeof password);
    std::memset(password_field, 0, sizeof password_field);
    // The slot is only remembered here; it is filled once the whole exchange has succeeded,
    // so a refused or broken-off login never holds one.
    const int slot = FirstFreeSlot();
    if (slot < 0) {
        result = kLoginNoFreeSlot;
    }

    if (SendByte(fd, static_cast<std::uint8_t>(result)) == 0) {
        return 0;
    }
    if (result != kAuthAccepted) {
        LogRefusal(result, address, name);
        LastError = 0;
        return 0;
    }
    if (SendWord(fd, access) == 0 || SendByte(fd, kProtocolVersion) == 0) {
        return 0;
    }
    std::uint8_t version = 0;
    if (ReceiveByte(fd, &version) == 0) {
        LogMessage(6, "Client at %s failed to authenticate! Couldn't get client protocol version.",
                   address);
        LastError = 0;
        return 0;
    }
    if (version != kProtocolVersion) {
        LogMessage(6,
                   "Client at %s failed to authenticate! Client is using a different protocol "
                   "version.",
                   address);
        LastError = 0;
        return 0;
    }
    if (SendByte(fd, Server().running ? 1 : 0) == 0) {
        return 0;
    }

    ClientSession& session = g_slots[slot];
    std::memset(&session, 0, sizeof session);
    session.socket = fd;
    session.access = access;
    CopyCut(session.userName, name);
    CopyCut(session.address, address);
    char letters[16];
    LogMessage(6, "Client at %s connected as user %s with access %s.", session.address,
               session.userName, AccessLetters(access, letters));
    return 1;
}

}  // namespace orvane
