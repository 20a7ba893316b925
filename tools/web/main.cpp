// orvane-web: the web console for the admins of orvaned.
//
//   orvane-web --key FILE [--listen ADDR:PORT] [--daemon HOST:PORT] [--daemon-source ADDR]
//              [--trusted-proxy ADDR] [--idle-timeout S] [--secure-cookie]
//              [--state-dir DIR] [--history-max-mb MIB]
//
// Serves the console's pages and their JSON interface over HTTP (put it behind a TLS
// reverse proxy to reach it from elsewhere) and holds one admin session with the daemon
// for each signed-in browser, opened with that person's own account. Keeps a history of
// the players, rounds and chat in the state directory.
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "client/client.h"
#include "proto/transfer.h"
#include "web/http.h"
#include "web/note.h"
#include "web/options.h"
#include "web/scratch.h"
#include "web/sessions.h"

namespace {

using namespace orvane::web;

int Run(const Console& console) {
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
        }
    });
    std::thread housekeeping([&] { RunHousekeeping(console, stop); });

    Note("serving http://%s:%d/ for the daemon at %s:%d", console.options.listen_host.c_str(),
         console.options.listen_port, console.options.daemon_host.c_str(),
         console.options.daemon_port);
    const bool listened = server.listen_after_bind();
    if (!stop) {
        // The server ended on its own: wake the signal thread.
        stop = true;
        EndAllSessions("The console is shutting down.");
        pthread_kill(signals.native_handle(), SIGTERM);
    }
    signals.join();
    housekeeping.join();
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
    if (!orvane::client::LoadKeyFile(console.options.key_file, &console.key, &error)) {
        std::fprintf(stderr, "orvane-web: %s\n", error.c_str());
        return 1;
    }
    if (orvane::InitCompression() == 0) {
        std::fprintf(stderr, "orvane-web: the compression library refused to start\n");
        return 1;
    }
    return Run(console);
}
