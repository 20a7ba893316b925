/*
 * Reads text files a byte at a time into lines of bounded length, accepting both LF and CR LF
 * endings.
 */
#include "maps/internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace orvane::maps_internal {

bool ReadLine(std::FILE* file, std::string& line, std::size_t max, bool* overlong) {
    line.clear();
    bool cut = false;  // a CR or LF was met: the rest of the line is dropped
    bool dropped = false;
    bool any = false;
    int c = 0;
    while ((c = std::getc(file)) != EOF) {
        // Set even for a bare line feed, so a blank line returns true with `line` empty.
        any = true;
        if (c == '\n') {
            break;
        }
        if (c == '\r') {
            cut = true;
            continue;
        }
        // Bytes after a CR are neither kept nor counted as overlong: "ab\rcd\n" gives "ab".
        if (cut) {
            continue;
        }
        if (line.size() < max) {
            line.push_back(static_cast<char>(c));
        } else {
            dropped = true;
        }
    }
    if (overlong != nullptr) {
        *overlong = dropped;
    }
    if (std::ferror(file)) {
        return false;
    }
    return any;
}

}  // namespace orvane::maps_internal
