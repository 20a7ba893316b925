// The readiness pipe of -daemon: the process started from the terminal returns only once
// the detached daemon listens, or says why it could not start.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/notify.h"
#include "base/options.h"
#include "base/signals.h"

namespace orvane {
namespace {

constexpr char kReady = 'R';
constexpr char kFailed = 'F';  // followed by the reason's text
// A failure message is the last line of the log; more than this is never read back.
constexpr long kReasonWindow = 64 * 1024;

int g_read_end = -1;
int g_write_end = -1;
bool g_detached = false;
long g_start_mark = -1;  // size of the log file at the mark; -1 = no mark
long g_fork_mark = -1;   // the same when the pipe was opened
long g_step_mark = -1;   // the same when the step now running began; -1 = none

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

// The messages of the complete log lines from byte `from` on (their time stamps dropped),
// in order; empty when none.
std::vector<std::string> MessagesSince(long from) {
    std::vector<std::string> messages;
    if (from < 0 || Options().syslog) {
        return messages;
    }
    // Never through a planted link, never waiting on a FIFO.
    std::FILE* file = OpenLogForReading();
    if (file == nullptr) {
        return messages;
    }
    long size = 0;
    if (std::fseek(file, 0, SEEK_END) == 0) {
        size = std::ftell(file);
    }
    if (size < from) {
        from = 0;  // rotated meanwhile: the new file holds only lines after the mark
    }
    bool cut = false;  // the window begins inside a line, which is left out
    if (size - from > kReasonWindow) {
        from = size - kReasonWindow;
        cut = true;
    }
    std::string text(static_cast<std::size_t>(size > from ? size - from : 0), '\0');
    if (std::fseek(file, from, SEEK_SET) != 0 ||
        std::fread(text.data(), 1, text.size(), file) != text.size()) {
        text.clear();
    }
    std::fclose(file);
    std::size_t at = 0;
    if (cut) {
        at = text.find('\n');
        at = at == std::string::npos ? text.size() : at + 1;
    }
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(at, end - at);
        at = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
            line.pop_back();
        }
        // "%F %H:%M:%S : message": the time stamp is 19 characters.
        constexpr std::size_t kStampAndSeparator = 22;
        if (line.size() >= kStampAndSeparator && line.compare(19, 3, " : ") == 0) {
            line.erase(0, kStampAndSeparator);
            while (!line.empty() && line.back() == ' ') {
                line.pop_back();
            }
        }
        if (!line.empty()) {
            messages.push_back(std::move(line));
        }
    }
    return messages;
}

// The message of the last complete log line from byte `from` on ("" when none).
std::string LastMessageSince(long from) {
    std::vector<std::string> messages = MessagesSince(from);
    return messages.empty() ? "" : messages.back();
}

void PrintReason(const std::string& reason, const char* otherwise) {
    if (Options().syslog) {
        std::fputs("orvaned: start-up failed; the reason is in the system log.\n", stderr);
    } else if (!reason.empty()) {
        std::fprintf(stderr, "%s\n", reason.c_str());
    } else if (otherwise != nullptr) {
        std::fprintf(stderr, "%s\n", otherwise);
    }
    std::fflush(stderr);
}

}  // namespace

void MarkStartUpLog() {
    g_start_mark = LogSize();
    g_step_mark = -1;
}

void MarkStartUpStep() {
    g_step_mark = LogSize();
}

std::string StartUpFailureReason() {
    if (g_step_mark < 0) {
        return LastMessageSince(g_start_mark);
    }
    std::string reason;
    for (const std::string& message : MessagesSince(g_step_mark)) {
        reason += (reason.empty() ? "" : "\n") + message;
    }
    return reason;
}

void PrintStartUpFailure() {
    PrintReason(StartUpFailureReason(), nullptr);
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
    if (got == 1 && byte == kReady) {
        CloseEnd(&g_read_end);
        return 0;
    }
    if (got < 0) {
        CloseEnd(&g_read_end);
        return 1;  // a signal ended the wait; the daemon goes on by itself
    }
    // A daemon that failed sends its reason, then goes on to clean up before it ends;
    // without one (it ended abruptly) the reason is the last line it logged.
    std::string reason;
    if (got == 1 && byte == kFailed) {
        char chunk[4096];
        for (;;) {
            const ssize_t n = read(g_read_end, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR && PendingSignal() == 0) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            reason.append(chunk, static_cast<std::size_t>(n));
            if (reason.size() >= static_cast<std::size_t>(kReasonWindow)) {
                reason.resize(kReasonWindow);
                break;
            }
        }
    } else {
        reason = LastMessageSince(g_fork_mark);
    }
    CloseEnd(&g_read_end);
    PrintReason(reason, "orvaned: the detached daemon ended before it was ready.");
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

void ReportStartUpFailed() {
    if (g_write_end < 0) {
        return;
    }
    std::string message(1, kFailed);
    message += StartUpFailureReason();
    // A pipe takes this much at once; a longer reason is cut, never waited on.
    if (message.size() > 4096) {
        message.resize(4096);
    }
    ssize_t put;
    do {
        put = write(g_write_end, message.data(), message.size());
    } while (put < 0 && errno == EINTR);
    CloseEnd(&g_write_end);
}

void ResetReadiness() {
    CloseEnd(&g_read_end);
    CloseEnd(&g_write_end);
    g_detached = false;
    g_start_mark = -1;
    g_step_mark = -1;
    g_fork_mark = -1;
}

}  // namespace orvane
