// Helpers shared by the fixture's files: /proc lookups, process polling, byte encoding.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace orvane::test::detail {

using std::chrono::milliseconds;
namespace fs = std::filesystem;

inline void Pause10ms() {
    std::this_thread::sleep_for(milliseconds(10));
}

inline bool BindLoopback(int type, int port) {
    int fd = socket(AF_INET, type, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// The target of /proc/<pid>/<entry> ("exe", "cwd"), "" when it cannot be read.
inline std::string ProcLink(pid_t pid, const char* entry) {
    char buf[4096];
    const std::string link = "/proc/" + std::to_string(pid) + "/" + entry;
    const ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
    if (n <= 0) {
        return "";
    }
    buf[n] = 0;
    return buf;
}

inline std::string ExePath(pid_t pid) {
    return ProcLink(pid, "exe");
}

// The directory of the given pid's executable, "" when it cannot be read.
inline std::string ExeDir(pid_t pid) {
    const std::string exe = ExePath(pid);
    return exe.empty() ? "" : fs::path(exe).parent_path().string();
}

// A process that exists and is not a zombie.
inline bool Alive(pid_t pid) {
    if (pid <= 0) {
        return false;
    }
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) {
        return false;
    }
    size_t close_paren = line.rfind(')');
    if (close_paren == std::string::npos || close_paren + 2 >= line.size()) {
        return false;
    }
    char state = line[close_paren + 2];
    return state != 'Z' && state != 'X';
}

inline pid_t ReadPid(const std::string& path) {
    std::ifstream in(path);
    long pid = 0;
    if (!(in >> pid) || pid <= 0) {
        return 0;
    }
    return static_cast<pid_t>(pid);
}

// The ids of every process in /proc.
inline std::vector<pid_t> AllPids() {
    std::vector<pid_t> pids;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos) {
            pids.push_back(static_cast<pid_t>(std::stol(name)));
        }
    }
    return pids;
}

// Polls until the process is gone (or a zombie); false after `timeout`.
inline bool WaitGone(pid_t pid, milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (Alive(pid)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        Pause10ms();
    }
    return true;
}

inline void PutLe32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    }
}

inline std::atomic<int> g_output_counter{0};

}  // namespace orvane::test::detail
