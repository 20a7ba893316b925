#include "orvanectl/commands.h"

namespace orvane::ctl {

namespace {

constexpr FileEntry kFiles[] = {
    {"settings", 0xBABE0000, 0xBABE0001, 0, "the settings pages your account may see"},
    {"pbconfig", 0xBABE0002, 0xBABE0003, 0x20000, "the PunkBuster server configuration (pbsv.cfg)"},
    {"mods", 0xBABE0008, 0, 0x40, "the installed mods"},
    {"maps", 0xBABE0009, 0, 0x40, "the installed maps"},
    {"maprotation", 0xBABE000A, 0xBABE000B, 0x40, "the map rotation (servermaplist.con)"},
    {"playerlist", 0xBABE000C, 0, 0x80, "the players on the game server"},
    {"clientlist", 0xBABE000D, 0, 0x800, "the connected admin clients"},
    {"playermenu", 0xBABE000E, 0, 0x80, "the kick and ban menu (playermenu.con)"},
    {"banlist", 0xBABE000F, 0xBABE0010, 0x100, "the ban list (serverbanlist.con)"},
    {"users", 0xBABE0011, 0xBABE0012, 0x200, "the user accounts within your rights"},
    {"schedule", 0xBABE0013, 0xBABE0014, 0x400, "the event schedule (serverschedule.con)"},
    {"announcements", 0xBABE0016, 0xBABE0017, 0x10, "the announcements (announcements.con)"},
    {"bannedwords", 0xBABE0018, 0xBABE0019, 0x90, "the banned words (bannedwords.con)"},
    {"log", 0xBABE0030, 0, 0x2000, "the daemon's log (its last 32768 bytes when larger)"},
};

constexpr VerbEntry kVerbs[] = {
    {"ping", 0, "ping", "send a keep-alive and wait for its answer"},
    {"watch", 0, "watch", "print every event message as it arrives, one line each"},
    {"get", 2, "get NAME FILE", "download the file NAME into FILE"},
    {"put", 2, "put NAME FILE", "upload FILE as the file NAME"},
};

}  // namespace

const FileEntry* FindFile(const std::string& name) {
    for (const FileEntry& f : kFiles) {
        if (name == f.name) {
            return &f;
        }
    }
    return nullptr;
}

bool MayUse(const FileEntry& file, std::uint32_t access) {
    return access == 0xFFFFFFFFu || file.rights == 0 || (access & file.rights) != 0;
}

const FileEntry* FileTable(std::size_t* count) {
    *count = sizeof kFiles / sizeof kFiles[0];
    return kFiles;
}

const VerbEntry* FindVerb(const std::string& name) {
    for (const VerbEntry& v : kVerbs) {
        if (name == v.name) {
            return &v;
        }
    }
    return nullptr;
}

const VerbEntry* VerbTable(std::size_t* count) {
    *count = sizeof kVerbs / sizeof kVerbs[0];
    return kVerbs;
}

}  // namespace orvane::ctl
