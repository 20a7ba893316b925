// The daemon's figures beside the physical limits they are held against, each measured in
// the same run, as one table:
//   keep-alive round trip       against a bare loopback echo server (same message sizes)
//   login, 100 / 1,000 accounts against the keep-alive round trip (and its growth per line)
//   1 MiB download / upload     against raw LZO1X-1, Adler-32, decompression and the
//                               loopback copy of the same bytes (upload: plus one durable
//                               store of the file)
//   idle cost with a game       time on a CPU and wake-ups over a window
//   memory                      private and shared apart (dynamic build), resident (static
//                               build), idle and with 16 clients and 64 players
//   keep-alive beside a slow    against the same admin's keep-alive with no slow peer: a
//   peer                        stuck reader, a slow upload and download, a client behind a
//                               delayed link (root and vde2; a note when it cannot run)
//
//   orvane_bench [--short | --full] [--only network|transfer|idle|slow] [--slow-peers]
//                [--no-pin] [--daemon PATH] [--static PATH] [--gamesim PATH]
//
// --slow-peers runs the slow-peer figures alone (as --only slow). A full run measures them
// with 1 MiB transfers and the delayed link; a short run only the loopback cases, with
// 128 KiB transfers.
//
// --full (the default) measures the idle cost over a minute with the default supervision
// period (30 s) and takes about two and a half minutes; --short (also any plain number, the
// old iteration count) measures it over 12 s with a period of 10 s and takes about half a
// minute. The round trips and logins run with the bench and the daemon on one CPU (see
// PinThread; --no-pin leaves them to the scheduler). The binaries default to orvaned,
// orvaned-static and gamesim beside this program. It is a report: the exit status is 0
// whether or not a target is met.
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench.h"

namespace {

using namespace orvane::bench;

int Usage() {
    std::fprintf(stderr,
                 "usage: orvane_bench [--short | --full] [--only network|transfer|idle|slow]\n"
                 "                    [--slow-peers] [--no-pin] [--daemon PATH] [--static PATH]\n"
                 "                    [--gamesim PATH]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    RunPlan plan;
    std::string only;
    const std::string dir = ProgramDir();
    std::string daemon = dir + "/orvaned";
    std::string static_daemon = dir + "/orvaned-static";
    std::string gamesim = dir + "/gamesim";
    bool short_run = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--short") {
            short_run = true;
        } else if (arg == "--full") {
            short_run = false;
        } else if (arg == "--slow-peers") {
            only = "slow";
        } else if (arg == "--no-pin") {
            plan.pin = false;
        } else if (arg == "--only" && has_value) {
            only = argv[++i];
        } else if (arg == "--daemon" && has_value) {
            daemon = argv[++i];
        } else if (arg == "--static" && has_value) {
            static_daemon = argv[++i];
        } else if (arg == "--gamesim" && has_value) {
            gamesim = argv[++i];
        } else if (!arg.empty() && std::strspn(arg.c_str(), "0123456789") == arg.size()) {
            short_run = true;  // the former "orvane_bench ITERATIONS"
        } else {
            return Usage();
        }
    }
    if (short_run) {
        plan.full = false;
        plan.round_trips = 1000;
        plan.logins = 100;
        plan.transfers = 8;
        // Passes run on 3-second ticks, so a supervision period of 10 seconds comes every 12:
        // a window of 12 seconds holds exactly one.
        plan.idle_seconds = 12;
        plan.monitor_period = 10;
        plan.player_list_seconds = 11;
        plan.slow_bytes = 128 * 1024;
        plan.delayed_link = false;
    }
    utsname system{};
    uname(&system);
    std::printf("orvane_bench (%s run): %ld cores online, %s %s, %s\n",
                plan.full ? "full" : "short", sysconf(_SC_NPROCESSORS_ONLN), system.sysname,
                system.release, system.machine);
    std::printf("daemon %s, static %s, simulator %s\n", daemon.c_str(), static_daemon.c_str(),
                gamesim.c_str());
    std::fflush(stdout);
    if (!IsExecutable(daemon)) {
        AddNote("no daemon at " + daemon + ": the figures that need it are skipped");
    }
    if (only.empty() || only == "network") {
        if (IsExecutable(daemon)) {
            RunNetworkFigures(plan, daemon, gamesim);
        }
    }
    if (only.empty() || only == "transfer") {
        RunTransferFigures(plan);
    }
    if (only.empty() || only == "idle") {
        RunIdleAndMemoryFigures(plan, daemon, static_daemon, gamesim);
    }
    if (only.empty() || only == "slow") {
        if (IsExecutable(daemon)) {
            RunSlowPeerFigures(plan, daemon, gamesim);
        }
    }
    PrintTable();
    return 0;
}
