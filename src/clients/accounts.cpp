#include "clients/accounts.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/log.h"
#include "base/options.h"
#include "base/util.h"
#include "clients/account_fields.h"
#include "clients/sessions.h"
#include "clients/shared_key.h"

namespace orvane {

namespace {

UserAccount g_users[kUserAccountCount];

// ---- the filler generator ----

constexpr int kFillerWords = 533;

struct FillerState {
    std::uint32_t w[kFillerWords];
    // Position of the next word to be rewritten. FillerStep moves it forward one place and back to
    // 0 after word 532.
    int p;
    char text[33];
};

FillerState g_filler{};

// n must lie within 1..31, because at 0 the right shift would be by 32 bits, which is undefined.
// The callers pass 25, 3 and 31.
std::uint32_t Rotl(std::uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

std::uint32_t& W(int index) {
    // The remainder of a negative number is negative in C++, so the size is added and a second
    // remainder taken: -1 gives -1, then 532.
    return g_filler.w[((index % kFillerWords) + kFillerWords) % kFillerWords];
}

// An index within one turn of the ring of words (the step's offsets are all smaller than the
// ring): the same word as W() picks, without the divisions, which dominate a whole-file
// rewrite of the accounts.
int Wrap(int index) {
    if (index < 0) {
        return index + kFillerWords;
    }
    return index >= kFillerWords ? index - kFillerWords : index;
}

// Rewrites one word from itself and five others at fixed distances round the ring, then moves on.
// With p = 0 the word at p - 47 is word 486; with p = 532 the one at p + 211 is word 210. A single
// correction in Wrap is enough for both.
void FillerStep() {
    std::uint32_t* w = g_filler.w;
    const int p = g_filler.p;  // always within 0..kFillerWords-1
    std::uint32_t x = w[p] + w[Wrap(p - 47)];
    x = Rotl(x, 25) ^ w[Wrap(p - 173)];
    x = Rotl(x, 3) - w[Wrap(p + 17)];
    x = Rotl(x, 31) + w[Wrap(p - 1)];
    w[p] = x ^ w[Wrap(p + 211)];
    g_filler.p = p + 1 == kFillerWords ? 0 : p + 1;
}

void FillerMix(std::uint32_t value) {
    FillerStep();
    // The step has already moved p, so the value lands in the word that the next step reads first
    // and rewrites.
    W(g_filler.p) ^= value;
}

// What a rewrite of the accounts file must know of the file it replaces: the number of
// named accounts in it, and its lines that hold no complete account, which the table never
// had and so cannot write again; a rewrite keeps them as they are, so that an account line
// that only lacks a field is not lost before its owner has mended it.
struct StoredFile {
    int accounts = 0;
    std::string kept_lines;  // each ending in "\n"
};

StoredFile ScanStoredFile(const char* path) {
    StoredFile stored;
    std::FILE* f = OpenRegularFile(path);
    if (f == nullptr) {
        return stored;
    }
    std::vector<TokenReader::Skipped> skipped;
    std::vector<std::size_t> entry_lines;
    {
        TokenReader reader(f, TokenReader::kTokens);
        reader.RecordSkipped(&skipped);
        AccountFields fields;
        char name[32];
        while (reader.Next(&fields)) {
            DecodeField(fields.f[0], sizeof name, name);
            stored.accounts += name[0] != '\0' ? 1 : 0;
            entry_lines.push_back(reader.line());
        }
        if (reader.failed()) {
            std::fclose(f);
            return stored;
        }
    }
    std::vector<std::size_t> keep;  // ascending, as the pieces came
    for (const TokenReader::Skipped& s : skipped) {
        if ((keep.empty() || keep.back() != s.line) &&
            std::find(entry_lines.begin(), entry_lines.end(), s.line) == entry_lines.end()) {
            keep.push_back(s.line);
        }
    }
    if (!keep.empty() && std::fseek(f, 0, SEEK_SET) == 0) {
        std::string line;
        std::size_t number = 1;
        std::size_t next = 0;
        int c;
        while (next < keep.size() && (c = std::fgetc(f)) != EOF) {
            if (c != '\n') {
                if (number == keep[next]) {
                    line.push_back(static_cast<char>(c));
                }
                continue;
            }
            if (number == keep[next]) {
                line.erase(std::min(line.find('\r'), line.size()));
                stored.kept_lines += line + "\n";
                line.clear();
                ++next;
            }
            ++number;
        }
        if (next < keep.size() && !line.empty()) {  // the last line without its line feed
            line.erase(std::min(line.find('\r'), line.size()));
            stored.kept_lines += line + "\n";
        }
    }
    std::fclose(f);
    return stored;
}

}  // namespace

const UserAccount* UserTable() {
    return g_users;
}

// A record within 0..99 is returned even when it is empty, so a non-null result does not mean that
// an account is there.
const UserAccount* UserRecord(int n) {
    return n >= 0 && n < kUserAccountCount ? &g_users[n] : nullptr;
}

// Changes memory only; the caller has to save. An index out of range is ignored. A new account
// belongs at UserCount(), since a gap before it would end the table early.
void StoreUserRecord(int n, const UserAccount& account) {
    if (n >= 0 && n < kUserAccountCount) {
        g_users[n] = account;
    }
}

void RemoveUserRecord(int n) {
    if (n < 0 || n >= kUserAccountCount) {
        return;
    }
    // Closes the gap so that the occupied records stay contiguous: for n = 97, records 98 and 99
    // move to 97 and 98. For n = 99 nothing is moved.
    std::memmove(&g_users[n], &g_users[n + 1],
                 sizeof(UserAccount) * static_cast<std::size_t>(kUserAccountCount - 1 - n));
    // The last record would otherwise remain as a duplicate of the one before it, and a full table
    // would not get shorter.
    std::memset(&g_users[kUserAccountCount - 1], 0, sizeof(UserAccount));
}

int UserCount() {
    int n = 0;
    while (n < kUserAccountCount && g_users[n].user_name[0] != '\0') {
        ++n;
    }
    return n;
}

void ResetUserTable() {
    std::memset(g_users, 0, sizeof g_users);
    std::memset(&g_filler, 0, sizeof g_filler);
    ForgetLoginIndex();
}

// Mixes the time, the process id and a rand() value into the generator, runs it for 5900 steps,
// then takes one character after each further 1103 steps. The ring is not cleared between calls,
// so two calls within the same second continue from different states. The returned buffer is
// overwritten by the next call, so the text must be copied before then.
const char* FillerText(int n) {
    const int m = n <= 0 ? 0 : (n >= 33 ? 32 : n);
    FillerMix(static_cast<std::uint32_t>(Now()));
    FillerMix(static_cast<std::uint32_t>(getpid()));
    std::srand(static_cast<unsigned>(Now()));
    const std::int64_t r = std::rand();
    // Scales r to 1..65535 when rand() returns at most 2147483647. The product needs the 64-bit r,
    // as it would overflow 32 bits.
    FillerMix(static_cast<std::uint32_t>(1 + r * 65535 / 2147483648LL));
    for (int i = 0; i < kFillerWords * 10 + 570; ++i) {
        FillerStep();
    }
    std::memset(g_filler.text, 0, sizeof g_filler.text);
    for (int c = 0; c < m; ++c) {
        for (int i = 0; i < kFillerWords + 570; ++i) {
            FillerStep();
        }
        // Widened to 64 bits so that the most negative 32-bit value can be negated. The remainder
        // 0..73 added to '0' gives characters up to 'y'.
        const std::int64_t v = static_cast<std::int32_t>(W(g_filler.p));
        g_filler.text[c] = static_cast<char>('0' + (v < 0 ? -v : v) % 74);
    }
    return g_filler.text;
}

int MaskWithin(std::uint32_t granter, std::uint32_t candidate) {
    // Bits that the candidate has and the granter lacks must be none. With granter 0xC0, candidate
    // 0x40 leaves 0 and passes, while 0x140 leaves 0x100 and fails. A candidate of 0 passes for
    // every granter.
    return (candidate & ~granter) == 0 ? 1 : 0;
}

// Lays out the text, a zero, then filler up to the width, and enciphers the whole block, so the
// stored length does not depend on the text's length. For "bob" at width 32, bytes 0..2 hold the
// text, byte 3 the zero and bytes 4..31 filler. The width must not exceed 33, the size of the
// local block. A null value is stored as an empty text.
void EncipherField(const char* value, std::size_t width, char* out) {
    std::uint8_t bytes[33] = {};
    const char* filler = FillerText(static_cast<int>(width));
    std::memcpy(bytes, filler, width < 32 ? width : 32);
    const std::size_t n = value != nullptr ? strnlen(value, width - 1) : 0;
    if (n > 0) {
        std::memcpy(bytes, value, n);
    }
    // Written after the copy because this position still holds filler; DecodeField finds the end
    // of the text by this zero.
    bytes[n] = 0;
    CryptWithSharedKey(bytes, width);
    for (std::size_t i = 0; i < width; ++i) {
        // Each call writes two digits and a zero, and the next call overwrites that zero.
        std::snprintf(out + 2 * i, 3, "%02hX", static_cast<unsigned short>(bytes[i]));
    }
    out[2 * width] = '\0';
}

bool DecodeField(const char* field, std::size_t width, char* out) {
    // Clearing first leaves an empty text for a null field and supplies the end zero for the copy
    // below, which takes at most width - 1 bytes.
    std::memset(out, 0, width);
    if (field == nullptr) {
        return false;
    }
    if (IsEncipheredField(field, width)) {
        std::uint8_t bytes[33] = {};
        for (std::size_t i = 0; i < width; ++i) {
            // Two digits make one byte: "4A" gives 4 * 16 + 10 = 74.
            bytes[i] =
                static_cast<std::uint8_t>(HexValue(field[2 * i]) * 16 + HexValue(field[2 * i + 1]));
        }
        // The same call serves both directions: EncipherField uses it on the plain block, and here
        // it restores that block.
        CryptWithSharedKey(bytes, width);
        // The text ends at its first zero; the filler after it is not kept.
        const std::size_t n = strnlen(reinterpret_cast<const char*>(bytes), width - 1);
        std::memcpy(out, bytes, n);
        return true;
    }
    std::snprintf(out, width, "%s", field);
    return false;
}

// ---- the file ----

// One warning for each line of the accounts file that held no complete account, naming it
// by its number and account name only (the rest of it may hold a password in plain form).
void LogSkippedLines(const std::vector<TokenReader::Skipped>& skipped) {
    constexpr std::size_t kMostNamed = 10;  // a file of anything else is no list of lines
    std::size_t named = 0;
    std::size_t more = 0;
    std::size_t last_line = 0;
    for (std::size_t i = 0; i < skipped.size(); ++i) {
        const TokenReader::Skipped& s = skipped[i];
        if (s.line == last_line) {
            continue;  // the line is named by its first piece
        }
        last_line = s.line;
        if (named == kMostNamed) {
            ++more;
            continue;
        }
        ++named;
        char name[sizeof(UserAccount{}.user_name)] = "";
        if (s.starts_line) {
            DecodeField(s.first_field.c_str(), sizeof name, name);
            for (char* c = name; *c != '\0'; ++c) {
                if (!std::isprint(static_cast<unsigned char>(*c))) {
                    *c = '?';
                }
            }
        }
        if (name[0] != '\0') {
            LogMessage(kLogWarning,
                       "WARNING: Skipped line %zu of the user access file (account %s): an "
                       "account line needs five fields; write * for no key hash",
                       s.line, name);
        } else {
            LogMessage(kLogWarning,
                       "WARNING: Skipped line %zu of the user access file: an account line "
                       "needs five fields; write * for no key hash",
                       s.line);
        }
    }
    if (more > 0) {
        LogMessage(kLogWarning, "WARNING: Skipped %zu more lines of the user access file", more);
    }
}

int LoadUserTable(const char* path) {
    std::FILE* f = OpenRegularFile(path);
    if (f == nullptr) {
        LastError = errno;
        LogMessage(kLogError, "Couldn't open user access file! %s", ErrorText(LastError));
        return 0;
    }
    std::memset(g_users, 0, sizeof g_users);
    bool plain_seen = false;
    int count = 0;
    TokenReader reader(f, TokenReader::kTokens);
    std::vector<TokenReader::Skipped> skipped;
    reader.RecordSkipped(&skipped);
    AccountFields fields;
    while (count < kUserAccountCount && reader.Next(&fields)) {
        UserAccount record{};
        plain_seen |= !DecodeField(fields.f[0], sizeof record.user_name, record.user_name);
        plain_seen |= !DecodeField(fields.f[1], sizeof record.password, record.password);
        plain_seen |= !DecodeField(fields.f[2], sizeof record.key_hash, record.key_hash);
        if (record.user_name[0] == '\0') {
            // A nameless record would end the table and hide every later account.
            continue;
        }
        record.access = ParseUnsigned(fields.f[3]);
        record.active = ParseSigned(fields.f[4]);
        g_users[count++] = record;
    }
    if (reader.failed()) {
        LastError = reader.error();
        LogMessage(kLogError, "Couldn't read user access file! %s", ErrorText(LastError));
        std::fclose(f);
        return 0;
    }
    std::fclose(f);
    LogSkippedLines(skipped);
    if (plain_seen) {
        SaveUserTable(path);
    }
    return 1;
}

int SaveUserTable(const char* path) {
    // The table holds the first 100 accounts only: rewriting a file that holds more would
    // lose the rest.
    const StoredFile stored = ScanStoredFile(path);
    if (stored.accounts > kUserAccountCount) {
        LastError = EFBIG;
        LogMessage(kLogWarning,
                   "The user access file %s holds %d accounts, more than the %d the daemon "
                   "keeps! It is not rewritten, so that no account is lost.",
                   path, stored.accounts, kUserAccountCount);
        return 0;
    }
    std::string content;
    char line[256];
    for (int n = 0; n < kUserAccountCount && g_users[n].user_name[0] != '\0'; ++n) {
        const UserAccount& u = g_users[n];
        char name[65];
        char password[65];
        char key_hash[67];
        EncipherField(u.user_name, sizeof u.user_name, name);
        EncipherField(u.password, sizeof u.password, password);
        EncipherField(u.key_hash, sizeof u.key_hash, key_hash);
        std::snprintf(line, sizeof line, "%s,%s,%s,%lu,%i\n", name, password, key_hash,
                      static_cast<unsigned long>(u.access), u.active);
        content += line;
    }
    content += stored.kept_lines;
    if (!WriteSecretFile(path, content)) {
        LogMessage(kLogError, "Couldn't open user access file! %s", ErrorText(LastError));
        return 0;
    }
    return 1;
}

int LoadAccountsAtStartUp() {
    if (!LoadOrCreateSharedKey(SettingsFile(kSharedKeyFile))) {
        return 0;  // the reason is logged
    }
    const std::string users = SettingsFile(kUserAccessFile);
    // A FIFO, a device or a directory in its place is never waited on: it fails at once,
    // as an unreadable file does.
    if (!LoadUserTable(users.c_str())) {
        LogMessage(kLogError, "Couldn't load user file! %s", ErrorText(LastError));
        return 0;
    }
    return 1;
}

namespace {

// What the logins keep of useraccess.con between them: every entry's deciphered name and
// its other fields as stored (the password still enciphered), valid while the file is the
// same one unchanged (device, inode, size, modification and change times) and the shared
// key is the same. A file with a plain field is never kept: the login that meets it
// rewrites it enciphered.
struct LoginIndex {
    bool valid = false;
    std::string path;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
    timespec ctime{};
    std::uint32_t key_generation = 0;
    struct Entry {
        // Compared before the name itself, so that most entries are passed over without a text
        // comparison.
        std::uint32_t hash;  // of the lower-case name
        char name[32];
        std::uint32_t fields_at;  // password, access and active field in `fields`
    };
    std::vector<Entry> entries;
    std::string fields;  // each field zero-terminated
    bool plain_seen = false;
};

LoginIndex g_login_index;

// FNV-1a over the lower-cased bytes. The case folding must agree with the strcasecmp in
// AuthenticateUser: "Bob" and "bob" have to hash alike, or the entry would be skipped before its
// name is compared.
std::uint32_t NameHash(const char* name) {
    std::uint32_t h = 2166136261u;
    for (const char* p = name; *p != '\0'; ++p) {
        h = (h ^ static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(*p)))) *
            16777619u;
    }
    return h;
}

bool SameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool IndexMatches(const std::string& path, const struct stat& st) {
    const LoginIndex& x = g_login_index;
    // The key generation is part of the test because the names in the index were deciphered with
    // the key of that time.
    return x.valid && x.path == path && x.dev == st.st_dev && x.ino == st.st_ino &&
           x.size == st.st_size && SameTime(x.mtime, st.st_mtim) && SameTime(x.ctime, st.st_ctim) &&
           x.key_generation == SharedKeyGeneration();
}

// Reads the whole file into the index. 1, or 0 after a logged failure.
int BuildLoginIndex(const std::string& path) {
    LoginIndex& x = g_login_index;
    x = LoginIndex{};
    std::FILE* f = OpenRegularFile(path.c_str());
    if (f == nullptr) {
        LastError = errno;
        LogMessage(kLogError, "Couldn't open user access file! %s", ErrorText(LastError));
        return 0;
    }
    struct stat st {};
    const bool identified = fstat(fileno(f), &st) == 0;
    TokenReader reader(f, TokenReader::kTokens);
    AccountFields fields;
    while (reader.Next(&fields)) {
        LoginIndex::Entry e{};
        x.plain_seen |= !DecodeField(fields.f[0], sizeof e.name, e.name);
        x.plain_seen |= !IsEncipheredField(fields.f[1], sizeof e.name);
        e.hash = NameHash(e.name);
        e.fields_at = static_cast<std::uint32_t>(x.fields.size());
        for (int i : {1, 3, 4}) {
            x.fields.append(fields.f[i]);
            x.fields.push_back('\0');
        }
        x.entries.push_back(e);
    }
    std::fclose(f);
    if (reader.failed()) {
        LastError = reader.error();
        LogMessage(kLogError, "Couldn't read user access file! %s", ErrorText(LastError));
        x = LoginIndex{};
        return 0;
    }
    x.path = path;
    x.dev = st.st_dev;
    x.ino = st.st_ino;
    x.size = st.st_size;
    x.mtime = st.st_mtim;
    x.ctime = st.st_ctim;
    x.key_generation = SharedKeyGeneration();
    x.valid = identified && !x.plain_seen;
    return 1;
}

// The result of a login for the entry whose name matched.
int CheckEntry(const LoginIndex::Entry& e, const char* name, const char* tried,
               std::uint32_t* access) {
    const char* stored = g_login_index.fields.data() + e.fields_at;
    const char* mask_field = stored + std::strlen(stored) + 1;
    const char* active_field = mask_field + std::strlen(mask_field) + 1;
    char stored_password[32];
    DecodeField(stored, sizeof stored_password, stored_password);
    int result = kLoginResultAccepted;
    if (strcasecmp(stored_password, tried) != 0) {
        result = kLoginResultBadPassword;
    } else if (!IsActiveField(active_field)) {
        result = kLoginResultDisabled;
    } else {
        const std::uint32_t mask = ParseUnsigned(mask_field);
        if (access != nullptr) {
            *access = mask;
        }
        if (mask == 0) {
            result = kLoginResultNoRights;
        } else if ((mask & kAccessMultiLogin) == 0) {
            for (int slot = 1; slot <= kMaxClients; ++slot) {
                const ClientSession* s = ClientSlot(slot);
                if (s != nullptr && s->socket != 0 && strcasecmp(s->user_name, name) == 0) {
                    result = kLoginResultAlreadyLoggedIn;
                    break;
                }
            }
        }
    }
    std::memset(stored_password, 0, sizeof stored_password);
    return result;
}

}  // namespace

