// One change of the accounts list, made on the list the daemon sent before it is uploaded
// again: an account added, changed (rights, active, key hash, password) or removed, within
// the rights of the person who makes it. The daemon checks the rights once more when it
// merges the list; the checks here give the person the reason.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/accounts.h"

namespace orvane::web {

struct AccountChange {
    std::string op;        // "add", "set" or "remove"
    std::string name;      // the account (matched without regard to case, as logins do)
    std::string password;  // add: required; set: "" keeps the password
    std::optional<std::string> keyhash;
    std::optional<std::uint32_t> access;
    std::optional<bool> enabled;
};

struct AccountEdit {
    int status = 200;     // 200 done, 400 a bad change, 403 beyond the person's rights
    std::string message;  // what was done, or why not
};

// Applies `change` for the account `self` with rights `mine`; `changed` (one flag a line)
// marks the lines to encipher afresh. On a refusal the list is left as it was.
AccountEdit ApplyAccountChange(const AccountChange& change, const std::string& self,
                               std::uint32_t mine, std::vector<client::AccountLine>* accounts,
                               std::vector<bool>* changed);

// The list as uploaded, and the accounts of a name (client/accounts.h).
using client::AccountListText;
using client::MatchingAccounts;

// True for a key hash: exactly 32 hexadecimal digits.
bool IsHex32(const std::string& text);

// An account name or password the stored line can hold: 1 to 31 characters without spaces,
// commas or control characters. False with `error` otherwise.
bool CheckAccountName(const std::string& name, std::string* error);
bool CheckAccountPassword(const std::string& password, std::string* error);

}  // namespace orvane::web
