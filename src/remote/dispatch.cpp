#include "remote/dispatch.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "admin/auto_admin.h"
#include "base/action_queue.h"
#include "base/clock.h"
#include "base/log.h"
#include "base/log_summary.h"
#include "base/options.h"
#include "base/util.h"
#include "clients/accounts.h"
#include "clients/session_io.h"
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

// What the daemon does for a command: the handler that serves it here, or the action it
// queues (0 when it is served here). Rights and request and reply forms come from the
// protocol table (proto/protocol.h).
struct CommandService {
    std::uint32_t code;
    std::uint32_t action;
    CommandHandler handler;
};

// The time PunkBuster is given to write its configuration file once asked to.
constexpr int kPunkBusterWriteMillis = 1000;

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

// ---- helpers of the handlers ----

const ClientSession& Session(int slot) {
    return *ClientSlot(slot);
}

// The session's address without its port, as the transfer lines show a peer.
std::string Peer(int slot) {
    const std::string address = Session(slot).address;
    return address.substr(0, address.find(':'));
}

int Fail(int slot) {
    NotifyClient(slot, kEventActionFailed, nullptr, 0);
    return 1;
}

void QueueWord(int slot, std::uint32_t value) {
    std::uint8_t bytes[4];
    EncodeWord(value, bytes);
    QueueClientOutput(slot, bytes, sizeof bytes);
}

// A text reply with its terminating zero counted; the word 0 when there is none.
void QueueText(int slot, const char* text) {
    if (text == nullptr) {
        QueueWord(slot, 0);
        return;
    }
    const std::size_t n = std::strlen(text) + 1;
    std::string message(4, '\0');
    EncodeWord(static_cast<std::uint32_t>(n), reinterpret_cast<std::uint8_t*>(message.data()));
    message.append(text, n);
    QueueClientOutput(slot, message);
}

// A download: the file framed whole (or the refusal marker) onto the session's output. A
// file that cannot be sent is logged, with LastError set.
int SendStoredFile(int slot, const std::string& path) {
    std::string message;
    const TransferStatus framed = FrameFile(path.c_str(), &message);
    if (!framed.ok()) {
        if (framed.kind() == TransferStatus::Kind::kNotRegularFile) {
            LogMessage(kLogWarning,
                       "%s is not a regular file (a FIFO, a device or a socket); it is not read.",
                       path.c_str());
        }
        LogMessage(kLogWarning, "Couldn't send %s to peer at %s! %s", path.c_str(),
                   Peer(slot).c_str(), ErrorText(framed.error()));
        LastError = framed.error();
    }
    QueueClientOutput(slot, message);
    return 1;
}

// Sends a file prepared for this one command and deletes it; one that could not be
// prepared is answered with the refusal marker.
int SendTransferFile(int slot, const std::string& path, bool prepared) {
    if (!prepared) {
        QueueWord(slot, kRefusalMarker);
        unlink(path.c_str());  // nothing of a failed command stays behind
        return 1;
    }
    SendStoredFile(slot, path);
    unlink(path.c_str());
    return 1;
}

// Stores the upload of a request at `path`; 1 when it was verified and stored, else 0 with
// LastError (and a line, unless only writing an empty file failed).
int StoreUpload(int slot, const CommandRequest& request, const std::string& path,
                mode_t mode = 0644, unsigned options = 0) {
    const TransferStatus stored =
        StoreTransfer(request.transfer, request.transfer_length, path.c_str(), mode, options);
    if (stored.ok()) {
        return 1;
    }
    if (stored.kind() != TransferStatus::Kind::kEmptyFileNotStored) {
        LogMessage(kLogWarning, "Couldn't receive %s from peer at %s! %s", path.c_str(),
                   Peer(slot).c_str(), ErrorText(stored.error()));
    }
    LastError = stored.error();
    return 0;
}

// An upload that carries passwords: a new file of mode 0600 in place of whatever is at the
// path (a symbolic link planted there is replaced, its target left alone).
int StoreSecretUpload(int slot, const CommandRequest& request, const std::string& path) {
    return StoreUpload(slot, request, path, 0600, kAtomicForceMode | kAtomicNoFollow);
}

// An upload whose transfer file would be the stored file itself: the transfer is dropped
// and the client told that nothing was taken.
int RefuseUploadOverStoredFile(int slot, const char* name) {
    LogMessage(kLogWarning,
               "User %s at %s couldn't upload %s! Its transfer file would replace the stored "
               "file.",
               Session(slot).user_name, Session(slot).address, name);
    return Fail(slot);
}

