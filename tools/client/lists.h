// Readers of the lists and texts the daemon sends: the player list, the client list, the
// ban list, the status summary and the game address; and the lines of a text, which every
// reader of a list or file splits it into.
//
// Texts are written by the daemon without escaping, so a name may hold commas and double
// quotes: the readers take the fields that cannot hold them from the end of the line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::client {

// The lines of a text, empty ones too, without their line ends (a line feed and the
// carriage returns before it); a final line feed adds no empty line. Views into `text`.
std::vector<std::string_view> TextLines(std::string_view text);

// A line of the player list: "NAME",ID,TEAM,SCORE,KILLS,DEATHS,PING,ADDRESS,KEYHASH,GUID
// ("*" stands for an empty field; the reader gives "" for it).
struct PlayerEntry {
    std::string name;
    int id = -1;
    std::string team;
    std::string score;
    std::string kills;
    std::string deaths;
    std::string ping;
    std::string address;
    std::string keyhash;
    std::string guid;
};
std::vector<PlayerEntry> ParsePlayerList(const std::string& text);

// A line of the client list: "USER",SLOT,ADDRESS,Connected,LAST-COMMAND (the time of the
// last command as the daemon's ctime text, "" when the client has sent none yet).
struct ClientEntry {
    std::string user;
    int slot = 0;
    std::string address;
    std::string state;
    std::string last_command;
};
std::vector<ClientEntry> ParseClientList(const std::string& text);

// A line of the ban list: "NAME",ADDRESS,KEYHASH,GUID,"ADMIN",BANTIME,EXPIRY,REASON
// (identifiers "*" when the ban does not use them; they read as "").
struct BanListEntry {
    std::string name;
    std::string address;
    std::string keyhash;
    std::string guid;
    std::string admin;
    std::uint64_t ban_time = 0;
    std::uint64_t expiry = 0;  // 0: permanent
    std::string reason;
};
std::vector<BanListEntry> ParseBanList(const std::string& text);

// The one-line status summary.
struct StatusSummary {
    std::string server_name;
    std::string address;
    std::string players;
    std::string map;
    std::string next_map;
    std::string idle_map;
    std::string state;  // "Running" or "Stopped"
    std::string last_crash;
    std::string console;  // "Connected" or "Disconnected"
    std::string game_mode;
    std::string game_version;
    std::string password;
    std::string team_kill_mode;
    std::string content_check;
    std::string team_scores;
    std::string team_players;
    std::string time_remaining;
    std::string tickets;
    std::string punkbuster;
};
// False when the text does not hold all the fields.
bool ParseStatusSummary(const std::string& text, StatusSummary* out);

// The game address reply "PORT,INTERNET" (INTERNET 1 or 0).
bool ParseGameAddress(const std::string& text, int* port, bool* internet);

}  // namespace orvane::client
