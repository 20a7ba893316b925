// orvane_history_bench: the web console's history under a week of load. Fills a fresh
// history with a week of simulated rows (two servers: a player sample every 30 s, a round
// every 25 minutes, a chat line every 20 s, a game event a minute), once with the default
// bound and once with a small one that forces pruning, then times the queries behind the
// history pages. It is a report: it exits 0 whether or not a target is met.
//
//   orvane_history_bench [--short]     (--short: two days of rows instead of a week, and
//                                       no run that fills the default bound)
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "web/history.h"

namespace {

using namespace orvane::web;
using Clock = std::chrono::steady_clock;

// Fills the history with simulated rows, watches how large its file grows against a bound, and
// times the queries on the result. main() makes a temporary directory and calls Run() once per
// bound and length; Run() opens the history, has FillHistory() write the rows, prints the size and
// writing figures, times each query with Time() and resets the history. The history functions take
// no handle, so they all act on the one opened last, and the runs have to follow one another.
constexpr std::int64_t kStart = 1'800'000'000;
constexpr std::int64_t kDay = 86400;
// Rows are written for both servers, but the queries ask only for the first, so they have to pick
// its rows out from among the other's.
const char* const kServers[] = {"203.0.113.5:14667", "203.0.113.6:14667"};
const char* const kMaps[] = {"wake",   "berlin", "el_alamein", "stalingrad",
                             "midway", "omaha",  "kursk",      "market_garden",
                             "tobruk", "bocage", "coral_sea",  "guadalcanal"};
// The searches in Run() depend on these: "flag" and "medic" each occur in one entry of the twelve,
// "zebra" in none. The number of entries is repeated as `% 12` in FillHistory().
const char* const kWords[] = {"gg",  "nice shot", "who has the flag", "next map?",
                              "lag", "medic!",    "cover me",         "good evening all",
                              "rtv", "admin?",    "hello everybody",  "tanks on the left"};

double Ms(Clock::time_point since) {
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

struct Fill {
    std::int64_t rows = 0;
    double seconds = 0;
    std::int64_t most_bytes = 0;
};

// A simulated stretch of `days` for both servers. The flushes every simulated hour are
// what the writer sees in real use: small batches.
Fill FillHistory(std::int64_t days) {
    Fill f;
    const auto t0 = Clock::now();
    // Each fill restarts from the same seed, so runs of equal length under different bounds are
    // given the same rows to store.
    unsigned seed = 7;
    const auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        // The low bits of such a generator repeat after short periods, so the result is taken from
        // bits 16 to 30: 0 to 32767.
        return (seed >> 16) & 0x7FFF;
    };
    // Ten seconds divides each interval tested below (30, 20, 60 and 1500 s), so no row is stepped
    // over. A week gives each server 20,160 samples, 30,240 chat lines, 10,080 events and 403
    // rounds: 121,766 rows for the two.
    for (std::int64_t t = 0; t < days * kDay; t += 10) {
        const std::int64_t now = kStart + t;
        for (int s = 0; s < 2; ++s) {
            const std::string server = kServers[s];
            const int hour = static_cast<int>(t / 3600 % 24);
            // Peaks at hour 20 with 20 to 24 players and falls by two for each hour away from it:
            // hour 15 gives 10 to 14, hour 3 would be negative and becomes 0.
            const int players =
                std::max(0, 20 - std::abs(hour - 20) * 2 + static_cast<int>(next() % 5));
            if (t % 30 == 0) {
                RecordPlayerSample(server, now, players, 32);
                ++f.rows;
            }
            if (t % 20 == 0) {
                const int p = static_cast<int>(next() % 40);
                RecordChat(server, now, "Player " + std::to_string(p),
                           std::string(kWords[next() % 12]) + " " + std::to_string(t),
                           next() % 4 == 0 ? ChatKind::kTeam : ChatKind::kAll);
                ++f.rows;
            }
            if (t % 60 == 0) {
                RecordGameEvent(server, now, "console-line",
                                "Player " + std::to_string(next() % 40) + " joined the game");
                ++f.rows;
            }
            // A round is recorded when it ends and covers the 1500 s before, so there is none at t
            // = 0.
            if (t % 1500 == 0 && t > 0) {
                RoundRecord r;
                r.server = server;
                r.start = now - 1500;
                r.end = now;
                r.map = kMaps[next() % 12];
                r.mode = "conquest";
                r.mod = "bf1942";
                r.players = players;
                r.scores = std::to_string(next() % 300) + " / " + std::to_string(next() % 300);
                r.tickets = "0 / " + std::to_string(next() % 150);
                RecordRound(r);
                ++f.rows;
            }
        }
        if (t % 3600 == 0) {
            FlushHistory();
            f.most_bytes = std::max(f.most_bytes, GetHistoryStats().file_bytes);
        }
    }
    // The last flush in the loop came an hour before the end; this one writes the rows since then,
    // and its time counts in `seconds`.
    FlushHistory();
    f.most_bytes = std::max(f.most_bytes, GetHistoryStats().file_bytes);
    f.seconds = Ms(t0) / 1000;
    return f;
}

struct Timing {
    double median = 0;
    double worst = 0;
    std::size_t answered = 0;
};

// Calls `query` `runs` times, which must be at least 1, as the median and worst are read from the
// sorted times. For 20 runs the median is element 10, the upper of the middle two. `answered`
// keeps the row count of the last call.
template <typename Query>
Timing Time(int runs, Query query) {
    std::vector<double> ms;
    Timing t;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        t.answered = query();
        ms.push_back(Ms(start));
    }
    std::sort(ms.begin(), ms.end());
    t.median = ms[ms.size() / 2];
    t.worst = ms.back();
    return t;
}

