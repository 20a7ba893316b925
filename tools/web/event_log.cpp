/*
 * Keeps a bounded queue of numbered events under one lock, which Append fills and readers wait on
 * with the last number they have seen.
 */
#include "web/event_log.h"

#include "base/clock.h"

namespace orvane::web {

void EventLog::Append(std::uint32_t code, const std::string& text) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (closed_) {
            return;
        }
        kept_.push_back({next_++, Now(), code, text});
        // The oldest go first, so a reader more than kKept events behind sees a gap in seq;
        // numbers are not reused.
        while (kept_.size() > kKept) {
            kept_.pop_front();
        }
    }
    cv_.notify_all();
}

std::vector<LoggedEvent> EventLog::After(std::uint64_t seq, std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(mu_);
    // Each waiter compares against the count it found on entry, so a single Wake releases all of
    // them without anyone resetting a flag.
    const std::uint64_t wakes = wakes_;
    const auto ready = [&] {
        return closed_ || wakes_ != wakes || (!kept_.empty() && kept_.back().seq > seq);
    };
    if (!cv_.wait_for(lock, wait, ready) || closed_) {
        return {};
    }
    std::vector<LoggedEvent> out;
    for (const LoggedEvent& e : kept_) {
        if (e.seq > seq) {
            out.push_back(e);
        }
    }
    return out;
}

void EventLog::Close() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        closed_ = true;
    }
    cv_.notify_all();
}

void EventLog::Wake() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        ++wakes_;
    }
    cv_.notify_all();
}

bool EventLog::closed() const {
    std::lock_guard<std::mutex> lock(mu_);
    return closed_;
}

std::uint64_t EventLog::last_seq() const {
    std::lock_guard<std::mutex> lock(mu_);
    return next_ - 1;
}

}  // namespace orvane::web
