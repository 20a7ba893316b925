// mods.con, maps.con and the unpure mods list, from the server directory's mods/ folder.

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/log.h"
#include "base/options.h"
#include "base/util.h"
#include "maps/internal.h"
#include "maps/maps.h"

namespace orvane {
namespace {

// Scans the mods installed on a game server and writes two line-based lists from what it finds.
// WriteMapsFile takes its mod names from mods.con in the settings directory, so the mod list has
// to be there before the maps can be listed. Both writers gather their output in a string and
// write it through an AtomicFile only once the whole scan has succeeded. The mod scan also
// replaces a shared in-memory list of mods without contentcrc32.con, which UnpureMods and
// UnpureModsLine serve until the next scan or ResetDiscovery.
constexpr std::size_t kModsLineMax = 1023;  // a longer line is not a mod name anyway

std::string g_unpure_mods;

std::string Lower(std::string text) {
    for (char& c : text) {
        // tolower is undefined for negative values, which a plain char can hold for bytes above
        // 127, hence the cast.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// Both output files hold one record per line, so a directory entry named "a\nb" would read back as
// two records; the scans skip such names.
bool HasLineBreak(const char* name) {
    return std::strpbrk(name, "\r\n") != nullptr;
}

bool Exists(const std::string& path) {
    return FileExists(path.c_str()) != 0;
}

// Opens the target through an AtomicFile, creating its missing directories first.
bool OpenTarget(AtomicFile& out, const char* path) {
    if (path == nullptr) {
        LastError = EINVAL;
        return false;
    }
    EnsureFile(path, kEnsureDirectoriesOnly);
    return out.Open(path);
}

// Empty content is still committed, so a scan that finds nothing leaves an empty file, not the old
// list.
bool WriteAndCommit(AtomicFile& out, const std::string& content) {
    if (!content.empty() &&
        std::fwrite(content.data(), 1, content.size(), out.stream()) != content.size()) {
        // errno may still be 0 after a short write; EIO then keeps LastError from reporting
        // success.
        LastError = errno != 0 ? errno : EIO;
        return false;
    }
    return out.Commit();
}

// The failure of a directory scan, with the folder to check.
int DirectoryFailure(const char* what, const std::string& path) {
    // Reads errno first, before logging can change it, so callers must restore errno if they made
    // other calls after the failure. The constant 0 lets WriteModsFile return the result directly.
    LastError = errno;
    LogMessage(kLogError, "Couldn't detect available %s! %s", what, ErrorText(LastError));
    LogMessage(kLogError, "Verify all directory names in %s exist and are lowercase.",
               path.c_str());
    return 0;
}

// An entry of a levels folder that is a map archive of its own.
bool IsMapArchive(const char* entry) {
    // The extension matches in all upper or all lower case only. With "_0" excluded, "berlin.rfa"
    // is taken while "berlin_001.rfa" is not.
    return (std::strstr(entry, ".RFA") != nullptr || std::strstr(entry, ".rfa") != nullptr) &&
           std::strstr(entry, "_0") == nullptr;
}

// The map name of an archive: its first 63 characters in lower case, cut at ".rfa".
std::string MapNameOf(const char* entry) {
    std::string map = Lower(std::string(entry, strnlen(entry, kMapNameMax)));
    const std::size_t ending = map.find(".rfa");
    if (ending != std::string::npos) {
        map.resize(ending);
    }
    return map;
}

// Appends the lines of one mod's maps; false when its levels folder cannot be read.
bool ScanLevels(const std::string& mod, std::string& lines) {
    const std::string& server = Paths().server_dir;
    const std::string levels = server + "/mods/" + mod + "/archives/bf1942/levels/";
    if (Options().debug) {
        LogMessage(kLogDebug, "DEBUG: WriteMapsFile: path=%s\n", levels.c_str());
    }
    DIR* dir = opendir(levels.c_str());
    if (dir == nullptr) {
        DirectoryFailure("maps", levels);
        return false;
    }
    const std::string base_levels = server + "/mods/bf1942/archives/bf1942/levels/";
    const bool is_base = strcasecmp(mod.c_str(), "bf1942") == 0;
    // readdir returns null both at the end and on an error, and only errno tells them apart. It is
    // therefore cleared before each call, on every path through the loop, because the calls in the
    // body may leave it set.
    errno = 0;
    while (const dirent* entry = readdir(dir)) {
        if (!IsMapArchive(entry->d_name)) {
            errno = 0;
            continue;
        }
        if (HasLineBreak(entry->d_name)) {
            LogMessage(kLogWarning,
                       "WARNING: Skipped a map archive with a line break in its name in %s.",
                       levels.c_str());
            errno = 0;
            continue;
        }
        const std::string map = MapNameOf(entry->d_name);
        unsigned base = 0;
        const std::string base_archive = base_levels + map + ".rfa";
        // Checking for the file first avoids the error DetectGameTypes logs for an archive it
        // cannot open, since a mod's own maps need not exist in the base game.
        if (!is_base && Exists(base_archive)) {
            base = DetectGameTypes(base_archive.c_str());
        }
        // The masks are merged bit by bit: a mod archive with conquest (1) over a base archive
        // with conquest and CTF (1 + 4 = 5) gives 1 | 5 = 5.
        const unsigned mask = DetectGameTypes((levels + map + ".rfa").c_str()) | base;
        if (mask != 0) {
            char line[256];
            std::snprintf(line, sizeof line, "%s,%s,%u\n", mod.c_str(), map.c_str(), mask);
            lines += line;
        } else if (Options().debug) {
            LogMessage(kLogDebug, "DEBUG: Couldn't detect any game types for %s/%s!", mod.c_str(),
                       map.c_str());
        }
        errno = 0;
    }
    // Saved before closedir, which may overwrite errno.
    const int read_error = errno;
    closedir(dir);
    if (read_error != 0) {
        errno = read_error;
        DirectoryFailure("maps", levels);
        return false;
    }
    return true;
}

}  // namespace

int WriteModsFile(const char* path) {
    AtomicFile out;
    if (!OpenTarget(out, path)) {
        LogMessage(kLogError, "Couldn't open mods file! %s", ErrorText(LastError));
        return 0;
    }
    const std::string mods_dir = Paths().server_dir + "/mods/";
    DIR* dir = opendir(mods_dir.c_str());
    if (dir == nullptr) {
        return DirectoryFailure("mods", mods_dir);
    }
    std::string lines;
    // Kept apart from g_unpure_mods during the walk, so a scan that stops part-way leaves the
    // earlier list in place.
    std::string unpure;
    errno = 0;
    while (const dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
            errno = 0;
            continue;
        }
        if (HasLineBreak(entry->d_name)) {
            LogMessage(kLogWarning,
                       "WARNING: Skipped a mod directory with a line break in its name in %s.",
                       mods_dir.c_str());
            errno = 0;
            continue;
        }
        const std::string name = Lower(entry->d_name);
        const std::string mod_path = mods_dir + name;
        if (Options().debug) {
            LogMessage(kLogDebug, "DEBUG: WriteModsFile: path=%s\n", mod_path.c_str());
        }
        struct stat st {};
        // The path uses the lower-cased name, so on a case-sensitive file system an entry "XPack"
        // is looked up as "xpack", not found, and ends the scan. lstat does not follow links, so a
        // symbolic link to a directory is not counted as a mod.
        if (lstat(mod_path.c_str(), &st) != 0) {
            const int saved = errno;
            closedir(dir);
            errno = saved;
            return DirectoryFailure("mods", mod_path);
        }
        if (S_ISDIR(st.st_mode)) {
            if (Exists(mod_path + "/init.con")) {
                lines += name + "\n";
            } else if (Options().debug) {
                LogMessage(kLogDebug, "DEBUG: Couldn't detect init.con for mod %s!", name.c_str());
            }
            // Independent of the init.con test: a directory missing both files is left out of
            // mods.con but still listed as unpure.
            if (!Exists(mod_path + "/contentcrc32.con")) {
                if (!unpure.empty()) {
                    unpure += ',';
                }
                unpure += name;
            }
        }
        errno = 0;
    }
    const int read_error = errno;
    closedir(dir);
    if (read_error != 0) {
        errno = read_error;
        return DirectoryFailure("mods", mods_dir);
    }
    g_unpure_mods = unpure;
    if (!WriteAndCommit(out, lines)) {
        LogMessage(kLogError, "Couldn't write mods file! %s", ErrorText(LastError));
        return 0;
    }
    return 1;
}

int WriteMapsFile(const char* path) {
    const std::string mods_file = SettingsFile("mods.con");
    std::FILE* in = OpenRegularFile(mods_file.c_str());
    if (in == nullptr) {
        LastError = errno;
        LogMessage(kLogError, "Couldn't open %s file! %s", mods_file.c_str(), ErrorText(LastError));
        return 0;
    }
    AtomicFile out;
    if (!OpenTarget(out, path)) {
        LogMessage(kLogError, "Couldn't open %s file! %s", path ? path : "(null)",
                   ErrorText(LastError));
        std::fclose(in);
        return 0;
    }
    std::string lines;
    std::string mod;
    bool overlong = false;
    while (maps_internal::ReadLine(in, mod, kModsLineMax, &overlong)) {
        if (mod.empty() && !overlong) {
            break;  // an empty line ends the list
        }
        // A name of exactly 30 characters passes; one of 31 is skipped and the loop goes on with
        // the next mod.
        if (overlong || mod.size() > static_cast<std::size_t>(kModNameMax)) {
            LogMessage(kLogWarning,
                       "WARNING: Mod name %s in %s is longer than %i characters, its maps "
                       "are not listed.",
                       mod.c_str(), mods_file.c_str(), kModNameMax);
            continue;
        }
        // One unreadable levels folder abandons the whole list, so no partial maps file is
        // committed.
        if (!ScanLevels(mod, lines)) {
            std::fclose(in);
            return 0;
        }
    }
    // ReadLine returns false at the end of the file and on a read error alike, so the stream has
    // to be asked before it is closed.
    if (std::ferror(in)) {
        LastError = errno != 0 ? errno : EIO;
        LogMessage(kLogError, "Couldn't read mods file! %s", ErrorText(LastError));
        std::fclose(in);
        return 0;
    }
    std::fclose(in);
    if (!WriteAndCommit(out, lines)) {
        LogMessage(kLogError, "Couldn't write %s file! %s", path, ErrorText(LastError));
        return 0;
    }
    return 1;
}

// The reference is to the live list, so a later scan or reset changes what the caller sees; copy
// it to keep a snapshot.
const std::string& UnpureMods() {
    return g_unpure_mods;
}

std::string UnpureModsLine() {
    if (g_unpure_mods.empty()) {
        return "";
    }
    return "game.serverUnpureMods " + g_unpure_mods + "\r\n";
}

namespace maps_internal {
void ResetDiscovery() {
    g_unpure_mods.clear();
}
}  // namespace maps_internal

}  // namespace orvane