void Row(const std::string& figure, const std::string& measured, const std::string& target,
         bool met) {
    std::printf("| %-52s | %46s | %-22s | %-3s |\n", figure.c_str(), measured.c_str(),
                target.c_str(), met ? "yes" : "no");
}

std::string Mib(std::int64_t bytes) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f MiB", static_cast<double>(bytes) / (1 << 20));
    return text;
}

void Run(const std::string& dir, std::int64_t days, std::int64_t bound, bool queries) {
    const std::string path = dir + "/history-" + std::to_string(bound) + ".sqlite";
    std::string error;
    if (!OpenHistory(path, bound, &error)) {
        std::printf("note: %s\n", error.c_str());
        return;
    }
    const Fill f = FillHistory(days);
    const HistoryStats st = GetHistoryStats();
    char text[128];
    std::snprintf(text, sizeof text, "%s most, %s at the end", Mib(f.most_bytes).c_str(),
                  Mib(st.file_bytes).c_str());
    // Judged by the largest size seen after a flush, not by the size at the end, which pruning may
    // have brought down again.
    Row(std::to_string(days) + " days of rows, bound " + Mib(bound), text, "at most " + Mib(bound),
        f.most_bytes <= bound);
    // The floor of 0.001 s keeps the rate finite if the fill took no measurable time.
    std::snprintf(text, sizeof text, "%lld rows in %.1f s (%.0f/s), %lld pruned, %lld dropped",
                  static_cast<long long>(f.rows), f.seconds, f.rows / std::max(0.001, f.seconds),
                  static_cast<long long>(st.pruned_rows), static_cast<long long>(st.dropped));
    Row("  writing", text, "-", true);
    if (queries) {
        const std::string server = kServers[0];
        // Ten seconds after the last simulated step. In a two-day run the seven-day windows below
        // begin five days before the first row, so they cover only the two days.
        const std::int64_t end = kStart + days * kDay;
        struct Q {
            const char* what;
            std::function<std::size_t()> run;
        };
        // The lambdas hold `server` and `end` by reference, so the list must not outlive this
        // block.
        const std::vector<Q> qs = {
            {"players over the last day (5 min steps)",
             [&] { return PlayerSeries(server, end - kDay, end, 300).size(); }},
            {"players over the last week (30 min steps)",
             [&] { return PlayerSeries(server, end - 7 * kDay, end, 1800).size(); }},
            {"rounds per map over the week",
             [&] { return RoundsPerMap(server, end - 7 * kDay).size(); }},
            {"last 20 rounds", [&] { return RecentRounds(server, 20).size(); }},
            {"chat search by text (100 lines)",
             [&] {
                 return SearchChat(server, {"flag", "", 0, 0, 101, 0}).size();
             }},
            {"chat search by player and text",
             [&] {
                 return SearchChat(server, {"medic", "player 17", 0, 0, 101, 0}).size();
             }},
            {"chat of yesterday by player",
             [&] {
                 return SearchChat(server, {"", "player 3", end - 2 * kDay, end - kDay, 101, 0})
                     .size();
             }},
            {"chat search that finds nothing (all rows read)",
             [&] {
                 return SearchChat(server, {"zebra", "", 0, 0, 101, 0}).size();
             }},
            {"recent chat (50 lines)", [&] { return RecentChat(server, 50).size(); }},
        };
        for (const Q& q : qs) {
            const Timing t = Time(20, q.run);
            std::snprintf(text, sizeof text, "%.2f ms median, %.2f ms worst (%zu rows)", t.median,
                          t.worst, t.answered);
            // The slowest of the 20 calls decides, so a single one over 300 ms gives "no" whatever
            // the median.
            Row(std::string("  ") + q.what, text, "within 300 ms", t.worst <= 300);
        }
    }
    ResetHistory();
}

}  // namespace

int main(int argc, char** argv) {
    const bool short_run = argc > 1 && std::string(argv[1]) == "--short";
    const std::int64_t days = short_run ? 2 : 7;
    const char* tmp = getenv("TMPDIR");
    // TMPDIR is used only when it is an absolute path; unset, empty or relative, it gives way to
    // /tmp.
    std::string base = tmp != nullptr && tmp[0] == '/' ? std::string(tmp) : "/tmp";
    std::string pattern = base + "/orvane-history-bench-XXXXXX";
    // mkdtemp() writes the final name over the six X characters, so it needs a writable,
    // null-terminated copy; `dir` is read from that buffer afterwards.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) {
        std::perror("orvane_history_bench: mkdtemp");
        return 1;
    }
    const std::string dir = buf.data();
    std::printf("| %-52s | %46s | %-22s | %-3s |\n", "figure", "measured", "target", "met");
    // Each dash count is the column's width plus the two spaces around it, as in 52 + 2 = 54; a
    // change of width in Row() has to be made here too.
    std::printf("|%s|%s|%s|%s|\n", std::string(54, '-').c_str(), std::string(48, '-').c_str(),
                std::string(24, '-').c_str(), std::string(5, '-').c_str());
    Run(dir, days, 64LL << 20, true);
    Run(dir, days, 4LL << 20, true);
    if (!short_run) {
        // The default bound full: ten weeks of rows, the oldest pruned, every search
        // reading the most lines it ever will.
        Run(dir, 70, 64LL << 20, true);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
