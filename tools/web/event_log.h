// What the daemon told one signed-in person: its event messages (console lines with the
// game's chat and events, map changes, kicks, ...) kept in order for the live page, which
// reads them as server-sent events.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace orvane::web {

struct LoggedEvent {
    std::uint64_t seq = 0;  // 1, 2, ... in arrival order
    std::int64_t time = 0;  // seconds since 1970 (Now())
    std::uint32_t code = 0;
    std::string text;  // the event's data up to its first zero byte
};

class EventLog {
  public:
    static constexpr std::size_t kKept = 500;

    void Append(std::uint32_t code, const std::string& text);
    // The kept events after `seq`; when there are none, waits up to `wait` for one. Empty
    // on time-out and once the log is closed.
    std::vector<LoggedEvent> After(std::uint64_t seq, std::chrono::milliseconds wait);
    // Wakes every waiter; nothing is appended afterwards.
    void Close();
    // Wakes every waiter (their After returns what it has, maybe nothing).
    void Wake();
    bool closed() const;
    std::uint64_t last_seq() const;

  private:
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::deque<LoggedEvent> kept_;
    std::uint64_t next_ = 1;
    bool closed_ = false;
    std::uint64_t wakes_ = 0;
};

}  // namespace orvane::web
