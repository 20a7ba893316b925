#include "remote/login.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "base/log.h"
#include "base/util.h"
#include "clients/accounts.h"
#include "clients/sessions.h"
#include "clients/shared_key.h"
#include "proto/wire.h"
#include "supervisor/process.h"

namespace orvane {
namespace {

constexpr std::size_t kCredentialField = 32;

// Deciphers one credential field and takes it as a text of at most 31 characters.
void DecipherField(std::uint8_t (&field)[kCredentialField], char (&out)[kCredentialField]) {
    CryptWithSharedKey(field, sizeof field);
    std::memcpy(out, field, sizeof field);
    out[sizeof out - 1] = '\0';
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

int HandleLogin(int fd) {
    char address[sizeof(ClientSession::address)] = {};
    if (!FormatPeer(fd, true, address, sizeof address)) {
        LastError = errno;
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

    if (result != kAuthAccepted) {
        if (SendByte(fd, static_cast<std::uint8_t>(result)) == 0) {
            return 0;
        }
        LogRefusal(result, address, name);
        LastError = 0;
        return 0;
    }
    // The result byte, the access mask and the version byte in one send.
    const std::uint8_t accepted[6] = {
        static_cast<std::uint8_t>(result),       static_cast<std::uint8_t>(access),
        static_cast<std::uint8_t>(access >> 8),  static_cast<std::uint8_t>(access >> 16),
        static_cast<std::uint8_t>(access >> 24), kProtocolVersion};
    if (SendAll(fd, accepted, sizeof accepted) == 0) {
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

    OccupySlot(slot, fd, name, address, access);
    const ClientSession& session = *ClientSlot(slot);
    char letters[16];
    LogMessage(6, "Client at %s connected as user %s with access %s.", session.address,
               session.userName, AccessLetters(access, letters));
    return 1;
}

}  // namespace orvane
