/*
 * Provides the steps that the verbs share: running a command against the daemon, and checking and
 * formatting what goes in and comes out. Act() goes through Prepare(), which logs in and checks
 * the account's right, and only then sends through Session::Ask(). The helpers for text, map
 * combos and durations work on strings alone, so operands can be refused before anything is sent.
 * Most of them return false or null on bad input, some with a message for the user.
 */
#include "orvanectl/verbs.h"

#include <cctype>
#include <cstdlib>
#include <ctime>

#include "base/clock.h"
#include "proto/protocol.h"

namespace orvane::ctl {

namespace {

std::string Lower(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

bool AllDigits(const std::string& text) {
    if (text.empty()) {
        return false;
    }
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Open() comes first because May() judges by the rights that the login brought; with a login done
// earlier it just returns the stored outcome.
Outcome Prepare(Session& s, std::uint32_t command, const std::string& what) {
    Outcome o = s.Open();
    if (!o.ok()) {
        return o;
    }
    if (!s.May(command)) {
        return s.NoRight(command, what);
    }
    return Done("");
}

Outcome Act(Session& s, std::uint32_t command, const std::optional<std::string>& text,
            const std::vector<std::uint32_t>& answers, const std::string& what,
            orvane::client::Event* got, const std::optional<std::string>& expect) {
    if (Outcome o = Prepare(s, command, what); !o.ok()) {
        return o;
    }
    // On failure `got` stays untouched, so callers must look at the outcome before using the
    // event.
    Session::Reply r = s.Ask(command, text, answers, what, expect);
    if (!r.ok) {
        return r.failure;
    }
    if (got != nullptr) {
        *got = std::move(r.event);
    }
    return Done("");
}

bool InstalledMaps(Session& s, std::vector<orvane::client::InstalledMap>* maps, Outcome* failure) {
    std::string text;
    // Download() has already filled in the failure; the hint is added to its text, so `failure`
    // must not be null.
    if (!s.Download(kCmdGetMaps, &text, "the list of installed maps", failure)) {
        failure->text += "; --force sends without the check";
        return false;
    }
    *maps = orvane::client::ParseMapsList(text);
    return true;
}

std::string Joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& w : words) {
        if (!text.empty()) {
            text += ' ';
        }
        text += w;
    }
    return text;
}

bool CheckText(const std::string& text, const char* what, std::string* error) {
    if (text.empty()) {
        *error = std::string(what) + " is empty";
        return false;
    }
    if (text.size() > kMaxCommandText) {
        *error = std::string(what) + " is " + std::to_string(text.size()) +
                 " bytes long; the daemon takes at most 255";
        return false;
    }
    for (char c : text) {
        // The cast keeps bytes from 0x80 up out of the control range where char is signed, so
        // UTF-8 text passes.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            *error = std::string(what) + " holds a line break or another control character";
            return false;
        }
    }
    return true;
}

// Splits each operand at spaces as well, so three operands and one quoted operand holding all
// three words give the same combo, joined by single spaces.
bool MapCombo(const std::vector<std::string>& operands, std::string* combo, std::string* error) {
    std::vector<std::string> words;
    for (const std::string& op : operands) {
        std::size_t pos = 0;
        while (pos < op.size()) {
            const std::size_t a = op.find_first_not_of(' ', pos);
            if (a == std::string::npos) {
                break;
            }
            const std::size_t b = op.find(' ', a);
            words.push_back(op.substr(a, b == std::string::npos ? std::string::npos : b - a));
            pos = b == std::string::npos ? op.size() : b;
        }
    }
    if (words.size() != 3) {
        *error = "a map combo is three words: MAP MODE MOD (e.g. berlin GPM_CQ bf1942)";
        return false;
    }
    *combo = Joined(words);
    return CheckText(*combo, "the map combo", error);
}

// `perm` and `permanent` yield 0, the value DurationText() prints as "permanently". A number
// without a suffix is in seconds; `90m` gives 90 * 60 = 5400.
bool ParseDuration(const std::string& text, std::uint64_t* seconds) {
    const std::string t = Lower(text);
    if (t == "perm" || t == "permanent") {
        *seconds = 0;
        return true;
    }
    char* end = nullptr;
    const unsigned long long n = std::strtoull(t.c_str(), &end, 10);
    if (end == t.c_str() || t[0] == '-') {
        return false;
    }
    std::uint64_t unit = 1;
    const std::string suffix = end;
    if (suffix == "" || suffix == "s") {
        unit = 1;
    } else if (suffix == "m") {
        unit = 60;
    } else if (suffix == "h") {
        unit = 3600;
    } else if (suffix == "d") {
        unit = 86400;
    } else if (suffix == "w") {
        unit = 7 * 86400;
    } else {
        return false;
    }
    // Ten years at most: the daemon keeps expiry times in 32 bits.
    if (n > 10ull * 366 * 86400 / unit) {
        return false;
    }
    *seconds = n * unit;
    return true;
}

std::string DurationText(std::uint64_t seconds) {
    if (seconds == 0) {
        return "permanently";
    }
    struct Unit {
        std::uint64_t size;
        const char* name;
    } units[] = {{7 * 86400, "w"}, {86400, "d"}, {3600, "h"}, {60, "m"}, {1, "s"}};
    // Takes out the largest unit first and goes on with the remainder, leaving out units that are
    // zero: 93784 becomes "for 1d 2h 3m 4s", and 3601 "for 1h 1s".
    std::string text = "for";
    std::uint64_t left = seconds;
    for (const Unit& u : units) {
        if (left >= u.size) {
            text += " " + std::to_string(left / u.size) + u.name;
            left %= u.size;
        }
    }
    return text;
}

// Tries the id, then the exact name, then the name without regard to case, which must be unique.
// With `Bob` and `bob` on the list, `bob` finds the second, while `BOB` is ambiguous. The result
// points into `list` and is valid only as long as that vector is unchanged.
const orvane::client::PlayerEntry* FindPlayer(const std::vector<orvane::client::PlayerEntry>& list,
                                              const std::string& who, std::string* error) {
    if (AllDigits(who)) {
        const int id = std::atoi(who.c_str());
        for (const auto& p : list) {
            if (p.id == id) {
                return &p;
            }
        }
        // A player whose name is all digits.
    }
    for (const auto& p : list) {
        if (p.name == who) {
            return &p;
        }
    }
    const orvane::client::PlayerEntry* found = nullptr;
    int count = 0;
    for (const auto& p : list) {
        if (Lower(p.name) == Lower(who)) {
            found = &p;
            ++count;
        }
    }
    if (count == 1) {
        return found;
    }
    *error = count > 1 ? "several players are called " + who + "; give the id (see players)"
                       : "no player " + who + " on the game server (see players)";
    return nullptr;
}

Json NumberOrNull(const std::string& text) {
    if (text.empty() || text == "*") {
        return nullptr;
    }
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    // The whole text has to be a number: `12` gives 12, `12a` gives null.
    if (*end != '\0') {
        return nullptr;
    }
    return v;
}

// The first pass finds the widest cell of each column, the second pads to that width plus two
// spaces. The last cell of a row is not padded, so lines carry no trailing blanks. Rows may differ
// in length. Widths count bytes.
std::string Table::Text() const {
    std::vector<std::size_t> width;
    for (const auto& row : rows_) {
        if (width.size() < row.size()) {
            width.resize(row.size(), 0);
        }
        for (std::size_t i = 0; i < row.size(); ++i) {
            width[i] = std::max(width[i], row[i].size());
        }
    }
    std::string text;
    for (const auto& row : rows_) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            if (i + 1 < row.size()) {
                line.append(width[i] - row[i].size() + 2, ' ');
            }
        }
        if (!text.empty()) {
            text += '\n';
        }
        text += line;
    }
    return text;
}

std::string LocalStamp(std::uint64_t seconds) {
    const std::tm local = LocalTime(static_cast<std::int64_t>(seconds));
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%F %T", &local);
    return stamp;
}

}  // namespace orvane::ctl
