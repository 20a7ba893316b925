// Accounts: user list, user add, user set, user remove, passwd.
//
// The account verbs download the accounts within the user's rights, change them and
// upload the whole list again, enciphered with the installation's key; the daemon merges
// it and says nothing back, so the verbs download the list once more to see that the
// change took effect.
#include <unistd.h>

#include <cctype>

#include "client/accounts.h"
#include "orvanectl/verbs.h"
#include "proto/protocol.h"

namespace orvane::ctl {

namespace {

using namespace orvane::client;

// Shows an account in the JSON output. The password is left out on purpose of the output's shape:
// callers may pass an entry that still holds it.
Json AccountJson(const AccountLine& a) {
    Json j = Json::object();
    j["name"] = a.name;
    j["access"] = AccessLetters(a.access);
    j["access_mask"] = a.access;
    j["rights"] = AccessRights(a.access);
    j["keyhash"] = a.keyhash;
    j["enabled"] = a.Enabled();
    return j;
}

bool LoadAccounts(Session& s, std::vector<AccountLine>* accounts, Outcome* failure) {
    std::string data;
    if (!s.Download(kCmdGetUserList, &data, "the user list", failure)) {
        return false;
    }
    accounts->clear();
    std::size_t pos = 0;
    while (pos < data.size()) {
        std::size_t end = data.find('\n', pos);
        if (end == std::string::npos) {
            end = data.size();
        }
        AccountLine a;
        if (ParseAccountLine(data.substr(pos, end - pos), s.key(), &a)) {
            accounts->push_back(std::move(a));
        }
        pos = end + 1;
    }
    return true;
}

bool CheckName(const std::string& name, std::string* error) {
    if (name.empty() || name.size() > 31) {
        *error = "an account name has 1 to 31 characters";
        return false;
    }
    for (char c : name) {
        // The bound is <= 0x20, so the space itself is refused, unlike in CheckPassword.
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F || c == ',') {
            *error = "an account name holds no spaces, commas or control characters";
            return false;
        }
    }
    return true;
}

// An empty keyhash passes, which lets `user set` clear the one an account has.
bool CheckKeyHash(const std::string& keyhash, std::string* error) {
    if (keyhash.empty()) {
        return true;
    }
    // Starts from the length test, and the loop can only turn it false: 32 characters with one 'g'
    // fail, and so do 31 valid digits.
    bool hex = keyhash.size() == 32;
    for (char c : keyhash) {
        hex = hex && std::isxdigit(static_cast<unsigned char>(c)) != 0;
    }
    if (!hex) {
        *error = "a keyhash is 32 hexadecimal digits (or empty)";
    }
    return hex;
}

// Applies to passwords from a file and from the terminal alike, since NewPassword calls it after
// either. Spaces and commas are allowed.
bool CheckPassword(const std::string& password, std::string* error) {
    if (password.empty() || password.size() > 31) {
        *error = "a password has 1 to 31 characters";
        return false;
    }
    for (char c : password) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            *error = "a password holds no control characters";
            return false;
        }
    }
    return true;
}

// A new password: from --new-password-file, else asked for twice on the terminal.
bool NewPassword(const VerbOptions& vo, const std::string& whose, std::string* password,
                 Outcome* failure) {
    std::string error;
    if (vo.new_password_file) {
        if (!ReadPasswordFile(*vo.new_password_file, password, &error)) {
            *failure = Failure(kExitUsage, error);
            return false;
        }
    } else {
        std::string again;
        // The tests run left to right, so without a terminal on standard input neither prompt
        // appears.
        if (!isatty(STDIN_FILENO) ||
            !PromptPassword("New password for " + whose + ": ", password) ||
            !PromptPassword("The same again: ", &again)) {
            *failure = Failure(kExitUsage,
                               "no terminal to ask for the new password; give "
                               "--new-password-file FILE");
            return false;
        }
        const bool same = again == *password;
        // The second copy has served its purpose once compared, so it is wiped before either
        // outcome is acted on.
        Scrub(&again);
        if (!same) {
            Scrub(password);
            *failure = Failure(kExitUsage, "the two passwords differ");
            return false;
        }
    }
    // A password that breaks the rules is wiped before the failure goes back, so the caller is
    // left without the refused text.
    if (!CheckPassword(*password, &error)) {
        Scrub(password);
        *failure = Failure(kExitUsage, error);
        return false;
    }
    return true;
}

// Uploads the changed list and reads it back; `check` tells whether the change took.
template <typename Check>
Outcome Store(Session& s, const std::vector<AccountLine>& accounts,
              const std::vector<bool>& changed, const std::string& what, Check check) {
    Outcome failure;
    if (!s.Upload(kCmdPutUserList, AccountListText(accounts, changed, s.key()), "the user list",
                  &failure)) {
        return failure;
    }
    std::vector<AccountLine> after;
    if (!LoadAccounts(s, &after, &failure)) {
        return failure;
    }
    if (!check(after)) {
        return Failure(kExitFailed, "the daemon did not take " + what +
                                        " (the list is full, or the account has rights beyond "
                                        "yours; its log tells why)");
    }
    return Done("");
}

