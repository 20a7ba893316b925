#include "remote/penalty.h"

#include <array>

#include "base/clock.h"
#include "base/log.h"
#include "base/options.h"
#include "base/util.h"

namespace orvane {
namespace {

struct AddressRecord {
    std::uint32_t ip = 0;
    bool used = false;
    // Times of the last failures, a ring of kPenaltyFailures entries.
    std::array<std::int64_t, kPenaltyFailures> failures{};
    int next = 0;
    int count = 0;
    std::int64_t penalty_until = 0;  // 0: not penalised
    int refused = 0;
    std::int64_t last_seen = 0;
};

std::array<AddressRecord, kPenaltyAddresses> g_records;

AddressRecord* Find(std::uint32_t ip) {
    for (AddressRecord& r : g_records) {
        if (r.used && r.ip == ip) {
            return &r;
        }
    }
    return nullptr;
}

// A record for `ip`: its own, a free one, or the one idle for longest that is not penalised
// (a penalised one only when every record is).
AddressRecord& Take(std::uint32_t ip) {
    if (AddressRecord* r = Find(ip)) {
        return *r;
    }
    AddressRecord* pick = nullptr;
    for (AddressRecord& r : g_records) {
        if (!r.used) {
            pick = &r;
            break;
        }
        // Overwriting a penalised record would end its penalty early and without the summary line,
        // so last_seen is compared only between two records of the same kind.
        const bool better =
            pick == nullptr || (pick->penalty_until != 0 && r.penalty_until == 0) ||
            ((pick->penalty_until == 0) == (r.penalty_until == 0) && r.last_seen < pick->last_seen);
        if (better) {
            pick = &r;
        }
    }
    *pick = AddressRecord{};
    pick->ip = ip;
    pick->used = true;
    return *pick;
}

void EndPenalty(AddressRecord& r) {
    if (r.refused > 0) {
        LogMessage(kLogWarning, "Refused %i connections from %s while its logins were blocked.",
                   r.refused, FormatIPv4(r.ip));
    }
    r.penalty_until = 0;
    r.refused = 0;
    r.count = 0;
    r.next = 0;
}

}  // namespace

bool PenaltyExempt(std::uint32_t ip) {
    for (const std::uint32_t exempt : Options().penalty_exempt) {
        if (exempt == ip) {
            return true;
        }
    }
    return false;
}

void RecordLoginFailure(std::uint32_t ip) {
    if (PenaltyExempt(ip)) {
        return;  // the failure's own line is logged by the login; no count, no penalty
    }
    const std::int64_t now = Now();
    AddressRecord& r = Take(ip);
    r.last_seen = now;
    if (r.penalty_until != 0) {
        return;
    }
    r.failures[static_cast<std::size_t>(r.next)] = now;
    r.next = (r.next + 1) % kPenaltyFailures;
    if (r.count < kPenaltyFailures) {
        ++r.count;
    }
    // The oldest of the last ten failures is the one the ring overwrites next.
    const std::int64_t oldest = r.failures[static_cast<std::size_t>(r.next)];
    if (r.count == kPenaltyFailures && now - oldest < kPenaltyWindowSeconds) {
        r.penalty_until = now + kPenaltySeconds;
        LogMessage(kLogWarning,
                   "SECURITY ALERT! Client at %s failed to log in %i times within %i seconds! "
                   "Its connections are refused for %i seconds.",
                   FormatIPv4(ip), kPenaltyFailures, kPenaltyWindowSeconds, kPenaltySeconds);
    }
}

bool RefuseConnection(std::uint32_t ip) {
    AddressRecord* r = Find(ip);
    if (r == nullptr || r->penalty_until == 0) {
        return false;
    }
    const std::int64_t now = Now();
    // The time is tested here too, so an address is let in again on time even when TendPenalties
    // has not run since.
    if (now >= r->penalty_until) {
        EndPenalty(*r);
        return false;
    }
    r->last_seen = now;
    ++r->refused;
    return true;
}

void TendPenalties() {
    const std::int64_t now = Now();
    for (AddressRecord& r : g_records) {
        if (r.used && r.penalty_until != 0 && now >= r.penalty_until) {
            EndPenalty(r);
        }
    }
}

int PenalisedAddresses() {
    int n = 0;
    for (const AddressRecord& r : g_records) {
        n += r.used && r.penalty_until != 0 ? 1 : 0;
    }
    return n;
}

void ResetPenalties() {
    g_records = {};
}

}  // namespace orvane
