/*
 * Reads the daemon's comma-separated texts into JSON and builds the argument texts of the ban,
 * kick and unban commands. The readers cut their input into views with Lines, Split and Words,
 * then copy the values out through CleanText, Field or Number, so the JSON does not point into the
 * caller's buffer. A list line that does not fit its format is skipped and the rest still read,
 * while a status summary that does not fit gives null as a whole. The writers pass each text value
 * through Scrub first, so that the separator cannot occur inside a value. No state is kept between
 * calls.
 */
#include "web/reports.h"

#include <cctype>
#include <cstdlib>
#include <iterator>
#include <vector>

#include "client/maps.h"

namespace orvane::web {

using nlohmann::json;

namespace {

// In bytes, with the closing separator counted in.
constexpr std::size_t kTextKeep = 255;

// The views point into `text` and last only as long as its buffer. Blank lines are dropped and a
// last line without a newline still counts: "a\r\n\nb" gives "a" and "b".
std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) {
            line.remove_suffix(1);
        }
        if (!line.empty()) {
            out.push_back(line);
        }
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    return out;
}

// Empty pieces are kept, so a field's index does not shift when one before it is empty: "a,,b"
// gives three pieces, "a," two and an empty text one.
std::vector<std::string_view> Split(std::string_view text, char sep) {
    std::vector<std::string_view> out;
    for (;;) {
        const auto at = text.find(sep);
        out.push_back(text.substr(0, at));
        if (at == std::string_view::npos) {
            return out;
        }
        text.remove_prefix(at + 1);
    }
}

// Splits at runs of `sep`, dropping empty pieces.
std::vector<std::string_view> Words(std::string_view text, char sep) {
    std::vector<std::string_view> out;
    for (std::string_view piece : Split(text, sep)) {
        if (!piece.empty()) {
            out.push_back(piece);
        }
    }
    return out;
}

// Null unless the whole text is decimal digits with an optional leading minus; "12a", "+5" and "-"
// all give null. The bound of 18 characters keeps the value within a long long, so strtoll cannot
// overflow.
json Number(std::string_view text) {
    if (text.empty() || text.size() > 18) {
        return nullptr;
    }
    std::size_t i = text[0] == '-' ? 1 : 0;
    if (i == text.size()) {
        return nullptr;
    }
    for (std::size_t j = i; j < text.size(); ++j) {
        if (text[j] < '0' || text[j] > '9') {
            return nullptr;
        }
    }
    // A view need not end in a NUL, which strtoll relies on, hence the copy.
    return std::strtoll(std::string(text).c_str(), nullptr, 10);
}

// Only a lone "*" marks an empty field; a longer text that contains one stays as it is.
std::string Field(std::string_view text) {
    return text == "*" ? std::string() : CleanText(text);
}

std::string Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return std::string(text);
}

// Bytes a value may not carry inside a command text.
std::string Scrub(const std::string& text, const std::string& bad) {
    std::string out = text;
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        // Each bad byte gives way to one space, so the length stays the same. 0xFF never occurs in
        // valid UTF-8, so no character is damaged by giving it up as BanText's separator.
        if (u < 0x20 || u == 0xFF || bad.find(c) != std::string::npos) {
            c = ' ';
        }
    }
    return out;
}

// The "*" that the list files use for an empty field counts as empty here too.
std::string OrUnknown(const std::string& text) {
    return text.empty() || text == "*" ? "[unknown]" : text;
}

}  // namespace

