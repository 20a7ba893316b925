#include "settings/game_config.h"

#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/log.h"
#include "base/options.h"
#include "base/util.h"
#include "settings/rows.h"
#include "settings/settings_file.h"
#include "settings/table.h"

namespace orvane {

namespace {

// Compares only the first seven characters, in any case, so "manager.gravity" and
// "Manager.autoBan" both match.
bool IsManagerKey(const char* key) {
    return strncasecmp(key, "manager", 7) == 0;
}

// Both files hold passwords (the game's and the remote console's): only the daemon's user,
// which the game runs as, may read them.
bool WriteWhole(const char* path, const std::string& content) {
    EnsureFile(path, kEnsureDirectoriesOnly);
    return WriteFileAtomically(path, content, 0600, kAtomicForceMode);
}

}  // namespace

std::string ServerSettingsContent(const std::string& unpure) {
    std::string out;
    const bool bind_all = SettingValue(Setting::kManagerBindAllIntefaces) != 0;
    const SettingEntry* table = SettingsTable();
    for (int i = 0; i < kSettingCount; ++i) {
        const SettingEntry& row = table[i];
        if (row.name[0] == '\0') {
            continue;
        }
        if (bind_all && row.type == SettingType::kIPv4Address &&
            strcasecmp(row.name, "game.serverIP") == 0) {
            // The game binds every interface; the stored address stays as it is.
            SettingEntry any = row;
            any.value = 0;
            WriteSettingLine(out, row.name, any);
            continue;
        }
        WriteSettingLine(out, row.name, row);
    }
    if (!unpure.empty()) {
        out += "game.serverUnpureMods ";
        out += unpure;
        out += "\r\n";
    }
    // The "@" commands of the command line, as given (never taken as a format).
    out += ServerCmds();
    return out;
}

std::string ServerAutoexecContent() {
    std::string out;
    if (SettingValue(Setting::kManagerEnableRemoteConsole) != 0) {
        out += "admin.enableRemoteConsole ";
        out += SettingText(Setting::kManagerConsoleUsername);
        out += ' ';
        out += SettingText(Setting::kManagerConsolePassword);
        out += ' ';
        out += std::to_string(static_cast<long>(SettingValue(Setting::kManagerConsolePort)));
        out += '\n';
    }
    if (SettingValue(Setting::kManagerEnableRemoteAdmin) != 0) {
        out += "admin.enableRemoteAdmin ";
        out += SettingText(Setting::kManagerConsolePassword);
        out += '\n';
    }
    const bool gravity = SettingValue(Setting::kManagerGravity) != 0;
    const SettingEntry* table = SettingsTable();
    for (int i = 0; i < kSettingCount; ++i) {
        const SettingEntry& row = table[i];
        if (row.alias[0] == '\0' || IsManagerKey(row.alias)) {
            continue;
        }
        if (!gravity && strcasecmp(row.alias, "physics.gravity") == 0) {
            continue;
        }
        WriteSettingLine(out, row.alias, row);
    }
    return out;
}

int WriteServerSettingsFile(const char* path, const std::string& unpure_mods) {
    if (!WriteWhole(path, ServerSettingsContent(unpure_mods))) {
        LogMessage(kLogError, "Couldn't open server settings file! %s", ErrorText(LastError));
        return 0;
    }
    return 1;
}

int WriteServerAutoexecFile(const char* path) {
    if (!WriteWhole(path, ServerAutoexecContent())) {
        LogMessage(kLogError, "Couldn't open server autoexec file! %s", ErrorText(LastError));
        return 0;
    }
    return 1;
}

int ReadConKeyValue(const char* path, const char* key, char* buffer, std::size_t size) {
    struct stat st {};
    if (stat(path, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) {
        LastError = ENOENT;
        return 0;
    }
    std::FILE* file = OpenRegularFile(path);
    if (file == nullptr) {
        LastError = errno;
        LogMessage(kLogError, "Couldn't open file %s! %s", path, ErrorText(LastError));
        return 0;
    }
    char line[kSettingLineMax + 1];
    while (std::fgets(line, sizeof line, file) != nullptr) {
        line[std::strcspn(line, "\r\n")] = '\0';
        char* word = line;
        while (*word == ' ') {
            ++word;
        }
        char* end = std::strchr(word, ' ');
        if (end == nullptr || end == word) {
            continue;
        }
        *end = '\0';
        const char* value = end + 1;
        if (strcasecmp(word, key) != 0 || *value == '\0') {
            continue;
        }
        if (buffer != nullptr && size > 0) {
            std::size_t n = std::strlen(value);
            if (n > size - 1) {
                n = size - 1;
            }
            std::memcpy(buffer, value, n);
            buffer[n] = '\0';
        }
        std::fclose(file);
        return 1;
    }
    if (std::ferror(file)) {
        LastError = errno != 0 ? errno : EIO;
        LogMessage(kLogError, "Couldn't read settings file %s! %s", path, ErrorText(LastError));
        std::fclose(file);
        return 0;
    }
    std::fclose(file);
    return 0;
}

int SetConKeyLine(const char* path, const char* key, const char* value) {
    // A key line is one line: a value that carries a line break is cut there, so no caller's
    // text can add further lines (commands) to a file the game executes.
    const std::size_t length = value != nullptr ? std::strcspn(value, "\r\n") : 0;
    // A value that starts with a line break also has length 0, so "\nabc" removes the key's lines
    // just as null does.
    if (length == 0) {
        return ReplaceMatchingLines(path, key, nullptr);
    }
    const std::string line = std::string(key) + " " + std::string(value, length);
    return ReplaceMatchingLines(path, key, line.c_str());
}

}  // namespace orvane
