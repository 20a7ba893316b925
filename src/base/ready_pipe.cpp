// The readiness pipe of -daemon: the process started from the terminal returns only once
// the detached daemon listens, or says why it could not start.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "base/log.h"
#include "base/notify.h"
#include "base/options.h"
#include "base/signals.h"

namespace orvane {
namespace {

constexpr char kReady = 'R';
// A failure message is the last line of the log; more than this is never read back.
constexpr long kReasonWindow = 64 * 1024;

int g_read_end = -1;
int g_write_end = -1;
bool g_detached = false;
long g_start_mark = -1;  // size of the log file at the mark; -1 = no mark
long g_fork_mark = -1;   // the same when the pipe was opened

long LogSize() {
    struct stat st {};
    if (stat(Paths().log_file.c_str(), &st) != 0) {
        return 0;
    }
    return static_cast<long>(st.st_size);
}

void CloseEnd(int* fd) {
    if (*fd >= 0) {
        close(*fd);
        *fd = -1;
    }
}

// The message of the last complete log line from byte `from` on ("" when none).
std::string LastMessageSince(long from) {
    if (from < 0 || Options().syslog) {
        return "";
    }
    // Never through a planted link, never waiting on a FIFO.
    std::FILE* file = OpenLogForReading();
    if (file == nullptr) {
        return "";
    }
    long size = 0;
    if (std::fseek(file, 0, SEEK_END) == 0) {
        size = std::ftell(file);
    }
    if (size < from) {
        from = 0;  // rotated meanwhile: the new file holds only lines after the mark
    }
    if (size - from > kReasonWindow) {
        from = size - kReasonWindow;
    }
    std::string text(static_cast<std::size_t>(size > from ? size - from : 0), '\0');
    if (std::fseek(file, from, SEEK_SET) != 0 ||
        std::fread(text.data(), 1, text.size(), file) != text.size()) {
        text.clear();
    }
    std::fclose(file);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    if (text.empty()) {
        return "";
    }
    const std::size_t line_start = text.find_last_of('\n');
    std::string line = line_start == std::string::npos ? text : text.substr(line_start + 1);
    // "%F %H:%M:%S : message": the time stamp is 19 characters.
    constexpr std::size_t kStampAndSeparator = 22;
    if (line.size() >= kStampAndSeparator && line.compare(19, 3, " : ") == 0) {
        line.erase(0, kStampAndSeparator);
    }
    while (!line.empty() && line.back() == ' ') {
        line.pop_back();
    }
    return line;
}

}  // namespace

void MarkStartUpLog() {
    g_start_mark = LogSize();
}

std::string StartUpFailureReason() {
    return LastMessageSince(g_start_mark);
}

void PrintStartUpFailure() {
    if (Options().syslog) {
        std::fputs("orvaned: start-up failed; the reason is in the system log.\n", stderr);
        return;
    }
    const std::string reason = StartUpFailureReason();
    if (!reason.empty()) {
        std::fprintf(stderr, "%s\n", reason.c_str());
    }
    std::fflush(stderr);
}

bool OpenReadinessPipe() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        return false;
    }
    g_read_end = ends[0];
    g_write_end = ends[1];
    g_fork_mark = LogSize();
    return true;
}

int AwaitReadiness() {
    if (g_read_end < 0) {
        return 0;
    }
    CloseEnd(&g_write_end);
    char byte = 0;
    ssize_t got;
    do {
        got = read(g_read_end, &byte, 1);
        // Interrupted by a termination signal: the caller gives up waiting.
    } while (got < 0 && errno == EINTR && PendingSignal() == 0);
    CloseEnd(&g_read_end);
    if (got == 1 && byte == kReady) {
        return 0;
    }
    if (got < 0) {
        return 1;  // a signal ended the wait; the daemon goes on by itself
    }
    if (Options().syslog) {
        std::fputs("orvaned: start-up failed; the reason is in the system log.\n", stderr);
    } else {
        const std::string reason = LastMessageSince(g_fork_mark);
        std::fprintf(stderr, "%s\n",
                     reason.empty() ? "orvaned: the detached daemon ended before it was ready."
                                    : reason.c_str());
    }
    std::fflush(stderr);
    return 1;
}

void KeepReadinessWriter() {
    CloseEnd(&g_read_end);
    g_detached = true;
}

int ReadinessDescriptor() {
    return g_write_end;
}

void ReportReady() {
    if (g_write_end < 0) {
        return;
    }
    const char byte = kReady;
    ssize_t put;
    do {
        put = write(g_write_end, &byte, 1);
    } while (put < 0 && errno == EINTR);
    CloseEnd(&g_write_end);
}

bool IsDetachedDaemon() {
    return g_detached;
}

void ResetReadiness() {
    CloseEnd(&g_read_end);
    CloseEnd(&g_write_end);
    g_detached = false;
    g_start_mark = -1;
    g_fork_mark = -1;
}

}  // namespace orvane
