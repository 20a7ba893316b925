// The command table of orvanectl: its verbs, the options a verb takes, and the files that
// `get` and `put` move, each with its protocol command code.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "orvanectl/output.h"

namespace orvane::ctl {

class Session;

// Options that belong to some verbs only.
enum VerbOption : unsigned {
    kOptDuration = 1u << 0,     // --duration (ban)
    kOptIdentifiers = 1u << 1,  // --address, --keyhash, --guid, --name (ban, unban)
    kOptAccess = 1u << 2,       // --access (user add, user set)
    kOptKeyHash = 1u << 3,      // --keyhash (user add, user set)
    kOptEnable = 1u << 4,       // --enable, --disable (user add, user set)
    kOptNewPassword = 1u << 5,  // --new-password-file, --new-password (user, passwd)
    kOptClear = 1u << 6,        // --clear (idle-map)
    kOptForce = 1u << 7,        // --force (map verbs, put maprotation)
    kOptStopOnError = 1u << 8,  // --stop-on-error (shell)
    kOptLast = kOptStopOnError,
};

struct VerbOptions {
    unsigned given = 0;  // the VerbOption bits used on the command line
    std::optional<std::string> duration;
    std::optional<std::string> address;
    std::optional<std::string> keyhash;
    std::optional<std::string> guid;
    std::optional<std::string> name;
    std::optional<std::string> access;
    std::optional<bool> enable;
    std::optional<std::string> new_password_file;
    bool new_password_prompt = false;
    bool clear = false;
    bool force = false;          // send what the checks refuse
    bool stop_on_error = false;  // the shell ends at the first failed command
};

// One verb with its operands and options, as given on the command line or a shell line.
struct Invocation {
    std::string verb;  // the full name ("kick", "user add")
    std::vector<std::string> operands;
    VerbOptions options;
    OutputMode mode;
};

using VerbFunction = Outcome (*)(Session& session, const Invocation& call);

inline constexpr std::size_t kVerbSendsMax = 3;

struct Verb {
    const char* name;  // one word, or two for the account verbs ("user add")
    const char* family;
    const char* usage;
    const char* summary;
    int min_operands;
    int max_operands;  // -1: any number (the words are joined with spaces)
    unsigned options;  // VerbOption bits
    VerbFunction run;
    bool in_shell;  // may be used inside `orvanectl shell`
    // The commands the verb is there to send (0 ends the list; `get` and `put` send those
    // of Files()). Every command a person would use is sent by some verb.
    std::array<std::uint32_t, kVerbSendsMax> sends;
};

std::span<const Verb> Verbs();
// Finds the verb named by the first one or two words; `used` is the number of words that
// make its name. Null when there is none.
const Verb* FindVerb(const std::vector<std::string>& words, std::size_t* used);
// The names of the options of a VerbOption bit ("--duration"), for messages.
const char* OptionNames(unsigned option);

// A file the protocol moves: its name on the command line and the command codes of its
// download and upload (0 when the protocol has no such direction).
struct FileEntry {
    const char* name;
    std::uint32_t get_code;
    std::uint32_t put_code;
    const char* description;
};

const FileEntry* FindFile(const std::string& name);
std::span<const FileEntry> Files();

// The verbs of each family (verbs_*.cpp).
Outcome RunGet(Session& s, const Invocation& call);
Outcome RunPut(Session& s, const Invocation& call);
Outcome RunLog(Session& s, const Invocation& call);

Outcome RunPlayers(Session& s, const Invocation& call);
Outcome RunKick(Session& s, const Invocation& call);
Outcome RunBan(Session& s, const Invocation& call);
Outcome RunUnban(Session& s, const Invocation& call);
Outcome RunBans(Session& s, const Invocation& call);
Outcome RunBanName(Session& s, const Invocation& call);
Outcome RunClearBans(Session& s, const Invocation& call);
Outcome RunBanSync(Session& s, const Invocation& call);
Outcome RunScreenshot(Session& s, const Invocation& call);
Outcome RunGameAddress(Session& s, const Invocation& call);

Outcome RunMap(Session& s, const Invocation& call);
Outcome RunNextMap(Session& s, const Invocation& call);
Outcome RunSetNextMap(Session& s, const Invocation& call);
Outcome RunIdleMap(Session& s, const Invocation& call);
Outcome RunRestartMap(Session& s, const Invocation& call);
Outcome RunSay(Session& s, const Invocation& call);
Outcome RunMessage(Session& s, const Invocation& call);

Outcome RunStatus(Session& s, const Invocation& call);
Outcome RunStart(Session& s, const Invocation& call);
Outcome RunStop(Session& s, const Invocation& call);
Outcome RunPause(Session& s, const Invocation& call);
Outcome RunConsole(Session& s, const Invocation& call);
Outcome RunClients(Session& s, const Invocation& call);
Outcome RunDisconnect(Session& s, const Invocation& call);
Outcome RunPunkBusterSave(Session& s, const Invocation& call);
Outcome RunPunkBusterLoad(Session& s, const Invocation& call);
Outcome RunPing(Session& s, const Invocation& call);
Outcome RunWatch(Session& s, const Invocation& call);

Outcome RunUserList(Session& s, const Invocation& call);
Outcome RunUserAdd(Session& s, const Invocation& call);
Outcome RunUserSet(Session& s, const Invocation& call);
Outcome RunUserRemove(Session& s, const Invocation& call);
Outcome RunPasswd(Session& s, const Invocation& call);

Outcome RunShell(Session& s, const Invocation& call);

}  // namespace orvane::ctl
