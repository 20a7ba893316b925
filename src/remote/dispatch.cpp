#include "remote/dispatch.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "admin/auto_admin.h"
#include "base/action_queue.h"
#include "base/clock.h"
#include "base/log.h"
#include "base/options.h"
#include "base/util.h"
#include "clients/accounts.h"
#include "gamelink/console.h"
#include "gamelink/game_state.h"
#include "gamelink/live_settings.h"
#include "gamelink/status.h"
#include "maps/maps.h"
#include "proto/transfer.h"
#include "proto/wire.h"
#include "remote/list_files.h"
#include "remote/status_summary.h"
#include "schedule/schedule.h"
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

struct CommandEntry {
    std::uint32_t code;
    Rights rights;
    std::uint32_t bits;  // kBits: any one of these bits suffices
    Request request;
    Reply reply;
    std::uint32_t action;  // the queued action, 0 when the command is served here
    CommandHandler handler;
};

constexpr std::size_t kDiscardChunk = 4096;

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

// An upload that carries passwords: a new file of mode 0600 in place of whatever is at the
// path (a symbolic link planted there is replaced, its target left alone).
int ReceiveSecretTransfer(int fd, const std::string& path) {
    return ReceiveFile(fd, path.c_str(), 0600, kAtomicForceMode | kAtomicNoFollow);
}

// When the server directory is the settings directory, a transfer file would be the
// stored file itself; such downloads and uploads are refused.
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

// ---- request items read and dropped ----

// Reads one file transfer from the client and drops it, writing nothing anywhere. 1 when
// the whole item was read. 0 when it could not be: the connection is then shut down, since
// what follows could no longer be told apart from commands.
int DiscardTransfer(int fd) {
    const auto out_of_step = [fd] {
        shutdown(fd, SHUT_RDWR);
        return 0;
    };
    std::uint32_t n = 0;
    if (ReceiveWord(fd, &n) == 0) {
        return out_of_step();
    }
    if (n == 0 || n == kRefusalMarker) {
        return 1;
    }
    std::uint32_t m = 0;
    std::uint32_t k = 0;
    if (n > kMaxTransferLength || ReceiveWord(fd, &m) == 0 || m > kMaxCompressedLength ||
        ReceiveWord(fd, &k) == 0) {
        return out_of_step();
    }
    char chunk[kDiscardChunk];
    while (m > 0) {
        const std::size_t take = std::min<std::size_t>(m, sizeof chunk);
        if (ReceiveAll(fd, chunk, take) == 0) {
            return out_of_step();
        }
        m -= static_cast<std::uint32_t>(take);
    }
    return 1;
}

// Reads and drops the request item of a command that is not carried out, so that its
// bytes are never taken for further commands. 1 when the stream is in step afterwards.
int DropRequest(int fd, Request request) {
    switch (request) {
        case Request::kNone:
            return 1;
        case Request::kText: {
            char scratch[kTextKeep + 1];
            if (ReceiveText(fd, scratch, sizeof scratch) == 0) {
                shutdown(fd, SHUT_RDWR);
                return 0;
            }
            return 1;
        }
        case Request::kFile:
            return DiscardTransfer(fd);
    }
    return 0;
}

// ---- helpers of the handlers ----

const ClientSession& Session(int slot) {
    return *ClientSlot(slot);
}

int Fail(int slot) {
    NotifyClient(slot, kEventActionFailed, nullptr, 0);
    return 1;
}

int SendStoredFile(int fd, const std::string& path) {
    SendFile(fd, path.c_str());
    return 1;
}

// Sends a file prepared for this one command and deletes it; one that could not be
// prepared is answered with the refusal marker.
int SendTransferFile(int fd, const std::string& path, bool prepared) {
    if (!prepared) {
        SendWord(fd, kRefusalMarker);
        unlink(path.c_str());  // nothing of a failed command stays behind
        return 1;
    }
    SendFile(fd, path.c_str());
    unlink(path.c_str());
    return 1;
}

// An upload whose transfer file would be the stored file itself: the transfer is read
// and dropped and the client told that nothing was taken.
int RefuseUploadOverStoredFile(int slot, int fd, const char* name) {
    if (DiscardTransfer(fd) == 0) {
        return 0;
    }
    LogMessage(6,
               "User %s at %s couldn't upload %s! Its transfer file would replace the stored "
               "file.",
               Session(slot).userName, Session(slot).address, name);
    return Fail(slot);
}

