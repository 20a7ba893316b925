/*
 * Limits failed sign-ins per browser address. BeginSignIn admits an attempt and counts it as
 * pending; EndSignIn gives that place back and passes a failure on to RecordSignInFailure, which
 * blocks the address when too many fall within the window. Each BeginSignIn that returns 0
 * therefore needs one EndSignIn. A block that has run out is ended by the next SignInBlocked for
 * the address or by TendSignInBlocks, whichever comes first.
 */
#include "web/signin_guard.h"

#include <arpa/inet.h>

#include <array>
#include <mutex>
#include <unordered_map>

#include "base/clock.h"
#include "web/note.h"

namespace orvane::web {

namespace {

// `next` is the slot written next and `count` the number of slots in use, so unused slots are
// never read as failures at time 0.
struct Record {
    // Times of the last failures, a ring of kSignInFailures entries.
    std::array<std::int64_t, kSignInFailures> failures{};
    int next = 0;
    int count = 0;
    std::int64_t blocked_until = 0;  // 0: not blocked
    int refused = 0;
    int pending = 0;  // admitted sign-ins still waiting for the daemon
    std::int64_t last_seen = 0;
};

// Failures within the window before `now`.
int RecentFailures(const Record& r, std::int64_t now) {
    int n = 0;
    for (int i = 0; i < r.count; ++i) {
        // Walks back from the newest entry; adding the ring's size keeps the left side from going
        // negative. In a ring of ten with `next` 2, the slots are 1, 0, 9 and so on.
        const std::size_t at =
            static_cast<std::size_t>((r.next - 1 - i + kSignInFailures) % kSignInFailures);
        n += now - r.failures[at] < kSignInWindowSeconds ? 1 : 0;
    }
    return n;
}

std::mutex g_mu;
std::unordered_map<std::string, Record> g_records;

std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return "";
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The caller holds g_mu. Refusals are only counted during a block and noted once here, which keeps
// repeated attempts from filling the log.
void EndBlock(const std::string& address, Record& r) {
    if (r.refused > 0) {
        Note("Refused %d sign-ins from %s while its sign-ins were blocked.", r.refused,
             address.c_str());
    }
    // The failures are forgotten, so the address starts afresh. The pending count must survive,
    // because those sign-ins will still call EndSignIn.
    r = Record{.pending = r.pending, .last_seen = r.last_seen};
}

// Makes room for one more address (g_mu held).
void MakeRoom() {
    if (g_records.size() < kSignInAddresses) {
        return;
    }
    auto pick = g_records.end();
    for (auto it = g_records.begin(); it != g_records.end(); ++it) {
        const Record& r = it->second;
        if (r.pending > 0) {
            continue;  // its sign-in is still with the daemon
        }
        // An unblocked record is dropped before a blocked one, and among equals the one not seen
        // for longest. A block is thus given up only when no unblocked record can go. If all have
        // sign-ins pending, nothing is dropped and the new address is still added.
        const bool better = pick == g_records.end() ||
                            (pick->second.blocked_until != 0 && r.blocked_until == 0) ||
                            ((pick->second.blocked_until == 0) == (r.blocked_until == 0) &&
                             r.last_seen < pick->second.last_seen);
        if (better) {
            pick = it;
        }
    }
    if (pick != g_records.end()) {
        g_records.erase(pick);
    }
}

}  // namespace

std::string CanonicalAddress(const std::string& text) {
    std::string t = Trim(text);
    // Takes off the brackets that an IPv6 address may be written in, which inet_pton does not
    // accept.
    if (t.size() > 2 && t.front() == '[' && t.back() == ']') {
        t = t.substr(1, t.size() - 2);
    }
    char out[INET6_ADDRSTRLEN] = {};
    in_addr v4{};
    if (inet_pton(AF_INET, t.c_str(), &v4) == 1) {
        inet_ntop(AF_INET, &v4, out, sizeof out);
        return out;
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, t.c_str(), &v6) != 1) {
        return "";
    }
    // An IPv4 address mapped into IPv6 is written as plain IPv4, taken from its last four bytes,
    // so that one browser does not get two records.
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
        inet_ntop(AF_INET, &v6.s6_addr[12], out, sizeof out);
    } else {
        inet_ntop(AF_INET6, &v6, out, sizeof out);
    }
    return out;
}

std::string BrowserAddress(const std::string& peer, const std::string& forwarded_for,
                           const std::vector<std::string>& trusted_proxies) {
    std::string address = CanonicalAddress(peer);
    if (address.empty()) {
        // A peer that is no IP address is kept as it stands, so it still has a key to be counted
        // under.
        address = peer;
    }
    bool trusted = false;
    for (const std::string& proxy : trusted_proxies) {
        // Compared as text with the canonical form, so the entries of trusted_proxies must be
        // canonical themselves.
        trusted = trusted || proxy == address;
    }
    if (!trusted || forwarded_for.empty()) {
        return address;
    }
    // Proxies append the address they saw, so the last entry is the trusted proxy's own; earlier
    // ones may be whatever the browser sent.
    const auto comma = forwarded_for.rfind(',');
    const std::string last = CanonicalAddress(
        comma == std::string::npos ? forwarded_for : forwarded_for.substr(comma + 1));
    return last.empty() ? address : last;
}

