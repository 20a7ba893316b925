#include "clients/account_fields.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/log.h"
#include "base/util.h"

namespace orvane {

bool SplitAccountFields(const char* text, AccountFields* out) {
    std::snprintf(out->buffer, sizeof out->buffer, "%s", text);
    char* s = out->buffer;
    s[std::strcspn(s, "\r\n")] = '\0';
    for (int i = 0; i < 4; ++i) {
        while (*s == ',') {
            ++s;
        }
        if (*s == '\0') {
            return false;
        }
        out->f[i] = s;
        s += std::strcspn(s, ",");
        if (*s == '\0') {
            return false;
        }
        *s++ = '\0';
    }
    while (*s == ',') {
        ++s;
    }
    if (*s == '\0') {
        return false;
    }
    out->f[4] = s;
    return true;
}

bool TokenReader::Next(AccountFields* out) {
    char piece[1024];
    for (;;) {
        bool got = false;
        if (mode_ == kTokens) {
            got = std::fscanf(f_, "%1023s", piece) == 1;
        } else {
            got = std::fgets(piece, sizeof piece, f_) != nullptr;
        }
        if (!got) {
            if (std::ferror(f_)) {
                error_ = errno != 0 ? errno : EIO;
            }
            return false;
        }
        if (SplitAccountFields(piece, out)) {
            return true;
        }
    }
}

std::uint32_t ParseUnsigned(const char* text) {
    return static_cast<std::uint32_t>(std::strtoul(text, nullptr, 10));
}

std::int32_t ParseSigned(const char* text) {
    return static_cast<std::int32_t>(std::strtol(text, nullptr, 10));
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

bool IsEncipheredField(const char* field, std::size_t width) {
    if (field == nullptr || std::strlen(field) != 2 * width) {
        return false;
    }
    for (std::size_t i = 0; i < 2 * width; ++i) {
        if (HexValue(field[i]) < 0) {
            return false;
        }
    }
    return true;
}

bool WriteSecretFile(const std::string& path, const std::string& content) {
    EnsureFile(path.c_str(), kEnsureDirectoriesOnly);
    if (!WriteFileAtomically(path, content, 0600)) {
        return false;
    }
    // A file that was made by hand with wider permissions is narrowed as well.
    chmod(path.c_str(), 0600);
    return true;
}

}  // namespace orvane