// Stores an upload at `path`; on success broadcasts `event` to all but the uploader and
// logs "User %s at %s updated <what>.". A failed transfer changes nothing and tells nobody.
int ReceiveStoredFile(int slot, const CommandRequest& request, const std::string& path,
                      std::uint32_t event, const char* what) {
    if (StoreUpload(slot, request, path) == 0) {
        return 1;
    }
    BroadcastEvent(event, nullptr, 0, slot);
    LogMessage(kLogInfo, "User %s at %s updated %s.", Session(slot).user_name,
               Session(slot).address, what);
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

int GetSettings(int slot, const CommandRequest&) {
    if (TransferDirIsSettingsDir()) {
        QueueWord(slot, kRefusalMarker);
        return 1;
    }
    const std::string path = TransferPath("orvane.con");
    return SendTransferFile(
        slot, path, SaveSettingsFile(path.c_str(), Session(slot).access, kAtomicNoFollow) != 0);
}

// An upload changes the rows of the uploader's pages. It takes effect only once the
// settings file holds it: when loading or saving fails, the table goes back to what the
// stored file holds, the uploader gets 0xBEEF0001 and nobody else hears of it.
int PutSettings(int slot, const CommandRequest& request) {
    if (TransferDirIsSettingsDir()) {
        return RefuseUploadOverStoredFile(slot, "orvane.con");
    }
    const std::string path = TransferPath("orvane.con");
    if (StoreSecretUpload(slot, request, path) == 0) {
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
        LogMessage(kLogWarning, "User %s at %s uploaded settings that couldn't be loaded.",
                   Session(slot).user_name, Session(slot).address);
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

// Downloads of the PunkBuster configuration that wait for the game to write the file: one
// per slot at most (the session's further requests wait behind it).
struct PreparedReply {
    std::uint64_t serial = 0;  // the session it is for; 0 = none
    std::int64_t due = 0;      // MonotonicMillis()
};
PreparedReply g_prepared[kClientSlots];

// PunkBuster writes the file on its own time: when it was asked to, the file goes out a
// second later, from the loop, and the session's further requests wait until then so that
// their replies keep their order.
int GetPunkBusterConfig(int slot, const CommandRequest&) {
    if (ConsoleConnected() && PunkBusterOnServer() &&
        SendConsoleCommand("pb_sv_writecfg") != nullptr && ClientSessionSerial(slot) != 0) {
        g_prepared[slot].serial = ClientSessionSerial(slot);
        g_prepared[slot].due = MonotonicMillis() + kPunkBusterWriteMillis;
        return 1;
    }
    return SendStoredFile(slot, BaseDir() + "pb/pbsv.cfg");
}

int PutPunkBusterConfig(int slot, const CommandRequest& request) {
    const std::string path = BaseDir() + "pb/pbsv.cfg";
    if (StoreUpload(slot, request, path) == 0) {
        return 1;
    }
    LogMessage(kLogInfo, "User %s at %s updated the PunkBuster server config.",
               Session(slot).user_name, Session(slot).address);
    return 1;
}

// ---- mods, maps and the rotation ----

int GetMods(int slot, const CommandRequest&) {
    const std::string path = SettingsPath("mods.con");
    WriteModsFile(path.c_str());
    return SendStoredFile(slot, path);
}

int GetMaps(int slot, const CommandRequest&) {
    const std::string path = SettingsPath("maps.con");
    WriteMapsFile(path.c_str());
    return SendStoredFile(slot, path);
}

int GetMapRotation(int slot, const CommandRequest&) {
    return SendStoredFile(slot, SettingsPath("servermaplist.con"));
}

int PutMapRotation(int slot, const CommandRequest& request) {
    const std::string path = SettingsPath("servermaplist.con");
    if (StoreUpload(slot, request, path) == 0) {
        return 1;
    }
    BroadcastEvent(kEventMapRotationChanged, nullptr, 0, slot);
    const ClientSession& s = Session(slot);
    LogMessage(kLogInfo, "User %s at %s updated the map rotation.", s.user_name, s.address);
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && st.st_size == 0) {
        LogMessage(kLogWarning, "WARNING: User %s at %s saved an empty map rotation!", s.user_name,
                   s.address);
    }
    return 1;
}

// ---- players and clients ----

int GetPlayerList(int slot, const CommandRequest&) {
    const std::string path = TransferPath("playerlist.con");
    return SendTransferFile(slot, path, WritePlayerListFile(path.c_str()) != 0);
}

int GetClientList(int slot, const CommandRequest&) {
    const std::string path = TransferPath("clientlist.con");
    return SendTransferFile(slot, path, WriteClientListFile(path.c_str()) != 0);
}

int GetPlayerMenu(int slot, const CommandRequest&) {
    return SendStoredFile(slot, SettingsPath("playermenu.con"));
}

// ---- bans ----

int GetBanList(int slot, const CommandRequest&) {
    return SendStoredFile(slot, SettingsPath("serverbanlist.con"));
}

int PutBanList(int slot, const CommandRequest& request) {
    return ReceiveStoredFile(slot, request, SettingsPath("serverbanlist.con"), kEventBanListChanged,
                             "the banlist");
}

// ---- user accounts ----

int GetUserList(int slot, const CommandRequest&) {
    if (TransferDirIsSettingsDir()) {
        QueueWord(slot, kRefusalMarker);
        return 1;
    }
    const std::string path = TransferPath(kUserAccessFile);
    return SendTransferFile(slot, path, WriteVisibleUserList(path.c_str(), slot) != 0);
}

// The merged accounts take effect only once useraccess.con holds them: when the merge or
// its save fails, the table goes back to what the stored file holds, the uploader gets
// 0xBEEF0001 and nobody else hears of it.
int PutUserList(int slot, const CommandRequest& request) {
    if (TransferDirIsSettingsDir()) {
        return RefuseUploadOverStoredFile(slot, kUserAccessFile);
    }
    const std::string path = TransferPath(kUserAccessFile);
    if (StoreSecretUpload(slot, request, path) == 0) {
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
    LogMessage(kLogInfo, "User %s at %s updated the user list.", Session(slot).user_name,
               Session(slot).address);
    return 1;
}

// ---- schedule ----

int GetSchedule(int slot, const CommandRequest&) {
    return SendStoredFile(slot, SettingsPath("serverschedule.con"));
}

// The uploaded schedule replaces the stored one and is loaded. When it cannot be loaded,
// the stored file gets its old content back (the table stays as it was), the uploader
// gets 0xBEEF0001 and nobody else hears of it.
int PutSchedule(int slot, const CommandRequest& request) {
    const std::string path = SettingsPath("serverschedule.con");
    const std::optional<std::string> previous = ReadWholeFile(path);
    if (StoreUpload(slot, request, path) == 0) {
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
    LogMessage(kLogInfo, "User %s at %s updated the event schedule.", Session(slot).user_name,
               Session(slot).address);
    return 1;
}

// ---- announcements and banned words ----

int GetAnnouncements(int slot, const CommandRequest&) {
    return SendStoredFile(slot, SettingsPath("announcements.con"));
}

int PutAnnouncements(int slot, const CommandRequest& request) {
    return ReceiveStoredFile(slot, request, SettingsPath("announcements.con"),
                             kEventAnnouncementsChanged, "the announcements");
}

int GetBannedWords(int slot, const CommandRequest&) {
    return SendStoredFile(slot, SettingsPath("bannedwords.con"));
}

// The words take effect at once: the list is read again after the upload.
int PutBannedWords(int slot, const CommandRequest& request) {
    if (StoreUpload(slot, request, SettingsPath("bannedwords.con")) == 0) {
        return 1;
    }
    LoadBannedWords();
    BroadcastEvent(kEventBannedWordsChanged, nullptr, 0, slot);
    LogMessage(kLogInfo, "User %s at %s updated the banned words.", Session(slot).user_name,
               Session(slot).address);
    return 1;
}

// ---- the game server ----

int StartServerCommand(int slot, const CommandRequest&) {
    const ClientSession& s = Session(slot);
    if (Server().running) {
        BroadcastEvent(kEventAlreadyRunning, nullptr, 0, 0);
        LogMessage(kLogInfo, "User %s at %s tried to start the server but it is already running.",
                   s.user_name, s.address);
        return 1;
    }
    if (StartServer() != 0) {
        LogMessage(kLogInfo, "User %s at %s started the server.", s.user_name, s.address);
    } else {
        Fail(slot);
    }
    return 1;
}

int StopServerCommand(int slot, const CommandRequest&) {
    const ClientSession& s = Session(slot);
    if (!Server().running) {
        BroadcastEvent(kEventAlreadyStopped, nullptr, 0, 0);
        LogMessage(kLogInfo, "User %s at %s tried to stop the server but it is already stopped.",
                   s.user_name, s.address);
        return 1;
    }
    if (StopServer() != 0) {
        LogMessage(kLogInfo, "User %s at %s stopped the server.", s.user_name, s.address);
    } else {
        Fail(slot);
    }
    return 1;
}

// "hostport,internet" of the running game, or the word 0 when it is not known.
int GetGameAddress(int slot, const CommandRequest&) {
    const char* port = nullptr;
    if (Server().running && StatusPort() != 0) {
        port = StatusValue("hostport");
    }
    if (port == nullptr) {
        QueueWord(slot, 0);
        return 1;
    }
    const std::string text =
        std::string(port) + "," + (SettingValue(Setting::kGameServerInternet) != 0 ? "1" : "0");
    QueueText(slot, text.c_str());
    return 1;
}

// ---- the log and the keep-alive ----

// Large logs go out as their last 32768 bytes, copied into a private temporary file (a
// fresh name per request, never a fixed one in the shared temporary directory).
int GetLog(int slot, const CommandRequest&) {
    const std::string& log = Paths().log_file;
    struct stat st {};
    // A small log goes out whole, but only the regular file itself: a link planted at its
    // name would hand out whatever it names. Anything else takes the copy, which refuses it.
    if (lstat(log.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kLogTailSize) {
        SendStoredFile(slot, log);
        return 1;
    }
    char tail[] = "/tmp/orvaned.log.XXXXXX";
    const int tmp = mkstemp(tail);
    if (tmp < 0) {
        LastError = errno;
        LogMessage(kLogError, "Couldn't open temp file! %s", ErrorText(errno));
        QueueWord(slot, kRefusalMarker);
        return 1;
    }
    close(tmp);
    CopyLogTail(tail);
    SendStoredFile(slot, tail);
    unlink(tail);
    return 1;
}

// The one-line status summary; the word 0 when it cannot be produced.
int GetStatusSummary(int slot, const CommandRequest&) {
    std::string text;
    QueueText(slot, GetServerStatusString(text) == 1 ? text.c_str() : nullptr);
    return 1;
}

int KeepAlive(int slot, const CommandRequest&) {
    NotifyClient(slot, kEventKeepAlive, nullptr, 0);
    return 1;
}

// ---- the command table ----

// One entry per command code, in the order of the protocol table.
constexpr CommandService g_commands[] = {
    {kCmdGetSettings, 0, GetSettings},
    {kCmdPutSettings, 0, PutSettings},
    {kCmdGetPunkBusterConfig, 0, GetPunkBusterConfig},
    {kCmdPutPunkBusterConfig, 0, PutPunkBusterConfig},
    {kCmdSavePunkBuster, kActionSavePunkBuster, nullptr},
    {kCmdLoadPunkBuster, kActionLoadPunkBuster, nullptr},
    {kCmdReserved6, 0, nullptr},
    {kCmdReserved7, 0, nullptr},
    {kCmdGetMods, 0, GetMods},
    {kCmdGetMaps, 0, GetMaps},
    {kCmdGetMapRotation, 0, GetMapRotation},
    {kCmdPutMapRotation, 0, PutMapRotation},
    {kCmdGetPlayerList, 0, GetPlayerList},
    {kCmdGetClientList, 0, GetClientList},
    {kCmdGetPlayerMenu, 0, GetPlayerMenu},
    {kCmdGetBanList, 0, GetBanList},
    {kCmdPutBanList, 0, PutBanList},
    {kCmdGetUserList, 0, GetUserList},
    {kCmdPutUserList, 0, PutUserList},
    {kCmdGetSchedule, 0, GetSchedule},
    {kCmdPutSchedule, 0, PutSchedule},
    {kCmdGetStatusSummary, 0, GetStatusSummary},
    {kCmdGetAnnouncements, 0, GetAnnouncements},
    {kCmdPutAnnouncements, 0, PutAnnouncements},
    {kCmdGetBannedWords, 0, GetBannedWords},
    {kCmdPutBannedWords, 0, PutBannedWords},
    {kCmdStartServer, 0, StartServerCommand},
    {kCmdStopServer, 0, StopServerCommand},
    {kCmdPause, kActionPause, nullptr},
    {kCmdGetGameAddress, 0, GetGameAddress},
    {kCmdChangeMap, kActionChangeMap, nullptr},
    {kCmdNextMap, kActionRunNextMap, nullptr},
    {kCmdSetNextMap, kActionSetNextMap, nullptr},
    {kCmdSetIdleMap, kActionSetIdleMap, nullptr},
    {kCmdRestartMap, kActionRestartMap, nullptr},
    {kCmdKickPlayer, kActionKickPlayer, nullptr},
    {kCmdDisconnectClient, kActionDisconnectClient, nullptr},
    {kCmdBanPlayer, kActionBanPlayer, nullptr},
    {kCmdRemoveBan, kActionRemoveBan, nullptr},
    {kCmdClearBanList, kActionClearBans, nullptr},
    {kCmdBanPlayerName, kActionBanName, nullptr},
    {kCmdCheckBanSync, kActionVerifyBanSync, nullptr},
    {kCmdSyncToServerBans, kActionSyncToServerBans, nullptr},
    {kCmdSyncFromServerBans, kActionSyncFromServerBans, nullptr},
    {kCmdChatMessage, kActionSayChat, nullptr},
    {kCmdServerMessage, kActionServerMessage, nullptr},
    {kCmdConsoleCommand, kActionConsoleCommand, nullptr},
    {kCmdChangeOwnPassword, kActionChangeOwnPassword, nullptr},
    {kCmdGetLog, 0, GetLog},
    {kCmdScreenshot, kActionScreenshot, nullptr},
    {kCmdKeepAlive, 0, KeepAlive},
};

constexpr bool ServicesMatchProtocol() {
    for (std::size_t i = 0; i < kCommandCount; ++i) {
        if (g_commands[i].code != Commands()[i].code) {
            return false;
        }
    }
    return true;
}

static_assert(sizeof(g_commands) / sizeof(g_commands[0]) == kCommandCount);
static_assert(ServicesMatchProtocol(), "one entry per command of the protocol table, in order");

const CommandService& ServiceOf(const CommandInfo& command) {
    return g_commands[command.code - kCmdFirst];
}

// A command whose module is not part of this daemon: its request has been read whole, and
// the client gets the answer for "cannot be produced" of the command's reply form.
int ServeUnavailable(int slot, const CommandInfo& entry) {
    const ClientSession& s = Session(slot);
    LogMessage(kLogInfo, "User %s at %s asked for command %.8lX, which this daemon cannot serve.",
               s.user_name, s.address, static_cast<unsigned long>(entry.code));
    switch (entry.reply) {
        case ReplyForm::kFile:
            QueueWord(slot, kRefusalMarker);
            break;
        case ReplyForm::kText:
            QueueWord(slot, 0);
            break;
        case ReplyForm::kNone:
        case ReplyForm::kEvents:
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
            LogMessage(kLogInfo, "Removed the left-over transfer file %s.", path.c_str());
        }
    }
}

int CommandAllowed(ActorId actor, std::uint32_t code) {
    return AccessAllowsCommand(ActorAccess(actor), code) ? 1 : 0;
}

namespace {

// Unknown words in a row of each session (counted for the session of `serial`).
struct BogusCount {
    std::uint64_t serial = 0;
    int count = 0;
};
BogusCount g_bogus[kClientSlots];

// Where the request at the front of `in` ends: 1 whole (`length` bytes with its command
// word), 0 not yet, -1 never readable (its stated length lies beyond the bounds).
int FrameRequest(std::string_view in, const CommandInfo* entry, std::size_t* length) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(in.data());
    if (entry == nullptr || entry->request == RequestForm::kWord) {
        *length = 4;
        return 1;
    }
    if (entry->request == RequestForm::kText) {
        if (in.size() < 8) {
            return 0;
        }
        const std::uint32_t n = DecodeWord(bytes + 4);
        if (n > kMaxTextLength) {
            return -1;
        }
        *length = 8 + static_cast<std::size_t>(n);
        return in.size() >= *length ? 1 : 0;
    }
    std::size_t item = 0;
    const int framed = TransferItemLength(bytes + 4, in.size() - 4, &item);
    *length = 4 + item;
    return framed;
}

// The session ends with one line; nothing it sent after this point is read.
int EndForBrokenRequest(int slot, const CommandInfo& entry, std::uint32_t stated) {
    const ClientSession& s = Session(slot);
    if (entry.request == RequestForm::kText) {
        LogMessage(kLogWarning,
                   "Refused a text of %u bytes from peer at %s! Closing the connection.", stated,
                   Peer(slot).c_str());
    } else {
        LogMessage(kLogWarning,
                   "Client at %s announced a transfer of %u bytes for command %.8lX, beyond what "
                   "a transfer may carry! Disconnecting.",
                   s.address, stated, static_cast<unsigned long>(entry.code));
    }
    DropClient(slot);
    return kRequestEnded;
}

int NoteBogusWord(int slot, std::uint32_t code) {
    const ClientSession& session = Session(slot);
    LogCounted(LogKind::kBogusCommand, session.address,
               "Received bogus command %.8lX from client at %s!", static_cast<unsigned long>(code),
               session.address);
    BogusCount& bogus = g_bogus[slot];
    if (bogus.serial != ClientSessionSerial(slot)) {
        bogus = BogusCount{ClientSessionSerial(slot), 0};
    }
    if (++bogus.count > kMaxBogusInRow) {
        LogCounted(LogKind::kBogusCommand, session.address,
                   "Client at %s sent %d unknown command words in a row! Disconnecting.",
                   session.address, bogus.count);
        DropClient(slot);
        return kRequestEnded;
    }
    return kRequestRefused;
}

void StampCommand(int slot) {
    const std::time_t now = static_cast<std::time_t>(Now());
    char stamp[64] = {};
    if (ctime_r(&now, stamp) != nullptr) {
        StampLastCommand(slot, stamp);
    }
}

}  // namespace

int ServeClientRequest(int slot) {
    if (slot < 1 || slot > kMaxClients || ClientSlot(slot)->socket == 0) {
        return kRequestIncomplete;
    }
    if (ClientWaiting(slot)) {
        return kRequestIncomplete;
    }
    const std::string_view in = ClientInput(slot);
    if (in.size() < 4) {
        return kRequestIncomplete;
    }
    const std::uint32_t code = DecodeWord(reinterpret_cast<const std::uint8_t*>(in.data()));
    const CommandInfo* entry = LookUpCommand(code);
    std::size_t length = 0;
    const int framed = FrameRequest(in, entry, &length);
    if (framed < 0) {
        const std::uint32_t stated =
            DecodeWord(reinterpret_cast<const std::uint8_t*>(in.data()) + 4);
        return EndForBrokenRequest(slot, *entry, stated);
    }
    if (framed == 0) {
        return kRequestIncomplete;
    }
    // The request leaves the input before it is served: the handler may end the session.
    const std::string request = TakeClientInput(slot, length);
    if (entry == nullptr) {
        return NoteBogusWord(slot, code);
    }
    g_bogus[slot] = BogusCount{};
    const ClientSession& session = Session(slot);
    if (CommandAllowed(slot, code) == 0) {
        // The details follow only an alert that was written, not one that was counted.
        if (LogCounted(LogKind::kRefusedCommand, session.address,
                       "SECURITY ALERT! Client at %s does not have access to command %.8lX!",
                       session.address, static_cast<unsigned long>(code))) {
            LogMessage(kLogDebug, "DEBUG: Client: username=%s, address=%s, socket=%i, access=%0Xl",
                       session.user_name, session.address, session.socket, session.access);
        }
        return kRequestRefused;  // its request item went with it, whole
    }

    CommandRequest item;
    // A longer text keeps its first 255 bytes, up to its first zero byte.
    char text[kTextKeep + 1] = {};
    if (entry->request == RequestForm::kText) {
        const std::size_t keep = std::min(request.size() - 8, kTextKeep);
        std::memcpy(text, request.data() + 8, keep);
        item.text = text;
    } else if (entry->request == RequestForm::kFile) {
        item.transfer = reinterpret_cast<const std::uint8_t*>(request.data()) + 4;
        item.transfer_length = request.size() - 4;
    }

    const int fd = session.socket;
    const std::uint64_t serial = ClientSessionSerial(slot);
    const CommandService& service = ServiceOf(*entry);
    if (service.handler != nullptr) {
        service.handler(slot, item);
    } else if (service.action != 0) {
        PostAction(service.action, item.text, slot, 0);
    } else {
        ServeUnavailable(slot, *entry);
    }
    // The handler may have ended the session (its queue overflowing).
    if (ClientSlot(slot)->socket == fd && ClientSessionSerial(slot) == serial) {
        StampCommand(slot);
    }
    return kRequestServed;
}

bool ClientRequestReady(int slot) {
    if (slot < 1 || slot > kMaxClients || ClientSlot(slot)->socket == 0 || ClientWaiting(slot)) {
        return false;
    }
    const std::string_view in = ClientInput(slot);
    if (in.size() < 4) {
        return false;
    }
    std::size_t length = 0;
    const CommandInfo* entry =
        LookUpCommand(DecodeWord(reinterpret_cast<const std::uint8_t*>(in.data())));
    return FrameRequest(in, entry, &length) != 0;  // a broken one is "ready" to end it
}

namespace {

// The end of a connection whose peer has closed or whose receive failed: what it left
// unfinished is not served.
void EndClosedConnection(int slot, int error) {
    const ClientSession& session = Session(slot);
    const std::size_t left = ClientInput(slot).size();
    if (left > 0 && left < 4 && !ClientWaiting(slot)) {
        LogMessage(kLogInfo, "Couldn't receive command from client at %s! %s", session.address,
                   ErrorText(error));
    }
    const int fd = session.socket;
    ReleaseSlot(slot);
    close(fd);
}

}  // namespace

void ServeClientConnection(int slot, bool hung_up) {
    if (slot < 1 || slot > kMaxClients || ClientSlot(slot)->socket == 0) {
        return;
    }
    // While a whole request waits, nothing more is read: a client that sends faster than it
    // is served fills its own socket, not the daemon's memory.
    bool closed = false;
    const long got = ClientRequestReady(slot) ? 0 : ReadClientInput(slot, &closed, hung_up);
    const int error = got < 0 ? LastError : kErrPeerClosed;
    const int fd = ClientSlot(slot)->socket;
    const int result = ServeClientRequest(slot);
    if ((closed || got < 0) && ClientSlot(slot)->socket == fd && result == kRequestIncomplete &&
        !ClientWaiting(slot)) {
        EndClosedConnection(slot, error);
    }
}

int DispatchCommand(int slot) {
    if (slot < 1 || slot > kMaxClients) {
        return 0;
    }
    const int fd = ClientSlot(slot)->socket;
    if (fd == 0 || FindSlotBySocket(fd) != slot) {
        LogMessage(kLogWarning,
                   "SECURITY ALERT! Received client command from unknown client at %s!",
                   "[unknown]");
        return 0;
    }
    bool closed = false;
    const long got = ReadClientInput(slot, &closed, true);
    const int error = got < 0 ? LastError : kErrPeerClosed;
    const int result = ServeClientRequest(slot);
    if (result == kRequestIncomplete && (closed || got < 0) && ClientSlot(slot)->socket == fd &&
        !ClientWaiting(slot)) {
        EndClosedConnection(slot, error);
    }
    if (ClientSlot(slot)->socket == fd) {
        FlushAllClientOutput();
    }
    return result == kRequestServed ? 1 : 0;
}

bool ClientWaiting(int slot) {
    if (slot < 1 || slot > kMaxClients) {
        return false;
    }
    const PreparedReply& p = g_prepared[slot];
    return p.serial != 0 && p.serial == ClientSessionSerial(slot);
}

std::int64_t NextPreparedReply() {
    std::int64_t next = -1;
    for (int slot = 1; slot <= kMaxClients; ++slot) {
        if (ClientWaiting(slot) && (next < 0 || g_prepared[slot].due < next)) {
            next = g_prepared[slot].due;
        }
    }
    return next;
}

void RunPreparedReplies() {
    const std::int64_t now = MonotonicMillis();
    for (int slot = 1; slot <= kMaxClients; ++slot) {
        PreparedReply& p = g_prepared[slot];
        if (p.serial == 0) {
            continue;
        }
        if (p.serial != ClientSessionSerial(slot)) {
            p = PreparedReply{};  // that session has ended
            continue;
        }
        if (now < p.due) {
            continue;
        }
        p = PreparedReply{};
        SendStoredFile(slot, BaseDir() + "pb/pbsv.cfg");
    }
}

void ResetDispatch() {
    for (int slot = 0; slot < kClientSlots; ++slot) {
        g_prepared[slot] = PreparedReply{};
        g_bogus[slot] = BogusCount{};
    }
}

}  // namespace orvane
