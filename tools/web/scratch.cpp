/*
 * Keeps the name of one temporary directory for the whole process and makes uniquely named files
 * in it; two separate helpers read or write a whole file at a given path. ScratchFile returns ""
 * until OpenScratch has succeeded, and again after RemoveScratch. g_mu guards the directory's
 * name, not the files.
 */
#include "web/scratch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

namespace orvane::web {

namespace {

std::mutex g_mu;
std::string g_dir;

}  // namespace

bool OpenScratch(std::string* error) {
    std::lock_guard<std::mutex> lock(g_mu);
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/orvane-web.XXXXXX";
    // mkdtemp replaces the X's in place, so on success pattern holds the real name.
    if (mkdtemp(pattern.data()) == nullptr) {
        *error = "Couldn't create a private directory " + pattern + ": " + std::strerror(errno);
        return false;
    }
    g_dir = pattern;
    return true;
}

void RemoveScratch() {
    std::lock_guard<std::mutex> lock(g_mu);
    if (!g_dir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(g_dir, ec);
        g_dir.clear();
    }
}

std::string ScratchFile() {
    std::string dir;
    {
        std::lock_guard<std::mutex> lock(g_mu);
        dir = g_dir;
    }
    if (dir.empty()) {
        return "";
    }
    std::string pattern = dir + "/transfer.XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0) {
        return "";
    }
    // The file already exists, so its name stays taken after the descriptor is closed.
    close(fd);
    return pattern;
}

bool ReadWholeFile(const std::string& path, std::string* data) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::ostringstream content;
    content << in.rdbuf();
    // An empty file sets failbit on content, not on in, so it reads successfully as "".
    if (in.bad()) {
        return false;
    }
    *data = content.str();
    return true;
}

bool WriteWholeFile(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    // Closing flushes the buffer, so a late write error still reaches the result.
    out.close();
    return static_cast<bool>(out);
}

}  // namespace orvane::web
