// orvane-web: the web console for the admins of orvaned.
//
//   orvane-web --key FILE [--listen ADDR:PORT] [--daemon HOST:PORT] [--daemon-source ADDR]
//              [--trusted-proxy ADDR] [--idle-timeout S] [--secure-cookie]
//              [--state-dir DIR] [--history-max-mb MIB] ...
//   orvane-web --config FILE [...]
//
// Serves the console's pages and their JSON interface over HTTP (put it behind a TLS
// reverse proxy to reach it from elsewhere) and holds one admin session with the daemon
// for each signed-in browser, opened with that person's own account. With --config it
// serves several daemons, each under /s/NAME/, with an overview at /. Monitoring links
// (one thread per daemon with a monitoring account) feed the overview, /metrics
// and the history of players, rounds and chat kept in the state directory.
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "client/client.h"
#include "proto/transfer.h"
#include "web/config.h"
#include "web/http.h"
#include "web/monitor.h"
#include "web/note.h"
#include "web/options.h"
#include "web/scratch.h"
#include "web/sessions.h"

namespace {

using namespace orvane::web;

int Run(const Console& console, const std::vector<MonitorTarget>& monitors) {
    std::string error;
    if (!OpenScratch(&error)) {
        std::fprintf(stderr, "orvane-web: %s\n", error.c_str());
        return 1;
    }
    httplib::Server server;
    // The library's default also sets SO_REUSEPORT, which lets a second console bind the
    // same address and take half of the connections. Only SO_REUSEADDR: a restart may bind
    // at once past connections in TIME_WAIT, a second instance fails with EADDRINUSE.
    server.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    const std::string history = StartHistory(console);
    if (!history.empty()) {
        Note("no history: %s", history.c_str());
    }
    InstallRoutes(server, console);
    if (!server.bind_to_port(console.options.listen_host, console.options.listen_port)) {
        std::fprintf(stderr, "orvane-web: couldn't listen on %s:%d: %s\n",
                     console.options.listen_host.c_str(), console.options.listen_port,
                     std::strerror(errno));
        StopHistory();
        RemoveScratch();
        return 1;
    }
    // The metrics on an address of their own (e.g. for a scraper on another network).
    httplib::Server metrics_server;
    const bool own_metrics = console.options.metrics && !console.options.metrics_host.empty();
    if (own_metrics) {
        metrics_server.new_task_queue = [] { return new httplib::ThreadPool(4); };
        metrics_server.set_read_timeout(10, 0);
        metrics_server.set_write_timeout(10, 0);
        metrics_server.set_socket_options([](socket_t sock) {
            int yes = 1;
            setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        });
        InstallMetricsRoute(metrics_server);
        if (!metrics_server.bind_to_port(console.options.metrics_host,
                                         console.options.metrics_port)) {
            std::fprintf(stderr, "orvane-web: couldn't listen for the metrics on %s:%d: %s\n",
                         console.options.metrics_host.c_str(), console.options.metrics_port,
                         std::strerror(errno));
            RemoveScratch();
            return 1;
        }
    }
    StartMonitors(monitors, console.options.monitor_interval);

    // SIGTERM and SIGINT are taken by one thread of their own (blocked in all others).
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    std::atomic<bool> stop{false};
    std::thread signals([&] {
        int sig = 0;
        sigwait(&stop_signals, &sig);
        if (!stop) {
            Note("stopping (signal %d)", sig);
            stop = true;
            EndAllSessions("The console is shutting down.");
            server.stop();
            metrics_server.stop();
        }
    });
    std::thread metrics_thread;
    std::atomic<bool> metrics_done{false};
    if (own_metrics) {
        metrics_thread = std::thread([&] {
            metrics_server.listen_after_bind();
            metrics_done = true;
        });
    }
    std::thread housekeeping([&] { RunHousekeeping(console, stop); });

    if (console.fleet) {
        Note("serving http://%s:%d/ for %zu daemons", console.options.listen_host.c_str(),
             console.options.listen_port, console.sites.size());
    } else {
        Note("serving http://%s:%d/ for the daemon at %s:%d", console.options.listen_host.c_str(),
             console.options.listen_port, console.options.daemon_host.c_str(),
             console.options.daemon_port);
    }
    if (own_metrics) {
        Note("serving the metrics at http://%s:%d/metrics", console.options.metrics_host.c_str(),
             console.options.metrics_port);
    }
    const bool listened = server.listen_after_bind();
    if (!stop) {
        // The server ended on its own: wake the signal thread.
        stop = true;
        EndAllSessions("The console is shutting down.");
        metrics_server.stop();
        pthread_kill(signals.native_handle(), SIGTERM);
    }
    signals.join();
    housekeeping.join();
    if (metrics_thread.joinable()) {
        // A stop that came before its listening began is given again.
        while (!metrics_done) {
            metrics_server.stop();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        metrics_thread.join();
    }
    StopMonitors();
    EndAllSessions("The console is shutting down.");
    StopHistory();
    RemoveScratch();
    Note("stopped");
    return listened ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // A peer that went away must not end the process through SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    Console console;
    std::string error;
    if (!ParseWebOptions(std::vector<std::string>(argv + 1, argv + argc), &console.options,
                         &error)) {
        std::fprintf(stderr, "orvane-web: %s\n\n%s", error.c_str(), UsageText().c_str());
        return 2;
    }
    if (console.options.help) {
        std::fputs(UsageText().c_str(), stdout);
        return 0;
    }
    if (console.options.version) {
        std::puts("orvane-web 2.0");
        return 0;
    }
    std::vector<MonitorTarget> monitors;
    if (!console.options.config_file.empty()) {
        // The file's console keys first, so that the command line's options win.
        std::vector<std::string> file_args;
        std::vector<ServerConfig> servers;
        if (!LoadConfigFile(console.options.config_file, &file_args, &servers, &error)) {
            std::fprintf(stderr, "orvane-web: %s\n", error.c_str());
            return 1;
        }
        std::vector<std::string> args = file_args;
        args.insert(args.end(), argv + 1, argv + argc);
        console.options = WebOptions{};
        if (!ParseWebOptions(args, &console.options, &error)) {
            std::fprintf(stderr, "orvane-web: %s: %s\n", console.options.config_file.c_str(),
                         error.c_str());
            return 2;
        }
        console.fleet = true;
        for (const ServerConfig& c : servers) {
            Site site;
            site.name = c.name;
            site.prefix = "/s/" + c.name;
            site.daemon_host = c.daemon_host;
            site.daemon_port = c.daemon_port;
            site.daemon_source =
                c.daemon_source.empty() ? console.options.daemon_source : c.daemon_source;
            if (!orvane::client::LoadKeyFile(c.key_file, &site.key, &error)) {
                std::fprintf(stderr, "orvane-web: server %s: %s\n", c.name.c_str(), error.c_str());
                return 1;
            }
            MonitorTarget target{c.name, c.daemon_host,     c.daemon_port, site.key, c.monitor_user,
                                 "",     site.daemon_source};
            if (!c.monitor_user.empty() &&
                !ReadPasswordFile(c.monitor_password_file, &target.password, &error)) {
                std::fprintf(stderr, "orvane-web: server %s: %s\n", c.name.c_str(), error.c_str());
                return 1;
            }
            site.monitored = !target.user.empty();
            console.sites.push_back(site);
            monitors.push_back(target);
        }
    } else {
        if (!orvane::client::LoadKeyFile(console.options.key_file, &console.key, &error)) {
            std::fprintf(stderr, "orvane-web: %s\n", error.c_str());
            return 1;
        }
        Site site;
        site.name = console.options.server_name;
        site.daemon_host = console.options.daemon_host;
        site.daemon_port = console.options.daemon_port;
        site.key = console.key;
        site.daemon_source = console.options.daemon_source;
        MonitorTarget target{
            site.name, site.daemon_host,  site.daemon_port, site.key, console.options.monitor_user,
            "",        site.daemon_source};
        if (!target.user.empty() &&
            !ReadPasswordFile(console.options.monitor_password_file, &target.password, &error)) {
            std::fprintf(stderr, "orvane-web: %s\n", error.c_str());
            return 1;
        }
        site.monitored = !target.user.empty();
        console.sites.push_back(site);
        monitors.push_back(target);
    }
    if (orvane::InitCompression() == 0) {
        std::fprintf(stderr, "orvane-web: the compression library refused to start\n");
        return 1;
    }
    return Run(console, monitors);
}
