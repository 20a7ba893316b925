// A user list uploaded by a client and merged into the accounts within the uploader's
// rights, the download of the accounts a client may see, and the change of a user's own
// password. The first byte picks the uploader; the first line is the new password.
// Whatever the upload holds, an account the uploader's rights do not cover is never
// added, changed or deleted, and no account is lost by a password change.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/log.h"
#include "base/options.h"
#include "clients/accounts.h"
#include "clients/sessions.h"
#include "support/fuzz_support.h"

using namespace orvane;
using orvane::fuzz::Input;

namespace {

struct Account {
    const char* name;
    std::uint32_t access;
};

constexpr Account kAccounts[] = {
    {"admin", kAccessAdmin}, {"bob", 0x40},  {"Carol", 0x3C0},
    {"dave", 0x1},           {"eve", 0x200}, {"frank", 0x000FFFFF},
};
constexpr std::uint32_t kUploaderRights[] = {kAccessAdmin, 0x3C0, 0x200, 0x000FFFFF, 0x40};

std::string g_stored;  // useraccess.con with kAccounts, enciphered once

struct Table {
    UserAccount records[kUserAccountCount];
};

Table Snapshot() {
    Table t;
    std::memcpy(t.records, UserTable(), sizeof t.records);
    return t;
}

const UserAccount* Find(const Table& t, const char* name) {
    for (const UserAccount& u : t.records) {
        if (u.user_name[0] == '\0') {
            break;
        }
        if (std::strcmp(u.user_name, name) == 0) {
            return &u;
        }
    }
    return nullptr;
}

bool Same(const UserAccount& a, const UserAccount& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::FreshDaemonState();
    int n = 0;
    for (const Account& a : kAccounts) {
        UserAccount u{};
        std::snprintf(u.user_name, sizeof u.user_name, "%s", a.name);
        std::snprintf(u.password, sizeof u.password, "%s-pw", a.name);
        std::snprintf(u.key_hash, sizeof u.key_hash, "%032d", n);
        u.access = a.access;
        u.active = 1;
        StoreUserRecord(n++, u);
    }
    const std::string stored = SettingsFile(kUserAccessFile);
    if (!SaveUserTable(stored.c_str())) {
        fuzz::Fail("cannot write the account table");
    }
    g_stored = fuzz::ReadBytes(stored);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FreshDaemonState();
    const std::string stored = SettingsFile(kUserAccessFile);
    fuzz::WriteBytes(stored, g_stored);
    FUZZ_CHECK(LoadUserTable(stored.c_str()) == 1);

    Input in(data, size);
    const std::uint8_t choice = in.Byte();
    // Uploads come from client slots only.
    const std::int32_t actor = 1;
    const std::uint32_t rights = kUploaderRights[choice % std::size(kUploaderRights)];
    OccupySlot(actor, 901, "uploader", "10.0.0.1:5000", rights);
    // Command arguments keep at most 255 characters.
    const std::string password(in.Until('\n').substr(0, 255));
    const std::string upload = fuzz::TempPath("upload.con");
    fuzz::WriteBytes(upload, in.Rest());

    const Table before = Snapshot();
    const int merged = MergeUserList(upload.c_str(), actor);
    const Table after = Snapshot();
    int count = 0;
    for (const UserAccount& a : after.records) {
        if (a.user_name[0] == '\0') {
            break;
        }
        ++count;
        FUZZ_CHECK(strnlen(a.password, sizeof a.password) < sizeof a.password);
        FUZZ_CHECK(strnlen(a.key_hash, sizeof a.key_hash) < sizeof a.key_hash);
        const UserAccount* b = Find(before, a.user_name);
        if (b == nullptr || !Same(a, *b)) {
            // Added or changed: within the uploader's rights, before and after.
            FUZZ_CHECK(MaskWithin(rights, a.access));
            FUZZ_CHECK(b == nullptr || MaskWithin(rights, b->access));
        }
    }
    for (const UserAccount& b : before.records) {
        if (b.user_name[0] == '\0') {
            break;
        }
        if (!MaskWithin(rights, b.access)) {
            // Beyond the uploader's rights: still there, unchanged.
            const UserAccount* a = Find(after, b.user_name);
            FUZZ_CHECK(a != nullptr && Same(*a, b));
        }
    }
    for (int n = count; n < kUserAccountCount; ++n) {
        FUZZ_CHECK(after.records[n].user_name[0] == '\0');
    }
    if (merged == 1) {
        // The saved file holds the merged table.
        FUZZ_CHECK(LoadUserTable(stored.c_str()) == 1);
        const Table saved = Snapshot();
        FUZZ_CHECK(std::memcmp(&saved, &after, sizeof saved) == 0);
    }

    // The download shows only accounts within the client's rights.
    const std::string download = fuzz::TempPath("download.con");
    if (WriteVisibleUserList(download.c_str(), actor) == 1) {
        const std::string listed = fuzz::ReadBytes(download);
        std::size_t at = 0;
        while (at < listed.size()) {
            std::size_t end = listed.find('\n', at);
            if (end == std::string::npos) {
                end = listed.size();
            }
            const std::string line = listed.substr(at, end - at);
            at = end + 1;
            // The mask is the fourth field.
            std::size_t comma = std::string::npos;
            std::size_t from = 0;
            for (int i = 0; i < 3; ++i) {
                comma = line.find(',', from);
                if (comma == std::string::npos) {
                    break;
                }
                from = comma + 1;
            }
            FUZZ_CHECK(comma != std::string::npos);
            const std::uint32_t mask =
                static_cast<std::uint32_t>(std::strtoul(line.c_str() + comma + 1, nullptr, 10));
            FUZZ_CHECK(rights == kAccessAdmin || MaskWithin(rights, mask));
        }
    }

    // A password change keeps every account.
    const int accounts = UserCount();
    const std::string file_before = fuzz::ReadBytes(stored);
    const char* own = UserRecord(0)->user_name[0] != '\0' ? UserRecord(0)->user_name : "admin";
    const std::string name = own;
    if (ChangeOwnPassword(name.c_str(), password.c_str()) == 1) {
        FUZZ_CHECK(LoadUserTable(stored.c_str()) == 1);
        FUZZ_CHECK(UserCount() == accounts);
    } else {
        FUZZ_CHECK(fuzz::ReadBytes(stored) == file_before);
    }
    return 0;
}