// Receives an upload into `path`; on success broadcasts `event` to all but the uploader
// and logs "User %s at %s updated <what>.". A failed transfer changes nothing and tells
// nobody.
int ReceiveStoredFile(int slot, int fd, const std::string& path, std::uint32_t event,
                      const char* what) {
    if (ReceiveFile(fd, path.c_str()) == 0) {
        return 1;
    }
    BroadcastEvent(event, nullptr, 0, slot);
    LogMessage(6, "User %s at %s updated %s.", Session(slot).userName, Session(slot).address, what);
    return 1;
}

// The whole content of a regular file, or nothing when there is none that can be read
// (a FIFO or a device is never opened: it could block the daemon).
std::optional<std::string> ReadWholeFile(const std::string& path) {
    std::FILE* in = OpenRegularFile(path.c_str());
    if (in == nullptr) {
        return std::nullopt;
    }
    std::string content;
    char chunk[8192];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, in)) > 0) {
        content.append(chunk, got);
    }
    const bool failed = std::ferror(in) != 0;
    std::fclose(in);
    if (failed) {
        return std::nullopt;
    }
    return content;
}

// ---- settings ----

int GetSettings(int slot, int fd, const char*) {
    if (TransferDirIsSettingsDir()) {
        SendWord(fd, kRefusalMarker);
        return 1;
    }
    const std::string path = TransferPath("orvane.con");
    return SendTransferFile(
        fd, path, SaveSettingsFile(path.c_str(), Session(slot).access, kAtomicNoFollow) != 0);
}

// An upload changes the rows of the uploader's pages. It takes effect only once the
// settings file holds it: when loading or saving fails, the table goes back to what the
// stored file holds, the uploader gets 0xBEEF0001 and nobody else hears of it.
int PutSettings(int slot, int fd, const char*) {
    if (TransferDirIsSettingsDir()) {
        return RefuseUploadOverStoredFile(slot, fd, "orvane.con");
    }
    const std::string path = TransferPath("orvane.con");
    if (ReceiveSecretTransfer(fd, path) == 0) {
        unlink(path.c_str());  // a transfer file only ever lives for its command
        return 1;
    }
    const std::vector<SettingEntry> before(SettingsTable(), SettingsTable() + kSettingCount);
    const auto restore = [&before] {
        for (int i = 0; i < kSettingCount; ++i) {
            StoreSettingRow(i, before[static_cast<std::size_t>(i)]);
        }
    };
    const int loaded = LoadSettingsFile(path.c_str(), Session(slot).access, slot);
    unlink(path.c_str());
    if (loaded == 0) {
        restore();
        LogMessage(6, "User %s at %s uploaded settings that couldn't be loaded.",
                   Session(slot).userName, Session(slot).address);
        return Fail(slot);
    }
    if (SaveSettingsFile(SettingsPath("orvane.con").c_str(), kPageMaskAll) == 0) {
        restore();
        return Fail(slot);
    }
    if (Server().running) {
        PushSettingChanges();
    }
    WriteServerAutoexecFile(SettingsPath("serverautoexec.con").c_str());
    BroadcastEvent(kEventSettingsChanged, nullptr, 0, slot);
    return 1;
}

// ---- PunkBuster ----

