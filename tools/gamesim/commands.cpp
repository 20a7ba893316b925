// The console command interpreter: settings, player list, admin and PunkBuster commands.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "gamesim.h"

namespace orvane::gamesim {

namespace {

// Command names match without regard to case, but over their full length.
bool Is(const std::string& a, const char* b) {
    return strcasecmp(a.c_str(), b) == 0;
}

bool HasPrefix(const std::string& s, const char* prefix) {
    return strncasecmp(s.c_str(), prefix, std::strlen(prefix)) == 0;
}

// Gives "" for empty or blank input. Just spaces separate words here; a tab stays part of the
// word.
std::string FirstWord(const std::string& s) {
    size_t start = s.find_first_not_of(' ');
    if (start == std::string::npos) {
        return "";
    }
    size_t end = s.find(' ', start);
    return s.substr(start, end == std::string::npos ? end : end - start);
}

// The text of a quoted argument ("text" -> text), or the argument as it is.
std::string QuotedText(const std::string& s) {
    // Takes the text between the first and the last quote, so inner quotes survive: "a "b" c"
    // gives a "b" c. With a single quote, open and close are the same position and everything
    // after it is returned.
    size_t open = s.find('"');
    if (open == std::string::npos) {
        return s;
    }
    size_t close = s.rfind('"');
    return close > open ? s.substr(open + 1, close - open - 1) : s.substr(open + 1);
}

// Looks at the first word alone, so "3 spam" gives 3 while "3x" fails. On failure *id keeps its
// value.
bool ParseId(const std::string& s, int* id) {
    std::string w = FirstWord(s);
    char* end = nullptr;
    long v = std::strtol(w.c_str(), &end, 10);
    if (w.empty() || *end != 0) {
        return false;
    }
    *id = static_cast<int>(v);
    return true;
}

// Compares the exact text, case included, and keeps repeated ban commands from growing the list.
void AddUnique(std::vector<std::string>& list, const std::string& v) {
    if (std::find(list.begin(), list.end(), v) == list.end()) {
        list.push_back(v);
    }
}

// The result tells callers whether the list changed, which decides between saving and an error
// reply.
bool RemoveValue(std::vector<std::string>& list, const std::string& v) {
    auto it = std::find(list.begin(), list.end(), v);
    if (it == list.end()) {
        return false;
    }
    list.erase(it);
    return true;
}

std::string ListPlayers() {
    const State& s = Sim();
    std::string out = "Players: " + std::to_string(s.players.size());
    char line[512];
    // The newline goes in front of each player, so the reply does not end with one. A bot is
    // listed without an address, and the hash part is left out for a player who has none. snprintf
    // cuts a line at 511 characters.
    for (const auto& p : s.players) {
        if (p.bot) {
            std::snprintf(line, sizeof line, "\nId:%d - %s is an AI bot", p.id, p.name.c_str());
        } else if (p.keyhash.empty()) {
            std::snprintf(line, sizeof line, "\nId:%d - %s is remote ip: %s:%d", p.id,
                          p.name.c_str(), p.address.c_str(), p.port);
        } else {
            std::snprintf(line, sizeof line, "\nId:%d - %s is remote ip: %s:%d hash:%s", p.id,
                          p.name.c_str(), p.address.c_str(), p.port, p.keyhash.c_str());
        }
        out += line;
    }
    return out;
}

// Returns "" on success and the error text otherwise, which RunConsoleLine passes on as the reply.
// The player must be present, since the key hash or address to ban is read from the player's
// entry.
std::string BanPlayer(int id, bool by_key) {
    State& s = Sim();
    Player* p = FindPlayer(id);
    if (p == nullptr) {
        return "Player id " + std::to_string(id) + " not found";
    }
    if (by_key) {
        if (p->keyhash.empty()) {
            return "Player " + p->name + " has no key hash";
        }
        AddUnique(s.banned_keys, p->keyhash);
    } else {
        AddUnique(s.banned_addresses, p->address);
    }
    // The ban is stored and saved before the player is removed, and p is not used after
    // RemovePlayer.
    SaveBans();
    RemovePlayer(id, "was banned");
    return "";
}

// Answers through QueueOutput and returns "", so the console reply itself stays empty; just an
// unknown command comes back as returned text. RunConsoleLine calls it for names that start with
// pb_sv_, and only while PunkBuster is on.
std::string PunkBusterCommand(const std::string& cmd, const std::string& args) {
    State& s = Sim();
    const std::string pb = "PunkBuster Server: ";
    if (Is(cmd, "pb_sv_plist")) {
        QueueOutput(pb +
                    "Player List: [Slot #] [GUID] [Address] [Status] [Power] [Auth Rate] "
                    "[Recent SS] [O/S] [Name]");
        int listed = 0;
        char line[512];
        for (const auto& p : s.players) {
            // Bots are neither listed nor counted, so the total in the last line can be lower than
            // the one from game.listPlayers.
            if (p.bot) {
                continue;
            }
            // Slots shown here are the player id plus one: id 0 appears as slot 1. pb_sv_kick
            // subtracts the one again.
            std::snprintf(line, sizeof line, "%s%-2d %s(-) %s:%d OK   1 5.0 0 (W) %s", pb.c_str(),
                          p.id + 1, p.guid.c_str(), p.address.c_str(), p.port, p.name.c_str());
            QueueOutput(line);
            ++listed;
        }
        QueueOutput(pb + "End of Player List (" + std::to_string(listed) + " Players)");
        return "";
    }
    if (Is(cmd, "pb_sv_ver")) {
        QueueOutput(s.punkbuster_version);
        return "";
    }
    if (Is(cmd, "pb_sv_banguid")) {
        std::string guid = FirstWord(args);
        // Just the length is checked, not whether the characters are hex digits.
        if (guid.size() != 32) {
            QueueOutput(pb + "Invalid GUID " + guid);
            return "";
        }
        AddUnique(s.banned_guids, guid);
        SavePunkBusterBans();
        QueueOutput(pb + "Guid " + guid + " has been Banned");
        // Walks a copy of the player list because RemovePlayer changes s.players, which would
        // upset a loop over the list itself. The match ignores case and removes each player with
        // this GUID.
        for (const auto& p : std::vector<Player>(s.players)) {
            if (strcasecmp(p.guid.c_str(), guid.c_str()) == 0) {
                RemovePlayer(p.id, "was banned by PunkBuster");
            }
        }
        return "";
    }
    if (Is(cmd, "pb_sv_unbanguid")) {
        std::string guid = FirstWord(args);
        bool removed = RemoveValue(s.banned_guids, guid);
        // The ban file is rewritten only when a GUID was really taken out.
        if (removed) {
            SavePunkBusterBans();
        }
        QueueOutput(pb + "Guid " + guid + (removed ? " has been Unbanned" : " was not banned"));
        return "";
    }
    if (Is(cmd, "pb_sv_kick")) {
        int slot = 0;
        // FindPlayer runs only after the slot has parsed. Slot 1 is looked up as id 0.
        if (!ParseId(args, &slot) || FindPlayer(slot - 1) == nullptr) {
            QueueOutput(pb + "No player in slot " + FirstWord(args));
            return "";
        }
        // The name is copied out first because the reply needs it after the player is gone.
        std::string name = FindPlayer(slot - 1)->name;
        RemovePlayer(slot - 1, "was kicked by PunkBuster");
        QueueOutput(pb + name + " kicked");
        return "";
    }
    if (Is(cmd, "pb_sv_getss")) {
        QueueOutput(pb + "Screenshot requested from " + args);
        return "";
    }
    if (Is(cmd, "pb_sv_writecfg")) {
        std::ofstream out(PunkBusterDir() + "/pbsv.cfg", std::ios::trunc);
        // The content is fixed and replaces whatever the file held; it does not reflect settings
        // made on the console.
        out << "pb_sv_enable\npb_sv_guidrelax 7\n";
        QueueOutput(pb + "Settings written to pbsv.cfg");
        return "";
    }
    if (Is(cmd, "pb_sv_load")) {
        std::string file = FirstWord(args);
        // Opening the file just decides which reply is given; nothing is read from it.
        std::ifstream in(PunkBusterDir() + "/" + file);
        QueueOutput(pb + (in ? "Loaded " : "Could not open ") + file);
        return "";
    }
    if (Is(cmd, "pb_sv_banempty")) {
        s.banned_guids.clear();
        SavePunkBusterBans();
        QueueOutput(pb + "Ban list emptied");
        return "";
    }
    return "Unknown PunkBuster command: " + cmd;
}

}  // namespace

// Runs one command line and returns its reply, "" when there is nothing to say. The fixed commands
// are tried first, then the pb_sv_ names, and what is left is treated as a setting.
// LoadConfiguration uses it too, for the lines of serverautoexec.con.
std::string RunConsoleLine(const std::string& raw) {
    State& s = Sim();
    std::string line = raw;
    // Everything from the first CR or LF on is dropped, so one call never runs more than one
    // command.
    size_t cut = line.find_first_of("\r\n");
    if (cut != std::string::npos) {
        line.resize(cut);
    }
    size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos) {
        return "";
    }
    line = line.substr(start);
    size_t space = line.find(' ');
    // Without a space, npos as the length takes the whole line as the command.
    std::string cmd = line.substr(0, space);
    // Only one space is removed after the command. Further ones stay in args, and FirstWord skips
    // them where a single word is wanted.
    std::string args = space == std::string::npos ? "" : line.substr(space + 1);
    while (!args.empty() && args.back() == ' ') {
        args.pop_back();
    }

