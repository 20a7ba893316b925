// Per-address penalties for failed logins: an address that fails to log in ten times within
// a minute has its further connections closed at once for a while, with one line when the
// penalty begins and one summary line of what it refused when it ends.
#pragma once

#include <cstdint>

namespace orvane {

// Failed logins within the window that start a penalty.
inline constexpr int kPenaltyFailures = 10;
inline constexpr int kPenaltyWindowSeconds = 60;
// How long the connections of a penalised address are refused.
inline constexpr int kPenaltySeconds = 60;
// Addresses remembered at a time; the one with the oldest activity makes room.
inline constexpr int kPenaltyAddresses = 256;

// True for the addresses of --penalty-exempt: trusted front ends that keep a penalty of
// their own for the people behind them (the web console). Their failures are never counted.
bool PenaltyExempt(std::uint32_t ip);

// Counts one failed login (a refused account, a broken-off or timed-out handshake, a wrong
// protocol version) of the IPv4 address `ip` (host byte order). The tenth within the
// window starts the penalty and logs it. Exempt addresses are not counted.
void RecordLoginFailure(std::uint32_t ip);

// True while `ip` is penalised; the connection is counted as refused (no line of its own).
bool RefuseConnection(std::uint32_t ip);

// Ends the penalties whose time is up, each with its summary line. Called every pass.
void TendPenalties();

// Penalised addresses at the moment (tests and the status line).
int PenalisedAddresses();

void ResetPenalties();

}  // namespace orvane
