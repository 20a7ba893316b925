// Noticing a game server that exists but no longer answers (-hangrestart).
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>

#include "base/clock.h"
#include "base/options.h"
#include "gamelink/console.h"
#include "supervisor/process.h"
#include "supervisor/start.h"
#include "supervisor/watch.h"

namespace orvane {
namespace {

// The server whose silence is counted, and since when it is watched (MonotonicMillis).
std::int32_t g_watched_pid = 0;
std::int64_t g_watched_since = 0;

// Whether a silence can be told at all: a running server with a console in use (without
// one nothing ever asks it anything), and no stop under way.
bool Watchable() {
    const ServerProcess& server = Server();
    return server.running && server.pid > 0 && !StopInProgress() && ConsoleUser()[0] != '\0';
}

}  // namespace

int ServerSilentSeconds() {
    if (!Watchable()) {
        g_watched_pid = 0;
        return 0;
    }
    // Counted on the monotonic clock: a step of the system time is no silence.
    const std::int64_t now = MonotonicMillis();
    const ServerProcess& server = Server();
    if (server.pid != g_watched_pid) {
        // A server this daemon started is counted from its start; one found running from
        // the first look at it.
        g_watched_pid = server.pid;
        const bool ours = server.parent == getpid() && server.start_time != 0;
        const std::int64_t age = ours ? std::max<std::int64_t>(Now() - server.start_time, 0) : 0;
        g_watched_since = now - age * 1000;
    }
    const std::int64_t silent = (now - std::max(GameAnsweredAtMillis(), g_watched_since)) / 1000;
    return static_cast<int>(std::clamp<std::int64_t>(silent, 0, INT_MAX));
}

bool CheckHungServer() {
    const int limit = Options().hang_restart;
    if (limit <= 0) {
        return false;
    }
    const int silent = ServerSilentSeconds();
    if (silent < limit) {
        return false;
    }
    // Only a game that is there can hang; one that is gone is a crash and found as one.
    ProcessStat stat;
    if (!ReadProcessStat(Server().pid, &stat) || stat.state == 'Z' || stat.state == 'X') {
        return false;
    }
    EndHungServer(silent);
    g_watched_pid = 0;
    return StopInProgress();
}

void ResetHangWatch() {
    g_watched_pid = 0;
    g_watched_since = 0;
}

}  // namespace orvane
