// The command table of orvanectl: the verbs on its command line and the files that `get`
// and `put` move, each with its protocol command code.
#pragma once

#include <cstdint>
#include <string>

namespace orvane::ctl {

// A file the protocol moves: its name on the command line and the command codes of its
// download and upload (0 when the protocol has no such direction).
struct FileEntry {
    const char* name;
    std::uint32_t get_code;
    std::uint32_t put_code;
    // The access bits of which an account needs one (0: any account); the daemon answers a
    // command without the right with silence, so the client checks first.
    std::uint32_t rights;
    const char* description;
};

// Whether an account with `access` may move the file.
bool MayUse(const FileEntry& file, std::uint32_t access);

const FileEntry* FindFile(const std::string& name);
const FileEntry* FileTable(std::size_t* count);

// A verb: its name, the number of operands it takes, a usage line and a description.
struct VerbEntry {
    const char* name;
    int operands;
    const char* usage;
    const char* description;
};

const VerbEntry* FindVerb(const std::string& name);
const VerbEntry* VerbTable(std::size_t* count);

}  // namespace orvane::ctl
