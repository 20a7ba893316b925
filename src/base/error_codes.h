// The daemon's own error codes, beside the system's error numbers (errno values up to
// 30000), and the texts of both. Shared by the layers that report errors as values, the
// log's lines and the tools; nothing here logs.
#pragma once

namespace orvane {

// Daemon error codes.
enum : int {
    kErrProtocolVersion = 30001,
    kErrAuthCode = 30002,
    kErrBadUsername = 30003,
    kErrBadPassword = 30004,
    kErrAccountDisabled = 30005,
    kErrNoAccounts = 30006,
    kErrSyncFailed = 30007,
    kErrConsoleLogin = 30008,
    kErrStatusPort = 30009,
    kErrConsoleSettings = 30010,
    kErrConsolePlayers = 30011,
    kErrTransferLength = 30012,
    kErrTransferChecksum = 30013,
    kErrTransferRefused = 30014,
    kErrNoMaps = 30015,
    kErrKeyHashLength = 30016,
    kErrKeyHashDigits = 30017,
};

// Text of an error code in a 1024-byte buffer of the calling thread, valid until that
// thread calls it again.
const char* ErrorText(int code);

}  // namespace orvane