// Refuses a mask holding any bit the logged-in user lacks. Call it after Prepare, since it
// compares with the access of the open session.
Outcome WithinRights(Session& s, std::uint32_t mask, const std::string& what) {
    // Keeps the bits of `mask` that the user does not have: with access 6 (binary 110) and mask 3
    // (011) the result is 1, so the verb is refused; with mask 2 it is 0 and the verb goes on.
    if ((mask & ~s.access()) != 0) {
        return Failure(kExitNoRight, "refused: " + what + " needs rights (" +
                                         AccessDescription(mask) + ") beyond those of " +
                                         s.settings().user + " (" + AccessDescription(s.access()) +
                                         ")");
    }
    return Done("");
}

}  // namespace

Outcome RunUserList(Session& s, const Invocation&) {
    if (Outcome o = Prepare(s, kCmdGetUserList, "listing the accounts"); !o.ok()) {
        return o;
    }
    std::vector<AccountLine> accounts;
    Outcome failure;
    if (!LoadAccounts(s, &accounts, &failure)) {
        return failure;
    }
    Json list = Json::array();
    Table table({"NAME", "ACCESS", "STATE", "KEYHASH"});
    for (const AccountLine& a : accounts) {
        list.push_back(AccountJson(a));
        table.Add({a.name, AccessDescription(a.access), a.Enabled() ? "enabled" : "disabled",
                   a.keyhash.empty() ? "-" : a.keyhash});
    }
    Json data = Json::object();
    data["count"] = accounts.size();
    data["users"] = std::move(list);
    return Done(accounts.empty() ? "no accounts within your rights" : table.Text(),
                std::move(data));
}

Outcome RunUserAdd(Session& s, const Invocation& call) {
    const VerbOptions& vo = call.options;
    const std::string& name = call.operands[0];
    std::string error;
    if (!CheckName(name, &error)) {
        return Failure(kExitUsage, error);
    }
    if (!vo.access) {
        return Failure(kExitUsage, "user add needs --access RIGHTS (see --help)");
    }
    AccountLine a;
    a.name = name;
    if (!ParseAccess(*vo.access, &a.access, &error) ||
        !CheckKeyHash(vo.keyhash.value_or(""), &error)) {
        return Failure(kExitUsage, error);
    }
    a.keyhash = vo.keyhash.value_or("");
    a.active = vo.enable.value_or(true) ? "1" : "0";
    if (Outcome o = Prepare(s, kCmdPutUserList, "adding an account"); !o.ok()) {
        return o;
    }
    if (Outcome o = WithinRights(s, a.access, "the account " + name); !o.ok()) {
        return o;
    }
    std::vector<AccountLine> accounts;
    Outcome failure;
    if (!LoadAccounts(s, &accounts, &failure)) {
        return failure;
    }
    if (!MatchingAccounts(accounts, name).empty()) {
        return Failure(kExitFailed, "an account " +
                                        accounts[MatchingAccounts(accounts, name)[0]].name +
                                        " exists already (logins ignore the letter case)");
    }
    if (!NewPassword(vo, name, &a.password, &failure)) {
        return failure;
    }
    accounts.push_back(a);
    Scrub(&a.password);
    std::vector<bool> changed(accounts.size(), false);
    changed.back() = true;
    const std::uint32_t mask = a.access;
    Outcome o = Store(s, accounts, changed, "the new account", [&](const auto& after) {
        for (const AccountLine& x : after) {
            if (x.name == name && x.access == mask) {
                return true;
            }
        }
        return false;
    });
    for (AccountLine& x : accounts) {
        Scrub(&x.password);
    }
    if (!o.ok()) {
        return o;
    }
    Json data = Json::object();
    data["user"] = AccountJson(a);
    return Done("added the account " + name + " with access " + AccessDescription(mask) +
                    (a.Enabled() ? "" : " (disabled)"),
                std::move(data));
}

