#include "remote/dispatch.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "base/action_queue.h"
#include "base/clock.h"
#include "base/log.h"
#include "base/options.h"
#include "clients/accounts.h"
#include "proto/transfer.h"
#include "proto/wire.h"
#include "settings/game_config.h"
#include "settings/rows.h"
#include "settings/settings_file.h"
#include "settings/table.h"
#include "supervisor/process.h"
#include "supervisor/start.h"

namespace orvane {

namespace {

enum class Rights { kAny, kBits, kAdmin, kNobody };
enum class Request { kNone, kFile, kText };
enum class Reply { kNone, kFile, kText, kEvents };

struct CommandSpec {
    std::uint32_t code;
    Rights rights;
    std::uint32_t bits;  // kBits: any one of these bits suffices
    Request request;
    Reply reply;
    std::uint32_t action;  // the queued action, 0 when the command is served here
    CommandHandler handler;
};

// ---- paths ----

std::string SettingsPath(const char* name) {
    return SettingsFile(name);
}

// The overlay directory when one is set, else the server directory; with a trailing "/".
std::string BaseDir() {
    const DaemonPaths& paths = Paths();
    if (!paths.overlay_dir.empty()) {
        return paths.overlay_dir;
    }
    return paths.server_dir + "/";
}

// Transfer files that exist only for one command live in the server directory.
std::string TransferPath(const char* name) {
    return Paths().server_dir + "/" + name;
}

// When the server directory is the settings directory, a transfer file would be the
// stored file itself; such downloads are refused.
bool TransferDirIsSettingsDir() {
    char a[PATH_MAX];
    char b[PATH_MAX];
    const DaemonPaths& paths = Paths();
    if (realpath(paths.server_dir.c_str(), a) == nullptr ||
        realpath(paths.settings_dir.c_str(), b) == nullptr) {
        return paths.server_dir == paths.settings_dir;
    }
    return std::strcmp(a, b) == 0;
}

// ---- helpers of the handlers ----

// Answers a command that cannot be served here (defined below the command table).
int Unavailable(int slot, int fd, std::uint32_t code);

const ClientSession& Session(int slot) {
    return *ClientSlot(slot);
}

int SendStoredFile(int fd, const std::string& path) {
    SendFile(fd, path.c_str());
    return 1;
}

// Receives an upload into `path`; on success broadcasts `event` to all but the uploader
// and logs "User %s at %s updated <what>.".
int ReceiveStoredFile(int slot, int fd, const std::string& path, std::uint32_t event,
                      const char* what) {
    if (ReceiveFile(fd, path.c_str()) == 0) {
        return 1;
    }
    BroadcastEvent(event, nullptr, 0, slot);
    LogMessage(6, "User %s at %s updated %s.", Session(slot).userName, Session(slot).address, what);
    return 1;
}

// ---- the commands served here ----

int GetMapRotation(int, int fd, const char*) {
    return SendStoredFile(fd, SettingsPath("servermaplist.con"));
}

int PutMapRotation(int slot, int fd, const char*) {
    const std::string path = SettingsPath("servermaplist.con");
    if (ReceiveFile(fd, path.c_str()) == 0) {
        return 1;
    }
    BroadcastEvent(kEventMapRotationChanged, nullptr, 0, slot);
    const ClientSession& s = Session(slot);
    LogMessage(6, "User %s at %s updated the map rotation.", s.userName, s.address);
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && st.st_size == 0) {
        LogMessage(6, "WARNING: User %s at %s saved an empty map rotation!", s.userName, s.address);
    }
    return 1;
}

int GetPlayerMenu(int, int fd, const char*) {
    return SendStoredFile(fd, SettingsPath("playermenu.con"));
}

int GetBanList(int, int fd, const char*) {
    return SendStoredFile(fd, SettingsPath("serverbanlist.con"));
}

int PutBanList(int slot, int fd, const char*) {
    return ReceiveStoredFile(slot, fd, SettingsPath("serverbanlist.con"), kEventBanListChanged,
                             "the banlist");
}

int GetSchedule(int, int fd, const char*) {
    return SendStoredFile(fd, SettingsPath("serverschedule.con"));
}

int GetAnnouncements(int, int fd, const char*) {
    return SendStoredFile(fd, SettingsPath("announcements.con"));
}

int PutAnnouncements(int slot, int fd, const char*) {
    return ReceiveStoredFile(slot, fd, SettingsPath("announcements.con"),
                             kEventAnnouncementsChanged, "the announcements");
}

int GetBannedWords(int, int fd, const char*) {
    return SendStoredFile(fd, SettingsPath("bannedwords.con"));
}

int PutPunkBusterConfig(int slot, int fd, const char*) {
    const std::string path = BaseDir() + "pb/pbsv.cfg";
    if (ReceiveFile(fd, path.c_str()) == 0) {
        return 1;
    }
    LogMessage(6, "User %s at %s updated the PunkBuster server config.", Session(slot).userName,
               Session(slot).address);
    return 1;
}

// Large logs go out as their last 32768 bytes, copied into a private temporary file (a
// fresh name per request, never a fixed one in the shared temporary directory).
int GetLog(int, int fd, const char*) {
    const std::string& log = Paths().log_file;
    struct stat st {};
    if (stat(log.c_str(), &st) == 0 && st.st_size <= kLogTailSize) {
        SendFile(fd, log.c_str());
        return 1;
    }
    char tail[] = "/tmp/orvaned.log.XXXXXX";
    const int tmp = mkstemp(tail);
    if (tmp < 0) {
        LastError = errno;
        LogMessage(6, "Couldn't open temp file! %s", ErrorText(errno));
        SendWord(fd, kRefusalMarker);
        return 1;
    }
    close(tmp);
    CopyLogTail(tail);
    SendFile(fd, tail);
    unlink(tail);
    return 1;
}

// Sends a file prepared for this one command and deletes it.
int SendTransferFile(int fd, const std::string& path, bool prepared) {
    if (prepared) {
        SendFile(fd, path.c_str());
    } else {
        SendWord(fd, kRefusalMarker);
    }
    unlink(path.c_str());
    return 1;
}

int GetSettings(int slot, int fd, const char*) {
    if (TransferDirIsSettingsDir()) {
        SendWord(fd, kRefusalMarker);
        return 1;
    }
    const std::string path = TransferPath("orvane.con");
    return SendTransferFile(fd, path, SaveSettingsFile(path.c_str(), Session(slot).access) != 0);
}

int PutSettings(int slot, int fd, const char*) {
    const std::string path = TransferPath("orvane.con");
    if (TransferDirIsSettingsDir()) {
        // The transfer file would be the stored settings file, which is then deleted:
        // never receive over it.
        return Unavailable(slot, fd, kCmdPutSettings);
    }
    if (ReceiveFile(fd, path.c_str()) == 0) {
        return 1;
    }
    LoadSettingsFile(path.c_str(), Session(slot).access, slot);
    unlink(path.c_str());
    SaveSettingsFile(SettingsPath("orvane.con").c_str(), kPageMaskAll);
    WriteServerAutoexecFile(SettingsPath("serverautoexec.con").c_str());
    BroadcastEvent(kEventSettingsChanged, nullptr, 0, slot);
    return 1;
}

int GetUserList(int slot, int fd, const char*) {
    if (TransferDirIsSettingsDir()) {
        SendWord(fd, kRefusalMarker);
        return 1;
    }
    const std::string path = TransferPath(kUserAccessFile);
    return SendTransferFile(fd, path, WriteVisibleUserList(path.c_str(), slot) != 0);
}

int PutUserList(int slot, int fd, const char*) {
    const std::string path = TransferPath(kUserAccessFile);
    if (TransferDirIsSettingsDir()) {
        // Never receive over the stored accounts file.
        return Unavailable(slot, fd, kCmdPutUserList);
    }
    if (ReceiveFile(fd, path.c_str()) == 0) {
        return 1;
    }
    MergeUserList(path.c_str(), slot);
    unlink(path.c_str());
    BroadcastEvent(kEventUserListChanged, nullptr, 0, slot);
    LogMessage(6, "User %s at %s updated the user list.", Session(slot).userName,
               Session(slot).address);
    return 1;
}

int StartServerCommand(int slot, int, const char*) {
    const ClientSession& s = Session(slot);
    if (Server().running) {
        BroadcastEvent(kEventAlreadyRunning, nullptr, 0, 0);
        LogMessage(6, "User %s at %s tried to start the server but it is already running.",
                   s.userName, s.address);
        return 1;
    }
    if (StartServer() != 0) {
        LogMessage(6, "User %s at %s started the server.", s.userName, s.address);
    } else {
        NotifyClient(slot, kEventActionFailed, nullptr, 0);
    }
    return 1;
}

int StopServerCommand(int slot, int, const char*) {
    const ClientSession& s = Session(slot);
    if (!Server().running) {
        BroadcastEvent(kEventAlreadyStopped, nullptr, 0, 0);
        LogMessage(6, "User %s at %s tried to stop the server but it is already stopped.",
                   s.userName, s.address);
        return 1;
    }
    if (StopServer() != 0) {
        LogMessage(6, "User %s at %s stopped the server.", s.userName, s.address);
    } else {
        NotifyClient(slot, kEventActionFailed, nullptr, 0);
    }
    return 1;
}

int GetPunkBusterConfig(int, int fd, const char*) {
    return SendStoredFile(fd, BaseDir() + "pb/pbsv.cfg");
}

int KeepAlive(int slot, int, const char*) {
    NotifyClient(slot, kEventKeepAlive, nullptr, 0);
    return 1;
}

// ---- the command table ----

#define CMD(code, rights, bits, request, reply, action, handler) \
    { code, Rights::rights, bits, Request::request, Reply::reply, action, handler }

const CommandSpec g_commands[] = {
    CMD(kCmdGetSettings, kAny, 0, kNone, kFile, 0, GetSettings),
    CMD(kCmdPutSettings, kAny, 0, kFile, kNone, 0, PutSettings),
    CMD(kCmdGetPunkBusterConfig, kBits, kAccessPunkBuster, kNone, kFile, 0, GetPunkBusterConfig),
    CMD(kCmdPutPunkBusterConfig, kBits, kAccessPunkBuster, kFile, kNone, 0, PutPunkBusterConfig),
    CMD(kCmdSavePunkBuster, kBits, kAccessPunkBuster, kNone, kEvents, kActionSavePunkBuster,
        nullptr),
    CMD(kCmdLoadPunkBuster, kBits, kAccessPunkBuster, kNone, kEvents, kActionLoadPunkBuster,
        nullptr),
    CMD(kCmdReserved6, kNobody, 0, kNone, kNone, 0, nullptr),
    CMD(kCmdReserved7, kNobody, 0, kNone, kNone, 0, nullptr),
    CMD(kCmdGetMods, kBits, kAccessMaps, kNone, kFile, 0, nullptr),
    CMD(kCmdGetMaps, kBits, kAccessMaps, kNone, kFile, 0, nullptr),
    CMD(kCmdGetMapRotation, kBits, kAccessMaps, kNone, kFile, 0, GetMapRotation),
    CMD(kCmdPutMapRotation, kBits, kAccessMaps, kFile, kNone, 0, PutMapRotation),
    CMD(kCmdGetPlayerList, kBits, kAccessPlayers, kNone, kFile, 0, nullptr),
    CMD(kCmdGetClientList, kBits, kAccessClients, kNone, kFile, 0, nullptr),
    CMD(kCmdGetPlayerMenu, kBits, kAccessPlayers, kNone, kFile, 0, GetPlayerMenu),
    CMD(kCmdGetBanList, kBits, kAccessBans, kNone, kFile, 0, GetBanList),
    CMD(kCmdPutBanList, kBits, kAccessBans, kFile, kNone, 0, PutBanList),
    CMD(kCmdGetUserList, kBits, kAccessUsers, kNone, kFile, 0, GetUserList),
    CMD(kCmdPutUserList, kBits, kAccessUsers, kFile, kNone, 0, PutUserList),
    CMD(kCmdGetSchedule, kBits, kAccessSchedule, kNone, kFile, 0, GetSchedule),
    CMD(kCmdPutSchedule, kBits, kAccessSchedule, kFile, kNone, 0, nullptr),
    CMD(kCmdGetStatusSummary, kBits, kAccessStatus, kNone, kText, 0, nullptr),
    CMD(kCmdGetAnnouncements, kBits, kAccessPage4, kNone, kFile, 0, GetAnnouncements),
    CMD(kCmdPutAnnouncements, kBits, kAccessPage4, kFile, kNone, 0, PutAnnouncements),
    CMD(kCmdGetBannedWords, kBits, kAccessPlayers | kAccessPage4, kNone, kFile, 0, GetBannedWords),
    CMD(kCmdPutBannedWords, kBits, kAccessPlayers | kAccessPage4, kFile, kNone, 0, nullptr),
    CMD(kCmdStartServer, kBits, kAccessServerControl, kNone, kEvents, 0, StartServerCommand),
    CMD(kCmdStopServer, kBits, kAccessServerControl, kNone, kEvents, 0, StopServerCommand),
    CMD(kCmdPause, kBits, kAccessServerControl, kNone, kEvents, kActionPause, nullptr),
    CMD(kCmdGetGameAddress, kBits, kAccessPlayers, kNone, kText, 0, nullptr),
    CMD(kCmdChangeMap, kBits, kAccessMaps, kText, kEvents, kActionChangeMap, nullptr),
    CMD(kCmdNextMap, kBits, kAccessMaps, kNone, kEvents, kActionRunNextMap, nullptr),
    CMD(kCmdSetNextMap, kBits, kAccessMaps, kText, kEvents, kActionSetNextMap, nullptr),
    CMD(kCmdSetIdleMap, kBits, kAccessMaps, kText, kEvents, kActionSetIdleMap, nullptr),
    CMD(kCmdRestartMap, kBits, kAccessMaps, kNone, kEvents, kActionRestartMap, nullptr),
    CMD(kCmdKickPlayer, kBits, kAccessPlayers, kText, kEvents, kActionKickPlayer, nullptr),
    CMD(kCmdDisconnectClient, kAdmin, 0, kText, kEvents, kActionDisconnectClient, nullptr),
    CMD(kCmdBanPlayer, kBits, kAccessPlayers | kAccessBans, kText, kEvents, kActionBanPlayer,
        nullptr),
    CMD(kCmdRemoveBan, kBits, kAccessBans, kText, kEvents, kActionRemoveBan, nullptr),
    CMD(kCmdClearBanList, kBits, kAccessBans, kNone, kEvents, kActionClearBans, nullptr),
    CMD(kCmdBanPlayerName, kBits, kAccessPlayers, kText, kEvents, kActionBanName, nullptr),
    CMD(kCmdCheckBanSync, kAdmin, 0, kNone, kEvents, kActionVerifyBanSync, nullptr),
    CMD(kCmdSyncToServerBans, kAdmin, 0, kNone, kEvents, kActionSyncToServerBans, nullptr),
    CMD(kCmdSyncFromServerBans, kAdmin, 0, kNone, kEvents, kActionSyncFromServerBans, nullptr),
    CMD(kCmdChatMessage, kAny, 0, kText, kEvents, kActionSayChat, nullptr),
    CMD(kCmdServerMessage, kAny, 0, kText, kEvents, kActionServerMessage, nullptr),
    CMD(kCmdConsoleCommand, kBits, kAccessConsole, kText, kEvents, kActionConsoleCommand, nullptr),
    CMD(kCmdChangeOwnPassword, kAny, 0, kText, kEvents, kActionChangeOwnPassword, nullptr),
    CMD(kCmdGetLog, kBits, kAccessLog, kNone, kFile, 0, GetLog),
    CMD(kCmdScreenshot, kBits, kAccessPlayers, kText, kEvents, kActionScreenshot, nullptr),
    CMD(kCmdKeepAlive, kAny, 0, kNone, kEvents, 0, KeepAlive),
};

#undef CMD

static_assert(sizeof(g_commands) / sizeof(g_commands[0]) == kCmdLast - kCmdFirst + 1);

const CommandSpec* FindCommand(std::uint32_t code) {
    if (code < kCmdFirst || code > kCmdLast) {
        return nullptr;
    }
    return &g_commands[code - kCmdFirst];
}

// A command whose module is not part of this daemon: its request is consumed so that the
// connection stays in step, and the client gets the answer for "cannot be produced" of the
// command's reply form.
int ServeUnavailable(int slot, int fd, const CommandSpec& spec) {
    const ClientSession& s = Session(slot);
    if (spec.request == Request::kFile) {
        char scratch[] = "/tmp/orvaned.upload.XXXXXX";
        const int tmp = mkstemp(scratch);
        if (tmp < 0) {
            // Nowhere to put the bytes: end the connection rather than lose step.
            LastError = errno;
            LogMessage(6, "Couldn't open temp file! %s", ErrorText(errno));
            shutdown(fd, SHUT_RDWR);
            return 0;
        }
        close(tmp);
        const int received = ReceiveFile(fd, scratch);
        unlink(scratch);
        if (received == 0) {
            return 0;
        }
    }
    LogMessage(6, "User %s at %s asked for command %.8lX, which this daemon cannot serve.",
               s.userName, s.address, static_cast<unsigned long>(spec.code));
    switch (spec.reply) {
        case Reply::kFile:
            SendWord(fd, kRefusalMarker);
            break;
        case Reply::kText:
            SendWord(fd, 0);
            break;
        case Reply::kNone:
        case Reply::kEvents:
            NotifyClient(slot, kEventActionFailed, nullptr, 0);
            break;
    }
    return 1;
}

int Unavailable(int slot, int fd, std::uint32_t code) {
    return ServeUnavailable(slot, fd, *FindCommand(code));
}

}  // namespace