// The JSON library throws by default when it writes out a string that is not UTF-8, so daemon text
// has to pass through here before it goes into an object.
std::string CleanText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        // The number of continuation bytes the lead byte calls for. It stays 0 for bytes that
        // cannot begin a sequence: 0x80 to 0xC1 and 0xF5 to 0xFF.
        std::size_t n = 0;
        if (c >= 0xC2 && c <= 0xDF) {
            n = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
        }
        // The length test comes before the bytes are read, so a sequence cut off at the end of the
        // text falls to the Latin-1 branch.
        bool ok = n > 0 && i + n < text.size();
        for (std::size_t k = 1; ok && k <= n; ++k) {
            ok = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        }
        // Refuses three-byte forms of characters that fit in two (E0 below A0) and the UTF-16
        // surrogates (ED above 9F).
        if (ok && n == 2) {
            const auto c1 = static_cast<unsigned char>(text[i + 1]);
            ok = !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 > 0x9F);
        }
        // Refuses four-byte forms of characters that fit in three (F0 below 90) and values past
        // U+10FFFF (F4 above 8F).
        if (ok && n == 3) {
            const auto c1 = static_cast<unsigned char>(text[i + 1]);
            ok = !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 > 0x8F);
        }
        if (ok) {
            out.append(text.substr(i, n + 1));
            i += n + 1;
        } else {
            // The byte's top two bits go into the first output byte and the low six into the
            // second: 0xE9 becomes C3 A9. Only this one byte is used up, so the next one is judged
            // afresh as a possible lead byte.
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
            ++i;
        }
    }
    return out;
}

json ParseStatusSummary(std::string_view text) {
    if (text.size() < 2 || text[0] != '"') {
        return nullptr;
    }
    // The name ends at the first quote that a comma follows, so commas and lone quotes inside it
    // do no harm.
    const auto close = text.find("\",", 1);
    if (close == std::string_view::npos) {
        return nullptr;
    }
    json out;
    out["name"] = CleanText(text.substr(1, close - 1));
    const std::vector<std::string_view> f = Split(text.substr(close + 2), ',');
    // Ten fields up to the version, the password and the six after it make 17. The fields read
    // before the next size check lie within that number.
    if (f.size() < 17) {
        return nullptr;
    }
    std::size_t i = 0;
    out["address"] = CleanText(f[i++]);
    const std::string_view players = f[i++];
    // "12 of 64" gives 12 and 64. Without " of " both numbers are null, and players_text still has
    // the wording as it came.
    const auto of = players.find(" of ");
    out["players_text"] = CleanText(players);
    out["players"] = of == std::string_view::npos ? json(nullptr) : Number(players.substr(0, of));
    out["max_players"] =
        of == std::string_view::npos ? json(nullptr) : Number(players.substr(of + 4));
    out["map"] = CleanText(f[i++]);
    out["next_map"] = CleanText(f[i++]);
    out["idle_map"] = CleanText(f[i++]);
    out["state"] = CleanText(f[i++]);
    out["last_crash"] = CleanText(f[i++]);
    out["console"] = CleanText(f[i++]);
    out["game_mode"] = CleanText(f[i++]);
    out["version"] = CleanText(f[i++]);
    // "Yes (PASSWORD)" may hold commas: its pieces run to the one that ends the bracket.
    std::string_view password = f[i++];
    if (password.starts_with("Yes (")) {
        // f[i - 1] is the piece taken last. "Yes (a,b)" arrives as "Yes (a" and "b)": the first
        // does not end the bracket, so i moves past the second and the loop stops. Without a
        // closing bracket i runs to the end and the size check below gives null.
        while (!f[i - 1].ends_with(")") && i < f.size()) {
            ++i;
        }
        password = "Yes";
    }
    out["password"] = CleanText(password);
    // Counted again because a password with commas may have used up pieces that the first check
    // relied on.
    if (f.size() < i + 6) {
        return nullptr;
    }
    out["tk_mode"] = CleanText(f[i++]);
    out["content_check"] = CleanText(f[i++]);
    out["team_scores"] = CleanText(f[i++]);
    out["team_players"] = CleanText(f[i++]);
    out["time_remaining"] = CleanText(f[i++]);
    out["tickets"] = CleanText(f[i++]);
    // The last value may hold commas itself, so the remaining pieces are joined again; then the
    // trailing commas go, both the loop's own and those the text ended with.
    std::string pb;
    for (; i < f.size(); ++i) {
        pb += std::string(f[i]) + ",";
    }
    while (!pb.empty() && pb.back() == ',') {
        pb.pop_back();
    }
    out["punkbuster"] = CleanText(pb);
    return out;
}