int GetPunkBusterConfig(int, int fd, const char*) {
    if (ConsoleConnected() && PunkBusterOnServer() &&
        SendConsoleCommand("pb_sv_writecfg") != nullptr) {
        // PunkBuster writes the file on its own time.
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    return SendStoredFile(fd, BaseDir() + "pb/pbsv.cfg");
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

// ---- mods, maps and the rotation ----

int GetMods(int, int fd, const char*) {
    const std::string path = SettingsPath("mods.con");
    WriteModsFile(path.c_str());
    return SendStoredFile(fd, path);
}

int GetMaps(int, int fd, const char*) {
    const std::string path = SettingsPath("maps.con");
    WriteMapsFile(path.c_str());
    return SendStoredFile(fd, path);
}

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

// ---- players and clients ----

int GetPlayerList(int, int fd, const char*) {
    const std::string path = TransferPath("playerlist.con");
    return SendTransferFile(fd, path, WritePlayerListFile(path.c_str()) != 0);
}

int GetClientList(int, int fd, const char*) {
    const std::string path = TransferPath("clientlist.con");
    return SendTransferFile(fd, path, WriteClientListFile(path.c_str()) != 0);
}

int GetPlayerMenu(int, int fd, const char*) {
    return SendStoredFile(fd, SettingsPath("playermenu.con"));
}

// ---- bans ----

int GetBanList(int, int fd, const char*) {
    return SendStoredFile(fd, SettingsPath("serverbanlist.con"));
}

int PutBanList(int slot, int fd, const char*) {
    return ReceiveStoredFile(slot, fd, SettingsPath("serverbanlist.con"), kEventBanListChanged,
                             "the banlist");
}

// ---- user accounts ----

int GetUserList(int slot, int fd, const char*) {
    if (TransferDirIsSettingsDir()) {
        SendWord(fd, kRefusalMarker);
        return 1;
    }
    const std::string path = TransferPath(kUserAccessFile);
    return SendTransferFile(fd, path, WriteVisibleUserList(path.c_str(), slot) != 0);
}

// The merged accounts take effect only once useraccess.con holds them: when the merge or
// its save fails, the table goes back to what the stored file holds, the uploader gets
// 0xBEEF0001 and nobody else hears of it.
int PutUserList(int slot, int fd, const char*) {
    if (TransferDirIsSettingsDir()) {
        return RefuseUploadOverStoredFile(slot, fd, kUserAccessFile);
    }
    const std::string path = TransferPath(kUserAccessFile);
    if (ReceiveSecretTransfer(fd, path) == 0) {
        unlink(path.c_str());  // a transfer file only ever lives for its command
        return 1;
    }
    const std::vector<UserAccount> before(UserTable(), UserTable() + kUserAccountCount);
    const int merged = MergeUserList(path.c_str(), slot);
    unlink(path.c_str());
    if (merged == 0) {
        for (int n = 0; n < kUserAccountCount; ++n) {
            StoreUserRecord(n, before[static_cast<std::size_t>(n)]);
        }
        return Fail(slot);
    }
    BroadcastEvent(kEventUserListChanged, nullptr, 0, slot);
    LogMessage(6, "User %s at %s updated the user list.", Session(slot).userName,
               Session(slot).address);
    return 1;
}

// ---- schedule ----

int GetSchedule(int, int fd, const char*) {
    return SendStoredFile(fd, SettingsPath("serverschedule.con"));
}

// The uploaded schedule replaces the stored one and is loaded. When it cannot be loaded,
// the stored file gets its old content back (the table stays as it was), the uploader
// gets 0xBEEF0001 and nobody else hears of it.
int PutSchedule(int slot, int fd, const char*) {
    const std::string path = SettingsPath("serverschedule.con");
    const std::optional<std::string> previous = ReadWholeFile(path);
    if (ReceiveFile(fd, path.c_str()) == 0) {
        return 1;
    }
    if (LoadSchedule(path.c_str()) == 0) {
        if (previous.has_value()) {
            WriteFileAtomically(path, *previous);
        } else {
            unlink(path.c_str());
        }
        return Fail(slot);
    }
    BroadcastEvent(kEventScheduleChanged, nullptr, 0, slot);
    LogMessage(6, "User %s at %s updated the event schedule.", Session(slot).userName,
               Session(slot).address);
    return 1;
}

// ---- announcements and banned words ----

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

// The words take effect at once: the list is read again after the upload.
int PutBannedWords(int slot, int fd, const char*) {
    if (ReceiveFile(fd, SettingsPath("bannedwords.con").c_str()) == 0) {
        return 1;
    }
    LoadBannedWords();
    BroadcastEvent(kEventBannedWordsChanged, nullptr, 0, slot);
    LogMessage(6, "User %s at %s updated the banned words.", Session(slot).userName,
               Session(slot).address);
    return 1;
}

// ---- the game server ----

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
        Fail(slot);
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
        Fail(slot);
    }
    return 1;
}

