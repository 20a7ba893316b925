// The three ban files: serverbanlist.con, banlist.con and pb/pbbans.dat, then the
// identifiers of an unban ("address,keyhash,guid"), separated by zero bytes; the first byte
// says whether PunkBuster is installed and which identifiers the unban clears. The files go
// through the two-way check, the unban rewrite, the line search and both rebuilds. An unban
// leaves no row that still bans a cleared identifier, keeps only complete rows, and a second
// identical unban changes nothing.
#include <strings.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "admin/ban_files.h"
#include "admin/internal.h"
#include "base/log.h"
#include "base/options.h"
#include "support/fuzz_support.h"

using namespace orvane;
using orvane::fuzz::Input;

namespace {

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            end = text.size();
        }
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FreshDaemonState();
    Input in(data, size);
    const std::uint8_t flags = in.Byte();
    DaemonOptions options = Options();
    options.punkbuster_installed = (flags & 1) != 0;
    SetOptions(options);
    const std::string list = ServerBanListPath();
    const std::string game = GameBanListPath();
    const std::string punkbuster = PunkBusterBanListPath();
    std::filesystem::create_directories(std::filesystem::path(punkbuster).parent_path());
    fuzz::WriteBytes(list, in.Until('\0'));
    fuzz::WriteBytes(game, in.Until('\0'));
    fuzz::WriteBytes(punkbuster, in.Until('\0'));
    // Normalised as the unban does it before it rewrites the list.
    const std::string address = admin_internal::UnbanIdentifier(std::string(in.Until(',')).c_str());
    const std::string keyhash = admin_internal::UnbanIdentifier(std::string(in.Until(',')).c_str());
    const std::string guid = admin_internal::UnbanIdentifier(std::string(in.Rest()).c_str());
    const bool clear_address = (flags & 2) != 0;
    const bool clear_keyhash = (flags & 4) != 0;
    const bool clear_guid = (flags & 8) != 0;

    VerifyBanListSync();
    FindBanLine(list.c_str(), address.c_str());

    if (ClearBanEntries(address.c_str(), keyhash.c_str(), guid.c_str(), clear_address,
                        clear_keyhash, clear_guid) == 1) {
        const std::string once = fuzz::ReadBytes(list);
        for (const std::string& line : Lines(once)) {
            admin_internal::BanFields row;
            FUZZ_CHECK(admin_internal::ParseBanLine(line, row) == 8);
            FUZZ_CHECK(!(row.address == "*" && row.keyhash == "*" && row.guid == "*"));
            if (clear_address && !address.empty()) {
                FUZZ_CHECK(strcasecmp(row.address.c_str(), address.c_str()) != 0);
            }
            if (clear_keyhash && !keyhash.empty()) {
                FUZZ_CHECK(strcasecmp(row.keyhash.c_str(), keyhash.c_str()) != 0);
            }
            if (clear_guid && !guid.empty()) {
                FUZZ_CHECK(strcasecmp(row.guid.c_str(), guid.c_str()) != 0);
            }
        }
        FUZZ_CHECK(ClearBanEntries(address.c_str(), keyhash.c_str(), guid.c_str(), clear_address,
                                   clear_keyhash, clear_guid) == 1);
        FUZZ_CHECK(fuzz::ReadBytes(list) == once);
    }

    if ((flags & 16) != 0) {
        SyncToServerBanList();
    } else {
        SyncFromServerBanList();
        // The rebuilt list holds complete rows only.
        for (const std::string& line : Lines(fuzz::ReadBytes(list))) {
            admin_internal::BanFields row;
            FUZZ_CHECK(admin_internal::ParseBanLine(line, row) == 8);
        }
    }
    VerifyBanListSync();
    return 0;
}