void ForgetLoginIndex() {
    g_login_index = LoginIndex{};
}

int AuthenticateUser(const char* userName, const char* password, std::uint32_t* access) {
    if (access != nullptr) {
        *access = 0;
    }
    const std::string path = SettingsFile(kUserAccessFile);
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !IndexMatches(path, st)) {
        // Changed, new, or not a regular file (which the reader refuses with its line).
        if (BuildLoginIndex(path) == 0) {
            return kLoginResultNoAccounts;
        }
    }
    const char* name = userName != nullptr ? userName : "";
    const char* tried = password != nullptr ? password : "";
    const std::uint32_t hash = NameHash(name);
    int result = g_login_index.entries.empty() ? kLoginResultNoAccounts : kLoginResultNoSuchUser;
    for (const LoginIndex::Entry& e : g_login_index.entries) {
        if (e.hash == hash && strcasecmp(e.name, name) == 0) {
            result = CheckEntry(e, name, tried, access);
            break;
        }
    }
    if (g_login_index.plain_seen) {
        // The file still holds plain fields: it is read again, and rewritten enciphered.
        ForgetLoginIndex();
        if (result == kLoginResultAccepted || result == kLoginResultNoSuchUser) {
            LoadUserTable(path.c_str());
        }
    }
    return result;
}

}  // namespace orvane
