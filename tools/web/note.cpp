/*
 * Turns a printf-style message into one timestamped line on standard error; one mutex covers the
 * write and flush.
 */
#include "web/note.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "base/clock.h"

namespace orvane::web {

namespace {
std::mutex g_mu;
}

void Note(const char* format, ...) {
    // vsnprintf cuts a longer message to 1023 bytes.
    char message[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    // Otherwise a line break inside a logged value would start what looks like another entry.
    for (char* p = message; *p != '\0'; ++p) {
        if (*p == '\r' || *p == '\n') {
            *p = ' ';
        }
    }
    const std::tm local = LocalTime(Now());
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%F %H:%M:%S", &local);
    std::lock_guard<std::mutex> lock(g_mu);
    std::fprintf(stderr, "%s orvane-web: %s\n", stamp, message);
    std::fflush(stderr);
}

}  // namespace orvane::web
