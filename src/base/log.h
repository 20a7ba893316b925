// The daemon's one logging operation, the process-wide error cell and the error texts.
#pragma once

#include <cstdint>

namespace orvane {

// Process-wide error cell: 0 = nothing recorded, 1..30000 = errno, 30001.. = daemon codes.
extern int LastError;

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

// Log rotation threshold in bytes.
inline constexpr long kLogRotateSize = 512000;
// Bytes of the log tail handed to clients.
inline constexpr long kLogTailSize = 32768;

// Writes one message: time stamp, flattened to one line, to the log file or the system
// log, echoed on the terminal in the foreground. `level` is a syslog priority (always 6).
void LogMessage(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Text of an error code in a static 1024-byte buffer, valid until the next call.
const char* ErrorText(int code);

// Copies the last 32768 bytes of the log file into `target`.
void CopyLogTail(const char* target);

// Whether a running game server shares the terminal, which holds the terminal echo back.
// The supervisor tells the log whenever the game server starts or stops running.
void SetServerSharesTerminal(bool shares);

// Test support: forget the log file, the server state and the syslog state.
void ResetLog();

}  // namespace orvane
