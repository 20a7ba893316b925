// The login handshake on a socket pair: every result byte with its log line, the version
// exchange, and logins that are refused or broken off never holding a slot.
#include <gtest/gtest.h>

#include <cstring>

#include "base/clock.h"
#include "base/log_summary.h"
#include "base/util.h"
#include "remote/login.h"
#include "support/session_support.h"

namespace orvane::test {
namespace {

// Plays both ends of a login in one thread: the client's bytes are written to a socket pair first,
// then HandleLogin runs and the reply is drained. Field builds each enciphered 32-byte credential,
// and SessionState supplies the key, accounts file, sockets and log. Slot counts and log marks are
// taken before the call so that only the login's own effect is judged. After an accepted login the
// test calls Forget, because the slot table then holds the socket. The last test also starts
// logins with BeginLogin and lets a set clock run them past their deadline.
std::string Field(const std::string& text, const std::vector<std::uint8_t>& key) {
    std::string f(32, '\0');
    // Copies at most 31 bytes, so the last byte stays zero even for a name of full length. "admin"
    // fills 5 bytes and leaves 27 zeros, which are enciphered too.
    std::memcpy(f.data(), text.data(), std::min<std::size_t>(text.size(), 31));
    // Enciphers in place. The key is passed on every call, so the two fields of a login are
    // enciphered separately and not as one 64-byte run.
    Rc4Crypt(reinterpret_cast<std::uint8_t*>(f.data()), f.size(), key.data(), key.size());
    return f;
}

// Walks slots 1 to 16; a socket of 0 marks a free one. Comparing the count before and after a
// login reveals a slot left taken by a refusal.
int OccupiedSlots() {
    int n = 0;
    for (int i = 1; i <= 16; ++i) {
        n += ClientSlot(i)->socket != 0 ? 1 : 0;
    }
    return n;
}

// Each row ends with the access mask in decimal and the active flag, so 4294967295 is 0xFFFFFFFF,
// 64 is 0x40, and "off" differs from a usable account only in its last column.
const std::vector<std::string> kAccounts = {
    "admin,Secret,00000000000000000000000000000000,4294967295,1",
    "maps,mappw,00000000000000000000000000000000,64,1",
    "multi,multipw,00000000000000000000000000000000,16448,1",  // 0x4040: bit 14
    "off,offpw,00000000000000000000000000000000,64,0",
    "none,nonepw,00000000000000000000000000000000,0,1",
};

struct LoginCase {
    const char* label;
    const char* user;
    const char* password;
    int occupied_before;  // slots 1..n filled with other users first
    const char* already;  // a user name placed in slot 5, or null
    // First byte of the reply. 0 means accepted and selects the long set of checks; any other
    // value must be the whole reply.
    int result;
    const char* log;  // expected log text, null = none of the refusal lines
    // Mask expected in the reply and in the slot; it is not looked at for refused logins.
    std::uint32_t access;
};

class LoginResults : public ::testing::TestWithParam<LoginCase> {};

TEST_P(LoginResults, ResultByteAndLogLine) {
    const LoginCase& c = GetParam();
    SessionState state;
    state.WriteAccounts(kAccounts);
    // The names other1, other2 and so on match no account in use here, so these slots take up room
    // without counting as a second login of the same user.
    for (int i = 1; i <= c.occupied_before; ++i) {
        state.Occupy(i, ("other" + std::to_string(i)).c_str(), 1);
    }
    // "MAPS" here against a login as "maps" shows that the search for a user already connected
    // ignores case.
    if (c.already != nullptr) {
        state.Occupy(5, c.already, 64);
    }
    // Counted after the slots are filled: "letters" must go from 3 to 4, while the full table must
    // stay at 16.
    const int before = OccupiedSlots();
    auto [daemon_end, client_end] = state.Pair();
    // The version byte goes out with the credentials, since nothing can be written while
    // HandleLogin runs in this same thread.
    ASSERT_TRUE(Put(client_end, Field(c.user, state.key()) + Field(c.password, state.key()) +
                                    std::string(1, '\x24')));
    const std::size_t mark = state.LogSize();
    const int accepted = HandleLogin(daemon_end);
    const std::string log = state.LogSince(mark);
    const std::string got = Drain(client_end);
    // Indexing an empty std::string at 0 yields a zero byte, so without this stop a missing reply
    // would pass as result 0.
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(static_cast<unsigned char>(got[0]), c.result) << c.label;

    if (c.result == 0) {
        // An accepted reply is 1 + 4 + 1 + 1 = 7 bytes. The zero bytes are built with
        // std::string(1, '\0') because a literal "\0" would convert to an empty string.
        EXPECT_EQ(accepted, 1);
        // result, access word, version byte, running flag
        EXPECT_EQ(got, std::string(1, '\0') + WordBytes(c.access) + "\x24" + std::string(1, '\0'));
        const int slot = FindSlotBySocket(daemon_end);
        // Must stop here on -1, the answer for an unknown socket, because the slot is dereferenced
        // next.
        ASSERT_GT(slot, 0);
        EXPECT_STREQ(ClientSlot(slot)->user_name, c.user);
        EXPECT_EQ(ClientSlot(slot)->access, c.access);
        EXPECT_STREQ(ClientSlot(slot)->last_command, "");
        EXPECT_EQ(OccupiedSlots(), before + 1);
        state.Forget(daemon_end);  // the table holds it now
    } else {
        EXPECT_EQ(accepted, 0);
        EXPECT_EQ(LastError, 0) << "a refusal has been logged already";
        EXPECT_EQ(got.size(), 1u) << "nothing follows a refusal";
        EXPECT_EQ(FindSlotBySocket(daemon_end), -1);
        EXPECT_EQ(OccupiedSlots(), before);
    }
    if (c.log != nullptr) {
        EXPECT_NE(log.find(c.log), std::string::npos) << c.label << "\n" << log;
    } else {
        // Results 4 and 6 have no expected text in the table, so the check is that the usual
        // refusal wording is absent.
        EXPECT_EQ(log.find("failed to authenticate"), std::string::npos) << c.label << "\n" << log;
    }
    // Searching for an empty string succeeds at position 0 and would fail this check, so an empty
    // password is replaced by a byte that is not expected in the log.
    EXPECT_EQ(log.find(c.password[0] != '\0' ? c.password : "\x01"), std::string::npos)
        << "the password tried never reaches the log";
}

INSTANTIATE_TEST_SUITE_P(
    Handshake, LoginResults,
    ::testing::Values(
        LoginCase{"accepted", "admin", "Secret", 0, nullptr, 0,
                  "Client at local connected as user admin with access -- admin --.", 0xFFFFFFFFu},
        LoginCase{"any case", "ADMIN", "sEcReT", 0, nullptr, 0,
                  "connected as user ADMIN with access -- admin --.", 0xFFFFFFFFu},
        LoginCase{"letters", "maps", "mappw", 3, nullptr, 0,
                  "Client at local connected as user maps with access sgfiatMpbuhc.", 64},
        LoginCase{"bad user", "nobody", "x", 0, nullptr, 1,
                  "SECURITY ALERT! Client at local failed to authenticate! Bad username "
                  "(nobody).",
                  0},
        LoginCase{"bad password", "maps", "wrongpw", 0, nullptr, 2,
                  "SECURITY ALERT! Client at local failed to authenticate! Bad password "
                  "(********) for user account (maps).",
                  0},
        LoginCase{"inactive", "off", "offpw", 0, nullptr, 3,
                  "SECURITY ALERT! Client at local failed to authenticate! User account (off) "
                  "is inactive.",
                  0},
        LoginCase{"no rights", "none", "nonepw", 0, nullptr, 4, nullptr, 0},
        LoginCase{"twice without bit 14", "maps", "mappw", 0, "MAPS", 6, nullptr, 0},
        LoginCase{"twice with bit 14", "multi", "multipw", 0, "multi", 0, "connected as user multi",
                  0x4040},
        LoginCase{"seventeenth client", "admin", "Secret", 16, nullptr, 7,
                  "Client at local failed to authenticate! Maximum number of connected clients "
                  "(16) has been reached.",
                  0},
        LoginCase{"wrong password when full", "admin", "nope", 16, nullptr, 7,
                  "Maximum number of connected clients (16) has been reached.", 0}),
    [](const auto& info) {
        // GoogleTest accepts only letters, digits and underscores in these names, so "no rights"
        // becomes "no_rights". Labels must still differ after the replacement, as duplicate names
        // are rejected.
        std::string s = info.param.label;
        for (char& ch : s) {
            // The cast is needed because isalnum is undefined for negative values other than EOF.
            if (!std::isalnum(static_cast<unsigned char>(ch))) {
                ch = '_';
            }
        }
        return s;
    });

// The accounts file exists but is empty. Result 5 comes back although no version byte was sent, so
// the refusal does not wait for one.
TEST(LoginHandshake, NoAccountsFileRefusesEveryLogin) {
    SessionState state;
    state.WriteSettingsFile("useraccess.con", "");
    auto [daemon_end, client_end] = state.Pair();
    ASSERT_TRUE(Put(client_end, Field("admin", state.key()) + Field("Secret", state.key())));
    EXPECT_EQ(HandleLogin(daemon_end), 0);
    EXPECT_EQ(Drain(client_end), std::string(1, '\x05'));
    EXPECT_TRUE(
        state.LogHas("SECURITY ALERT! Client at local failed to authenticate! No remote "
                     "access is permitted."));
}

TEST(LoginHandshake, RunningFlagFollowsTheServerRecord) {
    SessionState state;
    state.WriteAccounts(kAccounts);
    // Set before the login, because the flag is part of the reply that HandleLogin writes.
    MarkServerRunning(0, 0);
    auto [daemon_end, client_end] = state.Pair();
    ASSERT_TRUE(Put(client_end, Field("admin", state.key()) + Field("Secret", state.key()) + "$"));
    ASSERT_EQ(HandleLogin(daemon_end), 1);
    state.Forget(daemon_end);
    const std::string got = Drain(client_end);
    // Index 6 is the flag only in a full reply: result at 0, mask at 1 to 4, version at 5.
    ASSERT_EQ(got.size(), 7u);
    EXPECT_EQ(got[6], '\x01');
}

// The daemon sends its result, mask and version before it reads the client's version, so a failure
// at that point still shows result 0. The client can tell only by the missing seventh byte.
TEST(LoginHandshake, VersionByteProblemsEndTheLoginWithoutASlot) {
    struct Case {
        const char* label;
        std::string tail;  // what the client sends after the credentials
        bool close_after;
        const char* log;
    } cases[] = {
        {"other version", "#", false,
         "Client at local failed to authenticate! Client is using a different protocol "
         "version."},
        {"no version", "", true,
         "Client at local failed to authenticate! Couldn't get client protocol version."},
    };
    for (const Case& c : cases) {
        SessionState state;
        state.WriteAccounts(kAccounts);
        auto [daemon_end, client_end] = state.Pair();
        ASSERT_TRUE(
            Put(client_end, Field("admin", state.key()) + Field("Secret", state.key()) + c.tail));
        if (c.close_after) {
            // Closes only the writing direction: the daemon reads an end of stream instead of
            // waiting, and the client end can still receive the six bytes.
            shutdown(client_end, SHUT_WR);
        }
        EXPECT_EQ(HandleLogin(daemon_end), 0) << c.label;
        EXPECT_EQ(LastError, 0) << c.label;
        // The client has already received the result, its mask and the daemon's version.
        EXPECT_EQ(Drain(client_end), std::string(1, '\0') + WordBytes(0xFFFFFFFFu) + "$")
            << c.label;
        EXPECT_TRUE(state.LogHas(c.log)) << c.label;
        EXPECT_FALSE(state.LogHas("connected as user")) << c.label;
        EXPECT_EQ(OccupiedSlots(), 0) << c.label;
    }
}

TEST(LoginHandshake, CredentialsCutOffLeaveNoSlotAndASystemError) {
    SessionState state;
    state.WriteAccounts(kAccounts);
    auto [daemon_end, client_end] = state.Pair();
    // Only 20 of the 64 credential bytes arrive, so the stream ends inside the first field.
    ASSERT_TRUE(Put(client_end, Field("admin", state.key()).substr(0, 20)));
    shutdown(client_end, SHUT_WR);
    EXPECT_EQ(HandleLogin(daemon_end), 0);
    EXPECT_NE(LastError, 0) << "the main loop logs \"Couldn't authenticate client! %s\"";
    EXPECT_EQ(Drain(client_end), "") << "no result byte for missing credentials";
    EXPECT_EQ(OccupiedSlots(), 0);
}

TEST(LoginHandshake, LongNamesAreCutToTheirFields) {
    SessionState state;
    // A 31-character account name fills the field; the address field holds 21 characters.
    const std::string name(31, 'n');
    // 31 characters and a terminating zero exactly fill the 32 bytes that Field sends, so the name
    // must come back uncut.
    state.WriteAccounts({name + ",pw,00000000000000000000000000000000,1,1"});
    auto [daemon_end, client_end] = state.Pair();
    ASSERT_TRUE(Put(client_end, Field(name, state.key()) + Field("pw", state.key()) + "$"));
    ASSERT_EQ(HandleLogin(daemon_end), 1);
    state.Forget(daemon_end);
    const int slot = FindSlotBySocket(daemon_end);
    ASSERT_GT(slot, 0);
    EXPECT_EQ(std::string(ClientSlot(slot)->user_name), name);
}

// A flood of refused logins and of logins that never send their credentials: each kind
// writes its first lines of the minute, the rest is told in its own summary line.
TEST(LoginHandshake, RepeatedFailuresAndDeadlineClosuresAreSummarisedByKind) {
    SessionState state;
    state.WriteAccounts(kAccounts);
    SetClock(1058205909);
    // Ten more than are written singly, whatever the limit is; this is the 10 in both summary
    // lines below.
    constexpr int kEach = kLogLinesPerWindow + 10;
    for (int i = 0; i < kEach; ++i) {
        auto [daemon_end, client_end] = state.Pair();
        ASSERT_TRUE(Put(client_end, Field("ghost", state.key()) + Field("x", state.key())));
        EXPECT_EQ(HandleLogin(daemon_end), 0);
    }
    for (int i = 0; i < kEach; ++i) {
        auto [daemon_end, client_end] = state.Pair();
        state.Forget(daemon_end);  // the login closes it at its deadline
        ASSERT_EQ(BeginLogin(daemon_end), 0);
    }
    // The clock moves in whole seconds while the deadline is given in milliseconds.
    AdvanceClock(kLoginDeadlineMillis / 1000);
    ExpireLogins();
    EXPECT_EQ(PendingLoginCount(), 0);

    const char* kTimedOut = "Couldn't authenticate client! Connection timed out";
    // Reads the log afresh on each call, because the log grows between the checks.
    auto count = [&](const std::string& text) {
        const std::string log = state.Log();
        int n = 0;
        for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
            ++n;
        }
        return n;
    };
    EXPECT_EQ(count("Client at local failed to authenticate! Bad username (ghost)."),
              kLogLinesPerWindow);
    EXPECT_EQ(count(kTimedOut), kLogLinesPerWindow);
    // The summary must wait for the window to end, so none may exist before the next clock step.
    EXPECT_EQ(count("... and"), 0);

    AdvanceClock(kLogSummaryWindowSeconds);
    FlushLogSummaries();
    EXPECT_TRUE(
        state.LogHas("... and 10 more failed logins from 1 addresses in the last minute; "
                     "the most from local (10).\r\n"))
        << state.Log();
    EXPECT_TRUE(
        state.LogHas("... and 10 more connections closed at their deadline from 1 "
                     "addresses in the last minute; the most from local (10).\r\n"))
        << state.Log();
}

}  // namespace
}  // namespace orvane::test