std::int64_t SignInBlocked(const std::string& address) {
    std::lock_guard<std::mutex> lock(g_mu);
    const auto it = g_records.find(address);
    if (it == g_records.end() || it->second.blocked_until == 0) {
        return 0;
    }
    Record& r = it->second;
    const std::int64_t now = Now();
    if (now >= r.blocked_until) {
        EndBlock(address, r);
        return 0;
    }
    r.last_seen = now;
    ++r.refused;
    return r.blocked_until - now;
}

std::int64_t BeginSignIn(const std::string& address) {
    // SignInBlocked takes and releases g_mu itself, so it has to run before the lock below.
    if (const std::int64_t left = SignInBlocked(address); left > 0) {
        return left;
    }
    std::lock_guard<std::mutex> lock(g_mu);
    if (g_records.find(address) == g_records.end()) {
        MakeRoom();
    }
    Record& r = g_records[address];
    const std::int64_t now = Now();
    r.last_seen = now;
    // Pending sign-ins count as if they will fail; otherwise many sent at once would all be
    // admitted before the first failure is recorded. With a limit of ten, 7 recent failures and 3
    // pending refuse the next.
    if (RecentFailures(r, now) + r.pending >= kSignInFailures) {
        return 1;  // as many as may still fail are with the daemon: a moment later
    }
    ++r.pending;
    return 0;
}

void EndSignIn(const std::string& address, bool failed) {
    {
        std::lock_guard<std::mutex> lock(g_mu);
        const auto it = g_records.find(address);
        // The record may be gone after ResetSignInGuard, and the count must not drop below zero.
        if (it != g_records.end() && it->second.pending > 0) {
            --it->second.pending;
        }
    }
    if (failed) {
        // Called after the block above has released g_mu, which RecordSignInFailure locks again.
        RecordSignInFailure(address);
    }
}

bool RecordSignInFailure(const std::string& address) {
    std::lock_guard<std::mutex> lock(g_mu);
    const std::int64_t now = Now();
    if (g_records.find(address) == g_records.end()) {
        MakeRoom();
    }
    Record& r = g_records[address];
    r.last_seen = now;
    // Sign-ins admitted before the block may still fail during it; they neither prolong it nor
    // repeat the alert.
    if (r.blocked_until != 0) {
        return false;
    }
    r.failures[static_cast<std::size_t>(r.next)] = now;
    r.next = (r.next + 1) % kSignInFailures;
    if (r.count < kSignInFailures) {
        ++r.count;
    }
    // The oldest of the last ten failures is the one the ring overwrites next.
    const std::int64_t oldest = r.failures[static_cast<std::size_t>(r.next)];
    // Until the ring is full, the slot at `next` holds no failure, so the count is tested first.
    // With ten slots, the tenth failure fills slot 9 and `next` returns to 0, the first failure;
    // the block starts if that one is still inside the window.
    if (r.count < kSignInFailures || now - oldest >= kSignInWindowSeconds) {
        return false;
    }
    r.blocked_until = now + kSignInBlockSeconds;
    Note(
        "SECURITY ALERT! Browser at %s failed to sign in %d times within %d seconds! Its "
        "sign-ins are refused for %d seconds.",
        address.c_str(), kSignInFailures, static_cast<int>(kSignInWindowSeconds),
        static_cast<int>(kSignInBlockSeconds));
    return true;
}

void TendSignInBlocks() {
    std::lock_guard<std::mutex> lock(g_mu);
    const std::int64_t now = Now();
    for (auto it = g_records.begin(); it != g_records.end();) {
        Record& r = it->second;
        if (r.blocked_until != 0 && now >= r.blocked_until) {
            // EndBlock clears blocked_until but keeps last_seen, so the test below can erase the
            // record in the same pass.
            EndBlock(it->first, r);
        }
        // Failures older than the window count for nothing any more.
        if (r.blocked_until == 0 && r.pending == 0 && now - r.last_seen >= kSignInWindowSeconds) {
            it = g_records.erase(it);
        } else {
            ++it;
        }
    }
}

int BlockedAddresses() {
    std::lock_guard<std::mutex> lock(g_mu);
    int n = 0;
    for (const auto& [address, r] : g_records) {
        // A block that has run out is still counted until it is ended.
        n += r.blocked_until != 0 ? 1 : 0;
    }
    return n;
}

void ResetSignInGuard() {
    std::lock_guard<std::mutex> lock(g_mu);
    g_records.clear();
}

}  // namespace orvane::web