    if (Is(cmd, "game.listPlayers")) {
        return ListPlayers();
    }
    if (Is(cmd, "quit")) {
        s.quit_requested = true;
        Note("quit requested on the console");
        return "Shutting down";
    }
    int id = 0;
    if (Is(cmd, "admin.kickPlayer")) {
        // A word that is no number and an id nobody has get the same reply; RemovePlayer runs only
        // for a parsed id.
        if (!ParseId(args, &id) || !RemovePlayer(id, "was kicked")) {
            return "Player id " + FirstWord(args) + " not found";
        }
        return "";
    }
    if (Is(cmd, "admin.banPlayer") || Is(cmd, "admin.banPlayerKey")) {
        if (!ParseId(args, &id)) {
            return "Invalid player id " + args;
        }
        return BanPlayer(id, Is(cmd, "admin.banPlayerKey"));
    }
    if (Is(cmd, "admin.addAddressToBanList")) {
        std::string a = FirstWord(args);
        // Bans are kept without a port: host:14567 is stored as host. The remove command and the
        // banlist.con reader make the same cut, so their entries match.
        a = a.substr(0, a.find(':'));
        if (a.empty()) {
            return "Missing address";
        }
        AddUnique(s.banned_addresses, a);
        SaveBans();
        return "";
    }
    if (Is(cmd, "admin.addKeyToBanList")) {
        std::string k = FirstWord(args);
        if (k.empty()) {
            return "Missing key hash";
        }
        AddUnique(s.banned_keys, k);
        SaveBans();
        return "";
    }
    if (Is(cmd, "admin.removeAddressFromBanList")) {
        std::string a = FirstWord(args);
        a = a.substr(0, a.find(':'));
        if (RemoveValue(s.banned_addresses, a)) {
            SaveBans();
            return "";
        }
        return "Address " + a + " is not banned";
    }
    if (Is(cmd, "admin.removeKeyFromBanList")) {
        std::string k = FirstWord(args);
        if (RemoveValue(s.banned_keys, k)) {
            SaveBans();
            return "";
        }
        return "Key " + k + " is not banned";
    }
    if (Is(cmd, "admin.clearBanList")) {
        // Clears address and key bans; GUID bans are a list of their own, emptied by
        // pb_sv_banempty.
        s.banned_addresses.clear();
        s.banned_keys.clear();
        SaveBans();
        return "";
    }
    if (Is(cmd, "admin.listBannedAddresses") || Is(cmd, "admin.listBannedKeys")) {
        const auto& list = Is(cmd, "admin.listBannedKeys") ? s.banned_keys : s.banned_addresses;
        std::string out;
        for (const auto& v : list) {
            // The newline goes before each entry but the first, and an empty list gives an empty
            // reply.
            out += (out.empty() ? "" : "\n") + v;
        }
        return out;
    }
    if (Is(cmd, "admin.changeMap") || Is(cmd, "admin.setNextLevel")) {
        // The map is parsed before any state changes, so an invalid one leaves the running round
        // and the next map alone. A valid one starts at once for admin.changeMap and is stored in
        // next_override for admin.setNextLevel.
        auto combo = ParseCombo(args);
        if (!combo) {
            return "Invalid map: " + args;
        }
        if (Is(cmd, "admin.changeMap")) {
            StartRound(*combo);
        } else {
            s.next_override = *combo;
        }
        return "";
    }
    if (Is(cmd, "admin.runNextLevel")) {
        AdvanceRotation();
        return "";
    }
    if (Is(cmd, "admin.restartMap")) {
        StartRound(s.current);
        return "";
    }
    if (Is(cmd, "admin.toggleGamePause")) {
        s.paused = !s.paused;
        Note("game %s", s.paused ? "paused" : "unpaused");
        return s.paused ? "Game paused" : "Game unpaused";
    }
    if (Is(cmd, "admin.serverMessage") || Is(cmd, "game.sayAll") || Is(cmd, "game.sayTeam")) {
        s.messages.push_back(QuotedText(args));
        // Keeps the latest 200 messages; the 201st pushes out the oldest.
        if (s.messages.size() > 200) {
            s.messages.erase(s.messages.begin());
        }
        return "";
    }
    // Accepted without effect here. At start, LoadConfiguration reads admin.enableRemoteConsole
    // itself and does not pass it on.
    if (Is(cmd, "admin.enableRemoteConsole") || Is(cmd, "admin.enableRemoteAdmin")) {
        return "";
    }
    if (HasPrefix(cmd, "pb_sv_")) {
        // With PunkBuster off, its commands get the same answer as a name that does not exist.
        if (!s.punkbuster) {
            return "Unknown command: " + cmd;
        }
        return PunkBusterCommand(cmd, args);
    }

    // Settings: a bare name reads the value, a name and a value set it.
    auto it = s.settings.find(cmd);
    if (args.empty()) {
        if (it == s.settings.end()) {
            return "Unknown command: " + cmd;
        }
        return it->second;
    }
    // A new setting may be created when its name starts with admin., physics. or game.; other
    // names must already be in the table. So game.foo 3 adds an entry, while foo 3 is refused.
    if (it == s.settings.end() && !HasPrefix(cmd, "admin.") && !HasPrefix(cmd, "physics.") &&
        !HasPrefix(cmd, "game.")) {
        return "Unknown command: " + cmd;
    }
    s.settings[cmd] = QuotedText(args);
    return "";
}

}  // namespace orvane::gamesim
