// useraccess.con as the daemon reads it: plain and enciphered fields in any mix. The table
// loaded from the input must survive a save and a reload unchanged, and a login check
// against the same file must agree with the table about the first account.
#include <strings.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "base/log.h"
#include "base/options.h"
#include "clients/accounts.h"
#include "support/fuzz_support.h"

using namespace orvane;

namespace {

struct Table {
    UserAccount records[kUserAccountCount];
};

Table Snapshot() {
    Table t;
    std::memcpy(t.records, UserTable(), sizeof t.records);
    return t;
}

void CheckRecords() {
    const int count = UserCount();
    FUZZ_CHECK(count >= 0 && count <= kUserAccountCount);
    for (int n = 0; n < kUserAccountCount; ++n) {
        const UserAccount& u = *UserRecord(n);
        FUZZ_CHECK(strnlen(u.user_name, sizeof u.user_name) < sizeof u.user_name);
        FUZZ_CHECK(strnlen(u.password, sizeof u.password) < sizeof u.password);
        FUZZ_CHECK(strnlen(u.key_hash, sizeof u.key_hash) < sizeof u.key_hash);
        // Occupied records are contiguous from record 0.
        FUZZ_CHECK((n < count) == (u.user_name[0] != '\0'));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FreshDaemonState();
    const std::string path = fuzz::TempPath("useraccess.con");
    fuzz::WriteBytes(path, data, size);
    if (!LoadUserTable(path.c_str())) {
        return 0;
    }
    CheckRecords();
    const Table loaded = Snapshot();

    // Saved (enciphered) and read back: the same records. A file with a plain field was
    // already saved over by the load itself; every enciphered field costs a long filler
    // computation, so that save is the one read back.
    const bool rewritten =
        fuzz::ReadBytes(path) != std::string_view(reinterpret_cast<const char*>(data), size);
    const std::string copy = rewritten ? path : fuzz::TempPath("copy.con");
    if (!rewritten) {
        FUZZ_CHECK(SaveUserTable(copy.c_str()) == 1);
    }
    FUZZ_CHECK(LoadUserTable(copy.c_str()) == 1);
    const Table reloaded = Snapshot();
    FUZZ_CHECK(std::memcmp(&loaded, &reloaded, sizeof loaded) == 0);

    // The login check reads the same file in the settings directory.
    fuzz::WriteBytes(SettingsFile(kUserAccessFile), data, size);
    const UserAccount first = loaded.records[0];
    std::uint32_t access = 0;
    const int result = AuthenticateUser(first.user_name, first.password, &access);
    if (first.user_name[0] != '\0' && result != kLoginResultDisabled) {
        // Record 0 is the first complete line with a name: it decides, and its own password
        // was given. (Whether it is disabled is read from the line's text, which the table
        // does not keep.)
        FUZZ_CHECK(result == (first.access == 0 ? kLoginResultNoRights : kLoginResultAccepted));
        FUZZ_CHECK(access == first.access);
    }
    // A plain file is rewritten enciphered by the check; it still loads to the same table.
    FUZZ_CHECK(LoadUserTable(SettingsFile(kUserAccessFile).c_str()) == 1);
    const Table after = Snapshot();
    FUZZ_CHECK(std::memcmp(&loaded, &after, sizeof loaded) == 0);
    return 0;
}
