// The command codes a program's sources name (kCmd... identifiers), read against the codes
// those names have in proto/protocol.h: what a tool's tables claim to send can be held
// against what its code sends.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace orvane::test {

inline std::string ReadSource(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// kCmd names and their codes, from the enumerators of proto/protocol.h under `source_dir`.
inline std::map<std::string, std::uint32_t> CommandNames(const std::string& source_dir) {
    std::map<std::string, std::uint32_t> names;
    const std::string header = ReadSource(source_dir + "/src/proto/protocol.h");
    const std::regex line(R"((kCmd\w+) = (0x[0-9A-Fa-f]+),)");
    for (auto it = std::sregex_iterator(header.begin(), header.end(), line);
         it != std::sregex_iterator(); ++it) {
        names[(*it)[1]] = static_cast<std::uint32_t>(std::stoul((*it)[2], nullptr, 16));
    }
    return names;
}

// The codes of the kCmd names used in the .cpp and .h files of `dir` (relative to
// `source_dir`). `unknown` gets the kCmd names that are no command code (kCmdFirst and
// kCmdLast are left out).
inline std::set<std::uint32_t> CommandCodesNamedIn(const std::string& source_dir,
                                                   const std::string& dir,
                                                   std::set<std::string>* unknown) {
    const std::map<std::string, std::uint32_t> names = CommandNames(source_dir);
    std::set<std::uint32_t> codes;
    const std::regex word(R"(\bkCmd[A-Z]\w*)");
    for (const auto& entry : std::filesystem::directory_iterator(source_dir + "/" + dir)) {
        const std::string ext = entry.path().extension().string();
        if (ext != ".cpp" && ext != ".h") {
            continue;
        }
        const std::string text = ReadSource(entry.path());
        for (auto it = std::sregex_iterator(text.begin(), text.end(), word);
             it != std::sregex_iterator(); ++it) {
            const std::string name = (*it)[0];
            if (name == "kCmdFirst" || name == "kCmdLast") {
                continue;
            }
            const auto found = names.find(name);
            if (found != names.end()) {
                codes.insert(found->second);
            } else if (unknown != nullptr) {
                unknown->insert(name);
            }
        }
    }
    return codes;
}

}  // namespace orvane::test
