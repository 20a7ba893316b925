// The daemon's one logging operation and the process-wide error cell; the error codes and
// their texts come with it (base/error_codes.h).
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "base/error_codes.h"

namespace orvane {

// Process-wide error cell: 0 = nothing recorded, 1..30000 = errno, 30001.. = daemon codes.
extern int LastError;

// Log rotation threshold in bytes.
inline constexpr long kLogRotateSize = 512000;
// Rotated logs kept beside the log; a rotation deletes the oldest beyond this number.
inline constexpr int kLogRotatedKeep = 20;
// Bytes of the log tail handed to clients.
inline constexpr long kLogTailSize = 32768;

// The system log priority of a line. The number is the syslog one (checked against
// <syslog.h> where the line is handed over); a bare number is not a priority, so every call
// says which it is by name:
//   kLogError    the daemon or the game server failed: a fatal start-up failure, a file that
//                cannot be read or written, a command the game refused, a crash
//   kLogWarning  odd, refused or hostile but coped with: "WARNING: " and "SECURITY ALERT!"
//                lines, refused logins and commands, bad values replaced by defaults
//   kLogInfo     the ordinary course: starts, stops, connections, what users did
//   kLogDebug    "DEBUG: " lines
// so that `journalctl -p warning` shows the problems only.
enum LogPriority : int {
    kLogError = 3,
    kLogWarning = 4,
    kLogInfo = 6,
    kLogDebug = 7,
};

// Writes one message: time stamp, flattened to one line (line ends and 0x80 become spaces,
// every other control character, C1 0x81-0x9F too, "?"; Latin-1 from 0xA0 stays), to the
// log file or the system log, echoed on the terminal in the foreground. The priority goes
// to the system log (with the facility of -syslog), and to the journal when standard
// output is the journal's stream (JOURNAL_STREAM names it): the echo then begins with
// "<N>", which the journal takes as the priority. The log file's lines are the same for
// every priority. The log file is only ever a regular file reached without a symbolic
// link; a refused one is said once on standard error. When it reaches kLogRotateSize it is
// renamed to "YYYY-MM-DD-HH-MM.log" beside it, or "YYYY-MM-DD-HH-MM.log.N" (N = 1, 2, ...)
// when that minute already has a rotated log; no rotated log is ever replaced, and at most
// kLogRotatedKeep of them are kept.
void LogMessage(LogPriority priority, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// LogMessage for a caller that has the arguments as a va_list (a logger of its own).
void LogMessageV(LogPriority priority, const char* format, va_list args)
    __attribute__((format(printf, 2, 0)));

// Copies the last 32768 bytes of the log file into `target`, which is replaced by a new file
// (a symbolic link or FIFO there is replaced, never followed). Logs its failures; LastError
// is left as it was.
void CopyLogTail(const char* target);

// Opens the log file for reading only when it is a regular file not reached through a
// symbolic link, never waiting on the open. The stream, or null with errno set (ELOOP for a
// link, EISDIR for a directory, EINVAL for a FIFO or device). Does not log.
std::FILE* OpenLogForReading();

// Whether a running game server shares the terminal, which holds the terminal echo back.
// The supervisor tells the log whenever the game server starts or stops running.
void SetServerSharesTerminal(bool shares);

// Test support: with a sink set, what would go to the system log (the whole priority, the
// facility with it, and the line) goes to the sink instead; null hands it to syslog again.
using SystemLogSink = void (*)(int priority, const char* line);
void SetSystemLogSinkForTest(SystemLogSink sink);

// Test support: forget the log file, the server state, the syslog state and the sink.
void ResetLog();

}  // namespace orvane
