// Changes of the accounts list.
#include "web/account_edit.h"

#include <cctype>

namespace orvane::web {

namespace {

// Turns one requested change into an edit of the caller's account list, or into a status and a
// message that say why not. ApplyAccountChange first checks the fields and the rights, next looks
// the name up, and touches the list only after its last refusal. The list and the changed flags
// run in parallel, so an insertion or removal must be made in both at the same index.
constexpr std::size_t kMaxField = 31;

std::string Lower(std::string text) {
    for (char& c : text) {
        // The cast to unsigned char matters: tolower is undefined for negative values, which a
        // signed char gives for bytes from 0x80 up.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

bool CheckField(const std::string& value, const char* what, std::string* error) {
    if (value.empty() || value.size() > kMaxField) {
        *error = std::string(what) + " has 1 to 31 characters.";
        return false;
    }
    for (char c : value) {
        // Compared unsigned, so bytes from 0x80 up pass; as negative chars they would count as
        // below 0x20 and be refused.
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F || c == ',') {
            *error = std::string(what) + " holds no spaces, commas or control characters.";
            return false;
        }
    }
    return true;
}

AccountEdit Bad(const std::string& message) {
    return {400, message};
}

}  // namespace

// Upper and lower case digits both pass. An empty text fails here, so the caller must let the
// empty key hash through itself.
bool IsHex32(const std::string& text) {
    if (text.size() != 32) {
        return false;
    }
    for (char c : text) {
        if (std::isxdigit(static_cast<unsigned char>(c)) == 0) {
            return false;
        }
    }
    return true;
}

bool CheckAccountName(const std::string& name, std::string* error) {
    return CheckField(name, "An account name", error);
}

bool CheckAccountPassword(const std::string& password, std::string* error) {
    return CheckField(password, "A password", error);
}

AccountEdit ApplyAccountChange(const AccountChange& change, const std::string& self,
                               std::uint32_t mine, std::vector<client::AccountLine>* accounts,
                               std::vector<bool>* changed) {
    std::string error;
    if (!CheckAccountName(change.name, &error)) {
        return Bad(error);
    }
    // An absent key hash means no change and an empty one clears it; only a non-empty one must
    // have the right form.
    if (change.keyhash && !change.keyhash->empty() && !IsHex32(*change.keyhash)) {
        return Bad("A key hash is 32 hexadecimal digits (or empty).");
    }
    if (!change.password.empty() && !CheckAccountPassword(change.password, &error)) {
        return Bad(error);
    }
    // Keeps the bits asked for that the person lacks. With mine 0110 and a request of 0101, 0101 &
    // 1001 leaves 0001, so the change is refused.
    if (change.access && (*change.access & ~mine) != 0) {
        return {403, "Rights (" + client::AccessDescription(*change.access) +
                         ") beyond those of your account (" + client::AccessDescription(mine) +
                         ") cannot be granted."};
    }
    // Zero passes the mask test above, since it has no bit outside any rights, and so needs its
    // own refusal.
    if (change.access && *change.access == 0) {
        return Bad("An account needs at least one right.");
    }
    // Gives each line a flag before any index is used; new flags start as false and existing ones
    // keep their value.
    changed->resize(accounts->size(), false);
    const std::vector<std::size_t> hits = MatchingAccounts(*accounts, change.name);
    if (change.op == "add") {
        if (!hits.empty()) {
            return Bad("An account named " + change.name + " exists already.");
        }
        if (!change.access) {
            return Bad("Give the new account at least one right.");
        }
        if (change.password.empty()) {
            return Bad("Give the new account a password.");
        }
        client::AccountLine a;
        a.name = change.name;
        a.password = change.password;
        a.keyhash = change.keyhash.value_or("");
        a.access = *change.access;
        a.active = change.enabled.value_or(true) ? "1" : "0";
        accounts->push_back(std::move(a));
        changed->push_back(true);
        return {200, "The account " + change.name + " was added."};
    }
    if (change.op != "set" && change.op != "remove") {
        return Bad("The op is add, set or remove.");
    }
    if (hits.size() != 1) {
        return Bad(hits.empty() ? "There is no account named " + change.name + "."
                                : "Several accounts match " + change.name +
                                      " without regard to case; the daemon cannot change one "
                                      "of them alone.");
    }
    client::AccountLine& a = (*accounts)[hits[0]];
    // Looks at the rights the account has now, not those asked for. Without it, someone with fewer
    // rights could set the password of a stronger account.
    if ((a.access & ~mine) != 0) {
        return {403, "The account " + a.name +
                         " has rights beyond yours; only an account with all of them may "
                         "change it."};
    }
    const bool own = Lower(a.name) == Lower(self);
    if (change.op == "remove") {
        if (own) {
            return Bad("You cannot remove the account you are signed in with.");
        }
        // The name is copied because the erase below leaves the reference a pointing at another
        // line or past the end.
        const std::string name = a.name;
        accounts->erase(accounts->begin() + static_cast<long>(hits[0]));
        changed->erase(changed->begin() + static_cast<long>(hits[0]));
        return {200, "The account " + name + " was removed."};
    }
    if (own && change.enabled && !*change.enabled) {
        return Bad("You cannot deactivate the account you are signed in with.");
    }
    if (change.access) {
        a.access = *change.access;
    }
    if (change.enabled) {
        a.active = *change.enabled ? "1" : "0";
    }
    // An empty value is stored too and so removes the key hash, whereas an empty password further
    // down means keep the old one.
    if (change.keyhash) {
        a.keyhash = *change.keyhash;
    }
    if (!change.password.empty()) {
        a.password = change.password;
    }
    (*changed)[hits[0]] = true;
    return {200, "The account " + a.name + " was changed."};
}

}  // namespace orvane::web
