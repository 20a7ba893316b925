// Automatic administration: the banned words of bannedwords.con and the four automatic
// rules (banned word in a name, minus score, high ping, banned words in chat) with the
// repeat-offence count of kicklist.con; the announcements of announcements.con; and the
// admin commands that account holders type in the game chat ("!nextmap", "!change" ...).
//
// Nothing here kicks, bans or changes a map itself: every punishment and every command
// becomes an action on the queue of server actions. Kicks and bans wait 12 seconds (none
// with -nodelay). Every text built from chat passes through the console sanitiser.
//
// A chat line is a game event of the form "[CHANNEL] NAME: TEXT". Its speaker is the one
// listed player whose whole name (compared exactly) stands between the channel and one of
// the line's ": " marks; a line that fits no player or several leads to nothing. An in-game
// command other than nextmap also needs a line with a single ": ", so that no player can
// speak for another through a name that holds ": ".
//
// The counters of the rules (high-ping count, chat offences) belong to a player id and the
// name seen there: they start again when another name holds the id, and they are dropped
// when the id leaves the player list.
#pragma once

#include <cstdint>

namespace orvane {

// Longest entry of the banned words list (longer ones are cut).
inline constexpr int kBannedWordMax = 1024;
// Characters of an announcement that are said.
inline constexpr int kAnnouncementMax = 63;
// The line said after the last line of announcements.con.
inline constexpr char kBuiltInAnnouncement[] = "This server is managed by Orvane 2.0 patched";

// --- Banned words ---------------------------------------------------------------------

// Reads bannedwords.con of the settings directory: each non-empty line (cut at its first
// CR) holds entries separated by commas. An entry beginning "@" applies to chat only, "#"
// (substring) and "$" (the whole name) to player names only, any other to both; matching
// ignores case. 1 when the file was read. The file not opened: 0, the list held so far
// stays ("Couldn't open banned words file! %s"); a read error: 0, the lines read so far
// form the list ("Couldn't read banned words file! %s").
int LoadBannedWords();

// 1 when the first 31 characters of `name` match an entry that applies to names.
int NameHasBannedWord(const char* name);

// 1 when `text` contains an entry that applies to chat (case ignored).
int ChatHasBannedWord(const char* text);

// Rule 4, for one game event: a banned word in a chat line counts an offence of its
// speaker; below manager.autoKickWordWarnings offences he is warned ("%s %s please keep
// your language clean"), from there on kicked, or banned when manager.autoBan is on and
// AutoBan says so. Messages are queued as server messages (say-all with -noadmin).
void CheckChatForBannedWords(const char* line);

// The repeat-offence count of rules 2 and 4: the player's keyhash (game.serverInternet
// on) or address, counted in kicklist.con. 1 when this offence earns a ban (count + 1 >=
// manager.autoBanValue; nothing written); 0 for a kick, which is then counted by a line.
// An empty or "[unknown]" identifier, or a kick list that cannot be read or written, gives
// 0 and counts nothing.
int AutoBan(const char* address, const char* keyhash);

// Rules 1 to 3 over the live player list, once per supervision period: a banned word in
// the name, a score of minus manager.autoKickScoreValue or lower, a ping of at least
// manager.autoKickPingValue in four periods in a row (three warnings, with
// manager.highPingWarnings said each, then the kick). The message of each goes to the game
// at once. A player with a kick or ban already waiting gets no second one. 0 when the
// console is not connected, else 1.
int ApplyAutoKickRules();

// --- Announcements ----------------------------------------------------------------------

// One supervision period of the announcements: adds manager.monitorTimerPeriod to the time
// since the last announcement and, once it reaches manager.autoAnnouncePeriod, queues the
// next line of announcements.con (its first 63 characters) as a say-all message, or the
// built-in line after the last. 1, or 0 when the file could not be opened (auto-announce
// is then switched off) or read.
int AutoAnnounce();

// --- In-game commands -------------------------------------------------------------------

// An in-game command in a chat line: "!nextmap" is answered for anybody; "!change MAP
// [MODE [MOD]]", "!setnext MAP [MODE [MOD]]", "!restart" and "!runnext" need the Maps
// right, any other word the alias of a menu entry and the Players right, run on no
// player, ".ID", every player whose name holds "@TEXT", or the one player whose name holds
// TEXT. They run for the active user account whose keyhash the speaker has, as actor
// 0xFF00 + the account's number. 1 when an action was queued, else 0.
int HandleInGameCommand(const char* line);

// What the console poll hands on for each game event: the banned-word rule (while
// manager.autoKickWord is on), then the in-game commands.
void HandleGameEvent(const char* text);

// Test support: the banned words list, the counters and the announcement state back to
// their start.
void ResetAutoAdmin();

}  // namespace orvane
