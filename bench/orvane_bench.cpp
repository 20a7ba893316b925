// Prints throughput figures of the daemon's hot paths: compressed file transfers over a
// local socket pair and the settings file round trip. Run by hand or as a CI report:
//   build/orvane_bench [iterations]
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "base/options.h"
#include "proto/transfer.h"
#include "settings/settings_file.h"
#include "settings/table.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// Text-like content: configuration and log files compress well, so the figure reflects them.
std::string SampleText(std::size_t size) {
    std::mt19937 rng(42);
    static const char* words[] = {"game.addLevel", "berlin",     "GPM_CQ",   "bf1942", "Player",
                                  "kicked",        "2026-12-20", "12:00:00", ":",      "\r\n"};
    std::string out;
    while (out.size() < size) {
        out += words[rng() % 10];
        out += ' ';
    }
    out.resize(size);
    return out;
}

void BenchTransfer(const std::string& dir, std::size_t size, int iterations) {
    const std::string source = dir + "/source.bin";
    const std::string target = dir + "/target.bin";
    {
        std::ofstream out(source, std::ios::binary);
        out << SampleText(size);
    }
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
        std::perror("socketpair");
        return;
    }
    int failures = 0;
    const auto start = Clock::now();
    for (int i = 0; i < iterations; ++i) {
        std::thread sender(
            [&] { failures += orvane::SendFile(fds[0], source.c_str()) == 1 ? 0 : 1; });
        failures += orvane::ReceiveFile(fds[1], target.c_str()) == 1 ? 0 : 1;
        sender.join();
    }
    const double elapsed = Seconds(start);
    close(fds[0]);
    close(fds[1]);
    std::printf("transfer %8zu bytes: %9.1f us/transfer  %8.1f MB/s  (%d failures)\n", size,
                elapsed / iterations * 1e6, size * iterations / elapsed / 1e6, failures);
}

void BenchSettings(const std::string& dir, int iterations) {
    const std::string path = dir + "/orvane.con";
    orvane::ResetSettings();
    // One round first, so that the required texts hold their defaults.
    orvane::SaveSettingsFile(path.c_str(), 0xFFFFFFFFu);
    orvane::LoadSettingsFile(path.c_str(), 0xFFFFFFFFu, -1);
    const auto save_start = Clock::now();
    for (int i = 0; i < iterations; ++i) {
        orvane::SaveSettingsFile(path.c_str(), 0xFFFFFFFFu);
    }
    const double save = Seconds(save_start);
    const auto load_start = Clock::now();
    for (int i = 0; i < iterations; ++i) {
        orvane::LoadSettingsFile(path.c_str(), 0xFFFFFFFFu, -1);
    }
    const double load = Seconds(load_start);
    std::printf("settings file: save %8.1f us  load %8.1f us  (84 rows)\n", save / iterations * 1e6,
                load / iterations * 1e6);
}

}  // namespace

int main(int argc, char** argv) {
    const int iterations = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    std::string dir = (std::filesystem::temp_directory_path() / "orvane-bench-XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    orvane::DaemonPaths paths = orvane::Paths();
    paths.server_dir = dir;
    orvane::SetPaths(paths);
    orvane::DerivePaths();
    orvane::DaemonOptions options = orvane::Options();
    options.daemon = true;  // log lines go to the scratch log file only
    orvane::SetOptions(options);
    orvane::InitCompression();
    for (std::size_t size : {std::size_t{4096}, std::size_t{32768}, std::size_t{1} << 20}) {
        BenchTransfer(dir, size, size > 100000 ? std::max(1, iterations / 10) : iterations);
    }
    BenchSettings(dir, iterations);
    std::filesystem::remove_all(dir);
    return 0;
}
