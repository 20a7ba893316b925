// The banned words list of bannedwords.con and its matching against names and chat.
#include <cctype>
#include <cerrno>
#include <string>
#include <vector>

#include "admin/auto_admin.h"
#include "admin/auto_internal.h"
#include "admin/internal.h"
#include "base/log.h"
#include "base/options.h"
#include "base/util.h"

namespace orvane {

using namespace admin_internal;

namespace {

// Keeps one list of lowered entries and tests player names and chat text against it. The first
// character of an entry picks its scope: '@' is for chat, '#' for a part of a name, '$' for a
// whole name, and an entry without a mark applies to names and chat alike. LoadBannedWords builds
// the list through AddEntries, and both matchers lower their input before comparing. Before the
// first load and after a reset the list is empty, so nothing matches.
constexpr std::size_t kBannedWordsLineMax = 1023;
constexpr std::size_t kNameMax = 31;

// The entries in file order, lowered; none is empty and none is a kind mark alone.
std::vector<std::string> g_entries;

std::string Lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// An entry whose pattern is empty ("@", "#" or "$" alone) would match every text: it is
// no entry.
bool UsableEntry(const std::string& entry) {
    if (entry.empty()) {
        return false;
    }
    const char kind = entry[0];
    return entry.size() > 1 || (kind != '@' && kind != '#' && kind != '$');
}

// Splits at commas without trimming blanks: "Foo, $Bar,,#" yields "foo" and " $bar", where the
// leading blank keeps '$' from acting as a mark. The empty piece and the lone '#' are dropped.
void AddEntries(std::string_view line, std::vector<std::string>& entries) {
    std::size_t at = 0;
    while (at <= line.size()) {
        std::size_t comma = line.find(',', at);
        if (comma == std::string_view::npos) {
            comma = line.size();
        }
        std::string entry = Lowered(line.substr(at, comma - at));
        // The cut counts the kind mark too, and it comes before the usability test.
        if (entry.size() > static_cast<std::size_t>(kBannedWordMax)) {
            entry.resize(kBannedWordMax);
        }
        if (UsableEntry(entry)) {
            entries.push_back(std::move(entry));
        }
        at = comma + 1;
    }
}

}  // namespace

namespace auto_admin {

void ResetBannedWords() {
    g_entries.clear();
}

}  // namespace auto_admin

// A file that can't be opened leaves the previous list in force.
int LoadBannedWords() {
    const std::string path = SettingsFile("bannedwords.con");
    std::FILE* in = OpenRegularFile(path.c_str());
    if (in == nullptr) {
        LastError = errno;
        LogMessage(kLogError, "Couldn't open banned words file! %s", ErrorText(LastError));
        return 0;
    }
    std::vector<std::string> entries;
    LineReader reader(in, kBannedWordsLineMax);
    std::string line;
    while (reader.Next(line)) {
        // Cutting at the first carriage return lets files with CRLF line ends load like others.
        const std::size_t cr = line.find('\r');
        if (cr != std::string::npos) {
            line.resize(cr);
        }
        if (!line.empty()) {
            AddEntries(line, entries);
        }
    }
    std::fclose(in);
    // The list is replaced in one step after reading. This precedes the failure test, so after a
    // read error the entries gathered so far are in force although the result is 0.
    g_entries = std::move(entries);
    if (reader.failed()) {
        LastError = reader.error();
        LogMessage(kLogError, "Couldn't read banned words file! %s", ErrorText(LastError));
        return 0;
    }
    return 1;
}

int NameHasBannedWord(const char* name) {
    if (name == nullptr) {
        return 0;
    }
    const std::string_view whole(name);
    // Characters past kNameMax are ignored, so a '$' entry is compared with the first 31
    // characters of a longer name.
    const std::string lowered = Lowered(whole.substr(0, kNameMax));
    for (const std::string& entry : g_entries) {
        // substr(1) throws on an empty string; it relies on AddEntries having kept empty entries
        // out.
        const std::string_view rest = std::string_view(entry).substr(1);
        switch (entry[0]) {
            case '@':
                break;
            case '$':
                if (lowered == rest) {
                    return 1;
                }
                break;
            case '#':
                if (lowered.find(rest) != std::string::npos) {
                    return 1;
                }
                break;
            default:
                if (lowered.find(entry) != std::string::npos) {
                    return 1;
                }
                break;
        }
    }
    return 0;
}

int ChatHasBannedWord(const char* text) {
    if (text == nullptr) {
        return 0;
    }
    const std::string lowered = Lowered(text);
    for (const std::string& entry : g_entries) {
        if (entry[0] == '$' || entry[0] == '#') {
            continue;
        }
        const std::string_view pattern =
            entry[0] == '@' ? std::string_view(entry).substr(1) : std::string_view(entry);
        if (lowered.find(pattern) != std::string::npos) {
            return 1;
        }
    }
    return 0;
}

}  // namespace orvane