json ParsePlayerList(std::string_view text) {
    json out = json::array();
    // In the order of the fields on the line, since tail is matched to it by index.
    static const char* const kKeys[] = {"id",   "team",    "score",   "kills", "deaths",
                                        "ping", "address", "keyhash", "guid"};
    for (std::string_view line : Lines(text)) {
        std::string_view rest = line;
        std::vector<std::string_view> tail;
        // Cuts one field a round from the right and puts it in front, so tail ends up in line
        // order and `rest` holds just the quoted name, whatever commas are in it.
        for (int n = 0; n < 9; ++n) {
            const auto comma = rest.rfind(',');
            if (comma == std::string_view::npos) {
                break;
            }
            tail.insert(tail.begin(), rest.substr(comma + 1));
            rest = rest.substr(0, comma);
        }
        if (tail.size() != 9 || rest.size() < 2 || rest.front() != '"' || rest.back() != '"') {
            continue;
        }
        json player;
        player["name"] = Field(rest.substr(1, rest.size() - 2));
        for (int n = 0; n < 9; ++n) {
            player[kKeys[n]] = Field(tail[static_cast<std::size_t>(n)]);
        }
        // The id replaces the string stored by the loop and must be a number, or the player is
        // left out. The score, ping and other fields stay strings.
        const json id = Number(tail[0]);
        if (id.is_null()) {
            continue;
        }
        player["id"] = id;
        out.push_back(player);
    }
    return out;
}

json ParseBanList(std::string_view text) {
    json out = json::array();
    for (std::string_view line : Lines(text)) {
        // A failed search hands npos on to the ones after it, so testing a2 alone tells whether
        // all four quotes were found.
        const auto q1 = line.find('"');
        const auto q2 = q1 == std::string_view::npos ? q1 : line.find('"', q1 + 1);
        const auto a1 = q2 == std::string_view::npos ? q2 : line.find('"', q2 + 1);
        const auto a2 = a1 == std::string_view::npos ? a1 : line.find('"', a1 + 1);
        if (a2 == std::string_view::npos) {
            continue;
        }
        // The piece between the two quoted names begins and ends with a comma; Words drops the
        // empty pieces this makes.
        const std::vector<std::string_view> ids = Words(line.substr(q2 + 1, a1 - q2 - 1), ',');
        std::string_view rest = line.substr(a2 + 1);
        std::vector<std::string_view> times;
        // Each round skips a run of commas and takes the text up to the next one:
        // ",,1700000000,0,spam" gives "1700000000" and "0". The comma behind a time stays in
        // `rest` for the next skip, and a time without one is not taken, as no reason could follow
        // it.
        while (times.size() < 2) {
            while (!rest.empty() && rest.front() == ',') {
                rest.remove_prefix(1);
            }
            const auto comma = rest.find(',');
            if (rest.empty() || comma == std::string_view::npos) {
                break;
            }
            times.push_back(rest.substr(0, comma));
            rest.remove_prefix(comma);
        }
        while (!rest.empty() && rest.front() == ',') {
            rest.remove_prefix(1);
        }
        if (ids.size() < 3 || times.size() < 2 || rest.empty()) {
            continue;
        }
        const json banned = Number(times[0]);
        const json expires = Number(times[1]);
        if (banned.is_null() || expires.is_null()) {
            continue;
        }
        json ban;
        ban["name"] = CleanText(line.substr(q1 + 1, q2 - q1 - 1));
        ban["address"] = Field(ids[0]);
        ban["keyhash"] = Field(ids[1]);
        ban["guid"] = Field(ids[2]);
        ban["admin"] = CleanText(line.substr(a1 + 1, a2 - a1 - 1));
        ban["banned_at"] = banned;
        ban["expires"] = expires;
        // The reason is all that is left of the line, so commas inside it survive.
        ban["reason"] = CleanText(rest);
        out.push_back(ban);
    }
    return out;
}

