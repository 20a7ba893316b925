// The account changes clients make: merging an uploaded user list, the download of the
// visible accounts and the change of a user's own password.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/log.h"
#include "base/options.h"
#include "base/util.h"
#include "clients/account_fields.h"
#include "clients/accounts.h"
#include "clients/sessions.h"

namespace orvane {

namespace {

// Decodes the three text fields of an uploaded line, which must be enciphered. False for
// a line with a field in another form, or without a name.
bool DecodeUploaded(const AccountFields& fields, UserAccount* out) {
    if (!IsEncipheredField(fields.f[0], sizeof out->user_name) ||
        !IsEncipheredField(fields.f[1], sizeof out->password) ||
        !IsEncipheredField(fields.f[2], sizeof out->key_hash)) {
        return false;
    }
    DecodeField(fields.f[0], sizeof out->user_name, out->user_name);
    DecodeField(fields.f[1], sizeof out->password, out->password);
    DecodeField(fields.f[2], sizeof out->key_hash, out->key_hash);
    return out->user_name[0] != '\0';
}

int FindExact(const char* name) {
    for (int n = 0; n < kUserAccountCount && UserTable()[n].user_name[0] != '\0'; ++n) {
        if (std::strcmp(UserTable()[n].user_name, name) == 0) {
            return n;
        }
    }
    return -1;
}

// Whether the uploaded list holds a line for `name` (compared without regard to case).
// -1 on a read error.
int ListHolds(std::FILE* f, const char* name) {
    std::rewind(f);
    TokenReader reader(f, TokenReader::kLines);
    AccountFields fields;
    while (reader.Next(&fields)) {
        char decoded[32];
        if (IsEncipheredField(fields.f[0], sizeof decoded)) {
            DecodeField(fields.f[0], sizeof decoded, decoded);
            if (strcasecmp(decoded, name) == 0) {
                return 1;
            }
        }
    }
    if (reader.failed()) {
        LastError = reader.error();
        return -1;
    }
    return 0;
}

// A comma or any white space (the readers split tokens at every white-space character,
// vertical tab and form feed included) would cut the stored line apart.
bool HasSplittingCharacter(const char* text) {
    return std::strpbrk(text, ", \t\r\n\v\f") != nullptr;
}

}  // namespace

int MergeUserList(const char* path, std::int32_t actor) {
    std::FILE* f = path != nullptr ? OpenRegularFile(path) : nullptr;
    if (f == nullptr) {
        LastError = path != nullptr ? errno : EINVAL;
        LogMessage(kLogError, "Couldn't open user access file! %s", ErrorText(LastError));
        return 0;
    }
    // Copies: the lookups return texts owned by the session table.
    char who[32];
    char where[32];
    std::snprintf(who, sizeof who, "%s", ActorName(actor));
    std::snprintf(where, sizeof where, "%s", ActorAddress(actor));
    const std::uint32_t rights = ActorAccess(actor);

    // First pass: additions and updates.
    TokenReader reader(f, TokenReader::kLines);
    AccountFields fields;
    while (reader.Next(&fields)) {
        UserAccount incoming{};
        if (!DecodeUploaded(fields, &incoming)) {
            continue;
        }
        incoming.access = ParseUnsigned(fields.f[3]);
        incoming.active = ParseSigned(fields.f[4]);
        if (!MaskWithin(rights, incoming.access)) {
            LogMessage(kLogWarning,
                       "SECURITY ALERT! User %s at %s attempted to grant access they don't have "
                       "to account %s!",
                       who, where, incoming.user_name);
            continue;
        }
        const int found = FindExact(incoming.user_name);
        if (found < 0) {
            const int free_record = UserCount();
            if (free_record >= kUserAccountCount) {
                LogMessage(kLogWarning,
                           "User %s at %s couldn't add user account %s! The user table is full.",
                           who, where, incoming.user_name);
                continue;
            }
            LogMessage(kLogInfo, "User %s at %s added user account %s.", who, where,
                       incoming.user_name);
            StoreUserRecord(free_record, incoming);
        } else if (MaskWithin(rights, UserTable()[found].access)) {
            StoreUserRecord(found, incoming);
        } else {
            LogMessage(kLogWarning,
                       "SECURITY ALERT! User %s at %s attempted to update a user account %s that "
                       "has greater access!",
                       who, where, incoming.user_name);
        }
    }
    if (reader.failed()) {
        LastError = reader.error();
        LogMessage(kLogError, "Couldn't read user access file! %s", ErrorText(LastError));
        std::fclose(f);
        return 0;
    }

    // Second pass: accounts the list no longer holds are deleted, within the rights.
    for (int n = 0; n < kUserAccountCount && UserTable()[n].user_name[0] != '\0';) {
        const UserAccount& record = UserTable()[n];
        const int holds = ListHolds(f, record.user_name);
        if (holds < 0) {
            LogMessage(kLogError, "Couldn't read user access file! %s", ErrorText(LastError));
            std::fclose(f);
            return 0;
        }
        if (holds == 0 && MaskWithin(rights, record.access)) {
            LogMessage(kLogInfo, "User %s at %s deleted user account %s.", who, where,
                       record.user_name);
            RemoveUserRecord(n);
            continue;  // the record that moved into this place is examined next
        }
        ++n;
    }
    std::fclose(f);
    return SaveUserTable(SettingsFile(kUserAccessFile).c_str());
}

int WriteVisibleUserList(const char* path, std::int32_t actor) {
    const std::string stored = SettingsFile(kUserAccessFile);
    if (path == nullptr || strcasecmp(path, stored.c_str()) == 0) {
        return 0;
    }
    std::FILE* in = OpenRegularFile(stored.c_str());
    if (in == nullptr) {
        LastError = errno;
        LogMessage(kLogError, "Couldn't open user access file! %s", ErrorText(LastError));
        return 0;
    }
    const std::uint32_t rights = ActorAccess(actor);
    std::string content;
    TokenReader reader(in, TokenReader::kLines);
    AccountFields fields;
    char line[1100];
    while (reader.Next(&fields)) {
        if (rights == kAccessAdmin || MaskWithin(rights, ParseUnsigned(fields.f[3]))) {
            std::snprintf(line, sizeof line, "%s,%s,%s,%s,%s\n", fields.f[0], fields.f[1],
                          fields.f[2], fields.f[3], fields.f[4]);
            content += line;
        }
    }
    if (reader.failed()) {
        LastError = reader.error();
        LogMessage(kLogError, "Couldn't read user access file! %s", ErrorText(LastError));
        std::fclose(in);
        return 0;
    }
    std::fclose(in);
    if (!WriteSecretFile(path, content, kAtomicNoFollow)) {  // a transfer file
        LogMessage(kLogError, "Couldn't open user access file! %s", ErrorText(LastError));
        return 0;
    }
    return 1;
}

int ChangeOwnPassword(const char* userName, const char* newPassword) {
    if (userName == nullptr || userName[0] == '\0' || newPassword == nullptr ||
        newPassword[0] == '\0' || HasSplittingCharacter(newPassword)) {
        return 0;
    }
    const std::string stored = SettingsFile(kUserAccessFile);
    std::FILE* in = OpenRegularFile(stored.c_str());
    if (in == nullptr) {
        LastError = errno;
        LogMessage(kLogError, "Couldn't open user access file! %s", ErrorText(LastError));
        return 0;
    }
    // The new file goes in place with one rename, so there is never a moment without it; it
    // holds passwords, so it is the owner's alone whatever the old one was.
    AtomicFile atomic;
    if (!atomic.Open(stored, 0600, kAtomicForceMode)) {
        LogMessage(kLogError, "Couldn't open temp file! %s", ErrorText(LastError));
        std::fclose(in);
        return 0;
    }
    std::FILE* out = atomic.stream();
    // The account changed is the one a login under this name uses: the first line whose
    // name equals it without regard to case (the session keeps the name as it was typed).
    bool changed = false;
    TokenReader reader(in, TokenReader::kTokens);
    AccountFields fields;
    while (reader.Next(&fields)) {
        char name[32];
        DecodeField(fields.f[0], sizeof name, name);
        const bool own = !changed && strcasecmp(name, userName) == 0;
        changed |= own;
        std::fprintf(out, "%s,%s,%s,%s,%s\n", fields.f[0], own ? newPassword : fields.f[1],
                     fields.f[2], fields.f[3], fields.f[4]);
    }
    std::fclose(in);
    if (reader.failed() || !changed) {
        // No such account: nothing was changed, so the file stays as it is (the temporary
        // file goes with `atomic`).
        LastError = reader.failed() ? reader.error() : ENOENT;
        if (reader.failed()) {
            LogMessage(kLogError, "Couldn't read user access file! %s", ErrorText(LastError));
        }
        return 0;
    }
    const std::string temp = atomic.temp_path();
    if (!atomic.Commit()) {
        LogMessage(kLogError, "Couldn't write %s! %s", temp.c_str(), ErrorText(LastError));
        return 0;
    }
    return 1;
}

}  // namespace orvane