Outcome RunUserSet(Session& s, const Invocation& call) {
    const VerbOptions& vo = call.options;
    const std::string& name = call.operands[0];
    if ((vo.given & (kOptAccess | kOptKeyHash | kOptEnable | kOptNewPassword)) == 0) {
        return Failure(kExitUsage,
                       "user set needs a change: --access, --keyhash, --enable, "
                       "--disable, --new-password or --new-password-file");
    }
    std::uint32_t mask = 0;
    std::string error;
    if (vo.access && !ParseAccess(*vo.access, &mask, &error)) {
        return Failure(kExitUsage, error);
    }
    if (vo.keyhash && !CheckKeyHash(*vo.keyhash, &error)) {
        return Failure(kExitUsage, error);
    }
    if (Outcome o = Prepare(s, kCmdPutUserList, "changing an account"); !o.ok()) {
        return o;
    }
    if (vo.access) {
        if (Outcome o = WithinRights(s, mask, "the access " + *vo.access); !o.ok()) {
            return o;
        }
    }
    std::vector<AccountLine> accounts;
    Outcome failure;
    if (!LoadAccounts(s, &accounts, &failure)) {
        return failure;
    }
    std::vector<std::size_t> hits;
    for (std::size_t i = 0; i < accounts.size(); ++i) {
        if (accounts[i].name == name) {
            hits.push_back(i);
        }
    }
    if (hits.empty()) {
        hits = MatchingAccounts(accounts, name);
    }
    if (hits.empty()) {
        return Failure(kExitFailed, "no account " + name + " within your rights (see user list)");
    }
    if (hits.size() > 1) {
        return Failure(kExitUsage, "several accounts match " + name + "; give the exact name");
    }
    AccountLine& a = accounts[hits[0]];
    if (Outcome o = WithinRights(s, a.access, "changing the account " + a.name); !o.ok()) {
        return o;
    }
    if (vo.access) {
        a.access = mask;
    }
    if (vo.keyhash) {
        a.keyhash = *vo.keyhash;
    }
    if (vo.enable) {
        a.active = *vo.enable ? "1" : "0";
    }
    if ((vo.given & kOptNewPassword) != 0 && !NewPassword(vo, a.name, &a.password, &failure)) {
        return failure;
    }
    std::vector<bool> changed(accounts.size(), false);
    changed[hits[0]] = true;
    const AccountLine wanted = a;
    Outcome o = Store(s, accounts, changed, "the change", [&](const auto& after) {
        for (const AccountLine& x : after) {
            if (x.name == wanted.name) {
                return x.access == wanted.access && x.keyhash == wanted.keyhash &&
                       x.Enabled() == wanted.Enabled() && x.password == wanted.password;
            }
        }
        return false;
    });
    for (AccountLine& x : accounts) {
        Scrub(&x.password);
    }
    if (!o.ok()) {
        return o;
    }
    Json data = Json::object();
    data["user"] = AccountJson(wanted);
    return Done("changed the account " + wanted.name + ": access " +
                    AccessDescription(wanted.access) +
                    (wanted.Enabled() ? ", enabled" : ", disabled"),
                std::move(data));
}

Outcome RunUserRemove(Session& s, const Invocation& call) {
    const std::string& name = call.operands[0];
    if (Outcome o = Prepare(s, kCmdPutUserList, "removing an account"); !o.ok()) {
        return o;
    }
    std::vector<AccountLine> accounts;
    Outcome failure;
    if (!LoadAccounts(s, &accounts, &failure)) {
        return failure;
    }
    const std::vector<std::size_t> hits = MatchingAccounts(accounts, name);
    if (hits.empty()) {
        return Failure(kExitFailed, "no account " + name + " within your rights (see user list)");
    }
    if (hits.size() > 1) {
        // The daemon keeps an account while any line of the upload matches its name in
        // any case, so one of them cannot go alone.
        return Failure(kExitUsage, "several accounts match " + name +
                                       " without regard to case; the daemon cannot remove one "
                                       "of them alone");
    }
    const AccountLine gone = accounts[hits[0]];
    if (Outcome o = WithinRights(s, gone.access, "removing the account " + gone.name); !o.ok()) {
        return o;
    }
    accounts.erase(accounts.begin() + static_cast<long>(hits[0]));
    std::vector<bool> changed(accounts.size(), false);
    Outcome o = Store(s, accounts, changed, "the removal", [&](const auto& after) {
        return MatchingAccounts(after, gone.name).empty();
    });
    for (AccountLine& x : accounts) {
        Scrub(&x.password);
    }
    if (!o.ok()) {
        return o;
    }
    Json data = Json::object();
    data["user"] = AccountJson(gone);
    return Done("removed the account " + gone.name, std::move(data));
}

Outcome RunPasswd(Session& s, const Invocation& call) {
    if (Outcome o = Prepare(s, kCmdChangeOwnPassword, "changing the password"); !o.ok()) {
        return o;
    }
    std::string password;
    Outcome failure;
    if (!NewPassword(call.options, s.settings().user, &password, &failure)) {
        return failure;
    }
    // The daemon stores the field as it comes: the enciphered form.
    const std::string field = EncipherField(password, kNameFieldWidth, s.key());
    Scrub(&password);
    Outcome o =
        Act(s, kCmdChangeOwnPassword, field, {kEventPasswordChanged}, "the password change");
    if (!o.ok()) {
        return o;
    }
    s.Follow(kEventUserListChanged);
    Json data = Json::object();
    data["user"] = s.settings().user;
    return Done("changed the password of " + s.settings().user, std::move(data));
}

}  // namespace orvane::ctl
