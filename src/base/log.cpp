#include "base/log.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/options.h"
#include "base/util.h"

namespace orvane {

int LastError = 0;

namespace {

constexpr std::size_t kMessageBuffer = 1024;
constexpr std::size_t kLineBuffer = 1024;

// Names tried for one rotation beyond the first free number (others' files in the way).
constexpr int kMaxNameTries = 100;

bool g_server_shares_terminal = false;
bool g_rotating = false;          // inside a rotation: its own lines never rotate the log
bool g_refusal_reported = false;  // the refused log path was told on standard error
SystemLogSink g_system_log_sink = nullptr;

static_assert(kLogError == LOG_ERR && kLogWarning == LOG_WARNING && kLogInfo == LOG_INFO &&
                  kLogDebug == LOG_DEBUG,
              "log priorities are the system log's");

bool ServerRunning() {
    return g_server_shares_terminal;
}

// One line per message, and nothing a terminal would act on: line ends become spaces (as
// does 0x80, which chat texts carry in place of their spaces), every other control
// character becomes "?": C0 and DEL (an escape sequence in a user name) and C1, 0x81 to
// 0x9F (0x9B alone introduces a control sequence on many terminals). Latin-1 letters and
// signs (0xA0 and up) stay as they are.
void Flatten(char* line) {
    for (char* p = line; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '\r' || c == '\n' || c == 0x80) {
            *p = ' ';
        } else if (c < 0x20 || c == 0x7F || (c > 0x80 && c < 0xA0)) {
            *p = '?';
        }
    }
}

// The directory the log lies in; rotated logs lie beside it.
std::string LogDirectory(const std::string& log_file) {
    const std::size_t slash = log_file.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : log_file.substr(0, slash);
}

// A rotated log: "YYYY-MM-DD-HH-MM.log", or the same with ".N" (N from 1, no leading zero)
// for the later rotations of one minute.
struct RotatedLog {
    std::string name;
    std::string minute;  // the name up to and with ".log"
    long number = 0;     // 0 for the plain name
    bool operator<(const RotatedLog& other) const {
        return minute != other.minute ? minute < other.minute : number < other.number;
    }
};

constexpr char kMinutePattern[] = "dddd-dd-dd-dd-dd.log";
constexpr std::size_t kMinuteLength = sizeof kMinutePattern - 1;
constexpr std::size_t kMaxSuffixDigits = 9;

bool ParseRotatedName(const char* name, RotatedLog* log) {
    const std::size_t length = std::strlen(name);
    if (length < kMinuteLength) {
        return false;
    }
    for (std::size_t i = 0; i < kMinuteLength; ++i) {
        const bool digit = std::isdigit(static_cast<unsigned char>(name[i])) != 0;
        if (kMinutePattern[i] == 'd' ? !digit : name[i] != kMinutePattern[i]) {
            return false;
        }
    }
    long number = 0;
    if (length > kMinuteLength) {
        const char* suffix = name + kMinuteLength;
        const std::size_t digits = length - kMinuteLength - 1;
        if (suffix[0] != '.' || digits == 0 || digits > kMaxSuffixDigits || suffix[1] == '0') {
            return false;
        }
        for (std::size_t i = 1; i <= digits; ++i) {
            if (!std::isdigit(static_cast<unsigned char>(suffix[i]))) {
                return false;
            }
            number = number * 10 + (suffix[i] - '0');
        }
    }
    log->name = name;
    log->minute.assign(name, kMinuteLength);
    log->number = number;
    return true;
}

// The rotated logs in `dir` (regular files of the rotated naming only).
std::vector<RotatedLog> ListRotatedLogs(const std::string& dir) {
    std::vector<RotatedLog> logs;
    DIR* stream = opendir(dir.c_str());
    if (stream == nullptr) {
        return logs;
    }
    while (const dirent* entry = readdir(stream)) {
        RotatedLog log;
        struct stat st {};
        if (ParseRotatedName(entry->d_name, &log) &&
            fstatat(dirfd(stream), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode)) {
            logs.push_back(std::move(log));
        }
    }
    closedir(stream);
    return logs;
}

// Gives the log the name `to` only when no file has that name: 0, or the errno (EEXIST
// when the name is taken).
int MoveWithoutReplacing(const std::string& from, const std::string& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
        return errno;
    }
    // A file system without the no-replace rename: a new hard link never replaces a name.
    if (link(from.c_str(), to.c_str()) != 0) {
        return errno;
    }
    if (unlink(from.c_str()) != 0) {
        const int error = errno;
        unlink(to.c_str());
        return error;
    }
    return 0;
}

