// Beside the requests: the daemons' events are read as they arrive, idle and lost
// sign-ins end, and the players are sampled for the dashboard's chart.
#include <poll.h>

#include <chrono>
#include <thread>

#include "proto/protocol.h"
#include "web/http.h"
#include "web/note.h"
#include "web/signin_guard.h"

namespace orvane::web {

// Each pass rebuilds the poll list from the sessions of that moment. The shared pointers in
// `polled` keep them alive until Pump has run, and both waits last at most 250 ms, so `stop` is
// looked at regularly.
void RunHousekeeping(const Console& console, const std::atomic<bool>& stop) {
    auto last_reap = std::chrono::steady_clock::now();
    while (!stop) {
        const auto sessions = AllSessions();
        std::vector<pollfd> fds;
        std::vector<std::shared_ptr<WebSession>> polled;
        for (const auto& s : sessions) {
            const int fd = s->link().fd();
            if (fd >= 0) {
                fds.push_back({fd, POLLIN, 0});
                polled.push_back(s);
            }
        }
        if (fds.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        } else if (poll(fds.data(), fds.size(), 250) > 0) {
            bool any = false;
            for (std::size_t i = 0; i < fds.size(); ++i) {
                // `fds` and `polled` are filled in step, so index i names one session in both.
                // poll also sets POLLERR and POLLHUP unasked, so Pump runs for a broken connection
                // too.
                if (fds[i].revents != 0) {
                    polled[i]->link().Pump();
                    any = true;
                }
            }
            // poll returns at once while data stays unread, so without this pause the loop would
            // spin.
            if (any) {
                // An exchange may hold the connection and read the data itself.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        FeedHistory();
        const auto now = std::chrono::steady_clock::now();
        // History is fed on every pass, the work below at most once a second.
        if (now - last_reap < std::chrono::seconds(1)) {
            continue;
        }
        last_reap = now;
        TendSignInBlocks();
        for (const auto& [user, reason] : ReapSessions(console.options.idle_timeout)) {
            Note("the sign-in of %s ended: %s", user.c_str(), reason.c_str());
        }
        // The list is fetched anew, because reaping may have changed it.
        for (const auto& s : AllSessions()) {
            if (stop) {
                break;
            }
            if ((s->link().May(kCmdGetStatusSummary) || s->link().May(kCmdGetPlayerList)) &&
                s->SampleDue()) {
                SampleStatus(*s);
            }
        }
    }
}

}  // namespace orvane::web
