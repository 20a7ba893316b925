/*
 * Converts user accounts between the lines of the daemon's accounts file and plain values, and
 * access masks between bits and readable text. Reading runs from ParseAccountLine through
 * DecipherField; writing runs from AccountListText through FormatAccountLine and EncipherField,
 * but only for lines that cannot go back as they were read. The mask functions share one table of
 * named bits, so that text from AccessDescription can be read again by ParseAccess. Nothing is
 * kept between calls: the key and the accounts come from the caller each time.
 */
#include "client/accounts.h"

#include <sys/random.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "base/util.h"

namespace orvane::client {

namespace {

struct NamedBit {
    const char* name;
    std::uint32_t bit;
};

// The names must be lower case, since ParseAccess compares them with lowered input. Their order is
// the order of the output. With the lettered bits 0..11 they fill 0x3FFFF, the limit that
// AccessDescription uses for its hexadecimal rest.
constexpr NamedBit kNamedBits[] = {
    {"control", 0x1000}, {"log", 0x2000},      {"multi", 0x4000},
    {"guarded", 0x8000}, {"console", 0x10000}, {"pbconfig", 0x20000},
};

// Filler bytes after a value's terminating zero: characters "0" to "y", as the daemon
// writes its own.
void Fill(std::uint8_t* out, std::size_t n) {
    std::vector<std::uint8_t> raw(n);
    std::size_t got = 0;
    // getrandom may deliver fewer bytes than asked for, so the loop goes on from `got`; an error
    // or an empty result leaves the rest to random_device.
    while (got < n) {
        const ssize_t k = getrandom(raw.data() + got, n - got, 0);
        if (k <= 0) {
            std::random_device device;
            for (; got < n; ++got) {
                raw[got] = static_cast<std::uint8_t>(device());
            }
            break;
        }
        got += static_cast<std::size_t>(k);
    }
    for (std::size_t i = 0; i < n; ++i) {
        // The remainder is 0..73, and '0' + 73 is 'y'; filler is therefore never a zero byte.
        out[i] = static_cast<std::uint8_t>('0' + raw[i] % 74);
    }
}

// The digit's value in either case, or -1, which IsHexOfWidth uses to tell plain fields from
// enciphered ones.
int Hex(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The width counts bytes, so a 32-byte field needs exactly 64 digits.
bool IsHexOfWidth(const std::string& field, std::size_t width) {
    if (field.size() != 2 * width) {
        return false;
    }
    for (char c : field) {
        if (Hex(c) < 0) {
            return false;
        }
    }
    return true;
}

// The cast to unsigned char is needed because tolower is undefined for negative char values other
// than EOF.
std::string Lower(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// Splits at commas and pluses.
std::vector<std::string> Parts(const std::string& text) {
    // Spaces vanish wherever they stand, but empty pieces are kept: "M,,B" gives "M", "" and "B".
    // ParseAccess skips the empty ones, though they still count in a piece's position.
    std::vector<std::string> parts;
    std::string cur;
    for (char c : text) {
        if (c == ',' || c == '+') {
            parts.push_back(cur);
            cur.clear();
        } else if (c != ' ') {
            cur += c;
        }
    }
    parts.push_back(cur);
    return parts;
}

// True for the twelve letters in their fixed order, whatever the case of each; the case carries
// the bit and is read by ParseAccess.
bool IsDisplayForm(const std::string& part) {
    if (part.size() != static_cast<std::size_t>(kLetteredAccessBits)) {
        return false;
    }
    for (int i = 0; i < kLetteredAccessBits; ++i) {
        if (std::toupper(static_cast<unsigned char>(part[i])) != kAccessLetters[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Fills the whole field with random filler first, then lays the value and its zero over it. A
// value of 5 characters at width 32 leaves 26 filler bytes and gives 64 digits. The width must be
// at least 1.
std::string EncipherField(const std::string& value, std::size_t width,
                          const std::vector<std::uint8_t>& key) {
    std::vector<std::uint8_t> bytes(width);
    Fill(bytes.data(), width);
    // Keeping at most width - 1 characters leaves room for the terminating zero even when the
    // value is cut.
    const std::size_t n = value.size() < width - 1 ? value.size() : width - 1;
    std::memcpy(bytes.data(), value.data(), n);
    bytes[n] = 0;
    Rc4Crypt(bytes.data(), bytes.size(), key.data(), key.size());
    std::string out;
    out.reserve(2 * width);
    for (std::uint8_t b : bytes) {
        char two[3];
        std::snprintf(two, sizeof two, "%02X", b);
        out += two;
    }
    return out;
}

// RC4 is its own inverse, so the same call that enciphers also deciphers. The form is judged by
// length and digits alone; a wrong key is not noticed and simply yields other text.
std::string DecipherField(const std::string& field, std::size_t width,
                          const std::vector<std::uint8_t>& key, bool* enciphered) {
    if (!IsHexOfWidth(field, width)) {
        if (enciphered != nullptr) {
            *enciphered = false;
        }
        return field.substr(0, width - 1);
    }
    std::vector<std::uint8_t> bytes(width);
    for (std::size_t i = 0; i < width; ++i) {
        bytes[i] = static_cast<std::uint8_t>(Hex(field[2 * i]) * 16 + Hex(field[2 * i + 1]));
    }
    Rc4Crypt(bytes.data(), bytes.size(), key.data(), key.size());
    std::string value;
    // The bound ends the value at width - 1 characters when no zero byte turns up.
    for (std::size_t i = 0; i < width - 1 && bytes[i] != 0; ++i) {
        value += static_cast<char>(bytes[i]);
    }
    if (enciphered != nullptr) {
        *enciphered = true;
    }
    return value;
}

// The qualified name reaches the protocol function instead of calling this one again; the result
// becomes a string before the local buffer goes.
std::string AccessLetters(std::uint32_t mask) {
    char letters[kAccessLettersSize];
    return orvane::AccessLetters(mask, letters);
}

std::string AccessDescription(std::uint32_t mask) {
    std::string text = AccessLetters(mask);
    // Only the exact admin mask stops here; otherwise its text would be followed by every named
    // bit it contains.
    if (mask == kAccessAdmin) {
        return text;
    }
    for (const NamedBit& b : kNamedBits) {
        if ((mask & b.bit) != 0) {
            text += std::string("+") + b.name;
        }
    }
    // What is left above bit 17: 0x40001 gives "Sgfiatmpbuhc+0x40000".
    const std::uint32_t high = mask & ~0x3FFFFu;
    if (high != 0) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "+0x%X", high);
        text += hex;
    }
    return text;
}

// Lists only set bits: 0x2001 gives "S" and "log". Bits above 17 have no name and do not appear.
std::vector<std::string> AccessRights(std::uint32_t mask) {
    if (mask == kAccessAdmin) {
        return {"admin"};
    }
    std::vector<std::string> rights;
    for (int bit = 0; bit < kLetteredAccessBits; ++bit) {
        if ((mask & (1u << bit)) != 0) {
            rights.emplace_back(1, kAccessLetters[bit]);
        }
    }
    for (const NamedBit& b : kNamedBits) {
        if ((mask & b.bit) != 0) {
            rights.emplace_back(b.name);
        }
    }
    return rights;
}

bool ParseAccess(const std::string& text, std::uint32_t* mask, std::string* error) {
    const std::string lower = Lower(text);
    if (lower == "admin" || lower == "-- admin --") {
        *mask = kAccessAdmin;
        return true;
    }
    // A leading digit makes the whole text one number, so "0x40000+M" is refused while "M+0x40000"
    // is accepted.
    if (!text.empty() && std::isdigit(static_cast<unsigned char>(text[0]))) {
        char* end = nullptr;
        errno = 0;
        // Base 0 takes the usual prefixes: "0x1C0", "448" and the octal "0700" are the same mask.
        const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
        if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull) {
            *error = "'" + text + "' is not a mask";
            return false;
        }
        *mask = static_cast<std::uint32_t>(v);
    } else {
        std::uint32_t m = 0;
        const std::vector<std::string> parts = Parts(text);
        for (std::size_t i = 0; i < parts.size(); ++i) {
            const std::string& part = parts[i];
            if (part.empty()) {
                continue;
            }
            bool named = false;
            // Names go before letters; read letter by letter, "multi" would be refused at its 'l'.
            for (const NamedBit& b : kNamedBits) {
                if (Lower(part) == b.name) {
                    m |= b.bit;
                    named = true;
                }
            }
            if (named) {
                continue;
            }
            if (std::isdigit(static_cast<unsigned char>(part[0]))) {
                // Bits without a letter or a name, as AccessDescription shows them.
                char* end = nullptr;
                errno = 0;
                const unsigned long long v = std::strtoull(part.c_str(), &end, 0);
                if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull) {
                    *error = "'" + part + "' is not a mask";
                    return false;
                }
                m |= static_cast<std::uint32_t>(v);
                continue;
            }
            // Only the first piece can be the display form, where case matters: "sgfiatMPbuhc"
            // sets bits 6 and 7, 0xC0. Read as plain letters it would set all twelve bits.
            if (i == 0 && IsDisplayForm(part)) {
                for (int bit = 0; bit < kLetteredAccessBits; ++bit) {
                    if (std::isupper(static_cast<unsigned char>(part[bit]))) {
                        m |= 1u << bit;
                    }
                }
                continue;
            }
            for (char c : part) {
                const char* at =
                    std::strchr(kAccessLetters, std::toupper(static_cast<unsigned char>(c)));
                // strchr also finds the terminating zero of the letter list, so a zero character
                // in the input has to be refused separately.
                if (at == nullptr || c == '\0') {
                    *error = "unknown right '" + std::string(1, c) + "' in '" + text +
                             "' (letters SGFIATMPBUHC; names control, log, multi, guarded, "
                             "console, pbconfig; or admin)";
                    return false;
                }
                m |= 1u << (at - kAccessLetters);
            }
        }
        *mask = m;
    }
    // Checked for numbers and letters alike; the mask has already been written as 0 by then.
    if (*mask == 0) {
        *error = "an account without any right cannot log in";
        return false;
    }
    return true;
}

// Leaves `out` untouched when it returns false.
bool ParseAccountLine(const std::string& line, const std::vector<std::uint8_t>& key,
                      AccountLine* out) {
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    std::vector<std::string> f;
    std::size_t pos = 0;
    // Commas before a piece are skipped, so an empty field moves the later ones up:
    // "NAME,,HASH,1,1" has only four pieces and is refused.
    while (f.size() < 4) {
        while (pos < text.size() && text[pos] == ',') {
            ++pos;
        }
        if (pos >= text.size()) {
            return false;
        }
        const std::size_t comma = text.find(',', pos);
        if (comma == std::string::npos) {
            return false;
        }
        f.push_back(text.substr(pos, comma - pos));
        pos = comma + 1;
    }
    while (pos < text.size() && text[pos] == ',') {
        ++pos;
    }
    if (pos >= text.size()) {
        return false;
    }
    AccountLine a;
    a.raw = text;
    bool e1 = false;
    bool e2 = false;
    bool e3 = false;
    a.name = DecipherField(f[0], kNameFieldWidth, key, &e1);
    a.password = DecipherField(f[1], kNameFieldWidth, key, &e2);
    a.keyhash = DecipherField(f[2], kKeyHashFieldWidth, key, &e3);
    a.enciphered = e1 && e2 && e3;
    // Text that does not start with a number reads as 0, an account without rights, and does not
    // fail the line.
    a.access = static_cast<std::uint32_t>(std::strtoul(f[3].c_str(), nullptr, 10));
    a.active = text.substr(pos);
    *out = std::move(a);
    return true;
}

// The filler is drawn anew on each call, so two results for the same account normally differ and
// cannot be compared as text.
std::string FormatAccountLine(const AccountLine& account, const std::vector<std::uint8_t>& key) {
    return EncipherField(account.name, kNameFieldWidth, key) + "," +
           EncipherField(account.password, kNameFieldWidth, key) + "," +
           EncipherField(account.keyhash, kKeyHashFieldWidth, key) + "," +
           std::to_string(account.access) + "," + account.active;
}

std::string AccountListText(const std::vector<AccountLine>& accounts,
                            const std::vector<bool>& changed,
                            const std::vector<std::uint8_t>& key) {
    std::string text;
    for (std::size_t i = 0; i < accounts.size(); ++i) {
        // An edited account needs its flag set: without it an enciphered line goes out from `raw`
        // and the edit is lost.
        const bool fresh = (i < changed.size() && changed[i]) || !accounts[i].enciphered ||
                           accounts[i].raw.empty();
        text += (fresh ? FormatAccountLine(accounts[i], key) : accounts[i].raw) + "\n";
    }
    return text;
}

std::vector<std::size_t> MatchingAccounts(const std::vector<AccountLine>& accounts,
                                          const std::string& name) {
    std::vector<std::size_t> hits;
    for (std::size_t i = 0; i < accounts.size(); ++i) {
        // More than one position can come back, since names differing only in case all match; none
        // gives an empty list.
        if (Lower(accounts[i].name) == Lower(name)) {
            hits.push_back(i);
        }
    }
    return hits;
}

}  // namespace orvane::client
