// Game server simulator: start-up and the poll() loop.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "gamesim.h"

using namespace orvane::gamesim;

namespace {

bool WritePidFile() {
    FILE* f = std::fopen("bf1942.pid", "w");
    if (f == nullptr) {
        std::fprintf(stderr, "gamesim: cannot write bf1942.pid: %s\n", std::strerror(errno));
        return false;
    }
    std::fprintf(f, "%d\n", static_cast<int>(getpid()));
    return std::fclose(f) == 0;
}

// One pass: wait for the sockets, then serve what is ready.
void RunOnce(int timeout_ms) {
    std::vector<Watch> watches;
    CollectConsoleWatches(watches);
    CollectStatusWatches(watches);
    CollectControlWatches(watches);
    std::vector<pollfd> fds;
    for (const auto& w : watches) {
        fds.push_back({w.fd, w.events, 0});
    }
    int n = poll(fds.data(), fds.size(), timeout_ms);
    if (n <= 0) {
        return;
    }
    for (size_t i = 0; i < fds.size(); ++i) {
        if (fds[i].revents != 0) {
            watches[i].ready(fds[i].revents);
        }
    }
}

// "--ctl COMMAND...": sends one command to the simulator running in the current
// directory and prints its answer; exit status 0 for "ok", 1 otherwise.
int ControlClient(int argc, char** argv) {
    std::string line;
    for (int i = 2; i < argc; ++i) {
        line += (i > 2 ? " " : "") + std::string(argv[i]);
    }
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strcpy(a.sun_path, "gamesim.ctl");
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        std::fprintf(stderr, "gamesim: no simulator answers on ./gamesim.ctl: %s\n",
                     std::strerror(errno));
        return 1;
    }
    line += "\n";
    if (send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
        return 1;
    }
    std::string answer;
    char buf[4096];
    while (answer != ".\n" && answer.find("\n.\n") == std::string::npos) {
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            break;
        }
        answer.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    std::fputs(answer.c_str(), stdout);
    return answer.rfind("ok", 0) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    if (argc >= 3 && std::strcmp(argv[1], "--ctl") == 0) {
        return ControlClient(argc, argv);
    }
    State& s = Sim();
    if (!ParseArguments(argc, argv, s.config)) {
        return 1;
    }
    // A script given on the command line takes its first step once the game is up.
    if (!s.config.script.empty()) {
        std::string error;
        if (!StartScript(s.config.script, s.config.script_period_ms, &error)) {
            std::fprintf(stderr, "gamesim: +gamesimScript: %s\n", error.c_str());
            return 1;
        }
    }
    if (!WritePidFile()) {
        return 1;
    }
    Note("started, pid %d, %d arguments", static_cast<int>(getpid()), argc - 1);
    LoadConfiguration(s);
    bool paused_by_autoexec = s.paused;
    StartRound(s.current);
    s.paused = paused_by_autoexec;
    if (!OpenControl() || !OpenConsole(s.config) || !OpenStatusResponder(s.config)) {
        return 1;
    }
    std::printf("Game server simulator running: %s, status port %d\n", s.current.Text().c_str(),
                s.config.internet ? s.config.gamespy_port : s.config.gamespy_lan_port);
    std::fflush(stdout);
    while (!s.quit_requested) {
        RunOnce(ScriptTick(200));
    }
    // Let the last answers (the console's reply to "quit", the control reply) go out.
    for (int i = 0; i < 25; ++i) {
        RunOnce(20);
        if (ConsoleIdle()) {
            RunOnce(20);
            break;
        }
    }
    Note("quit");
    unlink("gamesim.ctl");
    return 0;
}
