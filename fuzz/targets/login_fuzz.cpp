// The login handshake of a new connection: the enciphered user name and password, then
// the client's protocol version byte, against a small account table under the fixed key.
// The first byte chooses whether the harness enciphers the credentials (so that real
// names and passwords reach the account check), whether every client slot is taken and
// whether an account is already logged in elsewhere.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/log.h"
#include "base/options.h"
#include "base/util.h"
#include "clients/accounts.h"
#include "clients/sessions.h"
#include "remote/login.h"
#include "support/fuzz_support.h"

using namespace orvane;
using orvane::fuzz::Input;

namespace {

struct Account {
    const char* name;
    const char* password;
    std::uint32_t access;
    std::int32_t active;
};

constexpr Account kAccounts[] = {
    {"admin", "Secret", kAccessAdmin, 1},
    {"maps", "mappw", kAccessMaps, 1},
    {"multi", "multipw", 0x4040, 1},
    {"off", "offpw", kAccessMaps, 0},
    {"none", "nonepw", 0, 1},
};

void WriteAccounts() {
    int n = 0;
    for (const Account& a : kAccounts) {
        UserAccount u{};
        std::snprintf(u.user_name, sizeof u.user_name, "%s", a.name);
        std::snprintf(u.password, sizeof u.password, "%s", a.password);
        std::snprintf(u.key_hash, sizeof u.key_hash, "%s", "00000000000000000000000000000000");
        u.access = a.access;
        u.active = a.active;
        StoreUserRecord(n++, u);
    }
    if (!SaveUserTable(SettingsFile(kUserAccessFile).c_str())) {
        fuzz::Fail("cannot write the account table");
    }
}

// A credential field of 32 bytes: the text (at most 31 characters) enciphered.
std::string Field(std::string_view text) {
    std::string f(32, '\0');
    std::memcpy(f.data(), text.data(), std::min<std::size_t>(text.size(), 31));
    Rc4Crypt(reinterpret_cast<std::uint8_t*>(f.data()), f.size(), fuzz::FixedKey().data(),
             fuzz::FixedKey().size());
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::FreshDaemonState();
    WriteAccounts();  // enciphered: the handshake only ever reads it
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FreshDaemonState();
    Input in(data, size);
    const std::uint8_t flags = in.Byte();
    if ((flags & 2) != 0) {
        for (int slot = 1; slot <= kMaxClients; ++slot) {
            OccupySlot(slot, 900 + slot, "other", "10.0.0.1:5000", kAccessMaps);
        }
    }
    if ((flags & 4) != 0) {
        OccupySlot(5, 905, (flags & 8) != 0 ? "MAPS" : "multi", "10.0.0.5:5000", kAccessMaps);
    }
    std::string stream;
    if ((flags & 1) != 0) {
        // Plain texts separated by line feeds, enciphered here; the rest as it is.
        const std::string_view name = in.Until('\n');
        const std::string_view password = in.Until('\n');
        stream = Field(name) + Field(password) + std::string(in.Rest());
    } else {
        stream = std::string(in.Rest());
    }

    fuzz::StreamFeed feed(stream);
    const int fd = feed.daemon_fd();
    const int before = FirstFreeSlot();
    const int result = HandleLogin(fd);
    const std::string answer = feed.TakeSent();
    const int slot = FindSlotBySocket(fd);
    if (result == 1) {
        // Logged in: result 0, the mask, the version, the running flag; one slot holds it.
        FUZZ_CHECK(slot > 0 && slot == before);
        FUZZ_CHECK(answer.size() == 7 && answer[0] == '\0');
        FUZZ_CHECK(ClientSlot(slot)->access != 0);
        FUZZ_CHECK(strnlen(ClientSlot(slot)->user_name, sizeof ClientSlot(slot)->user_name) <
                   sizeof ClientSlot(slot)->user_name);
    } else {
        // A refused or broken-off login never holds a slot.
        FUZZ_CHECK(slot < 0);
        FUZZ_CHECK(answer.size() <= 6);
        if (!answer.empty()) {
            FUZZ_CHECK(static_cast<unsigned char>(answer[0]) <= kLoginResultNoFreeSlot);
            FUZZ_CHECK(answer[0] == '\0' || answer.size() == 1);
        }
    }
    return 0;
}
