// The console's own history of the game servers it watches, kept in one SQLite file under
// its state directory: the player count every kSampleSpacing seconds, the rounds played,
// the chat and the game's other events.
//
// Feeding: any thread calls the Record* and Observe* functions; they only queue the row,
// and one writer thread of the module stores the queue in one transaction at a time, so
// that neither a link thread nor an HTTP request waits on the disk. The queue is bounded
// (kMaxQueued rows): past it rows are dropped and counted, never the caller blocked.
//
// Reading: the queries run on a connection of their own (WAL: readers never wait for the
// writer), one query at a time, from any thread. Every value from outside is a bound
// parameter; no SQL text is built from input.
//
// Size: after each stored batch the used size is compared with the bound; above it the
// oldest tenth of the time span is deleted from every table, again until the used size is
// under 80 % of the bound, and the freed pages are given back to the file system.
//
// Times are seconds since 1970 given by the caller (the feeders take base/clock.h's Now()).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace orvane::web {

// One player sample per server and per this many seconds; a later sample in the same
// slot replaces the earlier (several links may report the same server).
inline constexpr std::int64_t kSampleSpacing = 30;
inline constexpr std::size_t kMaxQueued = 20000;
// Texts are cut to these many bytes before they are stored.
inline constexpr std::size_t kMaxStoredText = 1024;
inline constexpr std::size_t kMaxStoredName = 128;
// A query answers at most this many rows or points.
inline constexpr std::size_t kMaxAnswerRows = 2000;

// Opens (creates) the database file and starts the writer. `max_bytes` is the bound of the
// file with its write-ahead log (at least 256 KiB). False with a sentence in `error`; the
// history is then off: records are ignored and queries answer nothing.
bool OpenHistory(const std::string& path, std::int64_t max_bytes, std::string* error);
// Stores what is queued, stops the writer and closes the file.
void CloseHistory();
bool HistoryOpen();
// Waits until every row queued before the call is stored (or the history is closed).
void FlushHistory();

// ---- feeding ----

void RecordPlayerSample(const std::string& server, std::int64_t time, int players, int max_players);

struct RoundRecord {
    std::string server;
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::string map;
    std::string mode;
    std::string mod;
    int players = 0;     // the most players seen during the round
    std::string scores;  // the team scores as the status summary shows them
    std::string tickets;
};
void RecordRound(const RoundRecord& round);

enum class ChatKind { kAll, kTeam, kAdmin };
const char* ChatKindName(ChatKind kind);
void RecordChat(const std::string& server, std::int64_t time, const std::string& player,
                const std::string& text, ChatKind kind);
void RecordGameEvent(const std::string& server, std::int64_t time, const std::string& name,
                     const std::string& text);

// What a status reply tells about the round: the map combo "MAP MODE MOD", the game's
// round state (field "game mode" of the summary; "end" when a round has ended), the
// players, the team scores and the tickets.
struct StatusObservation {
    std::string combo;
    std::string round_state;
    int players = 0;
    int max_players = 0;
    std::string scores;
    std::string tickets;
};
// Records the sample and follows the round: a round that was seen to start ends when the
// round state turns to "end" or the map combo changes, and is recorded then.
void ObserveStatus(const std::string& server, std::int64_t time, const StatusObservation& status);
// A map change or restart told by an event: the round under way ends here.
void ObserveRoundEnd(const std::string& server, std::int64_t time);
// A console line of the game: "[ALL] NAME: TEXT" and "[TEAM] NAME: TEXT" are chat, any
// other line a game event.
void ObserveConsoleLine(const std::string& server, std::int64_t time, const std::string& line);

// ---- feeding from a daemon's replies and events (history_feed.cpp) ----

// A status summary of `server`'s daemon as ParseStatusSummary (web/reports.h) gives it: a
// player sample and the round followed (ObserveStatus), only while the game's console is
// connected (the figures are stale otherwise).
void ObserveSummary(const std::string& server, std::int64_t time, const nlohmann::json& summary);
// One event of `server`'s daemon as it came (its code, its data up to the first zero byte):
// console lines are chat or game events, a map change, restart, stop or crash ends the
// round under way, keep-alives are not recorded.
void ObserveDaemonEvent(const std::string& server, std::int64_t time, std::uint32_t code,
                        const std::string& text);

// ---- queries ----

// The servers with player samples or rounds, by name (at most 100).
std::vector<std::string> HistoryServers();

struct PlayerPoint {
    std::int64_t time = 0;  // the start of the step
    double average = 0;     // the mean of the samples in the step
    int most = 0;
    int max_players = 0;
    int samples = 0;
};
// The steps from `from` (inclusive) to `to` (exclusive) that have samples; step at least
// kSampleSpacing, and widened so that at most kMaxAnswerRows steps are answered.
std::vector<PlayerPoint> PlayerSeries(const std::string& server, std::int64_t from, std::int64_t to,
                                      std::int64_t step);

struct MapRounds {
    std::string map;
    std::string mode;
    std::string mod;
    int rounds = 0;
    std::int64_t seconds = 0;  // the rounds' durations together
    double players = 0;        // the mean of the rounds' most players
    std::int64_t last = 0;     // the end of the last round
};
// The rounds that ended at or after `since`, by map combo, the most played first.
std::vector<MapRounds> RoundsPerMap(const std::string& server, std::int64_t since);
// The last `n` rounds, the newest first.
std::vector<RoundRecord> RecentRounds(const std::string& server, std::size_t n);

struct ChatLine {
    std::int64_t id = 0;
    std::int64_t time = 0;
    std::string player;
    std::string text;
    std::string kind;  // ChatKindName
};
struct ChatQuery {
    std::string text;    // a part of the line, without regard to ASCII case ("" any)
    std::string player;  // a part of the player's name, likewise
    std::int64_t from = 0;
    std::int64_t to = 0;  // exclusive; 0 no end
    std::size_t limit = 200;
    std::int64_t before_id = 0;  // only lines older than this one (the next page); 0 none
};
// The matching lines, the newest first.
std::vector<ChatLine> SearchChat(const std::string& server, const ChatQuery& query);
// The last `n` lines in the order they were said.
std::vector<ChatLine> RecentChat(const std::string& server, std::size_t n);

struct HistoryStats {
    std::int64_t file_bytes = 0;  // the database file and its write-ahead log
    std::int64_t max_bytes = 0;
    std::int64_t samples = 0;
    std::int64_t rounds = 0;
    std::int64_t chat = 0;
    std::int64_t events = 0;
    std::int64_t pruned_rows = 0;  // deleted to stay under the bound since the open
    std::int64_t dropped = 0;      // not stored because the queue was full
    std::string last_error;        // the last failure of the writer ("" none)
};
HistoryStats GetHistoryStats();

// Test support: closes the history and forgets the followed rounds and the counters.
void ResetHistory();

}  // namespace orvane::web
