// Helpers of the maps tests: archive bytes with a real table of contents, a server
// directory the maps layer works on, and reading list files back.
#pragma once

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/options.h"
#include "maps/maps.h"
#include "support/log_capture.h"
#include "support/server_fixture.h"
#include "support/state.h"

namespace orvane::test {

inline void PutLe32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
}

inline constexpr char kFlatHeader[] = "Refractor2 FlatArchive 1.1  ";  // 28 bytes

// An archive: [header][table position][member data][table]. The table holds the member
// count, then per member the name length, the name and 24 bytes (sizes, data position,
// flags). Positions of the fields are kept so tests can damage them.
struct ArchiveBytes {
    std::string bytes;
    std::size_t position_field = 0;  // where the table position is stored
    std::size_t table = 0;           // the table: the member count
    std::vector<std::size_t> name_length_fields;

    void SetLe32(std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
        }
    }
};

inline ArchiveBytes BuildArchive(const std::vector<std::string>& members,
                                 bool flat_header = false) {
    ArchiveBytes a;
    if (flat_header) {
        a.bytes = kFlatHeader;
    }
    a.position_field = a.bytes.size();
    PutLe32(a.bytes, 0);  // patched below
    std::vector<std::uint32_t> data_at;
    for (std::size_t i = 0; i < members.size(); ++i) {
        data_at.push_back(static_cast<std::uint32_t>(a.bytes.size()));
        a.bytes += "data of member " + std::to_string(i) + "\n";
    }
    a.table = a.bytes.size();
    a.SetLe32(a.position_field, static_cast<std::uint32_t>(a.table));
    PutLe32(a.bytes, static_cast<std::uint32_t>(members.size()));
    for (std::size_t i = 0; i < members.size(); ++i) {
        a.name_length_fields.push_back(a.bytes.size());
        PutLe32(a.bytes, static_cast<std::uint32_t>(members[i].size()));
        a.bytes += members[i];
        PutLe32(a.bytes, 16);  // stored size
        PutLe32(a.bytes, 16);  // unpacked size
        PutLe32(a.bytes, data_at[i]);
        PutLe32(a.bytes, 0);
        PutLe32(a.bytes, 0);
        PutLe32(a.bytes, 0);
    }
    return a;
}

// The definition members of a game-type mask, as the game's archives name them.
inline std::vector<std::string> DefinitionMembers(const std::string& map, unsigned types) {
    static const char* const kFiles[] = {"Conquest.con", "Coop.con", "CTF.con", "TDM.con",
                                         "ObjectiveMode.con"};
    std::vector<std::string> members = {"bf1942/levels/" + map + "/init.con"};
    for (int bit = 0; bit < 5; ++bit) {
        if (types & (1u << bit)) {
            members.push_back("bf1942/levels/" + map + "/GameTypes/" + kFiles[bit]);
        }
    }
    members.push_back("bf1942/levels/" + map + "/textures/detail.dds");
    return members;
}

inline std::vector<std::string> SortedLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

inline std::vector<std::string> SortedCommaList(const std::string& text) {
    std::vector<std::string> items;
    std::istringstream in(text);
    for (std::string item; std::getline(in, item, ',');) {
        items.push_back(item);
    }
    std::sort(items.begin(), items.end());
    return items;
}

// A server directory without map archives that the maps layer works on; the log goes to
// a capture file.
class MapsTest : public ::testing::Test {
  protected:
    MapsTest() : dir_(ServerDirOptions{.default_maps = false, .copy_simulator = false}) {
        ResetMaps();
        SetPath(&DaemonPaths::server_dir, dir_.path());
        SetPath(&DaemonPaths::settings_dir, dir_.settings_dir());
    }
    ~MapsTest() override { ResetMaps(); }

    std::string Levels(const std::string& mod) const {
        return "mods/" + mod + "/archives/bf1942/levels/";
    }
    void AddArchive(const std::string& mod, const std::string& file, const std::string& bytes) {
        dir_.Write(Levels(mod) + file, bytes);
    }
    void AddMap(const std::string& mod, const std::string& file, unsigned types) {
        const std::string map = file.substr(0, file.find('.'));
        AddArchive(mod, file, BuildArchive(DefinitionMembers(map, types)).bytes);
    }

    LogCapture log_;  // first: it resets the options and paths
    ServerDir dir_;
};

}  // namespace orvane::test
