// Players and bans: players, kick, ban, unban, bans, ban-name, clear-bans, ban-sync,
// screenshot, game-address.
#include <cctype>

#include "orvanectl/verbs.h"
#include "proto/protocol.h"

namespace orvane::ctl {

namespace {

using namespace orvane::client;

// The separator of the fields of a ban request.
constexpr char kBanSeparator = '\xFF';
// How the daemon reads an identifier that a ban does not use.
constexpr char kAbsent[] = "[unknown]";

// The cast to unsigned char is needed because tolower is undefined for negative values, which a
// plain char can hold for bytes above 0x7F in a name.
std::string Lower(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

Json IdentifierOrNull(const std::string& text) {
    return text.empty() || text == "[unknown]" ? Json(nullptr) : Json(text);
}

Json PlayerJson(const PlayerEntry& p) {
    Json j = Json::object();
    j["id"] = p.id;
    j["name"] = p.name;
    j["team"] = p.team;
    j["score"] = NumberOrNull(p.score);
    j["kills"] = NumberOrNull(p.kills);
    j["deaths"] = NumberOrNull(p.deaths);
    j["ping"] = NumberOrNull(p.ping);
    j["address"] = p.address;
    // The daemon shows an identifier it does not know as "[unknown]".
    j["keyhash"] = IdentifierOrNull(p.keyhash);
    j["guid"] = IdentifierOrNull(p.guid);
    return j;
}

Json BanJson(const BanListEntry& b) {
    Json j = Json::object();
    j["name"] = b.name;
    j["address"] = b.address;
    j["keyhash"] = b.keyhash;
    j["guid"] = b.guid;
    j["admin"] = b.admin;
    j["ban_time"] = b.ban_time;
    j["expiry"] = b.expiry;
    // An expiry of 0 stands for a ban without end, so scripts get a flag and need not know that
    // rule. RunBans prints the same case as "permanent".
    j["permanent"] = b.expiry == 0;
    j["reason"] = b.reason;
    return j;
}

// For table cells: an empty value becomes a dash, so that its column stays visible.
std::string Dash(const std::string& text) {
    return text.empty() ? "-" : text;
}

// The live player list.
bool LoadPlayers(Session& s, std::vector<PlayerEntry>* players, Outcome* failure) {
    std::string data;
    if (!s.Download(kCmdGetPlayerList, &data, "the player list", failure)) {
        return false;
    }
    *players = ParsePlayerList(data);
    return true;
}

bool LoadBans(Session& s, std::vector<BanListEntry>* bans, Outcome* failure) {
    std::string data;
    if (!s.Download(kCmdGetBanList, &data, "the ban list", failure)) {
        return false;
    }
    *bans = ParseBanList(data);
    return true;
}

// Looks a player up for a command that names one. Needs the right P for the list.
bool LookUp(Session& s, const std::string& who, PlayerEntry* player, Outcome* failure) {
    if (!s.May(kCmdGetPlayerList)) {
        *failure = s.NoRight(kCmdGetPlayerList, "looking up the player " + who);
        return false;
    }
    std::vector<PlayerEntry> players;
    if (!LoadPlayers(s, &players, failure)) {
        return false;
    }
    std::string error;
    const PlayerEntry* p = FindPlayer(players, who, &error);
    if (p == nullptr) {
        *failure = Failure(kExitFailed, error);
        return false;
    }
    *player = *p;
    return true;
}

bool IsAddress(const std::string& text) {
    int parts = 0;
    std::size_t pos = 0;
    // The bound is <= so that a dot at the end is noticed: for "1.2.3." the position reaches 6,
    // the size of the text, and one more round finds an empty part. An empty text fails in the
    // same way in the first round.
    while (pos <= text.size()) {
        std::size_t dot = text.find('.', pos);
        if (dot == std::string::npos) {
            dot = text.size();
        }
        const std::string part = text.substr(pos, dot - pos);
        // The length limit, together with the digit test below, also keeps std::stoi from
        // throwing: it gets at most 999.
        if (part.empty() || part.size() > 3) {
            return false;
        }
        for (char c : part) {
            if (!std::isdigit(static_cast<unsigned char>(c))) {
                return false;
            }
        }
        if (std::stoi(part) > 255) {
            return false;
        }
        ++parts;
        // For the last part dot equals the size, so pos ends one past it and the loop stops.
        pos = dot + 1;
    }
    return parts == 4;
}

// Digits of either case pass; RunUnban folds the case itself when it compares keyhashes.
bool IsHex32(const std::string& text) {
    if (text.size() != 32) {
        return false;
    }
    for (char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

// Checks the identifiers given as options.
bool CheckIdentifiers(const VerbOptions& vo, std::string* error) {
    // Options that were not given are skipped. A given one cannot be empty after this check, since
    // an empty text fails each of the three tests; RunUnban relies on that when it builds its
    // request from options.
    if (vo.address && !IsAddress(*vo.address)) {
        *error = "--address takes an IPv4 address such as 10.0.0.7";
        return false;
    }
    if (vo.keyhash && !IsHex32(*vo.keyhash)) {
        *error = "--keyhash takes 32 hexadecimal digits";
        return false;
    }
    // Only the length of a GUID is checked, not its characters.
    if (vo.guid && vo.guid->size() != 32) {
        *error = "--guid takes a PunkBuster GUID of 32 characters";
        return false;
    }
    return true;
}

// Joins the words from index from onward. That index must not exceed the number of words, or the
// range would start past the end; equal to it is fine and gives the default text.
std::string Reason(const std::vector<std::string>& words, std::size_t from) {
    std::vector<std::string> rest(words.begin() + static_cast<long>(from), words.end());
    const std::string reason = Joined(rest);
    return reason.empty() ? "no reason given" : reason;
}

}  // namespace

Outcome RunPlayers(Session& s, const Invocation&) {
    if (Outcome o = Prepare(s, kCmdGetPlayerList, "listing the players"); !o.ok()) {
        return o;
    }
    std::vector<PlayerEntry> players;
    Outcome failure;
    if (!LoadPlayers(s, &players, &failure)) {
        return failure;
    }
    Json list = Json::array();
    Table table({"ID", "NAME", "TEAM", "SCORE", "KILLS", "DEATHS", "PING", "ADDRESS", "KEYHASH"});
    for (const PlayerEntry& p : players) {
        list.push_back(PlayerJson(p));
        table.Add({std::to_string(p.id), p.name, Dash(p.team), Dash(p.score), Dash(p.kills),
                   Dash(p.deaths), Dash(p.ping), Dash(p.address), Dash(p.keyhash)});
    }
    Json data = Json::object();
    data["count"] = players.size();
    data["players"] = std::move(list);
    return Done(players.empty() ? "no players on the game server" : table.Text(), std::move(data));
}

Outcome RunKick(Session& s, const Invocation& call) {
    const std::string reason = Reason(call.operands, 1);
    std::string error;
    if (reason.find(',') != std::string::npos) {
        return Failure(kExitUsage, "a kick reason cannot hold a comma (the daemon ends it there)");
    }
    if (!CheckText(call.operands[0] + "," + reason + ",", "the kick request", &error)) {
        return Failure(kExitUsage, error);
    }
    if (Outcome o = Prepare(s, kCmdKickPlayer, "kicking a player"); !o.ok()) {
        return o;
    }
    PlayerEntry p;
    Outcome failure;
    if (!LookUp(s, call.operands[0], &p, &failure)) {
        return failure;
    }
    const std::string text = std::to_string(p.id) + "," + reason + ",";
    Event e;
    Outcome o =
        Act(s, kCmdKickPlayer, text, {kEventPlayerKicked}, "the kick of " + p.name, &e, p.name);
    if (!o.ok()) {
        return o;
    }
    Json data = Json::object();
    data["player"] = PlayerJson(p);
    data["reason"] = reason;
    return Done("kicked player " + p.name + " (id " + std::to_string(p.id) + "): " + reason,
                std::move(data));
}

Outcome RunBan(Session& s, const Invocation& call) {
    const VerbOptions& vo = call.options;
    const bool by_player = !call.operands.empty() && (vo.given & kOptIdentifiers) == 0;
    const bool by_ids = (vo.address || vo.keyhash || vo.guid);
    if (!by_player && !by_ids) {
        return Failure(kExitUsage,
                       "usage: ban PLAYER [REASON...] [--duration D], or ban --address A "
                       "[--keyhash K] [--guid G] [--name N] [REASON...]");
    }
    std::string error;
    if (!CheckIdentifiers(vo, &error)) {
        return Failure(kExitUsage, error);
    }
    std::uint64_t duration = 0;
    if (vo.duration && !ParseDuration(*vo.duration, &duration)) {
        return Failure(kExitUsage, "bad duration '" + *vo.duration +
                                       "' (seconds, or 30m, 12h, 7d, 2w; perm for permanent)");
    }
    const std::string reason = Reason(call.operands, by_player ? 1 : 0);
    if (Outcome o = Prepare(s, kCmdBanPlayer, "banning a player"); !o.ok()) {
        return o;
    }
    PlayerEntry p;
    if (by_player) {
        Outcome failure;
        if (!LookUp(s, call.operands[0], &p, &failure)) {
            return failure;
        }
    } else {
        p.id = -1;
        p.name = vo.name.value_or(kAbsent);
        p.address = vo.address.value_or("");
        p.keyhash = vo.keyhash.value_or("");
        p.guid = vo.guid.value_or("");
    }
    auto field = [](const std::string& v) { return v.empty() ? std::string(kAbsent) : v; };
    const std::string fields[] = {
        std::to_string(p.id),     field(p.name), field(p.address), field(p.keyhash), field(p.guid),
        std::to_string(duration), reason};
    std::string text;
    for (const std::string& f : fields) {
        if (f.find(kBanSeparator) != std::string::npos) {
            return Failure(kExitUsage,
                           "the ban request holds the byte 0xFF, which separates "
                           "its fields");
        }
        if (!CheckText(f, "the ban request", &error)) {
            return Failure(kExitUsage, error);
        }
        text += f;
        text += kBanSeparator;
    }
    if (text.size() > kMaxCommandText) {
        return Failure(kExitUsage, "the ban request is " + std::to_string(text.size()) +
                                       " bytes long; the daemon takes at most 255");
    }
    Event e;
    Outcome o = Act(s, kCmdBanPlayer, text, {kEventPlayerBanned}, "the ban of " + field(p.name), &e,
                    field(p.name));
    if (!o.ok()) {
        return o;
    }
    s.Follow(kEventBanListChanged);
    Json data = Json::object();
    data["player"] = PlayerJson(p);
    data["duration"] = duration;
    data["permanent"] = duration == 0;
    data["reason"] = reason;
    return Done("banned player " + field(p.name) + " " + DurationText(duration) + ": " + reason,
                std::move(data));
}

Outcome RunUnban(Session& s, const Invocation& call) {
    const VerbOptions& vo = call.options;
    std::string error;
    if (!CheckIdentifiers(vo, &error)) {
        return Failure(kExitUsage, error);
    }
    const bool by_ids = vo.address || vo.keyhash || vo.guid;
    if (call.operands.empty() == !by_ids) {
        return Failure(kExitUsage,
                       "usage: unban NAME|ADDRESS|KEYHASH|GUID, or unban --address A "
                       "[--keyhash K] [--guid G] [--name N]");
    }
    if (Outcome o = Prepare(s, kCmdRemoveBan, "lifting a ban"); !o.ok()) {
        return o;
    }
    BanListEntry ban;
    if (by_ids) {
        ban.name = vo.name.value_or(kAbsent);
        ban.address = vo.address.value_or("");
        ban.keyhash = vo.keyhash.value_or("");
        ban.guid = vo.guid.value_or("");
    } else {
        const std::string& what = call.operands[0];
        std::vector<BanListEntry> bans;
        Outcome failure;
        if (!LoadBans(s, &bans, &failure)) {
            return failure;
        }
        std::vector<const BanListEntry*> hits;
        for (const BanListEntry& b : bans) {
            if (b.name == what || b.address == what || Lower(b.keyhash) == Lower(what) ||
                Lower(b.guid) == Lower(what)) {
                hits.push_back(&b);
            }
        }
        if (hits.empty()) {
            for (const BanListEntry& b : bans) {
                if (Lower(b.name) == Lower(what)) {
                    hits.push_back(&b);
                }
            }
        }
        if (hits.empty()) {
            return Failure(kExitFailed, "no ban of the ban list matches " + what + " (see bans)");
        }
        if (hits.size() > 1) {
            return Failure(kExitUsage, std::to_string(hits.size()) + " bans match " + what +
                                           "; give the address, keyhash or GUID of one");
        }
        ban = *hits[0];
    }
    if (ban.address.empty() && ban.keyhash.empty() && ban.guid.empty()) {
        return Failure(kExitFailed, "the ban of " + ban.name + " has no identifier left to lift");
    }
    // The request's fields are separated by commas; a name is only for the log and the
    // event, so its commas become spaces.
    std::string name = ban.name.empty() ? kAbsent : ban.name;
    for (char& c : name) {
        if (c == ',') {
            c = ' ';
        }
    }
    auto field = [](const std::string& v) { return v.empty() ? std::string("*") : v; };
    const std::string text =
        name + "," + field(ban.address) + "," + field(ban.keyhash) + "," + field(ban.guid);
    if (!CheckText(text, "the unban request", &error)) {
        return Failure(kExitUsage, error);
    }
    Event e;
    Outcome o =
        Act(s, kCmdRemoveBan, text, {kEventBanRemoved}, "lifting the ban of " + name, &e, name);
    if (!o.ok()) {
        return o;
    }
    s.Follow(kEventBanListChanged);
    Json data = Json::object();
    data["ban"] = BanJson(ban);
    return Done("lifted the ban of " + name, std::move(data));
}

Outcome RunBans(Session& s, const Invocation&) {
    if (Outcome o = Prepare(s, kCmdGetBanList, "listing the bans"); !o.ok()) {
        return o;
    }
    std::vector<BanListEntry> bans;
    Outcome failure;
    if (!LoadBans(s, &bans, &failure)) {
        return failure;
    }
    Json list = Json::array();
    Table table({"NAME", "ADDRESS", "KEYHASH", "GUID", "BY", "SINCE", "UNTIL", "REASON"});
    for (const BanListEntry& b : bans) {
        list.push_back(BanJson(b));
        table.Add({b.name, Dash(b.address), Dash(b.keyhash), Dash(b.guid), b.admin,
                   b.ban_time == 0 ? "-" : LocalStamp(b.ban_time),
                   b.expiry == 0 ? "permanent" : LocalStamp(b.expiry), b.reason});
    }
    Json data = Json::object();
    data["count"] = bans.size();
    data["bans"] = std::move(list);
    return Done(bans.empty() ? "the ban list is empty" : table.Text(), std::move(data));
}

Outcome RunBanName(Session& s, const Invocation& call) {
    const std::string name = Joined(call.operands);
    std::string error;
    if (!CheckText(name, "the name", &error)) {
        return Failure(kExitUsage, error);
    }
    Outcome o = Act(s, kCmdBanPlayerName, name, {kEventPlayerNameBanned},
                    "banning the name " + name, nullptr, name);
    if (!o.ok()) {
        return o;
    }
    Json data = Json::object();
    data["name"] = name;
    return Done("banned the player name " + name, std::move(data));
}

Outcome RunClearBans(Session& s, const Invocation&) {
    Outcome o =
        Act(s, kCmdClearBanList, std::nullopt, {kEventBanListCleared}, "clearing the ban lists");
    if (!o.ok()) {
        return o;
    }
    return Done("cleared the ban lists");
}

Outcome RunBanSync(Session& s, const Invocation& call) {
    const std::string mode = call.operands.empty() ? "check" : call.operands[0];
    Json data = Json::object();
    data["mode"] = mode;
    if (mode == "check") {
        Event e;
        Outcome o = Act(s, kCmdCheckBanSync, std::nullopt,
                        {kEventBanListsInSync, kEventBanListsOutOfSync}, "the ban-list check", &e);
        if (!o.ok()) {
            return o;
        }
        const bool in_sync = e.code == kEventBanListsInSync;
        data["in_sync"] = in_sync;
        if (!in_sync) {
            Outcome out = Failure(kExitFailed,
                                  "the ban lists are NOT synchronised with the "
                                  "game's (ban-sync to or from mends that)");
            out.data = std::move(data);
            return out;
        }
        return Done("the ban lists are synchronised with the game's", std::move(data));
    }
    if (mode != "to" && mode != "from") {
        return Failure(kExitUsage, "usage: ban-sync [check|to|from]");
    }
    const bool to = mode == "to";
    Outcome o = Act(s, to ? kCmdSyncToServerBans : kCmdSyncFromServerBans, std::nullopt,
                    {kEventBanListsInSync}, "the ban-list synchronisation");
    if (!o.ok()) {
        return o;
    }
    if (!to) {
        s.Follow(kEventBanListChanged);
    }
    data["in_sync"] = true;
    // The game reads its ban file when it starts: a running game keeps the bans it had.
    data["takes_effect"] = to ? "next-start" : "now";
    return Done(to ? "rebuilt the game's ban files from the ban list; the game reads them when "
                     "it starts, so a running game keeps its old list until its next start"
                   : "rebuilt the ban list from the game's ban files",
                std::move(data));
}

Outcome RunScreenshot(Session& s, const Invocation& call) {
    const std::string who = Joined(call.operands);
    std::string error;
    if (!CheckText(who, "the player", &error)) {
        return Failure(kExitUsage, error);
    }
    Outcome o = Act(s, kCmdScreenshot, who, {kEventScreenshotRequested}, "the screenshot of " + who,
                    nullptr);
    if (!o.ok()) {
        return o;
    }
    Json data = Json::object();
    data["player"] = who;
    return Done("asked PunkBuster for a screenshot of " + who, std::move(data));
}

Outcome RunGameAddress(Session& s, const Invocation&) {
    if (Outcome o = Prepare(s, kCmdGetGameAddress, "asking for the game address"); !o.ok()) {
        return o;
    }
    std::string text;
    Outcome failure;
    if (!s.Text(kCmdGetGameAddress, &text, "the game address", &failure)) {
        return failure;
    }
    int port = 0;
    bool internet = false;
    if (!ParseGameAddress(text, &port, &internet)) {
        return Failure(kExitFailed, "the daemon's answer '" + OneLine(text) + "' is no address");
    }
    Json data = Json::object();
    data["host"] = s.settings().host;
    data["port"] = port;
    data["internet"] = internet;
    return Done("the game server takes players on port " + std::to_string(port) +
                    (internet ? " (an internet server)" : " (a LAN server)"),
                std::move(data));
}

}  // namespace orvane::ctl
