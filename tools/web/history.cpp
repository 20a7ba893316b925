/*
 * Records player counts, rounds, chat and events in a SQLite file of bounded size and answers
 * queries over them. The Record functions trim their input and queue a Row; one writer thread
 * takes the queue in batches, stores each in a transaction and prunes old rows. The Observe
 * functions turn status replies and console lines into such records, holding the rounds under way
 * in g_rounds. Queries use a second, read-only connection under its own lock, so a row shows up
 * only once its batch is committed. Until OpenHistory has succeeded, rows are discarded and
 * queries come back empty.
 */
#include "web/history.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "web/note.h"

namespace orvane::web {

namespace {

// Rounds shorter than this are not recorded: a restart, or a status reply that still
// showed the old map just after a change.
constexpr std::int64_t kMinRound = 30;
// At this smallest bound, 256 KiB, the write-ahead log gets 32 KiB and the main file 224 KiB.
constexpr std::int64_t kMinBytes = 256 * 1024;

enum class RowKind { kSample, kRound, kChat, kEvent };

// One shape for the four kinds, so that a single queue keeps them in order. Which fields count
// depends on kind: a kRound row uses only round, and the others leave it untouched.
struct Row {
    RowKind kind = RowKind::kSample;
    std::string server;
    std::int64_t time = 0;
    int players = 0;
    int max_players = 0;
    std::string name;  // a player, an event's name
    std::string text;
    std::string kind_name;
    RoundRecord round;
};

// Limits the size in bytes, not characters. With max 4, the five bytes of "abcé" would be cut
// before the second byte of the last letter; that byte is a continuation, so end steps back to 3
// and "abc" remains.
std::string Cut(const std::string& text, std::size_t max) {
    if (text.size() <= max) {
        return text;
    }
    std::size_t end = max;
    // Not inside a UTF-8 sequence.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    return text.substr(0, end);
}

// A prepared statement, finalized with its owner.
class Statement {
  public:
    Statement() = default;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement() { Finalize(); }
    // sqlite3_finalize accepts null, so this also works on a statement that was never prepared or
    // is finalized already.
    void Finalize() {
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
    }
    bool Prepare(sqlite3* db, const char* sql) {
        Finalize();
        return sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) == SQLITE_OK;
    }
    sqlite3_stmt* get() const { return stmt_; }
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so a temporary such as the result of Contains
    // may be passed. An empty string is bound as empty text and not as NULL, which the NOT NULL
    // columns would refuse.
    void Text(int i, const std::string& s) {
        sqlite3_bind_text(stmt_, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    }
    void Int(int i, std::int64_t v) { sqlite3_bind_int64(stmt_, i, v); }
    // Runs a statement that answers no rows; resets it for the next use.
    bool Run() {
        // The result is kept before the reset, and the bindings are cleared so that no value of
        // this row can slip into the next one.
        const int rc = sqlite3_step(stmt_);
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
        return rc == SQLITE_DONE || rc == SQLITE_ROW;
    }
    // False stands for the end of the rows and for an error alike.
    bool Next() { return sqlite3_step(stmt_) == SQLITE_ROW; }
    void Reset() {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
    std::int64_t ColInt(int i) const { return sqlite3_column_int64(stmt_, i); }
    double ColDouble(int i) const { return sqlite3_column_double(stmt_, i); }
    std::string ColText(int i) const {
        // The text is fetched before its length, because sqlite3_column_bytes then gives the size
        // of the UTF-8 form just returned. NULL becomes an empty string.
        const unsigned char* t = sqlite3_column_text(stmt_, i);
        return t == nullptr ? std::string()
                            : std::string(reinterpret_cast<const char*>(t),
                                          static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i)));
    }

