// The three ban lists on disk: the daemon's own serverbanlist.con (one BanEntry a line), the
// game's banlist.con (game console commands) and PunkBuster's pbbans.dat (one GUID a line),
// with the single-line appenders and removers and the whole-list check and rebuilds.
//
// An identifier that is empty or "[unknown]" (any case) is absent: every appender and
// remover does nothing for it and returns 0 without a log line and without touching
// LastError. Inside serverbanlist.con an absent identifier is written as "*".
//
// Every operation returns 1 for success and 0 for failure, with the errno of the failed file
// operation in LastError and its message logged. Every whole-file rewrite goes through a
// temporary file beside the target that is renamed over it: a rewrite that fails or is cut
// short leaves the old file as it was. Only regular files are read; a line longer than
// 1023 characters is no ban line and is skipped (and dropped by a rewrite).
#pragma once

#include <cstdint>
#include <string>

namespace orvane {

// Longest line of a ban file that counts as one.
inline constexpr int kBanLineMax = 1023;
// Bytes of each text field of a BanEntry (at most 255 characters, the longest action text).
inline constexpr int kBanTextSize = 256;

// One row of serverbanlist.con. Empty identifiers are written as "*".
struct BanEntry {
    char name[kBanTextSize];     // the player's name when banned
    char address[kBanTextSize];  // banned address, or empty
    char keyhash[kBanTextSize];  // banned keyhash, or empty
    char guid[kBanTextSize];     // banned PunkBuster GUID, or empty
    char admin[kBanTextSize];    // user name of the administrator who banned
    std::uint64_t ban_time;      // seconds since 1970 when the ban was made
    std::uint64_t expiry;        // seconds since 1970 when the ban ends; 0 = permanent
    char reason[kBanTextSize];
};

// Fills an entry, each text cut to its field (null counts as empty).
BanEntry MakeBanEntry(const char* name, const char* address, const char* keyhash, const char* guid,
                      const char* admin, std::uint64_t ban_time, std::uint64_t expiry,
                      const char* reason);

// The files: serverbanlist.con and banlist.con in the settings directory; pb/pbbans.dat under
// the overlay directory when one is given, else under the server directory.
std::string ServerBanListPath();
std::string GameBanListPath();
std::string PunkBusterBanListPath();

// 1 for an identifier that is null, empty or "[unknown]" (any case).
bool IsAbsentIdentifier(const char* identifier);

// Append "admin.addAddressToBanList ADDRESS:0 Perm" / "admin.addKeyToBanList KEYHASH Perm" to
// banlist.con, or a time-stamped GUID line to pbbans.dat (created when missing).
int AppendAddressBan(const char* address);
int AppendKeyBan(const char* keyhash);
int AppendPunkBusterBan(const char* guid);

// Remove every line of banlist.con that bans the address / holds the keyhash, or every line
// of pbbans.dat that holds the GUID. Succeed also when no line matched.
int RemoveAddressBan(const char* address);
int RemoveKeyBan(const char* keyhash);
int RemovePunkBusterBan(const char* guid);

// Appends one row to serverbanlist.con (created when missing).
int AppendBanEntry(const BanEntry& entry);

// Rewrites serverbanlist.con after an unban. The identifiers are normalised (absent ones and
// "*" are empty). In each row a column equal to a given identifier (any case) whose cleared
// flag is set becomes "*"; a row whose three columns are then all "*" (or clear for an empty
// identifier) is left out, as is every line that is no complete row. Broadcasts the
// ban-list-changed event on success.
int ClearBanEntries(const char* address, const char* keyhash, const char* guid,
                    bool address_cleared, bool keyhash_cleared, bool guid_cleared);

// 1 when the file holds a line that does not begin with ";" and contains `text` (plain,
// case-sensitive); 0 when not, or when the file cannot be read (logged).
int FindBanLine(const char* path, const char* text);

// 1 when every ban of serverbanlist.con is in banlist.con / pbbans.dat and every ban of those
// (pbbans.dat only with PunkBuster installed) is in serverbanlist.con; else 0.
int VerifyBanListSync();

// Rebuilds banlist.con (and pbbans.dat with PunkBuster installed) from serverbanlist.con.
int SyncToServerBanList();
// Rebuilds serverbanlist.con from banlist.con (and pbbans.dat with PunkBuster installed);
// every row becomes a permanent ban of "[unknown]" by "operator".
int SyncFromServerBanList();

}  // namespace orvane
