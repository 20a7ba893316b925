// The idle cost of the main loop with a running game (time on a CPU and wake-ups over a
// window), and memory: private and shared apart for the dynamic build, resident for the
// static one, idle and with 16 logged-in clients and 64 players.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench.h"

namespace orvane::bench {

namespace {

constexpr int kClients = 16;
constexpr int kPlayers = 64;

struct Running {
    std::string name;
    std::unique_ptr<Site> site;
    std::vector<std::unique_ptr<AdminClient>> clients;
};

// Private memory apart: the daemon's own (heap included) and the libraries' relocated
// data; then what is shared with other processes, out of the resident total.
std::string MemoryText(const ProcessUse& use) {
    return Format("own %s (heap %s) + libraries %s; shared %s of resident %s",
                  MiB(use.own_private).c_str(), MiB(use.heap_bytes).c_str(),
                  MiB(use.library_private).c_str(), MiB(use.shared_bytes).c_str(),
                  MiB(use.rss).c_str());
}

// The static build maps no file but itself; a library loaded at run time maps a second C
// library beside it.
std::string StaticText(const ProcessUse& use) {
    std::string text = Format("private %s (heap %s), file pages %s", MiB(use.private_bytes).c_str(),
                              MiB(use.heap_bytes).c_str(), MiB(use.file_bytes).c_str());
    if (!use.libraries.empty()) {
        text += "; loaded:";
        for (const std::string& path : use.libraries) {
            text += " " + path.substr(path.rfind('/') + 1);
        }
    }
    return text;
}

bool Load(Running& r, std::string* problem) {
    for (int i = 0; i < kClients; ++i) {
        auto c = std::make_unique<AdminClient>();
        const int result = c->Login(r.site->daemon_port(), r.site->key(), Site::AccountName(1),
                                    Site::AccountPassword(1));
        if (result != 0) {
            *problem = Format("client %d of %s: login result %d", i + 1, r.name.c_str(), result);
            return false;
        }
        r.clients.push_back(std::move(c));
    }
    for (int i = 1; i <= kPlayers; ++i) {
        const std::string line =
            Format("player add name=Player%02d ip=10.0.%d.%d hash=%032x ping=40", i, i / 200,
                   i % 200 + 1, static_cast<unsigned>(0xA000 + i));
        std::string answer;
        if (!r.site->GameControl(line, &answer)) {
            *problem = Format("player %d of %s: %s", i, r.name.c_str(), answer.c_str());
            return false;
        }
    }
    return true;
}

}  // namespace

void RunIdleAndMemoryFigures(const RunPlan& plan, const std::string& daemon,
                             const std::string& static_daemon, const std::string& gamesim) {
    if (!IsExecutable(gamesim)) {
        AddNote("idle and memory figures skipped: no simulator at " + gamesim);
        return;
    }
    for (const std::string& binary : {daemon, static_daemon}) {
        WriteBack(binary);
    }
    std::vector<Running> all;
    for (const auto& [name, binary] :
         {std::pair<std::string, std::string>{"dynamic", daemon}, {"static", static_daemon}}) {
        if (!IsExecutable(binary)) {
            AddNote("no " + name + " build at " + binary);
            continue;
        }
        SiteOptions options;
        options.daemon = binary;
        options.gamesim = gamesim;
        options.start_game = true;
        options.monitor_period = plan.monitor_period;
        options.max_players = kPlayers;
        Running r{name, std::make_unique<Site>(options), {}};
        std::string error;
        if (!r.site->Start(&error)) {
            AddNote("the " + name + " daemon with a running game did not start: " + error);
            continue;
        }
        all.push_back(std::move(r));
    }
    if (all.empty()) {
        return;
    }
    // The first passes have run (console connected, first status queries, first supervision
    // pass); let the loop settle into its idle rhythm.
    std::this_thread::sleep_for(std::chrono::seconds(plan.full ? 5 : 2));

    std::vector<ProcessUse> before;
    for (Running& r : all) {
        before.push_back(ReadProcessUse(r.site->daemon_pid()));
    }
    const auto window_start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(plan.idle_seconds));
    const double window_s = MicrosSince(window_start) / 1e6;
    for (std::size_t n = 0; n < all.size(); ++n) {
        Running& r = all[n];
        const ProcessUse after = ReadProcessUse(r.site->daemon_pid());
        if (!before[n].ok || !after.ok) {
            AddNote("no /proc figures for the " + r.name + " daemon");
            continue;
        }
        const double share = 100.0 * (after.cpu_ns - before[n].cpu_ns) / (window_s * 1e9);
        const double wakeups = (after.switches - before[n].switches) * 60.0 / window_s;
        AddRow({"idle CPU, running game (" + r.name + ")", Format("%.4f %%", share),
                Format("%.0f s window, supervision every %d s, 100 %% = one core", window_s,
                       plan.monitor_period),
                "-", "<= 0.05 %", share <= 0.05 ? "yes" : "no"});
        AddRow({"idle wake-ups, running game (" + r.name + ")", Format("%.0f /min", wakeups),
                Format("%.1f ms CPU per wake-up",
                       (after.cpu_ns - before[n].cpu_ns) / 1e6 /
                           std::max(1.0, after.switches - before[n].switches)),
                "-", "-", "-"});
        if (r.name == "dynamic") {
            AddRow({"private memory, idle (dynamic)", MiB(after.private_bytes), MemoryText(after),
                    "-", "<= 1 MiB", after.private_bytes <= 1024.0 * 1024 ? "yes" : "no"});
        } else {
            AddRow({"resident memory, idle (static)", MiB(after.rss), StaticText(after), "-",
                    "<= 4 MiB", after.rss <= 4.0 * 1024 * 1024 ? "yes" : "no"});
        }
    }

    for (Running& r : all) {
        std::string problem;
        if (!Load(r, &problem)) {
            AddNote("the load of 16 clients and 64 players failed: " + problem);
        }
    }
    // The player list is rebuilt by the supervision pass.
    std::this_thread::sleep_for(std::chrono::seconds(plan.player_list_seconds));
    for (Running& r : all) {
        for (auto& c : r.clients) {
            c->KeepAlive();  // every session has been served at least once
        }
        const ProcessUse use = ReadProcessUse(r.site->daemon_pid());
        if (!use.ok) {
            continue;
        }
        if (r.name == "dynamic") {
            AddRow({"private memory, 16 clients + 64 players (dynamic)", MiB(use.private_bytes),
                    MemoryText(use), "-", "<= 1 MiB",
                    use.private_bytes <= 1024.0 * 1024 ? "yes" : "no"});
        } else {
            AddRow({"resident memory, 16 clients + 64 players (static)", MiB(use.rss),
                    StaticText(use), "-", "<= 4 MiB", use.rss <= 4.0 * 1024 * 1024 ? "yes" : "no"});
        }
    }
    for (Running& r : all) {
        r.clients.clear();
        r.site->Stop();
    }
}

}  // namespace orvane::bench
