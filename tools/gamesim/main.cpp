// Game server simulator: entry point.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::printf(
                "usage: bf1942_lnxded [+statusMonitor N] [+overlayPath DIR/] [+name value]...\n");
            return 0;
        }
    }
    FILE* pid = std::fopen("bf1942.pid", "w");
    if (pid != nullptr) {
        std::fprintf(pid, "%d\n", static_cast<int>(getpid()));
        std::fclose(pid);
    }
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strcpy(a.sun_path, "gamesim.ctl");
    unlink("gamesim.ctl");
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 8) != 0) {
        std::perror("gamesim.ctl");
        return 1;
    }
    for (;;) {
        int c = accept(fd, nullptr, nullptr);
        if (c < 0) {
            continue;
        }
        char buf[1024];
        ssize_t n = read(c, buf, sizeof buf - 1);
        std::string line = n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
        const char* ok = "ok\n.\n";
        if (write(c, ok, std::strlen(ok)) < 0) {
        }
        close(c);
        if (line.rfind("quit", 0) == 0) {
            return 0;
        }
    }
}
