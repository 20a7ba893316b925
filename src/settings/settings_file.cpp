#include "settings/settings_file.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/util.h"
#include "clients/sessions.h"

namespace orvane {

namespace {

// Highest session number that gets change logging, inclusive; kNoSession (-1) falls below the
// range and turns logging off.
constexpr int kLastSessionSlot = 16;

// A row's value as it was before a load, for the change log.
struct OldValue {
    std::int32_t value;
    char text[kSettingTextSize];
};

// Sets a row's text, cut to `limit` characters; the rest of the buffer is cleared so that
// byte copies of the table compare equal when the values do.
void SetRowText(SettingEntry& row, const char* source, std::size_t length, std::size_t limit) {
    if (limit > static_cast<std::size_t>(kSettingTextMax)) {
        limit = kSettingTextMax;
    }
    if (length > limit) {
        length = limit;
    }
    // The clearing also supplies the terminator, since memcpy copies none. It happens before the
    // copy, so `source` must not point into row.text; CopyText in the table code is the variant
    // that allows that.
    std::memset(row.text, 0, sizeof row.text);
    std::memcpy(row.text, source, length);
}

// Copies at most `limit` characters and terminates them, so `target` needs room for limit + 1
// bytes. Unlike SetRowText it leaves the bytes behind the terminator as they were.
void CutCopy(char* target, const char* source, std::size_t length, std::size_t limit) {
    if (length > limit) {
        length = limit;
    }
    std::memcpy(target, source, length);
    target[length] = '\0';
}

// The next word: leading spaces skipped, then the run of characters up to a space. False
// when the text holds no further word.
bool NextWord(const char*& p, std::string& word) {
    // Only the space separates words; a tab is an ordinary character and becomes part of the word.
    // On success p is left on the space that ended the word or on the terminator, and callers rely
    // on that to find the text that follows.
    while (*p == ' ') {
        ++p;
    }
    if (*p == '\0') {
        return false;
    }
    const char* start = p;
    while (*p != '\0' && *p != ' ') {
        ++p;
    }
    word.assign(start, p);
    return true;
}

// Leading digits of a word with an optional sign; trailing characters ignored, no digits
// give 0. Values beyond 32 bits are clamped.
std::int32_t DecimalValue(const std::string& word) {
    errno = 0;
    long n = std::strtol(word.c_str(), nullptr, 10);
    // Where long has 64 bits, the cast below would wrap: "4294967297" would turn into 1 and could
    // pass a row's bounds. Clamped, it becomes 2147483647 instead.
    if (n > INT32_MAX) {
        n = INT32_MAX;
    } else if (n < INT32_MIN) {
        n = INT32_MIN;
    }
    return static_cast<std::int32_t>(n);
}

std::int32_t Magnitude(std::int32_t n) {
    // The lowest 32-bit number has no positive counterpart, and negating it would overflow.
    if (n == INT32_MIN) {
        return INT32_MAX;
    }
    return n < 0 ? -n : n;
}

// The quoted text: leading double quotes skipped, up to the next double quote or the end.
void QuotedText(const char* rest, const char*& start, std::size_t& length) {
    // Quotes are optional, so an unquoted value is taken to its end, spaces included. `"My server"
    // x` gives `My server`, and `""` gives length 0. The result points into `rest`; nothing is
    // copied.
    while (*rest == '"') {
        ++rest;
    }
    start = rest;
    const char* end = std::strchr(rest, '"');
    length = end ? static_cast<std::size_t>(end - rest) : std::strlen(rest);
}

bool InBounds(const SettingEntry& row, std::int32_t n) {
    return n >= row.minimum && n <= row.maximum;
}

// Takes one line of the form `1 "Have_fun"` and adds it to the message held in row.text. Index 0
// starts the message over, a later index appends in the order of the calls, so the index does not
// move a line to its place. A line that lacks an index or a text leaves the row as it was.
void ParseWelcomeLine(SettingEntry& row, const char* rest) {
    const char* p = rest;
    std::string index_word;
    if (!NextWord(p, index_word)) {
        return;
    }
    // The quoted line starts right after the space that ends the index.
    if (*p != ' ') {
        return;
    }
    const char* start = nullptr;
    std::size_t length = 0;
    QuotedText(p + 1, start, length);
    // An empty text returns before the index is looked at, so `0 ""` does not clear the message.
    if (length == 0) {
        return;
    }
    const std::int32_t index = DecimalValue(index_word);
    if (index > 4) {
        return;
    }
    // Sized for the larger of the two cuts, 63 characters and the terminator.
    char line[kWelcomeLineMax + 1];
    if (index == 0) {
        CutCopy(line, start, length, kWelcomeFirstLineMax);
    } else {
        CutCopy(line, start, length, kWelcomeLineMax);
    }
    // The file form carries spaces as underscores, and WriteWelcomeLines turns them back. An
    // underscore meant literally therefore becomes a space as well.
    for (char* c = line; *c; ++c) {
        if (*c == '_') {
            *c = ' ';
        }
    }
    const std::size_t held = std::strlen(row.text);
    const std::size_t add = std::strlen(line);
    if (index == 0) {
        SetRowText(row, line, add, kSettingTextMax);
    } else if (held + add <= static_cast<std::size_t>(kSettingTextMax)) {
        std::memcpy(row.text + held, line, add + 1);
    }
    // Lines before the last possible one end with a line break, index 4 does not. The 3 bytes
    // copied are CR, LF and the terminator, while the room check counts the two visible
    // characters.
    if (index <= 3) {
        const std::size_t now = std::strlen(row.text);
        if (now + 2 <= static_cast<std::size_t>(kSettingTextMax)) {
            std::memcpy(row.text + now, "\r\n", 3);
        }
    }
}

void AppendFormat(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Formats in two passes: the first measures, the second prints into the string grown by that
// length. Output thus has no fixed limit, which matters for long text values. A result of zero or
// an error leaves `out` unchanged.
void AppendFormat(std::string& out, const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    // The measuring pass uses up its argument list, so it works on a copy and `args` stays fresh
    // for the printing pass.
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n > 0) {
        const std::size_t at = out.size();
        // vsnprintf also writes a terminator, hence one character more than the text; the second
        // resize takes it off again so that it does not end up in the file.
        out.resize(at + static_cast<std::size_t>(n) + 1);
        std::vsnprintf(out.data() + at, static_cast<std::size_t>(n) + 1, format, args);
        out.resize(at + static_cast<std::size_t>(n));
    }
    va_end(args);
}

// Splits the held message at its line breaks and numbers the parts from 0, up to five. "Hi
// all\r\nBye" gives `0 "Hi_all"` and `1 "Bye"`: the part between CR and LF is empty, is skipped
// and takes no number. Blank lines inside a message vanish in the same way, and an empty message
// writes nothing.
void WriteWelcomeLines(std::string& out, const char* key, const char* text) {
    std::string shown(text);
    for (char& c : shown) {
        if (c == ' ') {
            c = '_';
        }
    }
    int position = 0;
    std::size_t at = 0;
    while (position < 5 && at < shown.size()) {
        const std::size_t end = shown.find_first_of("\r\n", at);
        const std::size_t stop = end == std::string::npos ? shown.size() : end;
        if (stop > at) {
            // The precision of %.*s has to be an int. A part longer than 63 characters is cut here
            // and its remainder is not carried into the next line.
            const int length =
                static_cast<int>(stop - at > kWelcomeLineMax ? kWelcomeLineMax : stop - at);
            AppendFormat(out, "%s %i \"%.*s\"\n", key, position, length, shown.c_str() + at);
            ++position;
        }
        at = stop + 1;
    }
}

bool IsTextType(SettingType type) {
    return type == SettingType::kText || type == SettingType::kMultiLineText ||
           type == SettingType::kChoice;
}

void LogChange(const char* user, const char* address, const char* key, const SettingEntry& row,
               const OldValue& old) {
    const bool secret = IsPasswordSetting(row);
    if (IsTextType(row.type)) {
        if (std::strcmp(old.text, row.text) != 0) {
            LogMessage(kLogInfo, "User %s at %s changed %s from [%s] to [%s].", user, address, key,
                       secret ? kPasswordMask : old.text, secret ? kPasswordMask : row.text);
        }
        return;
    }
    if (old.value == row.value) {
        return;
    }
    if (row.type == SettingType::kTenths) {
        LogMessage(kLogInfo, "User %s at %s changed %s from %.1f to %.1f.", user, address, key,
                   old.value / 10.0, row.value / 10.0);
    } else if (row.type == SettingType::kIPv4Address) {
        // FormatIPv4 has one static buffer: keep the first text.
        std::string from = FormatIPv4(static_cast<std::uint32_t>(old.value));
        LogMessage(kLogInfo, "User %s at %s changed %s from %s to %s.", user, address, key,
                   from.c_str(), FormatIPv4(static_cast<std::uint32_t>(row.value)));
    } else {
        LogMessage(kLogInfo, "User %s at %s changed %s from %li to %li.", user, address, key,
                   static_cast<long>(old.value), static_cast<long>(row.value));
    }
}

bool PageSelected(std::uint32_t mask, int page) {
    // The range is tested before the shift, because shifting by a negative or too large count is
    // undefined. Mask 5 (binary 101) selects pages 0 and 2.
    return page >= 0 && page < kSettingPages && (mask & (1u << page)) != 0;
}

}  // namespace

bool IsPasswordSetting(const SettingEntry& row) {
    // Two rows are recognised by name and the third by alias, since the console password row has
    // an empty name. A new password row has to be added here, otherwise its value appears in clear
    // in the log.
    return strcasecmp(row.name, "game.serverPassword") == 0 ||
           strcasecmp(row.name, "game.serverReservedPassword") == 0 ||
           strcasecmp(row.alias, "manager.consolePassword") == 0;
}

namespace {

// The row's stored form of the number `word` stands for: the magnitude of a negative row,
// hundredths or tenths of a scaled one.
std::int32_t StoredNumber(const SettingEntry& row, const std::string& word) {
    switch (row.type) {
        case SettingType::kNegativeInteger:
            return Magnitude(DecimalValue(word));
        case SettingType::kHundredths:
            return ScaledValue(word.c_str(), 100);
        case SettingType::kTenths:
            return ScaledValue(word.c_str(), 10);
        default:
            return DecimalValue(word);
    }
}

// The message about the stored number `n` being replaced by the default, in the written
// form of the row's type.
void LogInvalidNumber(const SettingEntry& row, const char* key, std::int32_t n) {
    switch (row.type) {
        case SettingType::kNegativeInteger:
            LogMessage(kLogWarning,
                       "Invalid value of %i detected for setting %s, using default %i.", -n, key,
                       -row.default_value);
            break;
        case SettingType::kHundredths:
            LogMessage(kLogWarning,
                       "Invalid value of %.2f detected for setting %s, using default %.2f.",
                       n / 100.0, key, row.default_value / 100.0);
            break;
        case SettingType::kTenths:
            LogMessage(kLogWarning,
                       "Invalid value of %.1f detected for setting %s, using default %.1f.",
                       n / 10.0, key, row.default_value / 10.0);
            break;
        default:
            LogMessage(kLogWarning,
                       "Invalid value of %i detected for setting %s, using default %i.", n, key,
                       row.default_value);
            break;
    }
}

// A number-valued row: the first word within the row's bounds, else the default. A missing
// word names the value held before in the message.
void ParseNumber(SettingEntry& row, const char* key, const char* rest) {
    std::string word;
    const bool present = NextWord(rest, word);
    const std::int32_t n = present ? StoredNumber(row, word) : row.value;
    if (present && InBounds(row, n)) {
        row.value = n;
        return;
    }
    LogInvalidNumber(row, key, n);
    row.value = row.default_value;
}

// A Text row: the quoted text cut to the row's maximum; an empty text of a row that requires
// one gives the default text.
void ParseText(SettingEntry& row, const char* key, const char* rest) {
    const char* start = nullptr;
    std::size_t length = 0;
    QuotedText(rest, start, length);
    SetRowText(row, start, length, row.maximum > 0 ? static_cast<std::size_t>(row.maximum) : 0);
    if (row.text[0] != '\0' || row.default_value != 1) {
        return;
    }
    const char* fallback = row.text_default ? row.text_default : "";
    LogMessage(kLogWarning, "Invalid value detected for setting %s, using default %s.", key,
               IsPasswordSetting(row) ? kPasswordMask : fallback);
    SetRowText(row, fallback, std::strlen(fallback), kSettingTextMax);
}

// A Choice row: the first word when it is a value of the row's list, else the default
// choice. A missing word names the choice held before in the message.
void ParseChoice(SettingEntry& row, const char* key, const char* rest) {
    std::string word;
    if (NextWord(rest, word)) {
        SetRowText(row, word.data(), word.size(), kSettingTextMax);
        if (IsChoiceValue(row.text_default, row.text)) {
            return;
        }
    }
    const std::string fallback = DefaultChoice(row);
    LogMessage(kLogWarning, "Invalid value of %s detected for setting %s, using default %s.",
               row.text, key, fallback.c_str());
    SetRowText(row, fallback.data(), fallback.size(), kSettingTextMax);
}

}  // namespace

void ParseSettingValue(SettingEntry& row, const char* key, const char* rest) {
    if (!rest) {
        rest = "";
    }
    switch (row.type) {
        case SettingType::kKeyOnly:
            row.value = 1;
            break;
        case SettingType::kBoolean:
        case SettingType::kInteger:
        case SettingType::kNegativeInteger:
        case SettingType::kHundredths:
        case SettingType::kTenths:
            ParseNumber(row, key, rest);
            break;
        case SettingType::kText:
            ParseText(row, key, rest);
            break;
        case SettingType::kMultiLineText:
            ParseWelcomeLine(row, rest);
            break;
        case SettingType::kChoice:
            ParseChoice(row, key, rest);
            break;
        case SettingType::kIPv4Address: {
            std::string word;
            row.value =
                NextWord(rest, word) ? static_cast<std::int32_t>(ParseIPv4(word.c_str())) : 0;
            break;
        }
    }
}

namespace {

// One line of a settings file as fgets() with the line buffer hands it over (a longer line
// comes in pieces, each taken as a line of its own), without its line end: its first word,
// and where the text after that word begins.
struct SettingPiece {
    std::string text;
    std::string word;  // empty: a blank line
    // Offset in `text` of the space after the word, or of the end of the text.
    std::size_t rest = 0;
};

// The file's pieces, each split once. False after a read error, logged.
bool ReadSettingPieces(std::FILE* file, std::vector<SettingPiece>& pieces) {
    std::rewind(file);
    char line[kSettingLineMax + 1];
    while (std::fgets(line, sizeof line, file) != nullptr) {
        line[std::strcspn(line, "\r\n")] = '\0';
        SettingPiece piece;
        piece.text = line;
        const char* p = piece.text.c_str();
        if (NextWord(p, piece.word)) {
            piece.rest = static_cast<std::size_t>(p - piece.text.c_str());
        }
        pieces.push_back(std::move(piece));
    }
    if (std::ferror(file)) {
        LastError = errno != 0 ? errno : EIO;
        LogMessage(kLogError, "Couldn't read settings file! %s", ErrorText(LastError));
        std::clearerr(file);
        return false;
    }
    return true;
}

// The row's value from the lines that start with its key. 1 when one was found, else 0
// (and a key-only or multi-line row is cleared).
int MatchSettingLine(const std::vector<SettingPiece>& pieces, const char* key, SettingEntry& row) {
    const bool every_line = row.type == SettingType::kMultiLineText;
    bool found = false;
    for (const SettingPiece& piece : pieces) {
        if (piece.word.empty() || strcasecmp(piece.word.c_str(), key) != 0) {
            continue;
        }
        const char* p = piece.text.c_str() + piece.rest;
        const char* rest = *p == ' ' ? p + 1 : p;
        if (every_line && !found) {
            // The lines of a file make up the whole message: what was held before does not
            // stay in front of them.
            std::memset(row.text, 0, sizeof row.text);
        }
        found = true;
        ParseSettingValue(row, key, rest);
        if (!every_line) {
            break;
        }
    }
    if (!found) {
        if (row.type == SettingType::kKeyOnly) {
            row.value = 0;
        } else if (row.type == SettingType::kMultiLineText) {
            std::memset(row.text, 0, sizeof row.text);
        }
    }
    return found ? 1 : 0;
}

}  // namespace

// Reads and splits the whole file on each call. LoadSettingsFile shares one set of pieces between
// its rows instead.
int ReadSettingLine(std::FILE* file, const char* key, SettingEntry& row) {
    std::vector<SettingPiece> pieces;
    if (!ReadSettingPieces(file, pieces)) {
        return 0;
    }
    return MatchSettingLine(pieces, key, row);
}

int LoadSettingsFile(const char* path, std::uint32_t page_mask, int session) {
    struct stat st {};
    if (stat(path, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) {
        LastError = ENOENT;
        return 0;
    }
    // Only a regular file is read: a directory opens but yields no lines, a FIFO would block
    // the daemon and a device such as /dev/zero never ends. The open itself never waits.
    std::FILE* file = OpenRegularFile(path);
    if (file == nullptr) {
        LastError = errno;
        LogMessage(kLogError, "Couldn't open settings file! %s", ErrorText(LastError));
        return 0;
    }
    const bool logging = session >= 0 && session <= kLastSessionSlot;
    std::string user;
    std::string address;
    if (logging) {
        user = ActorName(session);
        address = ActorAddress(session);
    }
    // The file is read once; every row looks its key up in those lines. After a read error
    // every row keeps its value.
    std::vector<SettingPiece> pieces;
    const bool readable = ReadSettingPieces(file, pieces);
    std::fclose(file);
    const SettingEntry* table = SettingsTable();
    for (int page = 0; readable && page < kSettingPages; ++page) {
        if (!PageSelected(page_mask, page)) {
            continue;
        }
        for (int i = 0; i < kSettingCount; ++i) {
            SettingEntry row = table[i];
            if (row.page != page) {
                continue;
            }
            if (row.guarded && (page_mask & kPageMaskGuarded) == 0) {
                continue;
            }
            OldValue old{};
            if (logging) {
                old.value = row.value;
                std::memcpy(old.text, row.text, sizeof old.text);
            }
            const char* key = SettingKey(i);
            MatchSettingLine(pieces, key, row);
            StoreSettingRow(i, row);
            if (logging) {
                LogChange(user.c_str(), address.c_str(), key, row, old);
            }
        }
    }

    if (SettingValue(Setting::kGameServerAutoBalanceTeams) != 0 &&
        SettingValue(Setting::kManagerSmartBalance) != 0) {
        LogMessage(kLogWarning,
                   "Both auto-balance and smart-balance are enabled, disabling auto-balance.");
        SetSettingValue(Setting::kGameServerAutoBalanceTeams, 0);
    }
    return 1;
}

void WriteSettingLine(std::string& out, const char* key, const SettingEntry& row) {
    const long value = row.value;
    switch (row.type) {
        case SettingType::kKeyOnly:
            if (row.value != 0) {
                AppendFormat(out, "%s\n", key);
            }
            break;
        case SettingType::kBoolean:
            AppendFormat(out, "%s %li\n", key, value);
            break;
        case SettingType::kText:
            AppendFormat(out, "%s \"%s\"\n", key, row.text);
            break;
        case SettingType::kMultiLineText:
            WriteWelcomeLines(out, key, row.text);
            break;
        case SettingType::kInteger:
            if (strncasecmp(key, "admin", 5) != 0) {
                AppendFormat(out, "%s %li\n", key, value);
            } else if (strcasecmp(key, "admin.setNrOfRounds") == 0) {
                if (value != 0) {
                    AppendFormat(out, "%s %li\n", key, value);
                } else {
                    AppendFormat(out, "%s %i\n", key, -1);
                }
            } else if (strcasecmp(key, "admin.timeLimit") == 0) {
                AppendFormat(out, "%s %li\n", key, value * 60);
            } else if (strcasecmp(key, "admin.setTicketRatio") == 0 ||
                       strcasecmp(key, "admin.soldierFFRatio") == 0 ||
                       strcasecmp(key, "admin.soldierFFRatioOnSplash") == 0 ||
                       strcasecmp(key, "admin.vehicleFFRatio") == 0 ||
                       strcasecmp(key, "admin.vehicleFFRatioOnSplash") == 0) {
                AppendFormat(out, "%s %.2f\n", key, value / 100.0);
            } else {
                AppendFormat(out, "%s %li\n", key, value);
            }
            break;
        case SettingType::kNegativeInteger:
            AppendFormat(out, "%s %li\n", key, -value);
            break;
        case SettingType::kHundredths:
            AppendFormat(out, "%s %.2f\n", key, value / 100.0);
            break;
        case SettingType::kTenths:
            AppendFormat(out, "%s %.1f\n", key, value / 10.0);
            break;
        case SettingType::kChoice:
            AppendFormat(out, "%s %s\n", key, row.text);
            break;
        case SettingType::kIPv4Address:
            AppendFormat(out, "%s %s\n", key, FormatIPv4(static_cast<std::uint32_t>(row.value)));
            break;
    }
}

int SaveSettingsFile(const char* path, std::uint32_t page_mask, unsigned write_options) {
    std::string content;
    const SettingEntry* table = SettingsTable();
    for (int page = 0; page < kSettingPages; ++page) {
        if (!PageSelected(page_mask, page)) {
            continue;
        }
        for (int i = 0; i < kSettingCount; ++i) {
            if (table[i].page == page) {
                WriteSettingLine(content, SettingKey(i), table[i]);
            }
        }
    }
    EnsureFile(path, kEnsureDirectoriesOnly);
    // The settings hold passwords: 0600 always, however the old file was set.
    if (!WriteFileAtomically(path, content, 0600, kAtomicForceMode | write_options)) {
        LogMessage(kLogError, "Couldn't open settings file! %s", ErrorText(LastError));
        return 0;
    }
    return 1;
}

}  // namespace orvane
