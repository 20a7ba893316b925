/*
 * Serves wall-clock and monotonic time from one optional pinned value, so while it is set both
 * stand still together until SetClock, AdvanceClock or ClearClock changes it.
 */
#include "base/clock.h"

#include <time.h>

#include <optional>

namespace orvane {
namespace {
std::optional<std::int64_t> g_pinned;
}

std::int64_t Now() {
    if (g_pinned) {
        return *g_pinned;
    }
    return static_cast<std::int64_t>(std::time(nullptr));
}

std::int64_t MonotonicMillis() {
    if (g_pinned) {
        return *g_pinned * 1000;
    }
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Whole milliseconds, with the rest cut off: 2 s and 345678901 ns give 2345.
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void SetClock(std::int64_t seconds) {
    g_pinned = seconds;
}

void AdvanceClock(std::int64_t seconds) {
    // Without a pinned time there is nothing to advance, and the call has no effect.
    if (g_pinned) {
        *g_pinned += seconds;
    }
}

void ClearClock() {
    g_pinned.reset();
}

std::tm LocalTime(std::int64_t seconds) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm out{};
    localtime_r(&t, &out);
    return out;
}

}  // namespace orvane
