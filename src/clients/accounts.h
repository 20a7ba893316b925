// User accounts and access rights: the table of 100 accounts, the file useraccess.con
// with its enciphered fields, the login check, the rules by which a client changes
// accounts only within its own rights, and the letters of an access mask.
#pragma once

#include <cstddef>
#include <cstdint>

#include "proto/protocol.h"

namespace orvane {

// One account. Texts are zero-terminated and cut to their buffers.
struct UserAccount {
    char user_name[32];
    char password[32];
    char key_hash[33];
    std::uint32_t access;  // AccessMask
    std::int32_t active;   // 0 = disabled
};

inline constexpr int kUserAccountCount = 100;

// The AccessMask bits (kAccess...) are those of the protocol (proto/protocol.h).

// AuthenticateUser answers with the login's answer bytes, kLoginResult... (proto/protocol.h).

// Stands in the log where the password a client tried would be; the tried password is
// never written anywhere.
inline constexpr char kMaskedPassword[] = "********";

// The name of the accounts file in the settings directory.
inline constexpr char kUserAccessFile[] = "useraccess.con";

// The 100 records, in file order; the first record with an empty user_name ends the table.
const UserAccount* UserTable();
// Record n (0..99), or null.
const UserAccount* UserRecord(int n);
// Replaces record n (0..99); removes record n, the later ones moving up a place.
void StoreUserRecord(int n, const UserAccount& account);
void RemoveUserRecord(int n);
// Number of occupied records.
int UserCount();
// Test support: clears all records and the filler generator.
void ResetUserTable();

// Fills the table from the file at `path`. Plain fields are accepted and make the file
// be rewritten enciphered. 1, or 0 with LastError (logged).
int LoadUserTable(const char* path);
// Writes the whole table to `path`, enciphered, through a temporary file and a rename;
// the file ends up with mode 0600. 1, or 0 with LastError (logged).
int SaveUserTable(const char* path);

// Checks a login against useraccess.con in the settings directory; name and password
// compare without regard to case. Returns kLoginResultAccepted..kLoginResultAlreadyLoggedIn;
// `access` (may be null) receives the mask once it has been read, else 0.
//
// What the logins need of the file is kept between them while the file stays the same one,
// unchanged, under the same shared key, so a login reads the file only after a change.
int AuthenticateUser(const char* userName, const char* password, std::uint32_t* access);
// Drops what the logins keep of the account file (tests; the next login reads it again).
void ForgetLoginIndex();

// 1 when every bit of `candidate` is also set in `granter`.
int MaskWithin(std::uint32_t granter, std::uint32_t candidate);

// A mask as the log shows it: AccessLetters (proto/protocol.h).

// Applies a user list uploaded by `actor` (a client slot or an in-game account): adds and
// updates only accounts within the actor's rights, deletes only such accounts, logs each
// change and each refusal, then saves useraccess.con. 1 when applied and saved.
int MergeUserList(const char* path, std::int32_t actor);

// Writes to `path` the lines of useraccess.con whose masks lie within the actor's rights
// (every line for an administrator). Refuses useraccess.con itself as the target.
int WriteVisibleUserList(const char* path, std::int32_t actor);

// Replaces the stored password field of the account `userName` logs in to (the first line
// whose name equals it without regard to case) with `newPassword` (normally its enciphered
// form). Refuses empty texts and a new password with a comma or white space. 1 when the
// file was rewritten; 0 when no account has that name (the file stays as it is).
int ChangeOwnPassword(const char* userName, const char* newPassword);

// Start-up: loads the shared key from orvane.key in the settings directory (creating it
// when missing), then the accounts from useraccess.con. 1, or 0 after the fatal message
// has been logged ("Couldn't load user file! %s" for the accounts).
int LoadAccountsAtStartUp();

// min(n, 32) filler characters from "0".."y" in a buffer owned by this module (zero
// after the last character).
const char* FillerText(int n);

// Enciphered form of a field of `width` bytes (32, or 33 for the keyhash): 2*width
// upper-case hexadecimal digits into `out` (2*width + 1 bytes).
void EncipherField(const char* value, std::size_t width, char* out);
// Decodes one stored field of `width` bytes into `out` (`width` bytes): a field of exactly
// 2*width hexadecimal digits is deciphered, anything else is taken as the plain value.
// Returns true for an enciphered field, false for a plain one.
bool DecodeField(const char* field, std::size_t width, char* out);

}  // namespace orvane
