// The login handshake of freshly accepted remote administration connections.
//
// A login never holds the main loop: an accepted socket becomes a pending login that the
// loop watches with the others, and every time its bytes arrive the handshake goes as far
// as they allow. A pending login that has not sent its credentials (64 bytes) within
// kLoginDeadlineMillis of its acceptance, or its protocol version byte within as long
// after the daemon's answer, is closed at that deadline with one log line. Failed logins
// count towards the per-address penalty (remote/penalty.h). The lines of failed logins and
// of closures at the deadline are summarised past their first ones in a minute
// (base/log_summary.h), so that a flood from many addresses cannot fill the log.
#pragma once

#include <cstdint>

namespace orvane {

inline constexpr int kLoginDeadlineMillis = 5000;
// Logins in progress at a time; a new one beyond that closes the oldest.
inline constexpr int kMaxPendingLogins = 128;

// Takes a freshly accepted socket into the login and goes as far as the bytes already
// there allow. A connection from an address whose logins are blocked (remote/penalty.h) is
// closed at once, without a line of its own. 1: the client is logged in and holds a slot; 0: the
// login waits for more bytes; -1: the login ended (refused or failed, logged) and the socket is
// closed.
int BeginLogin(int fd);

// Goes on with the pending login on `fd` once the loop found it readable; results as for
// BeginLogin. -1 also for a socket that is no pending login (left alone).
int ContinueLogin(int fd);

// Closes every pending login whose deadline has passed, each with its log line.
void ExpireLogins();

// The pending logins, for the loop's watched set: their number, the socket of entry i
// (0 <= i < PendingLoginCount()), and the earliest deadline in MonotonicMillis() terms
// (-1 when none waits).
int PendingLoginCount();
int PendingLoginSocket(int index);
std::int64_t NextLoginDeadline();

// Closes every pending login without a line (shutdown, tests).
void ResetLogins();

// Runs a whole login on a freshly accepted socket, waiting for its bytes up to the
// deadlines (tests and tools; the daemon's loop never waits here). 1: the client is logged
// in and holds a slot. 0: refused (LastError 0, already logged) or the exchange failed
// (LastError holds the system error). The caller closes the socket on 0.
int HandleLogin(int fd);

}  // namespace orvane
