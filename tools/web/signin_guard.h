// The console's own penalty for failed sign-ins, per browser address: an address with ten
// failed sign-ins within a minute has its sign-ins refused for a minute, before the daemon
// is asked. The console logs in to the daemon from one address for every browser, so it
// must keep the daemon's per-address penalty from ever counting the console itself (the
// daemon exempts the console's source address, see orvaned --penalty-exempt).
//
// The browser's address is the connection's own, or, when the connection comes from a
// trusted reverse proxy, the last address of its X-Forwarded-For header (the one the proxy
// added itself; addresses before it are whatever the browser sent).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvane::web {

inline constexpr int kSignInFailures = 10;
inline constexpr std::int64_t kSignInWindowSeconds = 60;
inline constexpr std::int64_t kSignInBlockSeconds = 60;
// Addresses remembered at a time; the one idle for longest (not blocked) makes room.
inline constexpr std::size_t kSignInAddresses = 4096;

// The canonical text of an IPv4 or IPv6 address ("::ffff:a.b.c.d" becomes "a.b.c.d"), or
// "" when `text` is not one.
std::string CanonicalAddress(const std::string& text);

// The browser's address of a request: `peer` (the connection's address), or the last
// entry of `forwarded_for` when `peer` is one of `trusted_proxies` (canonical addresses)
// and that entry is an address. A trusted proxy's request without a usable header counts
// as the proxy's own.
std::string BrowserAddress(const std::string& peer, const std::string& forwarded_for,
                           const std::vector<std::string>& trusted_proxies);

// Seconds the sign-ins of `address` are still refused (0: not blocked). A refusal is
// counted for the summary line at the end of the block.
std::int64_t SignInBlocked(const std::string& address);

// Admits one sign-in of `address` to the daemon: 0 when admitted (EndSignIn must follow),
// else the seconds to wait. Sign-ins still waiting for the daemon count as failures that
// may come, so that many at once cannot get more than ten tries past the penalty.
std::int64_t BeginSignIn(const std::string& address);
// Ends an admitted sign-in; a failed one is counted (RecordSignInFailure).
void EndSignIn(const std::string& address, bool failed);
// Counts a failed sign-in of `address`; true when it started the block (logged).
bool RecordSignInFailure(const std::string& address);
// Ends the blocks whose time is up, each with its summary line (the housekeeping calls it).
void TendSignInBlocks();

// Test support.
int BlockedAddresses();
void ResetSignInGuard();

}  // namespace orvane::web
