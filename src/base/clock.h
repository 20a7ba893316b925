// The daemon's one source of the current time. Tests may pin it.
#pragma once

#include <cstdint>
#include <ctime>

namespace orvane {

// Seconds since 1970-01-01 UTC: the real time, or the pinned time while one is set.
std::int64_t Now();

// Milliseconds of a monotonic clock, for deadlines of waits: unaffected by changes of the
// system time. While the clock is pinned, the pinned seconds times 1000.
std::int64_t MonotonicMillis();

// Pins the clock to `seconds` (tests only); ClearClock returns to the real time.
void SetClock(std::int64_t seconds);
void AdvanceClock(std::int64_t seconds);
void ClearClock();

// Local broken-down time of `seconds`.
std::tm LocalTime(std::int64_t seconds);

}  // namespace orvane
