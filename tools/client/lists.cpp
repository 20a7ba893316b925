/*
 * Turns reply texts into structs, working only on the strings passed in and keeping no state
 * between calls. The list parsers split the text through Lines, which drops empty lines, and skip
 * a line that doesn't fit, so one bad entry doesn't lose the others. Player and client lines are
 * cut from the right, leaving the name as the remainder; ban lines are read left to right with a
 * moving position. The two single-value parsers return false instead and write their outputs only
 * on success.
 */
#include "client/lists.h"

#include <cstdlib>

namespace orvane::client {

namespace {

// The lines that are not empty.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    for (std::string_view line : TextLines(text)) {
        if (!line.empty()) {
            lines.emplace_back(line);
        }
    }
    return lines;
}

// Cuts the last `count` comma-separated fields off `line`; the rest stays in `line`.
bool CutFromEnd(std::string* line, std::size_t count, std::vector<std::string>* fields) {
    fields->assign(count, "");
    for (std::size_t i = count; i > 0; --i) {
        const std::size_t comma = line->rfind(',');
        if (comma == std::string::npos) {
            return false;
        }
        (*fields)[i - 1] = line->substr(comma + 1);
        line->erase(comma);
    }
    return true;
}

std::string Unstar(const std::string& field) {
    return field == "*" ? "" : field;
}

// The text between a leading and a trailing double quote.
std::string Unquote(const std::string& text) {
    // The size check keeps a lone quote from counting as both ends. Only the outer pair goes;
    // quotes inside the name stay.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
        return text.substr(1, text.size() - 2);
    }
    return text;
}

bool ToInt(const std::string& text, int* value) {
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    // The whole text must be a number: "12x" stops at the x and fails. Empty text needs its own
    // test, because strtol then leaves end on the terminator. On failure value is untouched.
    if (text.empty() || *end != '\0') {
        return false;
    }
    *value = static_cast<int>(v);
    return true;
}

// The next field at `pos` ending at a comma (runs of commas count as one); false when
// there is none.
bool NextField(const std::string& text, std::size_t* pos, std::string* field) {
    // Skipping commas first means an empty field is passed over, not returned, so the fields after
    // it would move up; a "*" keeps its place.
    while (*pos < text.size() && text[*pos] == ',') {
        ++*pos;
    }
    if (*pos >= text.size()) {
        return false;
    }
    const std::size_t comma = text.find(',', *pos);
    if (comma == std::string::npos) {
        *field = text.substr(*pos);
        *pos = text.size();
    } else {
        *field = text.substr(*pos, comma - *pos);
        *pos = comma + 1;
    }
    return true;
}

}  // namespace

std::vector<std::string_view> TextLines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Without a line feed the rest is the last line, and removing all of it ends the loop.
        // "a\r\n\nb\n" gives "a", "" and "b".
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        while (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.push_back(line);
    }
    return lines;
}

std::vector<PlayerEntry> ParsePlayerList(const std::string& text) {
    std::vector<PlayerEntry> players;
    // A copy, because CutFromEnd shortens the line down to the name.
    for (std::string line : Lines(text)) {
        std::vector<std::string> f;
        if (!CutFromEnd(&line, 9, &f)) {
            continue;
        }
        PlayerEntry p;
        // The indexes follow the line's order after the name, from the ID in f[0] to the GUID in
        // f[8]. A line whose ID isn't a number is dropped.
        if (!ToInt(f[0], &p.id)) {
            continue;
        }
        p.name = Unquote(line);
        p.team = Unstar(f[1]);
        p.score = Unstar(f[2]);
        p.kills = Unstar(f[3]);
        p.deaths = Unstar(f[4]);
        p.ping = Unstar(f[5]);
        p.address = Unstar(f[6]);
        p.keyhash = Unstar(f[7]);
        p.guid = Unstar(f[8]);
        players.push_back(std::move(p));
    }
    return players;
}

std::vector<ClientEntry> ParseClientList(const std::string& text) {
    std::vector<ClientEntry> clients;
    for (std::string line : Lines(text)) {
        std::vector<std::string> f;
        if (!CutFromEnd(&line, 4, &f)) {
            continue;
        }
        ClientEntry c;
        if (!ToInt(f[0], &c.slot)) {
            continue;
        }
        c.user = Unquote(line);
        // Address and state are kept as sent; only the last command may be "*".
        c.address = f[1];
        c.state = f[2];
        c.last_command = Unstar(f[3]);
        clients.push_back(std::move(c));
    }
    return clients;
}