  private:
    sqlite3_stmt* stmt_ = nullptr;
};

// Runs at each open, hence IF NOT EXISTS. The key of samples allows one row per server and slot.
// The indexes on end and time serve Prune, which looks up and deletes by age across all servers.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS samples(server TEXT NOT NULL, slot INTEGER NOT NULL,"
    " time INTEGER NOT NULL, players INTEGER NOT NULL, max_players INTEGER NOT NULL,"
    " PRIMARY KEY(server, slot)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS rounds(id INTEGER PRIMARY KEY, server TEXT NOT NULL,"
    " start INTEGER NOT NULL, end INTEGER NOT NULL, map TEXT NOT NULL, mode TEXT NOT NULL,"
    " mod TEXT NOT NULL, players INTEGER NOT NULL, scores TEXT NOT NULL,"
    " tickets TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS rounds_end ON rounds(end);"
    "CREATE TABLE IF NOT EXISTS chat(id INTEGER PRIMARY KEY, server TEXT NOT NULL,"
    " time INTEGER NOT NULL, player TEXT NOT NULL, text TEXT NOT NULL, kind TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS chat_time ON chat(time);"
    "CREATE TABLE IF NOT EXISTS events(id INTEGER PRIMARY KEY, server TEXT NOT NULL,"
    " time INTEGER NOT NULL, name TEXT NOT NULL, text TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS events_time ON events(time);";

// The writer's connection and statements (used by the writer thread only).
struct Writer {
    sqlite3* db = nullptr;
    Statement sample;
    Statement round;
    Statement chat;
    Statement event;
};

// The readers' connection, one query at a time.
struct Reader {
    // Guards db as well as the queries on it: CloseConnections sets db to null under this lock, so
    // each query checks it after locking.
    std::mutex mu;
    sqlite3* db = nullptr;
};

// A round under way on one server, pieced together from its status replies: when it was first and
// last seen, the highest player count, and the latest scores and tickets.
struct Tracked {
    std::string combo;
    std::int64_t start = 0;
    std::int64_t last = 0;
    int most = 0;
    std::string scores;
    std::string tickets;
};

// ---- the module's state ----
std::mutex g_mu;  // the queue, the counters, the open state
// g_wake tells the writer of new rows or a stop; g_stored tells FlushHistory that a batch has been
// handled.
std::condition_variable g_wake;
std::condition_variable g_stored;
std::deque<Row> g_queue;
std::uint64_t g_queued = 0;  // rows queued since the open
std::uint64_t g_done = 0;    // rows taken from the queue and handled
bool g_open = false;
bool g_stop = false;
std::string g_path;
std::int64_t g_max_bytes = 0;
// This count and g_dropped live on through a close and a new open; ResetHistory sets them back to
// 0.
std::int64_t g_pruned = 0;
std::int64_t g_dropped = 0;
std::string g_last_error;
std::thread g_thread;
Writer g_writer;
Reader g_reader;
// Held while EndTracked queues a round, which takes g_mu. The order is therefore g_rounds_mu
// first, then g_mu; taking them the other way round could deadlock.
std::mutex g_rounds_mu;
std::map<std::string, Tracked> g_rounds;

std::int64_t FileSize(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
}

// Returns the first column of the first row, or 0 when the query fails or has no row.
// GetHistoryStats uses it for plain counts too.
std::int64_t Pragma(sqlite3* db, const char* sql) {
    Statement s;
    if (!s.Prepare(db, sql) || !s.Next()) {
        return 0;
    }
    return s.ColInt(0);
}

// Keeps the writer's failure for the pages and tells it once in the console's output (a
// full disk would otherwise write one line per batch).
void NoteError(const std::string& what, sqlite3* db) {
    // Built before anything else is done on the connection, since a later call would replace
    // SQLite's message.
    const std::string text = what + ": " + sqlite3_errmsg(db);
    {
        std::lock_guard<std::mutex> lock(g_mu);
        if (g_last_error == text) {
            return;
        }
        g_last_error = text;
    }
    Note("history: %s", text.c_str());
}

bool Exec(sqlite3* db, const char* sql) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// The write-ahead log may grow to an eighth of the bound before it is reset.
std::int64_t WalLimit(std::int64_t max_bytes) {
    return max_bytes / 8;
}

void Store(Writer& w, const Row& r) {
    bool ok = true;
    switch (r.kind) {
        case RowKind::kSample:
            w.sample.Text(1, r.server);
            // The slot is the time divided by the spacing, and the insert replaces a row with the
            // same key. If the spacing were 60, times 120 and 179 would both fall in slot 2 and
            // the later sample would stay.
            w.sample.Int(2, r.time / kSampleSpacing);
            w.sample.Int(3, r.time);
            w.sample.Int(4, r.players);
            w.sample.Int(5, r.max_players);
            ok = w.sample.Run();
            break;
        case RowKind::kRound:
            w.round.Text(1, r.round.server);
            w.round.Int(2, r.round.start);
            w.round.Int(3, r.round.end);
            w.round.Text(4, r.round.map);
            w.round.Text(5, r.round.mode);
            w.round.Text(6, r.round.mod);
            w.round.Int(7, r.round.players);
            w.round.Text(8, r.round.scores);
            w.round.Text(9, r.round.tickets);
            ok = w.round.Run();
            break;
        case RowKind::kChat:
            w.chat.Text(1, r.server);
            w.chat.Int(2, r.time);
            w.chat.Text(3, r.name);
            w.chat.Text(4, r.text);
            w.chat.Text(5, r.kind_name);
            ok = w.chat.Run();
            break;
        case RowKind::kEvent:
            w.event.Text(1, r.server);
            w.event.Int(2, r.time);
            w.event.Text(3, r.name);
            w.event.Text(4, r.text);
            ok = w.event.Run();
            break;
    }
    // A row that fails is noted and the batch goes on with the next one.
    if (!ok) {
        NoteError("a row could not be stored", w.db);
    }
}

// Free pages are left out, so the figure falls as soon as rows are deleted, though the file
// shrinks only later. The loop in Prune needs this to see its progress.
std::int64_t UsedBytes(sqlite3* db) {
    return (Pragma(db, "PRAGMA page_count") - Pragma(db, "PRAGMA freelist_count")) *
           Pragma(db, "PRAGMA page_size");
}

// The oldest time of any row, or false when there are none.
bool OldestAndNewest(sqlite3* db, std::int64_t* oldest, std::int64_t* newest) {
    Statement s;
    // Each min and max is a query of its own, which lets SQLite answer it from an index where the
    // column has one. A round counts by its end. With no rows at all the outer min is NULL, which
    // gives false.
    if (!s.Prepare(db,
                   "SELECT min(t), max(t) FROM ("
                   " SELECT min(time) AS t FROM samples UNION ALL SELECT max(time) FROM samples"
                   " UNION ALL SELECT min(end) FROM rounds UNION ALL SELECT max(end) FROM rounds"
                   " UNION ALL SELECT min(time) FROM chat UNION ALL SELECT max(time) FROM chat"
                   " UNION ALL SELECT min(time) FROM events UNION ALL SELECT max(time) FROM events)"
                   " WHERE t IS NOT NULL") ||
        !s.Next() || sqlite3_column_type(s.get(), 0) == SQLITE_NULL) {
        return false;
    }
    *oldest = s.ColInt(0);
    *newest = s.ColInt(1);
    return true;
}

// Deletes the oldest rows until the used size is under the low mark, then gives the free
// pages back. Called by the writer after a batch.
void Prune(Writer& w, std::int64_t max_bytes) {
    // For a bound of 256 KiB the main file may hold 224 KiB; pruning starts above about 201 KiB
    // and stops at 168 KiB. The gap between the marks keeps it from running again after each
    // batch.
    const std::int64_t main_bound = max_bytes - WalLimit(max_bytes);
    const std::int64_t high = main_bound * 9 / 10;
    const std::int64_t low = main_bound * 3 / 4;
    if (UsedBytes(w.db) <= high) {
        return;
    }
    std::int64_t deleted = 0;
    // The cap on rounds ends the loop even when the deletes fail or free no pages.
    for (int round = 0; round < 64 && UsedBytes(w.db) > low; ++round) {
        std::int64_t oldest = 0;
        std::int64_t newest = 0;
        if (!OldestAndNewest(w.db, &oldest, &newest)) {
            break;
        }
        // Each round cuts a tenth of the time span: with rows from 1000 to 2000 the first cutoff
        // is 1100. The minimum of 1 matters when all rows share one time, because the cutoff would
        // otherwise equal that time and delete nothing.
        const std::int64_t cutoff = oldest + std::max<std::int64_t>(1, (newest - oldest) / 10);
        static const char* const kDeletes[] = {
            "DELETE FROM samples WHERE time < ?1",
            "DELETE FROM rounds WHERE end < ?1",
            "DELETE FROM chat WHERE time < ?1",
            "DELETE FROM events WHERE time < ?1",
        };
        Exec(w.db, "BEGIN");
        for (const char* sql : kDeletes) {
            Statement d;
            if (d.Prepare(w.db, sql)) {
                d.Int(1, cutoff);
                d.Run();
                deleted += sqlite3_changes(w.db);
            }
        }
        Exec(w.db, "COMMIT");
    }
    // Incremental vacuum hands the free pages back to the file system, and the checkpoint then
    // moves the change into the main file and cuts the log to nothing. Both come after the COMMIT,
    // as a checkpoint can't run inside a transaction.
    Exec(w.db, "PRAGMA incremental_vacuum");
    Exec(w.db, "PRAGMA wal_checkpoint(TRUNCATE)");
    std::lock_guard<std::mutex> lock(g_mu);
    g_pruned += deleted;
}

// Runs until CloseHistory sets g_stop, and stores what is still queued before it returns.
void WriterLoop() {
    Writer& w = g_writer;
    std::int64_t max_bytes = 0;
    {
        std::lock_guard<std::mutex> lock(g_mu);
        max_bytes = g_max_bytes;
    }
    for (;;) {
        std::deque<Row> batch;
        bool stopping = false;
        {
            std::unique_lock<std::mutex> lock(g_mu);
            g_wake.wait(lock, [] { return g_stop || !g_queue.empty(); });
            // Swapping the whole queue out keeps the lock short: callers can go on queueing while
            // the batch is written to disk.
            batch.swap(g_queue);
            stopping = g_stop;
        }
        if (!batch.empty()) {
            if (!Exec(w.db, "BEGIN")) {
                NoteError("a batch could not begin", w.db);
            }
            for (const Row& r : batch) {
                Store(w, r);
            }
            if (!Exec(w.db, "COMMIT")) {
                NoteError("a batch could not be stored", w.db);
                // Ends a transaction that a failed COMMIT left open, since the next BEGIN would be
                // refused inside it. The rows rolled back are not queued again.
                Exec(w.db, "ROLLBACK");
            }
            Prune(w, max_bytes);
        }
        {
            std::lock_guard<std::mutex> lock(g_mu);
            // Counts rows that could not be stored as well; otherwise FlushHistory would wait for
            // them for good.
            g_done += batch.size();
        }
        g_stored.notify_all();
        if (stopping) {
            std::lock_guard<std::mutex> lock(g_mu);
            if (g_queue.empty()) {
                return;
            }
        }
    }
}

void Queue(Row row) {
    {
        std::lock_guard<std::mutex> lock(g_mu);
        // Rows that come while the history is closed or closing vanish without being counted in
        // g_dropped.
        if (!g_open || g_stop) {
            return;
        }
        // When the writer falls behind, the newest row is given up instead of blocking the caller.
        // It isn't counted in g_queued, so a flush doesn't wait for it.
        if (g_queue.size() >= kMaxQueued) {
            ++g_dropped;
            return;
        }
        g_queue.push_back(std::move(row));
        ++g_queued;
    }
    // One wake is enough, as the writer thread is the only one that waits on g_wake.
    g_wake.notify_one();
}

bool OpenConnection(const std::string& path, int flags, sqlite3** db, std::string* error) {
    // NOMUTEX turns off SQLite's own locking of the connection, so no two threads may use it at
    // once. The writer's connection belongs to one thread at a time, and the reader's is used
    // under g_reader.mu.
    if (sqlite3_open_v2(path.c_str(), db, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        *error = "couldn't open the history " + path + ": " +
                 (*db != nullptr ? sqlite3_errmsg(*db) : "out of memory");
        // A failed open usually still leaves a handle, which has to be closed; it also holds the
        // message, so the text is built first.
        sqlite3_close(*db);
        *db = nullptr;
        return false;
    }
    sqlite3_busy_timeout(*db, 2000);
    return true;
}

// The statements go first, because sqlite3_close refuses a connection that still has some. The
// writer thread must have ended by now, while a query still running is waited for through
// g_reader.mu.
void CloseConnections() {
    g_writer.sample.Finalize();
    g_writer.round.Finalize();
    g_writer.chat.Finalize();
    g_writer.event.Finalize();
    sqlite3_close(g_writer.db);
    g_writer.db = nullptr;
    std::lock_guard<std::mutex> lock(g_reader.mu);
    sqlite3_close(g_reader.db);
    g_reader.db = nullptr;
}

std::string Lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return s;
}

// A LIKE pattern that finds `part` anywhere, with the pattern's own characters escaped.
std::string Contains(const std::string& part) {
    // The text 50%_a becomes %50\%\_a%, so its own percent sign and underscore match only
    // themselves. The query has to name the backslash in its ESCAPE clause.
    std::string out = "%";
    for (char c : part) {
        if (c == '%' || c == '_' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "%";
}

// Splits at runs of spaces. Exactly three words become map, mode and mod; with another number of
// words the whole text is kept as the map and the other two stay empty.
void SplitCombo(const std::string& combo, RoundRecord* round) {
    std::vector<std::string> words;
    std::size_t pos = 0;
    while (pos < combo.size()) {
        const auto start = combo.find_first_not_of(' ', pos);
        if (start == std::string::npos) {
            break;
        }
        auto end = combo.find(' ', start);
        if (end == std::string::npos) {
            end = combo.size();
        }
        words.push_back(combo.substr(start, end - start));
        pos = end;
    }
    if (words.size() == 3) {
        round->map = words[0];
        round->mode = words[1];
        round->mod = words[2];
    } else {
        round->map = combo;
    }
}

// Called with g_rounds_mu held; removing the entry from g_rounds is left to the caller. A round of
// 29 seconds is skipped and one of 30 is recorded.
void EndTracked(const std::string& server, const Tracked& t, std::int64_t end) {
    if (end - t.start < kMinRound) {
        return;
    }
    RoundRecord r;
    r.server = server;
    r.start = t.start;
    r.end = end;
    SplitCombo(t.combo, &r);
    r.players = t.most;
    r.scores = t.scores;
    r.tickets = t.tickets;
    RecordRound(r);
}

}  // namespace

bool OpenHistory(const std::string& path, std::int64_t max_bytes, std::string* error) {
    // Comes before the check of the bound, so a history that was open is closed even if this call
    // is then refused.
    CloseHistory();
    if (max_bytes < kMinBytes) {
        *error = "the history's bound must be at least 256 KiB";
        return false;
    }
    sqlite3* wdb = nullptr;
    sqlite3* rdb = nullptr;
    if (!OpenConnection(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, &wdb, error)) {
        return false;
    }
    const std::int64_t page = 4096;
    // Page size and auto-vacuum are set before the tables exist and before WAL mode, as neither
    // can simply be switched later. The automatic checkpoint comes at half the log's limit, in
    // pages: a bound of 8 MiB gives a log of 1 MiB and a checkpoint at 128 pages, while 256 KiB
    // would give 4 and is raised to 16.
    const std::string setup =
        "PRAGMA page_size=4096; PRAGMA auto_vacuum=INCREMENTAL; PRAGMA journal_mode=WAL;"
        " PRAGMA synchronous=NORMAL; PRAGMA journal_size_limit=" +
        std::to_string(WalLimit(max_bytes)) + "; PRAGMA wal_autocheckpoint=" +
        std::to_string(std::max<std::int64_t>(16, WalLimit(max_bytes) / page / 2)) + ";";
    char* message = nullptr;
    if (sqlite3_exec(wdb, setup.c_str(), nullptr, nullptr, &message) != SQLITE_OK ||
        sqlite3_exec(wdb, kSchema, nullptr, nullptr, &message) != SQLITE_OK) {
        *error = "couldn't set up the history " + path + ": " +
                 (message != nullptr ? message : sqlite3_errmsg(wdb));
        sqlite3_free(message);
        sqlite3_close(wdb);
        return false;
    }
    if (Pragma(wdb, "PRAGMA auto_vacuum") != 2) {
        // A file made without incremental vacuum: convert it once, so that pruning can
        // give pages back.
        Exec(wdb, "PRAGMA auto_vacuum=INCREMENTAL");
        Exec(wdb, "VACUUM");
    }
    // Opened after the schema has run, because a read-only connection could create neither the
    // file nor the tables.
    if (!OpenConnection(path, SQLITE_OPEN_READONLY, &rdb, error)) {
        sqlite3_close(wdb);
        return false;
    }
    Writer& w = g_writer;
    w.db = wdb;
    if (!w.sample.Prepare(wdb,
                          "INSERT OR REPLACE INTO samples(server, slot, time, players,"
                          " max_players) VALUES(?1, ?2, ?3, ?4, ?5)") ||
        !w.round.Prepare(wdb,
                         "INSERT INTO rounds(server, start, end, map, mode, mod, players,"
                         " scores, tickets) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)") ||
        !w.chat.Prepare(wdb,
                        "INSERT INTO chat(server, time, player, text, kind)"
                        " VALUES(?1, ?2, ?3, ?4, ?5)") ||
        !w.event.Prepare(wdb,
                         "INSERT INTO events(server, time, name, text) VALUES(?1, ?2, ?3, ?4)")) {
        *error = "couldn't prepare the history's statements: " + std::string(sqlite3_errmsg(wdb));
        // Handing over the reader as well lets CloseConnections release both connections and
        // whatever statements were prepared.
        g_reader.db = rdb;
        CloseConnections();
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(g_reader.mu);
        g_reader.db = rdb;
    }
    {
        std::lock_guard<std::mutex> lock(g_mu);
        g_open = true;
        g_stop = false;
        g_path = path;
        g_max_bytes = max_bytes;
        g_queued = 0;
        g_done = 0;
        g_last_error.clear();
    }
    // A file that is over the bound already (a smaller bound than before) is pruned first.
    Prune(w, max_bytes);
    // Started last, so that the pruning above has the writer's connection to itself. Rows queued
    // since g_open was set are not missed: the loop looks at the queue before it waits.
    g_thread = std::thread(WriterLoop);
    return true;
}

void CloseHistory() {
    {
        std::lock_guard<std::mutex> lock(g_mu);
        if (!g_open) {
            return;
        }
        // g_stop makes Queue refuse new rows, while g_open stays true until the writer has stored
        // the rest and its thread has been joined. Rounds under way stay in g_rounds and are not
        // recorded here.
        g_stop = true;
    }
    g_wake.notify_all();
    if (g_thread.joinable()) {
        g_thread.join();
    }
    CloseConnections();
    std::lock_guard<std::mutex> lock(g_mu);
    g_open = false;
    g_stop = false;
    g_queue.clear();
}

bool HistoryOpen() {
    std::lock_guard<std::mutex> lock(g_mu);
    return g_open;
}

void FlushHistory() {
    std::unique_lock<std::mutex> lock(g_mu);
    // Waits only for rows queued before this call: with 12 queued and 9 done it returns once 12
    // are done, however many are added meanwhile.
    const std::uint64_t target = g_queued;
    g_stored.wait(lock, [&] { return !g_open || g_done >= target; });
}

void RecordPlayerSample(const std::string& server, std::int64_t time, int players,
                        int max_players) {
    Row r;
    r.kind = RowKind::kSample;
    r.server = Cut(server, kMaxStoredName);
    r.time = time;
    r.players = std::clamp(players, 0, 100000);
    r.max_players = std::clamp(max_players, 0, 100000);
    Queue(std::move(r));
}

void RecordRound(const RoundRecord& round) {
    Row r;
    r.kind = RowKind::kRound;
    r.round = round;
    r.round.server = Cut(round.server, kMaxStoredName);
    r.round.map = Cut(round.map, kMaxStoredName);
    r.round.mode = Cut(round.mode, kMaxStoredName);
    r.round.mod = Cut(round.mod, kMaxStoredName);
    r.round.scores = Cut(round.scores, kMaxStoredName);
    r.round.tickets = Cut(round.tickets, kMaxStoredName);
    r.round.players = std::clamp(round.players, 0, 100000);
    // An end before the start is raised to the start, so a round's length can't be negative and
    // pull down the sums in RoundsPerMap.
    if (r.round.end < r.round.start) {
        r.round.end = r.round.start;
    }
    Queue(std::move(r));
}

const char* ChatKindName(ChatKind kind) {
    switch (kind) {
        case ChatKind::kAll:
            return "all";
        case ChatKind::kTeam:
            return "team";
        case ChatKind::kAdmin:
            return "admin";
    }
    return "all";
}

void RecordChat(const std::string& server, std::int64_t time, const std::string& player,
                const std::string& text, ChatKind kind) {
    Row r;
    r.kind = RowKind::kChat;
    r.server = Cut(server, kMaxStoredName);
    r.time = time;
    r.name = Cut(player, kMaxStoredName);
    r.text = Cut(text, kMaxStoredText);
    r.kind_name = ChatKindName(kind);
    Queue(std::move(r));
}

void RecordGameEvent(const std::string& server, std::int64_t time, const std::string& name,
                     const std::string& text) {
    Row r;
    r.kind = RowKind::kEvent;
    r.server = Cut(server, kMaxStoredName);
    r.time = time;
    r.name = Cut(name, kMaxStoredName);
    r.text = Cut(text, kMaxStoredText);
    Queue(std::move(r));
}

// Derives rounds from repeated status replies. With one combo seen at 0, 60 and 120 and another at
// 180, the first round is recorded as 0 to 120, its last sighting, and the second starts at 180.
void ObserveStatus(const std::string& server, std::int64_t time, const StatusObservation& status) {
    RecordPlayerSample(server, time, status.players, status.max_players);
    const bool known = !status.combo.empty() && status.combo != "??";
    const bool ended = Lower(status.round_state) == "end";
    std::lock_guard<std::mutex> lock(g_rounds_mu);
    auto it = g_rounds.find(server);
    if (it != g_rounds.end() && known && it->second.combo != status.combo) {
        // Another map: the round under way ended at its last status.
        EndTracked(server, it->second, it->second.last);
        g_rounds.erase(it);
        it = g_rounds.end();
    }
    // An unknown combo leaves the round under way as it is, so a gap in the status doesn't split
    // it.
    if (!known) {
        return;
    }
    // The final scores come with this status, so they are copied before the round is recorded.
    // Further "end" replies find no entry and return, which keeps the round from being stored
    // twice.
    if (ended) {
        if (it != g_rounds.end()) {
            it->second.scores = status.scores;
            it->second.tickets = status.tickets;
            it->second.most = std::max(it->second.most, status.players);
            EndTracked(server, it->second, time);
            g_rounds.erase(it);
        }
        return;
    }
    // The time of this status serves as the start, so a round that began between two replies is
    // recorded slightly short.
    if (it == g_rounds.end()) {
        it = g_rounds.emplace(server, Tracked{status.combo, time, time, 0, "", ""}).first;
    }
    Tracked& t = it->second;
    t.last = time;
    t.most = std::max(t.most, status.players);
    t.scores = status.scores;
    t.tickets = status.tickets;
}

// Once the entry is erased, a status that then reports "end" for the same round finds nothing to
// record.
void ObserveRoundEnd(const std::string& server, std::int64_t time) {
    std::lock_guard<std::mutex> lock(g_rounds_mu);
    const auto it = g_rounds.find(server);
    if (it != g_rounds.end()) {
        EndTracked(server, it->second, time);
        g_rounds.erase(it);
    }
}

void ObserveConsoleLine(const std::string& server, std::int64_t time, const std::string& line) {
    struct Prefix {
        const char* text;
        ChatKind kind;
    };
    static const Prefix kPrefixes[] = {{"[ALL] ", ChatKind::kAll}, {"[TEAM] ", ChatKind::kTeam}};
    for (const Prefix& p : kPrefixes) {
        const std::string prefix = p.text;
        if (line.compare(0, prefix.size(), prefix) != 0) {
            continue;
        }
        // Splits at the first colon and space after the prefix: "[ALL] p1: go: now" gives the
        // player "p1" and the text "go: now". A line with the prefix but no such separator is kept
        // whole as a console-line event.
        const auto colon = line.find(": ", prefix.size());
        if (colon == std::string::npos) {
            break;
        }
        RecordChat(server, time, line.substr(prefix.size(), colon - prefix.size()),
                   line.substr(colon + 2), p.kind);
        return;
    }
    RecordGameEvent(server, time, "console-line", line);
}

std::vector<std::string> HistoryServers() {
    std::vector<std::string> out;
    std::lock_guard<std::mutex> lock(g_reader.mu);
    if (g_reader.db == nullptr) {
        return out;
    }
    Statement s;
    if (s.Prepare(g_reader.db,
                  // The samples' key leads with the server; the chat has no such index,
                  // and a server with chat but never a sample is no server watched.
                  "SELECT DISTINCT server FROM samples UNION SELECT DISTINCT server FROM rounds"
                  " ORDER BY 1 LIMIT 100")) {
        while (s.Next()) {
            out.push_back(s.ColText(0));
        }
    }
    return out;
}

std::vector<PlayerPoint> PlayerSeries(const std::string& server, std::int64_t from, std::int64_t to,
                                      std::int64_t step) {
    std::vector<PlayerPoint> out;
    if (to <= from) {
        return out;
    }
    // A step finer than the spacing would gain nothing, as the table holds at most one sample per
    // slot.
    step = std::max(step, kSampleSpacing);
    const std::int64_t span = to - from;
    const auto rows = static_cast<std::int64_t>(kMaxAnswerRows);
    // Widens the step so that the answer fits the row limit. If the limit were 1000, a span of
    // 100000 with step 60 would need 1667 buckets; the step becomes 100 and the buckets number
    // 1000.
    if (span / step >= rows) {
        step = (span + rows - 1) / rows;
    }
    std::lock_guard<std::mutex> lock(g_reader.mu);
    if (g_reader.db == nullptr) {
        return out;
    }
    Statement s;
    // The slot bounds let the search use the table's key, and the time bounds then trim the slots
    // at both edges. Buckets without samples yield no point.
    if (!s.Prepare(g_reader.db,
                   "SELECT (time - ?2) / ?4, avg(players), max(players), max(max_players),"
                   " count(*) FROM samples WHERE server = ?1 AND slot >= ?5 AND slot <= ?6"
                   " AND time >= ?2 AND time < ?3 GROUP BY 1 ORDER BY 1")) {
        return out;
    }
    s.Text(1, server);
    s.Int(2, from);
    s.Int(3, to);
    s.Int(4, step);
    s.Int(5, from / kSampleSpacing);
    s.Int(6, to / kSampleSpacing);
    while (s.Next()) {
        PlayerPoint p;
        // The point carries the start of its bucket: with from 1000 and step 300, a sample at 1650
        // falls in bucket 2 and shows as 1600.
        p.time = from + s.ColInt(0) * step;
        p.average = s.ColDouble(1);
        p.most = static_cast<int>(s.ColInt(2));
        p.max_players = static_cast<int>(s.ColInt(3));
        p.samples = static_cast<int>(s.ColInt(4));
        out.push_back(p);
    }
    return out;
}

std::vector<MapRounds> RoundsPerMap(const std::string& server, std::int64_t since) {
    std::vector<MapRounds> out;
    std::lock_guard<std::mutex> lock(g_reader.mu);
    if (g_reader.db == nullptr) {
        return out;
    }
    Statement s;
    // The ORDER BY numbers are result columns: most rounds first, and among equals the one that
    // ended last.
    if (!s.Prepare(g_reader.db,
                   "SELECT map, mode, mod, count(*), sum(end - start), avg(players), max(end)"
                   " FROM rounds WHERE server = ?1 AND end >= ?2 GROUP BY map, mode, mod"
                   " ORDER BY 4 DESC, 7 DESC LIMIT ?3")) {
        return out;
    }
    s.Text(1, server);
    s.Int(2, since);
    s.Int(3, static_cast<std::int64_t>(kMaxAnswerRows));
    while (s.Next()) {
        MapRounds m;
        m.map = s.ColText(0);
        m.mode = s.ColText(1);
        m.mod = s.ColText(2);
        m.rounds = static_cast<int>(s.ColInt(3));
        m.seconds = s.ColInt(4);
        m.players = s.ColDouble(5);
        m.last = s.ColInt(6);
        out.push_back(m);
    }
    return out;
}

std::vector<RoundRecord> RecentRounds(const std::string& server, std::size_t n) {
    std::vector<RoundRecord> out;
    std::lock_guard<std::mutex> lock(g_reader.mu);
    if (g_reader.db == nullptr) {
        return out;
    }
    Statement s;
    if (!s.Prepare(g_reader.db,
                   "SELECT start, end, map, mode, mod, players, scores, tickets FROM rounds"
                   " WHERE server = ?1 ORDER BY end DESC, id DESC LIMIT ?2")) {
        return out;
    }
    s.Text(1, server);
    s.Int(2, static_cast<std::int64_t>(std::min(n, kMaxAnswerRows)));
    while (s.Next()) {
        RoundRecord r;
        r.server = server;
        r.start = s.ColInt(0);
        r.end = s.ColInt(1);
        r.map = s.ColText(2);
        r.mode = s.ColText(3);
        r.mod = s.ColText(4);
        r.players = static_cast<int>(s.ColInt(5));
        r.scores = s.ColText(6);
        r.tickets = s.ColText(7);
        out.push_back(r);
    }
    return out;
}

namespace {

// The column numbers follow the SELECT lists of SearchChat and RecentChat, which have to stay in
// this order.
ChatLine ChatRow(const Statement& s) {
    ChatLine c;
    c.id = s.ColInt(0);
    c.time = s.ColInt(1);
    c.player = s.ColText(2);
    c.text = s.ColText(3);
    c.kind = s.ColText(4);
    return c;
}

}  // namespace

std::vector<ChatLine> SearchChat(const std::string& server, const ChatQuery& query) {
    std::vector<ChatLine> out;
    std::lock_guard<std::mutex> lock(g_reader.mu);
    if (g_reader.db == nullptr) {
        return out;
    }
    Statement s;
    // A 0 in to or before_id, and an empty text or player, switch that filter off. before_id lets
    // a caller ask for lines with lower ids than one it has. LIKE ignores case for ASCII letters
    // only.
    if (!s.Prepare(g_reader.db,
                   "SELECT id, time, player, text, kind FROM chat WHERE server = ?1"
                   " AND time >= ?2 AND (?3 = 0 OR time < ?3) AND (?4 = 0 OR id < ?4)"
                   " AND (?5 = '' OR text LIKE ?6 ESCAPE '\\')"
                   " AND (?7 = '' OR player LIKE ?8 ESCAPE '\\')"
                   " ORDER BY time DESC, id DESC LIMIT ?9")) {
        return out;
    }
    s.Text(1, server);
    s.Int(2, query.from);
    s.Int(3, query.to);
    s.Int(4, query.before_id);
    s.Text(5, query.text);
    s.Text(6, Contains(query.text));
    s.Text(7, query.player);
    s.Text(8, Contains(query.player));
    s.Int(9, static_cast<std::int64_t>(std::min(query.limit, kMaxAnswerRows)));
    while (s.Next()) {
        out.push_back(ChatRow(s));
    }
    return out;
}

std::vector<ChatLine> RecentChat(const std::string& server, std::size_t n) {
    std::vector<ChatLine> out;
    {
        std::lock_guard<std::mutex> lock(g_reader.mu);
        if (g_reader.db == nullptr) {
            return out;
        }
        Statement s;
        if (!s.Prepare(g_reader.db,
                       "SELECT id, time, player, text, kind FROM chat WHERE server = ?1"
                       " ORDER BY id DESC LIMIT ?2")) {
            return out;
        }
        s.Text(1, server);
        s.Int(2, static_cast<std::int64_t>(std::min(n, kMaxAnswerRows)));
        while (s.Next()) {
            out.push_back(ChatRow(s));
        }
    }
    // The query takes the highest ids first to get the newest lines, so ids come as 9, 8, 7 and
    // are turned round to 7, 8, 9 for reading downwards.
    std::reverse(out.begin(), out.end());
    return out;
}

HistoryStats GetHistoryStats() {
    HistoryStats st;
    std::string path;
    {
        // Copies the counters and lets go of g_mu before g_reader.mu is taken, so a slow query
        // doesn't hold up Queue. With no history open, the counters are returned and the sizes and
        // row counts stay at their defaults.
        std::lock_guard<std::mutex> lock(g_mu);
        st.max_bytes = g_max_bytes;
        st.pruned_rows = g_pruned;
        st.dropped = g_dropped;
        st.last_error = g_last_error;
        path = g_path;
    }
    std::lock_guard<std::mutex> lock(g_reader.mu);
    if (g_reader.db == nullptr) {
        return st;
    }
    // The log counts too, since recent rows may still be there; a log file that doesn't exist adds
    // 0.
    st.file_bytes = FileSize(path) + FileSize(path + "-wal");
    st.samples = Pragma(g_reader.db, "SELECT count(*) FROM samples");
    st.rounds = Pragma(g_reader.db, "SELECT count(*) FROM rounds");
    st.chat = Pragma(g_reader.db, "SELECT count(*) FROM chat");
    st.events = Pragma(g_reader.db, "SELECT count(*) FROM events");
    return st;
}

void ResetHistory() {
    // Closing first means the writer has ended before its counters are cleared. Rounds under way
    // are then dropped without being recorded.
    CloseHistory();
    {
        std::lock_guard<std::mutex> lock(g_rounds_mu);
        g_rounds.clear();
    }
    std::lock_guard<std::mutex> lock(g_mu);
    g_pruned = 0;
    g_dropped = 0;
    g_last_error.clear();
    g_path.clear();
    g_max_bytes = 0;
}

}  // namespace orvane::web