int CommandAllowed(ActorId actor, std::uint32_t code) {
    const std::uint32_t access = ActorAccess(actor);
    const CommandSpec* spec = FindCommand(code);
    if (access == 0 || spec == nullptr) {
        return 0;
    }
    switch (spec->rights) {
        case Rights::kAny:
            return 1;
        case Rights::kBits:
            return (access & spec->bits) != 0 ? 1 : 0;
        case Rights::kAdmin:
            return access == kAccessAdmin ? 1 : 0;
        case Rights::kNobody:
            return 0;
    }
    return 0;
}

int DispatchCommand(int slot) {
    if (slot < 1 || slot > kMaxClients) {
        return 0;
    }
    const ClientSession& session = *ClientSlot(slot);
    const int fd = session.socket;
    const int actor = FindSlotBySocket(fd);
    if (actor < 0 || fd == 0) {
        LogMessage(6, "SECURITY ALERT! Received client command from unknown client at %s!",
                   "[unknown]");
        return 0;
    }

    std::uint32_t code = 0;
    if (ReceiveWord(fd, &code) == 0) {
        LogMessage(6, "Couldn't receive command from client at %s! %s", session.address,
                   ErrorText(LastError));
        return 0;
    }
    const CommandSpec* spec = FindCommand(code);
    if (spec == nullptr) {
        LogMessage(6, "Received bogus command %.8lX from client at %s!",
                   static_cast<unsigned long>(code), session.address);
        return 0;
    }
    if (CommandAllowed(actor, code) == 0) {
        LogMessage(6, "SECURITY ALERT! Client at %s does not have access to command %.8lX!",
                   session.address, static_cast<unsigned long>(code));
        LogMessage(6, "DEBUG: Client: username=%s, address=%s, socket=%i, access=%0Xl",
                   session.userName, session.address, session.socket, session.access);
        return 0;
    }

    char text[kTextKeep + 1] = {};
    if (spec->request == Request::kText && ReceiveText(fd, text, sizeof text) == 0) {
        return 0;
    }

    int served = 0;
    if (spec->handler != nullptr) {
        served = spec->handler(slot, fd, spec->request == Request::kText ? text : nullptr);
    } else if (spec->action != 0) {
        PostAction(spec->action, spec->request == Request::kText ? text : nullptr, slot, 0);
        served = 1;
    } else {
        served = ServeUnavailable(slot, fd, *spec);
    }
    if (served == 0) {
        return 0;
    }

    // The handler may have ended the session (a dead socket found by a broadcast).
    if (session.socket == fd) {
        const std::time_t now = static_cast<std::time_t>(Now());
        char stamp[64] = {};
        if (ctime_r(&now, stamp) != nullptr) {
            StampLastCommand(slot, stamp);
        }
    }
    return 1;
}

}  // namespace orvane
