// The daemon's own error codes, beside the system's error numbers (errno values up to
// 30000). Shared by the layers that report errors as values and the log's error texts.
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

}  // namespace orvane