// Deletes the oldest rotated logs beyond kLogRotatedKeep; the one just made is never among
// them (a clock set back would sort it first).
void PruneRotatedLogs(const std::string& dir, const std::string& newest) {
    std::vector<RotatedLog> logs = ListRotatedLogs(dir);
    if (logs.size() <= static_cast<std::size_t>(kLogRotatedKeep)) {
        return;
    }
    std::sort(logs.begin(), logs.end());
    std::size_t excess = logs.size() - static_cast<std::size_t>(kLogRotatedKeep);
    for (const RotatedLog& log : logs) {
        if (excess == 0) {
            break;
        }
        if (log.name == newest) {
            continue;
        }
        --excess;
        const std::string path = dir + "/" + log.name;
        if (unlink(path.c_str()) == 0) {
            LogMessage(kLogInfo, "Removed the old log file %s; at most %d rotated logs are kept.",
                       path.c_str(), kLogRotatedKeep);
        } else {
            LogMessage(kLogError, "Couldn't remove the old log file %s! %s", path.c_str(),
                       ErrorText(errno));
        }
    }
}

// Renames a full log to the minute's name ("YYYY-MM-DD-HH-MM.log"); a later rotation in the
// same minute gets the next free number after it ("YYYY-MM-DD-HH-MM.log.1", ".2", ...), so
// an earlier rotated log is never replaced. Then the oldest rotated logs beyond the bound
// go. Lines logged meanwhile go to the fresh log and never rotate again.
void RotateIfFull(const std::tm& local, off_t size) {
    if (size < kLogRotateSize || g_rotating) {
        return;
    }
    const std::string& log_file = Paths().log_file;
    const std::string dir = LogDirectory(log_file);
    char minute[64];
    std::strftime(minute, sizeof minute, "%Y-%m-%d-%H-%M.log", &local);
    long number = 0;
    for (const RotatedLog& log : ListRotatedLogs(dir)) {
        if (log.minute == minute) {
            number = std::max(number, log.number + 1);
        }
    }
    std::string name;
    int error = EEXIST;
    for (int tries = 0; tries < kMaxNameTries && error == EEXIST; ++tries, ++number) {
        name = number == 0 ? minute : std::string(minute) + "." + std::to_string(number);
        error = MoveWithoutReplacing(log_file, dir + "/" + name);
    }
    if (error != 0) {
        return;  // a failing rotation is ignored: the log goes on growing
    }
    g_rotating = true;
    PruneRotatedLogs(dir, name);
    g_rotating = false;
}

// The kind of file that made the log refuse its path, for the notice on standard error.
const char* RefusedKind(int error) {
    switch (error) {
        case ELOOP:
            return "a symbolic link";
        case ENXIO:
            return "a FIFO";
        case EISDIR:
            return "a directory";
        default:
            return "not a regular file";
    }
}

// The log cannot write to its own file, so a planted link or FIFO is said once on standard
// error (again only after the log was written in between).
void ReportRefusedLog(const std::string& path, int error) {
    if (g_refusal_reported) {
        return;
    }
    g_refusal_reported = true;
    std::fprintf(stderr, "orvaned: the log file %s is %s; log messages are not written to it.\n",
                 path.c_str(), RefusedKind(error));
    std::fflush(stderr);
}

