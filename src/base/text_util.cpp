// Text helpers of base/util.h: case, numbers, option lists, IPv4 addresses, hex texts. They
// neither log nor touch LastError, so the tools can use them without the daemon's log.
#include "base/util.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace orvane {

namespace {

// Splits a copy of `list` at "/" and "," into its non-empty pieces.
std::vector<char*> SplitOptionList(const char* list, std::vector<char>& storage) {
    storage.assign(list, list + std::strlen(list));
    storage.push_back('\0');
    std::vector<char*> pieces;
    char* save = nullptr;
    for (char* piece = strtok_r(storage.data(), "/,", &save); piece != nullptr;
         piece = strtok_r(nullptr, "/,", &save)) {
        pieces.push_back(piece);
    }
    return pieces;
}

bool IsHexDigit(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

}  // namespace

char* ToUpperInPlace(char* text) {
    if (text != nullptr) {
        for (char* p = text; *p != '\0'; ++p) {
            *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
        }
    }
    return text;
}

char* ToLowerInPlace(char* text) {
    if (text != nullptr) {
        for (char* p = text; *p != '\0'; ++p) {
            *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
        }
    }
    return text;
}

char* FormatInteger(std::int32_t value, char* buffer, int base) {
    if (buffer == nullptr) {
        return nullptr;
    }
    if (base < 2 || base > 36) {
        buffer[0] = '\0';
        return buffer;
    }
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    char reversed[33];
    int count = 0;
    std::uint32_t magnitude =
        value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
    do {
        reversed[count++] = kDigits[magnitude % static_cast<std::uint32_t>(base)];
        magnitude /= static_cast<std::uint32_t>(base);
    } while (magnitude != 0);
    char* out = buffer;
    if (value < 0) {
        *out++ = '-';
    }
    while (count > 0) {
        *out++ = reversed[--count];
    }
    *out = '\0';
    return buffer;
}

const char* OptionKeyAt(const char* list, int n) {
    static std::vector<char> storage;
    if (list == nullptr) {
        return nullptr;
    }
    const std::vector<char*> pieces = SplitOptionList(list, storage);
    const std::size_t index = n <= 1 ? 0 : 2 * static_cast<std::size_t>(n - 1);
    return index < pieces.size() ? pieces[index] : nullptr;
}

const char* OptionLabelFor(const char* list, const char* key) {
    static std::vector<char> storage;
    if (list == nullptr || key == nullptr) {
        return nullptr;
    }
    const std::vector<char*> pieces = SplitOptionList(list, storage);
    for (std::size_t i = 0; i + 1 < pieces.size(); i += 2) {
        if (strcasecmp(pieces[i], key) == 0) {
            return pieces[i + 1];
        }
    }
    return nullptr;
}

std::uint32_t ParseIPv4(const char* text) {
    if (text == nullptr) {
        return 0;
    }
    char copy[16] = {};
    std::strncpy(copy, text, 15);
    std::uint32_t parts[4] = {0, 0, 0, 0};
    int count = 0;
    char* save = nullptr;
    for (char* piece = strtok_r(copy, ".", &save); piece != nullptr && count < 4;
         piece = strtok_r(nullptr, ".", &save)) {
        const long long v = std::strtoll(piece, nullptr, 10);
        parts[count++] = (v < 0 || v > 255) ? 0u : static_cast<std::uint32_t>(v);
    }
    return (parts[0] << 24) | (parts[1] << 16) | (parts[2] << 8) | parts[3];
}

const char* FormatIPv4(std::uint32_t address) {
    static char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%i.%i.%i.%i", static_cast<int>((address >> 24) & 0xFF),
                  static_cast<int>((address >> 16) & 0xFF), static_cast<int>((address >> 8) & 0xFF),
                  static_cast<int>(address & 0xFF));
    return buffer;
}

int IsHexText(const char* text) {
    if (text == nullptr) {
        return 0;
    }
    for (const char* p = text; *p != '\0'; ++p) {
        if (!IsHexDigit(*p)) {
            return 0;
        }
    }
    return 1;
}

}  // namespace orvane