std::vector<BanListEntry> ParseBanList(const std::string& text) {
    std::vector<BanListEntry> bans;
    for (const std::string& line : Lines(text)) {
        BanListEntry b;
        const std::size_t q1 = line.find('"');
        // A missing first quote passes npos on, so the single test below covers both quotes.
        const std::size_t q2 = q1 == std::string::npos ? q1 : line.find('"', q1 + 1);
        if (q2 == std::string::npos) {
            continue;
        }
        b.name = line.substr(q1 + 1, q2 - q1 - 1);
        std::size_t pos = q2 + 1;
        std::string address;
        std::string keyhash;
        std::string guid;
        if (!NextField(line, &pos, &address) || !NextField(line, &pos, &keyhash) ||
            !NextField(line, &pos, &guid)) {
            continue;
        }
        // The three identifiers are read by now, so the search from pos finds the admin's opening
        // quote and not one from the name.
        const std::size_t a1 = line.find('"', pos);
        const std::size_t a2 = a1 == std::string::npos ? a1 : line.find('"', a1 + 1);
        if (a2 == std::string::npos) {
            continue;
        }
        b.admin = line.substr(a1 + 1, a2 - a1 - 1);
        pos = a2 + 1;
        std::string ban_time;
        std::string expiry;
        if (!NextField(line, &pos, &ban_time) || !NextField(line, &pos, &expiry)) {
            continue;
        }
        // The reason is the rest of the line and keeps its own commas; just those before it are
        // skipped. A line with nothing left for a reason is dropped.
        while (pos < line.size() && line[pos] == ',') {
            ++pos;
        }
        if (pos >= line.size()) {
            continue;
        }
        b.reason = line.substr(pos);
        b.address = Unstar(address);
        b.keyhash = Unstar(keyhash);
        b.guid = Unstar(guid);
        b.ban_time = std::strtoull(ban_time.c_str(), nullptr, 10);
        b.expiry = std::strtoull(expiry.c_str(), nullptr, 10);
        bans.push_back(std::move(b));
    }
    return bans;
}

bool ParseStatusSummary(const std::string& text, StatusSummary* out) {
    StatusSummary s;
    if (text.empty() || text[0] != '"') {
        return false;
    }
    // The name ends at the first quote directly followed by a comma, so a comma or quote alone
    // doesn't end it. Starting at 1 skips the opening quote and still lets an empty name match.
    const std::size_t end_name = text.find("\",", 1);
    if (end_name == std::string::npos) {
        return false;
    }
    s.server_name = text.substr(1, end_name - 1);
    std::size_t pos = end_name + 2;
    // The order of these pointers is the order of the fields in the text. Each one must end with a
    // comma, the last included, because another field follows it.
    std::string* fields[] = {&s.address,       &s.players,      &s.map,          &s.next_map,
                             &s.idle_map,      &s.state,        &s.last_crash,   &s.console,
                             &s.game_mode,     &s.game_version, &s.password,     &s.team_kill_mode,
                             &s.content_check, &s.team_scores,  &s.team_players, &s.time_remaining,
                             &s.tickets};
    for (std::string* f : fields) {
        const std::size_t comma = text.find(',', pos);
        if (comma == std::string::npos) {
            return false;
        }
        *f = text.substr(pos, comma - pos);
        pos = comma + 1;
        // The run state's literal carries a comma of its own; a writer that adds the
        // field separator as well leaves an empty piece, which is not a field.
        if (f == &s.state && pos < text.size() && text[pos] == ',') {
            ++pos;
        }
    }
    // The PunkBuster field is the rest, without the commas that end it.
    std::string pb = text.substr(pos);
    // Commas inside the field stay; only the run of commas and line feeds at its end is removed.
    while (!pb.empty() && (pb.back() == ',' || pb.back() == '\n')) {
        pb.pop_back();
    }
    s.punkbuster = pb;
    *out = std::move(s);
    return true;
}

bool ParseGameAddress(const std::string& text, int* port, bool* internet) {
    const std::size_t comma = text.find(',');
    if (comma == std::string::npos) {
        return false;
    }
    int p = 0;
    // ToInt runs first, so the range test sees a parsed value. "27000,1" gives port 27000 and
    // internet true; anything but exactly "1" after the comma gives false.
    if (!ToInt(text.substr(0, comma), &p) || p <= 0 || p > 65535) {
        return false;
    }
    *port = p;
    *internet = text.substr(comma + 1) == "1";
    return true;
}

}  // namespace orvane::client