// Opens the log for appending (created when missing, mode 0666 less the umask), never
// through a symbolic link and never waiting on a FIFO; anything but a regular file is
// closed again. The descriptor, or -1 with errno (ELOOP, ENXIO, EISDIR, EINVAL for the
// refused kinds).
int OpenLogForAppend(const std::string& path, struct stat* st) {
    const int fd =
        open(path.c_str(),
             O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
        return -1;
    }
    int error = 0;
    if (fstat(fd, st) != 0) {
        error = errno;
    } else if (!S_ISREG(st->st_mode)) {
        error = S_ISFIFO(st->st_mode) ? ENXIO : EINVAL;
    }
    if (error != 0) {
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

bool IsRefusal(int error) {
    return error == ELOOP || error == ENXIO || error == EISDIR || error == EINVAL;
}

bool WriteAll(int fd, const char* data, std::size_t length) {
    while (length > 0) {
        const ssize_t put = write(fd, data, length);
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += put;
        length -= static_cast<std::size_t>(put);
    }
    return true;
}

// Appends one finished line to the log file and rotates it when full. A file that cannot
// be opened is skipped.
void AppendToLogFile(const char* line, const std::tm& local) {
    const std::string& path = Paths().log_file;
    if (path.empty()) {
        return;
    }
    struct stat st {};
    const int fd = OpenLogForAppend(path, &st);
    if (fd < 0) {
        if (IsRefusal(errno)) {
            ReportRefusedLog(path, errno);
        }
        return;
    }
    g_refusal_reported = false;
    WriteAll(fd, line, std::strlen(line));
    const bool sized = fstat(fd, &st) == 0;
    close(fd);
    if (sized) {
        RotateIfFull(local, st.st_size);
    }
}

// Copies the last kLogTailSize bytes of `in` to `out`, logging what fails.
void CopyTail(std::FILE* in, std::FILE* out) {
    long size = 0;
    if (std::fseek(in, 0, SEEK_END) == 0) {
        size = std::ftell(in);
    }
    if (size < 0) {
        size = 0;
    }
    const long start = size <= kLogTailSize ? 0 : size - kLogTailSize;
    if (std::fseek(in, start, SEEK_SET) != 0) {
        LogMessage(kLogError, "Couldn't seek log file! %s", ErrorText(errno));
    }
    const std::size_t want = static_cast<std::size_t>(size < kLogTailSize ? size : kLogTailSize);
    std::vector<char> buffer(want > 0 ? want : 1);
    const std::size_t got = std::fread(buffer.data(), 1, want, in);
    if (got == 0) {
        LogMessage(kLogError, "Couldn't read log file! %s", ErrorText(errno));
    } else if (std::fwrite(buffer.data(), 1, got, out) == 0) {
        LogMessage(kLogError, "Couldn't write temp file! %s", ErrorText(errno));
    }
}

// Whether standard output is the journal's stream, which the service manager names in
// JOURNAL_STREAM ("DEVICE:INODE"): the journal takes a leading "<N>" as the line's priority
// and keeps the line without it. Anywhere else (a terminal, a file) nothing is added.
bool StdoutIsJournal() {
    const char* stream = std::getenv("JOURNAL_STREAM");
    unsigned long long device = 0;
    unsigned long long inode = 0;
    if (stream == nullptr || std::sscanf(stream, "%llu:%llu", &device, &inode) != 2) {
        return false;
    }
    struct stat st {};
    return fstat(STDOUT_FILENO, &st) == 0 && static_cast<unsigned long long>(st.st_dev) == device &&
           static_cast<unsigned long long>(st.st_ino) == inode;
}

}  // namespace

void SetServerSharesTerminal(bool shares) {
    g_server_shares_terminal = shares;
}

void SetSystemLogSinkForTest(SystemLogSink sink) {
    g_system_log_sink = sink;
}

void ResetLog() {
    g_system_log_sink = nullptr;
    g_server_shares_terminal = false;
    g_rotating = false;
    g_refusal_reported = false;
}

void LogMessage(LogPriority priority, const char* format, ...) {
    va_list args;
    va_start(args, format);
    LogMessageV(priority, format, args);
    va_end(args);
}

void LogMessageV(LogPriority priority, const char* format, va_list args) {
    if (format == nullptr || format[0] == '\0') {
        return;
    }
    const int saved_errno = errno;
    const std::tm local = LocalTime(Now());

    char message[kMessageBuffer];
    std::vsnprintf(message, sizeof message, format, args);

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
        if (StdoutIsJournal()) {
            std::printf("<%d>", static_cast<int>(priority));
        }
        if (options.syslog) {
            std::printf("%s : %s\n", stamp, line);
        } else {
            std::fputs(line, stdout);
        }
        std::fflush(stdout);
    }

    if (options.syslog) {
        const int full =
            LOG_MAKEPRI(LOG_LOCAL0 + (options.syslog_facility << 3), static_cast<int>(priority));
        if (g_system_log_sink != nullptr) {
            g_system_log_sink(full, line);
        } else {
            syslog(full, "%s", line);
        }
        errno = saved_errno;
        return;
    }

    AppendToLogFile(line, local);
    errno = saved_errno;
}

std::FILE* OpenLogForReading() {
    const int fd =
        open(Paths().log_file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return nullptr;
    }
    return RegularFileStream(fd, "rb");
}

void CopyLogTail(const char* target) {
    const int saved_error = LastError;
    // The target is a new file put in place of whatever has the name (a planted link or FIFO
    // is replaced, never followed).
    AtomicFile out;
    if (target == nullptr || !out.Open(target, 0644, kAtomicNoFollow)) {
        LogMessage(kLogError, "Couldn't open temp file! %s",
                   ErrorText(target ? LastError : EINVAL));
        LastError = saved_error;
        return;
    }
    std::FILE* in = OpenLogForReading();
    if (in == nullptr) {
        LogMessage(kLogError, "Couldn't open log file! %s", ErrorText(errno));
    } else {
        CopyTail(in, out.stream());
        std::fclose(in);
    }
    if (!out.Commit()) {
        LogMessage(kLogError, "Couldn't write temp file! %s", ErrorText(LastError));
    }
    LastError = saved_error;
}

}  // namespace orvane