json ParseRotation(std::string_view text) {
    json out;
    // Set before reading, so that the three keys exist even for an empty text.
    out["first"] = "";
    out["idle"] = "";
    out["rotation"] = json::array();
    for (std::string_view line : Lines(text)) {
        const auto space = line.find(' ');
        if (space == std::string_view::npos) {
            continue;
        }
        std::string command(line.substr(0, space));
        for (char& c : command) {
            // std::tolower is undefined for negative values, which a plain char above 0x7F may
            // have; hence the cast.
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        const std::string combo = CleanText(Trim(line.substr(space + 1)));
        // If a first or idle line is repeated, the last one wins; added levels pile up in file
        // order, duplicates included.
        if (command == "game.setcurrentlevel") {
            out["first"] = combo;
        } else if (command == "game.addlevel") {
            out["rotation"].push_back(combo);
        } else if (command == "game.setidlelevel") {
            out["idle"] = combo;
        }
    }
    return out;
}

json ParseMaps(std::string_view text) {
    json out = json::array();
    for (std::string_view line : Lines(text)) {
        const std::vector<std::string_view> f = Split(line, ',');
        if (f.size() != 3) {
            continue;
        }
        const json mask = Number(f[2]);
        if (mask.is_null()) {
            continue;
        }
        json map;
        map["mod"] = CleanText(f[0]);
        map["map"] = CleanText(f[1]);
        map["modes"] = json::array();
        for (std::size_t bit = 0; bit < std::size(client::kGameModes); ++bit) {
            // Bit n of the mask stands for entry n of kGameModes: a mask of 5 gives entries 0 and
            // 2. Bits beyond the table are ignored.
            if ((mask.get<long long>() >> bit) & 1) {
                map["modes"].push_back(client::kGameModes[bit]);
            }
        }
        out.push_back(map);
    }
    return out;
}

std::string BanText(int id, const std::string& name, const std::string& address,
                    const std::string& keyhash, const std::string& guid, long duration,
                    const std::string& reason) {
    const std::string sep(1, '\xFF');
    std::string head = std::to_string(id) + sep + OrUnknown(Scrub(name, "")) + sep +
                       OrUnknown(Scrub(address, "")) + sep + OrUnknown(Scrub(keyhash, "")) + sep +
                       OrUnknown(Scrub(guid, "")) + sep + std::to_string(duration) + sep;
    // Trimmed after scrubbing, so a reason made up of control bytes turns into spaces, then into
    // nothing, and gets the default words.
    std::string why = Trim(Scrub(reason, ""));
    if (why.empty()) {
        why = "no reason given";
    }
    // The 1 is the closing separator: a head of 100 bytes leaves 154 for the reason, 255 in all.
    // The second test keeps the unsigned subtraction from wrapping when the head alone fills the
    // space.
    if (head.size() + why.size() + 1 > kTextKeep && head.size() + 2 < kTextKeep) {
        why.resize(kTextKeep - 1 - head.size());
    }
    return head + why + sep;
}

std::string KickText(int id, const std::string& reason) {
    std::string why = Trim(Scrub(reason, ","));
    if (why.empty()) {
        why = "no reason given";
    }
    std::string text = std::to_string(id) + "," + why;
    // Cut to 254 bytes, as the closing comma is added after. The id stands in front, so only the
    // reason gets shorter.
    if (text.size() + 1 > kTextKeep) {
        text.resize(kTextKeep - 1);
    }
    return text + ",";
}

// Unlike the other two texts this one has no closing separator. No field is ever empty, so the
// four keep their places between the commas.
std::string UnbanText(const std::string& name, const std::string& address,
                      const std::string& keyhash, const std::string& guid) {
    return OrUnknown(Scrub(name, ",")) + "," + OrUnknown(Scrub(address, ",")) + "," +
           OrUnknown(Scrub(keyhash, ",")) + "," + OrUnknown(Scrub(guid, ","));
}

}  // namespace orvane::web
