// Summaries of the lines that strangers can make the daemon write as often as they like.
//
// A per-connection failure (a failed login, a connection closed at its deadline, a bogus or
// refused command word) is logged through LogCounted with its kind and the peer's address.
// Within one window of kLogSummaryWindowSeconds (opened by the first line of its kind) the
// first kLogLinesPerWindow lines of a kind are written as they come; past that, the first
// line of an address not yet seen in the window is still written, up to kLogNewAddressLines
// of them, so that a log watcher sees every address of a small attack. Every other line is
// only counted, and when the window ends one line says how many were left out, from how
// many addresses and which address sent the most:
//   "... and 950 more failed logins from 12 addresses in the last minute; the most from
//    127.0.0.1 (900)."
// A window ends at the next line of its kind after its minute, or at FlushLogSummaries,
// which the loop calls every pass. Memory is bounded: kLogSummaryAddresses addresses per
// kind are told apart in a window, lines from further addresses are counted together.
//
// A kind's lines and its summary line go to the system log with the kind's priority:
// failed logins, bogus and refused commands kLogWarning (what an attack, or a client at odds
// with the daemon, looks like), connections closed at their deadline kLogInfo (how every
// client whose network went away ends).
#pragma once

namespace orvane {

enum class LogKind : int {
    kFailedLogin,      // a login refused or broken off
    kDeadlineClosure,  // a login or request closed at its deadline
    kBogusCommand,     // a command word outside the command set
    kRefusedCommand,   // a command the client's rights do not allow
};
inline constexpr int kLogKinds = 4;

inline constexpr int kLogSummaryWindowSeconds = 60;
// Lines of one kind written as they come in a window.
inline constexpr int kLogLinesPerWindow = 50;
// Lines of one kind beyond kLogLinesPerWindow written because their address is new.
inline constexpr int kLogNewAddressLines = 100;
// Addresses told apart per kind and window.
inline constexpr int kLogSummaryAddresses = 256;

// Logs one line of `kind` from the peer `address` ("a.b.c.d:port"; the port is not part of
// what is counted) through LogMessage, or only counts it (see above; a counted line is not
// even formatted). True when the line was written.
bool LogCounted(LogKind kind, const char* address, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Ends the windows whose minute is over (or whose start lies in the future: the clock was
// set back), each with its summary line when lines were left out.
void FlushLogSummaries();

// Ends every window now, each with its summary line when lines were left out (shutdown).
void FlushAllLogSummaries();

// Lines of `kind` left out in the open window so far.
int LogLinesLeftOut(LogKind kind);

// Test support: every window closed without a line.
void ResetLogSummaries();

}  // namespace orvane