// "hostport,internet" of the running game, or the word 0 when it is not known.
int GetGameAddress(int, int fd, const char*) {
    const char* port = nullptr;
    if (Server().running && StatusPort() != 0) {
        port = StatusValue("hostport");
    }
    if (port == nullptr) {
        SendWord(fd, 0);
        return 1;
    }
    const std::string text =
        std::string(port) + "," + (SettingValue(Setting::GameServerInternet) != 0 ? "1" : "0");
    SendText(fd, text.c_str());
    return 1;
}

// ---- the log and the keep-alive ----

// Large logs go out as their last 32768 bytes, copied into a private temporary file (a
// fresh name per request, never a fixed one in the shared temporary directory).
int GetLog(int, int fd, const char*) {
    const std::string& log = Paths().log_file;
    struct stat st {};
    // A small log goes out whole, but only the regular file itself: a link planted at its
    // name would hand out whatever it names. Anything else takes the copy, which refuses it.
    if (lstat(log.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kLogTailSize) {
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

// The one-line status summary; the word 0 when it cannot be produced.
int GetStatusSummary(int, int fd, const char*) {
    std::string text;
    SendText(fd, GetServerStatusString(text) == 1 ? text.c_str() : nullptr);
    return 1;
}

int KeepAlive(int slot, int, const char*) {
    NotifyClient(slot, kEventKeepAlive, nullptr, 0);
    return 1;
}

// ---- the command table ----

#define CMD(code, rights, bits, request, reply, action, handler) \
    { code, Rights::rights, bits, Request::request, Reply::reply, action, handler }

const CommandEntry g_commands[] = {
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
    CMD(kCmdGetMods, kBits, kAccessMaps, kNone, kFile, 0, GetMods),
    CMD(kCmdGetMaps, kBits, kAccessMaps, kNone, kFile, 0, GetMaps),
    CMD(kCmdGetMapRotation, kBits, kAccessMaps, kNone, kFile, 0, GetMapRotation),
    CMD(kCmdPutMapRotation, kBits, kAccessMaps, kFile, kNone, 0, PutMapRotation),
    CMD(kCmdGetPlayerList, kBits, kAccessPlayers, kNone, kFile, 0, GetPlayerList),
    CMD(kCmdGetClientList, kBits, kAccessClients, kNone, kFile, 0, GetClientList),
    CMD(kCmdGetPlayerMenu, kBits, kAccessPlayers, kNone, kFile, 0, GetPlayerMenu),
    CMD(kCmdGetBanList, kBits, kAccessBans, kNone, kFile, 0, GetBanList),
    CMD(kCmdPutBanList, kBits, kAccessBans, kFile, kNone, 0, PutBanList),
    CMD(kCmdGetUserList, kBits, kAccessUsers, kNone, kFile, 0, GetUserList),
    CMD(kCmdPutUserList, kBits, kAccessUsers, kFile, kNone, 0, PutUserList),
    CMD(kCmdGetSchedule, kBits, kAccessSchedule, kNone, kFile, 0, GetSchedule),
    CMD(kCmdPutSchedule, kBits, kAccessSchedule, kFile, kNone, 0, PutSchedule),
    CMD(kCmdGetStatusSummary, kBits, kAccessStatus, kNone, kText, 0, GetStatusSummary),
    CMD(kCmdGetAnnouncements, kBits, kAccessPage4, kNone, kFile, 0, GetAnnouncements),
    CMD(kCmdPutAnnouncements, kBits, kAccessPage4, kFile, kNone, 0, PutAnnouncements),
    CMD(kCmdGetBannedWords, kBits, kAccessPlayers | kAccessPage4, kNone, kFile, 0, GetBannedWords),
    CMD(kCmdPutBannedWords, kBits, kAccessPlayers | kAccessPage4, kFile, kNone, 0, PutBannedWords),
    CMD(kCmdStartServer, kBits, kAccessServerControl, kNone, kEvents, 0, StartServerCommand),
    CMD(kCmdStopServer, kBits, kAccessServerControl, kNone, kEvents, 0, StopServerCommand),
    CMD(kCmdPause, kBits, kAccessServerControl, kNone, kEvents, kActionPause, nullptr),
    CMD(kCmdGetGameAddress, kBits, kAccessPlayers, kNone, kText, 0, GetGameAddress),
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

const CommandEntry* FindCommand(std::uint32_t code) {
    if (code < kCmdFirst || code > kCmdLast) {
        return nullptr;
    }
    return &g_commands[code - kCmdFirst];
}

// A command whose module is not part of this daemon: its request is read and dropped so
// that the connection stays in step, and the client gets the answer for "cannot be
// produced" of the command's reply form.
int ServeUnavailable(int slot, int fd, const CommandEntry& entry) {
    if (entry.request == Request::kFile && DiscardTransfer(fd) == 0) {
        return 0;
    }
    const ClientSession& s = Session(slot);
    LogMessage(6, "User %s at %s asked for command %.8lX, which this daemon cannot serve.",
               s.userName, s.address, static_cast<unsigned long>(entry.code));
    switch (entry.reply) {
        case Reply::kFile:
            SendWord(fd, kRefusalMarker);
            break;
        case Reply::kText:
            SendWord(fd, 0);
            break;
        case Reply::kNone:
        case Reply::kEvents:
            Fail(slot);
            break;
    }
    return 1;
}

}  // namespace

void RemoveLeftoverTransferFiles() {
    if (TransferDirIsSettingsDir()) {
        return;  // these names are the stored files there
    }
    static constexpr const char* kTransferFiles[] = {"orvane.con", kUserAccessFile,
                                                     "playerlist.con", "clientlist.con"};
    for (const char* name : kTransferFiles) {
        const std::string path = TransferPath(name);
        if (unlink(path.c_str()) == 0) {
            LogMessage(6, "Removed the left-over transfer file %s.", path.c_str());
        }
    }
}

int CommandAllowed(ActorId actor, std::uint32_t code) {
    const std::uint32_t access = ActorAccess(actor);
    const CommandEntry* entry = FindCommand(code);
    if (access == 0 || entry == nullptr) {
        return 0;
    }
    switch (entry->rights) {
        case Rights::kAny:
            return 1;
        case Rights::kBits:
            return (access & entry->bits) != 0 ? 1 : 0;
        case Rights::kAdmin:
            return access == kAccessAdmin ? 1 : 0;
        case Rights::kNobody:
            return 0;
    }
    return 0;
}

namespace {

int ServeCommand(int slot) {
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
    const CommandEntry* entry = FindCommand(code);
    if (entry == nullptr) {
        LogMessage(6, "Received bogus command %.8lX from client at %s!",
                   static_cast<unsigned long>(code), session.address);
        return 0;
    }
    if (CommandAllowed(actor, code) == 0) {
        LogMessage(6, "SECURITY ALERT! Client at %s does not have access to command %.8lX!",
                   session.address, static_cast<unsigned long>(code));
        LogMessage(6, "DEBUG: Client: username=%s, address=%s, socket=%i, access=%0Xl",
                   session.userName, session.address, session.socket, session.access);
        // The request item is still on the wire: it must not be read as commands.
        DropRequest(fd, entry->request);
        return 0;
    }

    // A longer text keeps its first 255 bytes; the rest is read and dropped.
    char text[kTextKeep + 1] = {};
    if (entry->request == Request::kText && ReceiveText(fd, text, sizeof text) == 0) {
        return 0;
    }

    int served = 0;
    if (entry->handler != nullptr) {
        served = entry->handler(slot, fd, entry->request == Request::kText ? text : nullptr);
    } else if (entry->action != 0) {
        PostAction(entry->action, entry->request == Request::kText ? text : nullptr, slot, 0);
        served = 1;
    } else {
        served = ServeUnavailable(slot, fd, *entry);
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

}  // namespace

int DispatchCommand(int slot) {
    if (slot < 1 || slot > kMaxClients) {
        return 0;
    }
    const int fd = ClientSlot(slot)->socket;
    SetWireDeadline(fd, MonotonicMillis() + kRequestBudgetMillis);
    const int served = ServeCommand(slot);
    const bool missed = WireDeadlineMissed();
    SetWireDeadline(fd, 0);
    if (missed && fd != 0 && ClientSlot(slot)->socket == fd) {
        // A request that dribbles in (or a reply the client will not take) would hold every
        // other client for as long as it lasts.
        LogMessage(6, "Client at %s took longer than %i seconds for one request! Disconnecting.",
                   ClientSlot(slot)->address, kRequestBudgetMillis / 1000);
        ReleaseSlot(slot);
        close(fd);
        return 0;
    }
    return served;
}

}  // namespace orvane
