#include "base/log.h"

#include <sys/stat.h>
#include <syslog.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "base/clock.h"
#include "base/options.h"

namespace orvane {

int LastError = 0;

namespace {

constexpr std::size_t kMessageBuffer = 1024;
constexpr std::size_t kLineBuffer = 1024;

bool g_server_shares_terminal = false;

bool ServerRunning() {
    return g_server_shares_terminal;
}

const char* DaemonErrorText(int code) {
    switch (code) {
        case kErrProtocolVersion:
            return "Client and server are using different protocol versions.\n"
                   "Always use the same version of Orvane and Telvane.";
        case kErrAuthCode:
            return "The server did not respond with a valid authentication code.\n"
                   "Ensure you are using the correct IP and port address to connect with Orvane.";
        case kErrBadUsername:
            return "The specified username is invalid. Verify the username is correct and then "
                   "try again.";
        case kErrBadPassword:
            return "The specified password is invalid. Verify the password is correct and then "
                   "try again.";
        case kErrAccountDisabled:
            return "The specified user account is disabled. Ask your server administrator to "
                   "enable your account.";
        case kErrNoAccounts:
            return "No user accounts exist. At least one user account must exist to connect "
                   "with Orvane.";
        case kErrSyncFailed:
            return "Telvane couldn't synchronise with Orvane.";
        case kErrConsoleLogin:
            return "The Remote Console username and/or password is invalid.";
        case kErrStatusPort:
            return "Orvane could not identify the server's status port.";
        case kErrConsoleSettings:
            return "Orvane couldn't get the settings from the server.";
        case kErrConsolePlayers:
            return "Orvane couldn't get the player list from the server.";
        case kErrNoMaps:
            return "There are no maps available to play with the current mod/game mode.";
        case kErrKeyHashLength:
            return "The keyhash is not 32 characters in length.";
        case kErrKeyHashDigits:
            return "The keyhash is not a valid hexadecimal number.";
        default:
            return nullptr;
    }
}

void Flatten(char* line) {
    for (char* p = line; *p != '\0'; ++p) {
        if (*p == '\r' || *p == '\n' || static_cast<unsigned char>(*p) == 0x80) {
            *p = ' ';
        }
    }
}

void RotateIfFull(const std::tm& local) {
    const DaemonPaths& paths = Paths();
    struct stat st {};
    if (stat(paths.log_file.c_str(), &st) != 0 || st.st_size < kLogRotateSize) {
        return;
    }
    char name[64];
    std::strftime(name, sizeof name, "/%Y-%m-%d-%H-%M.log", &local);
    const std::string& dir = paths.overlay_dir.empty() ? paths.server_dir : paths.logs_dir;
    std::rename(paths.log_file.c_str(), (dir + name).c_str());
}

}  // namespace

void SetServerSharesTerminal(bool shares) {
    g_server_shares_terminal = shares;
}

void ResetLog() {
    g_server_shares_terminal = false;
}

void LogMessage(int level, const char* format, ...) {
    if (format == nullptr || format[0] == '\0') {
        return;
    }
    const int saved_errno = errno;
    const std::tm local = LocalTime(Now());

    char message[kMessageBuffer];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);

    char stamp[64];
    std::strftime(stamp, sizeof stamp, "%F %H:%M:%S", &local);

    const DaemonOptions& options = Options();
    // Room for the line end within the line buffer.
    char line[kLineBuffer];
    if (options.syslog) {
        std::snprintf(line, sizeof line, "%s", message);
    } else {
        std::snprintf(line, sizeof line - 2, "%s : %s", stamp, message);
    }
    Flatten(line);
    if (!options.syslog) {
        std::strcat(line, "\r\n");
    }

    const bool echo = !options.daemon && !(ServerRunning() && options.status_monitor != 0);
    if (echo) {
        if (options.syslog) {
            std::printf("%s : %s\n", stamp, line);
        } else {
            std::fputs(line, stdout);
        }
        std::fflush(stdout);
    }

    if (options.syslog) {
        syslog(level | LOG_MAKEPRI(LOG_LOCAL0 + (options.syslog_facility << 3), 0), "%s", line);
        errno = saved_errno;
        return;
    }

    const std::string& path = Paths().log_file;
    if (!path.empty()) {
        if (std::FILE* f = std::fopen(path.c_str(), "ab")) {
            std::setvbuf(f, nullptr, _IONBF, 0);
            std::fwrite(line, 1, std::strlen(line), f);
            std::fclose(f);
        }
        RotateIfFull(local);
    }
    errno = saved_errno;
}

const char* ErrorText(int code) {
    static char buffer[1024];
    std::memset(buffer, 0, sizeof buffer);
    if (code <= 30000) {
        std::snprintf(buffer, sizeof buffer, "%s (%u)", std::strerror(code),
                      static_cast<unsigned>(code));
    } else if (const char* text = DaemonErrorText(code)) {
        std::snprintf(buffer, sizeof buffer, "%s", text);
    } else {
        std::snprintf(buffer, sizeof buffer, "An unknown error has occured. (%d)", code);
    }
    return buffer;
}

void CopyLogTail(const char* target) {
    std::FILE* out = std::fopen(target, "wb");
    if (out == nullptr) {
        LogMessage(6, "Couldn't open temp file! %s", ErrorText(errno));
        return;
    }
    std::FILE* in = std::fopen(Paths().log_file.c_str(), "rb");
    if (in == nullptr) {
        LogMessage(6, "Couldn't open log file! %s", ErrorText(errno));
        std::fclose(out);
        return;
    }
    long size = 0;
    if (std::fseek(in, 0, SEEK_END) == 0) {
        size = std::ftell(in);
    }
    if (size < 0) {
        size = 0;
    }
    const long start = size <= kLogTailSize ? 0 : size - kLogTailSize;
    if (std::fseek(in, start, SEEK_SET) != 0) {
        LogMessage(6, "Couldn't seek log file! %s", ErrorText(errno));
    }
    const std::size_t want = static_cast<std::size_t>(size < kLogTailSize ? size : kLogTailSize);
    std::vector<char> buffer(want > 0 ? want : 1);
    const std::size_t got = std::fread(buffer.data(), 1, want, in);
    if (got == 0) {
        LogMessage(6, "Couldn't read log file! %s", ErrorText(errno));
    } else if (std::fwrite(buffer.data(), 1, got, out) == 0) {
        LogMessage(6, "Couldn't write temp file! %s", ErrorText(errno));
    }
    std::fclose(in);
    std::fclose(out);
}

}  // namespace orvane
