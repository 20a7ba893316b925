// The admin protocol in one table: every command a client sends (its code, name, the right
// it needs, the form of its request and of its reply), every event the daemon sends, and the
// access bits of an account. The daemon's dispatcher, the client library, orvanectl and the
// web console all read the protocol from here; none of them keeps a copy of it. Also the
// login's version byte and how an account's access bits are shown as letters.
//
// Constant data and pure functions only: nothing here logs or keeps state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace orvane {

// Command codes sent by clients.
enum : std::uint32_t {
    kCmdGetSettings = 0xBABE0000,
    kCmdPutSettings = 0xBABE0001,
    kCmdGetPunkBusterConfig = 0xBABE0002,
    kCmdPutPunkBusterConfig = 0xBABE0003,
    kCmdSavePunkBuster = 0xBABE0004,
    kCmdLoadPunkBuster = 0xBABE0005,
    kCmdReserved6 = 0xBABE0006,
    kCmdReserved7 = 0xBABE0007,
    kCmdGetMods = 0xBABE0008,
    kCmdGetMaps = 0xBABE0009,
    kCmdGetMapRotation = 0xBABE000A,
    kCmdPutMapRotation = 0xBABE000B,
    kCmdGetPlayerList = 0xBABE000C,
    kCmdGetClientList = 0xBABE000D,
    kCmdGetPlayerMenu = 0xBABE000E,
    kCmdGetBanList = 0xBABE000F,
    kCmdPutBanList = 0xBABE0010,
    kCmdGetUserList = 0xBABE0011,
    kCmdPutUserList = 0xBABE0012,
    kCmdGetSchedule = 0xBABE0013,
    kCmdPutSchedule = 0xBABE0014,
    kCmdGetStatusSummary = 0xBABE0015,
    kCmdGetAnnouncements = 0xBABE0016,
    kCmdPutAnnouncements = 0xBABE0017,
    kCmdGetBannedWords = 0xBABE0018,
    kCmdPutBannedWords = 0xBABE0019,
    kCmdStartServer = 0xBABE001A,
    kCmdStopServer = 0xBABE001B,
    kCmdPause = 0xBABE001C,
    kCmdGetGameAddress = 0xBABE001D,
    kCmdChangeMap = 0xBABE001E,
    kCmdNextMap = 0xBABE001F,
    kCmdSetNextMap = 0xBABE0020,
    kCmdSetIdleMap = 0xBABE0021,
    kCmdRestartMap = 0xBABE0022,
    kCmdKickPlayer = 0xBABE0023,
    kCmdDisconnectClient = 0xBABE0024,
    kCmdBanPlayer = 0xBABE0025,
    kCmdRemoveBan = 0xBABE0026,
    kCmdClearBanList = 0xBABE0027,
    kCmdBanPlayerName = 0xBABE0028,
    kCmdCheckBanSync = 0xBABE0029,
    kCmdSyncToServerBans = 0xBABE002A,
    kCmdSyncFromServerBans = 0xBABE002B,
    kCmdChatMessage = 0xBABE002C,
    kCmdServerMessage = 0xBABE002D,
    kCmdConsoleCommand = 0xBABE002E,
    kCmdChangeOwnPassword = 0xBABE002F,
    kCmdGetLog = 0xBABE0030,
    kCmdScreenshot = 0xBABE0031,
    kCmdKeepAlive = 0xBABE0032,
};

inline constexpr std::uint32_t kCmdFirst = kCmdGetSettings;
inline constexpr std::uint32_t kCmdLast = kCmdKeepAlive;
inline constexpr std::size_t kCommandCount = kCmdLast - kCmdFirst + 1;

// The version byte exchanged in both directions during the login ("$").
inline constexpr std::uint8_t kProtocolVersion = 0x24;

// Bytes of the key the daemon and its clients share (it enciphers the login's credentials
// and the accounts' fields; the installation keeps it in orvane.key).
inline constexpr std::size_t kSharedKeySize = 1024;

// The daemon's answer byte to a login's credentials.
enum : std::uint8_t {
    kLoginResultAccepted = 0,
    kLoginResultNoSuchUser = 1,
    kLoginResultBadPassword = 2,
    kLoginResultDisabled = 3,
    kLoginResultNoRights = 4,
    kLoginResultNoAccounts = 5,
    kLoginResultAlreadyLoggedIn = 6,
    kLoginResultNoFreeSlot = 7,  // every client slot is taken
};

// Event codes sent to clients (word code, word length, data).
enum : std::uint32_t {
    kEventActionFailed = 0xBEEF0001,
    kEventConsoleCommandSent = 0xBEEF0002,
    kEventDisconnect = 0xBEEF0003,
    kEventServerStarted = 0xBEEF0004,
    kEventServerStopped = 0xBEEF0005,
    kEventServerCrashed = 0xBEEF0006,
    kEventAlreadyRunning = 0xBEEF0009,
    kEventAlreadyStopped = 0xBEEF000A,
    kEventSettingsChanged = 0xBEEF000B,
    kEventMapRotationChanged = 0xBEEF000C,
    kEventBanListChanged = 0xBEEF000D,
    kEventUserListChanged = 0xBEEF000E,
    kEventScheduleChanged = 0xBEEF000F,
    kEventAnnouncementsChanged = 0xBEEF0010,
    kEventBannedWordsChanged = 0xBEEF0011,
    kEventPasswordChanged = 0xBEEF0014,
    kEventBanListsInSync = 0xBEEF0015,
    kEventBanListsOutOfSync = 0xBEEF0016,
    kEventPunkBusterSaved = 0xBEEF0017,
    kEventPunkBusterLoaded = 0xBEEF0018,
    kEventGamePaused = 0xBEEF0019,
    kEventGameUnpaused = 0xBEEF001A,
    kEventMapChanged = 0xBEEF001B,
    kEventNextMapStarted = 0xBEEF001C,
    kEventNextMapSet = 0xBEEF001D,
    kEventIdleMapSet = 0xBEEF001E,
    kEventMapRestarted = 0xBEEF001F,
    kEventPlayerKicked = 0xBEEF0020,
    kEventPlayerBanned = 0xBEEF0021,
    kEventBanRemoved = 0xBEEF0022,
    kEventBanListCleared = 0xBEEF0023,
    kEventChatSent = 0xBEEF0024,
    kEventServerMessageSent = 0xBEEF0025,
    kEventConsoleLine = 0xBEEF0026,
    kEventPlayerNameBanned = 0xBEEF002C,
    kEventScreenshotRequested = 0xBEEF002D,
    kEventKeepAlive = 0xBEEF002E,
};

// Every code from kEventFirst to kEventLast is an event.
inline constexpr std::uint32_t kEventFirst = kEventActionFailed;
inline constexpr std::uint32_t kEventLast = kEventKeepAlive;

// AccessMask bits of an account.
enum : std::uint32_t {
    kAccessPage0 = 0x1,       // S
    kAccessPage1 = 0x2,       // G
    kAccessPage2 = 0x4,       // F
    kAccessPage3 = 0x8,       // I
    kAccessPage4 = 0x10,      // A: page 4, announcements, banned words
    kAccessStatus = 0x20,     // T
    kAccessMaps = 0x40,       // M
    kAccessPlayers = 0x80,    // P
    kAccessBans = 0x100,      // B
    kAccessUsers = 0x200,     // U
    kAccessSchedule = 0x400,  // H
    kAccessClients = 0x800,   // C
    kAccessServerControl = 0x1000,
    kAccessLog = 0x2000,
    kAccessMultiLogin = 0x4000,
    kAccessGuardedSettings = 0x8000,
    kAccessConsole = 0x10000,
    kAccessPunkBuster = 0x20000,
    kAccessAdmin = 0xFFFFFFFF,
};

// The letters of access bits 0..11, in bit order. A mask is shown as the twelve letters,
// upper case for a set bit and lower case for a clear one (0xC0: "sgfiatMPbuhc"); the
// administrator mask as "-- admin --". Bits 12 and up have no letter.
inline constexpr char kAccessLetters[] = "SGFIATMPBUHC";
inline constexpr int kLetteredAccessBits = 12;
inline constexpr char kAdminAccessText[] = "-- admin --";
// Bytes of a mask's letters, the zero included.
inline constexpr std::size_t kAccessLettersSize = 13;
static_assert(sizeof kAccessLetters == kAccessLettersSize);
static_assert(sizeof kAdminAccessText <= kAccessLettersSize);

// Who may send a command.
enum class CommandRight {
    kAnyAccount,     // every logged-in account
    kAnyBit,         // an account with any one of the command's access bits
    kAdministrator,  // the administrator mask kAccessAdmin alone
    kNobody,         // reserved codes: refused to everyone
};

// What follows the command word in a request.
enum class RequestForm {
    kWord,  // nothing: the word alone
    kText,  // a text: word n, then n bytes
    kFile,  // a file transfer item (proto/transfer.h)
};

// What the daemon answers.
enum class ReplyForm {
    kNone,    // nothing (an upload; events tell the others)
    kFile,    // a file transfer item, or the refusal marker
    kText,    // a text, or the word 0
    kEvents,  // event messages
};

// What an event carries after its length word.
enum class EventData {
    kNone,  // length 0
    kText,  // a text with its terminating zero
};

struct CommandInfo {
    std::uint32_t code;
    const char* name;  // "get settings"
    CommandRight right;
    std::uint32_t bits;  // kAnyBit: any one of these bits suffices
    RequestForm request;
    ReplyForm reply;
    const char* right_name;  // the right as a person reads it: "P or B", "administrator"
    bool for_people;         // false for the reserved codes and the keep-alive
};

struct EventInfo {
    std::uint32_t code;
    const char* name;  // as clients show it: "action-failed", "console-line"
    EventData data;
};

namespace protocol_table {

using R = CommandRight;
using Q = RequestForm;
using A = ReplyForm;

inline constexpr char kAny[] = "any account";
inline constexpr char kAdmin[] = "administrator";
inline constexpr char kPb[] = "bit 17 (PunkBuster)";
inline constexpr char kControl[] = "bit 12 (start, stop, pause)";

// One row per command word, from kCmdFirst up, without gaps.
inline constexpr CommandInfo kCommands[] = {
    {kCmdGetSettings, "get settings", R::kAnyAccount, 0, Q::kWord, A::kFile, kAny, true},
    {kCmdPutSettings, "put settings", R::kAnyAccount, 0, Q::kFile, A::kNone, kAny, true},
    {kCmdGetPunkBusterConfig, "get PunkBuster configuration", R::kAnyBit, kAccessPunkBuster,
     Q::kWord, A::kFile, kPb, true},
    {kCmdPutPunkBusterConfig, "put PunkBuster configuration", R::kAnyBit, kAccessPunkBuster,
     Q::kFile, A::kNone, kPb, true},
    {kCmdSavePunkBuster, "save PunkBuster settings", R::kAnyBit, kAccessPunkBuster, Q::kWord,
     A::kEvents, kPb, true},
    {kCmdLoadPunkBuster, "load PunkBuster settings", R::kAnyBit, kAccessPunkBuster, Q::kWord,
     A::kEvents, kPb, true},
    {kCmdReserved6, "reserved", R::kNobody, 0, Q::kWord, A::kNone, "nobody", false},
    {kCmdReserved7, "reserved", R::kNobody, 0, Q::kWord, A::kNone, "nobody", false},
    {kCmdGetMods, "get mods", R::kAnyBit, kAccessMaps, Q::kWord, A::kFile, "M", true},
    {kCmdGetMaps, "get maps", R::kAnyBit, kAccessMaps, Q::kWord, A::kFile, "M", true},
    {kCmdGetMapRotation, "get map rotation", R::kAnyBit, kAccessMaps, Q::kWord, A::kFile, "M",
     true},
    {kCmdPutMapRotation, "put map rotation", R::kAnyBit, kAccessMaps, Q::kFile, A::kNone, "M",
     true},
    {kCmdGetPlayerList, "get player list", R::kAnyBit, kAccessPlayers, Q::kWord, A::kFile, "P",
     true},
    {kCmdGetClientList, "get client list", R::kAnyBit, kAccessClients, Q::kWord, A::kFile, "C",
     true},
    {kCmdGetPlayerMenu, "get player menu", R::kAnyBit, kAccessPlayers, Q::kWord, A::kFile, "P",
     true},
    {kCmdGetBanList, "get ban list", R::kAnyBit, kAccessBans, Q::kWord, A::kFile, "B", true},
    {kCmdPutBanList, "put ban list", R::kAnyBit, kAccessBans, Q::kFile, A::kNone, "B", true},
    {kCmdGetUserList, "get user list", R::kAnyBit, kAccessUsers, Q::kWord, A::kFile, "U", true},
    {kCmdPutUserList, "put user list", R::kAnyBit, kAccessUsers, Q::kFile, A::kNone, "U", true},
    {kCmdGetSchedule, "get schedule", R::kAnyBit, kAccessSchedule, Q::kWord, A::kFile, "H", true},
    {kCmdPutSchedule, "put schedule", R::kAnyBit, kAccessSchedule, Q::kFile, A::kNone, "H", true},
    {kCmdGetStatusSummary, "get status summary", R::kAnyBit, kAccessStatus, Q::kWord, A::kText, "T",
     true},
    {kCmdGetAnnouncements, "get announcements", R::kAnyBit, kAccessPage4, Q::kWord, A::kFile, "A",
     true},
    {kCmdPutAnnouncements, "put announcements", R::kAnyBit, kAccessPage4, Q::kFile, A::kNone, "A",
     true},
    {kCmdGetBannedWords, "get banned words", R::kAnyBit, kAccessPlayers | kAccessPage4, Q::kWord,
     A::kFile, "P or A", true},
    {kCmdPutBannedWords, "put banned words", R::kAnyBit, kAccessPlayers | kAccessPage4, Q::kFile,
     A::kNone, "P or A", true},
    {kCmdStartServer, "start server", R::kAnyBit, kAccessServerControl, Q::kWord, A::kEvents,
     kControl, true},
    {kCmdStopServer, "stop server", R::kAnyBit, kAccessServerControl, Q::kWord, A::kEvents,
     kControl, true},
    {kCmdPause, "pause or unpause", R::kAnyBit, kAccessServerControl, Q::kWord, A::kEvents,
     kControl, true},
    {kCmdGetGameAddress, "get game address", R::kAnyBit, kAccessPlayers, Q::kWord, A::kText, "P",
     true},
    {kCmdChangeMap, "change map", R::kAnyBit, kAccessMaps, Q::kText, A::kEvents, "M", true},
    {kCmdNextMap, "next map", R::kAnyBit, kAccessMaps, Q::kWord, A::kEvents, "M", true},
    {kCmdSetNextMap, "set next map", R::kAnyBit, kAccessMaps, Q::kText, A::kEvents, "M", true},
    {kCmdSetIdleMap, "set idle map", R::kAnyBit, kAccessMaps, Q::kText, A::kEvents, "M", true},
    {kCmdRestartMap, "restart map", R::kAnyBit, kAccessMaps, Q::kWord, A::kEvents, "M", true},
    {kCmdKickPlayer, "kick player", R::kAnyBit, kAccessPlayers, Q::kText, A::kEvents, "P", true},
    {kCmdDisconnectClient, "disconnect client", R::kAdministrator, 0, Q::kText, A::kEvents, kAdmin,
     true},
    {kCmdBanPlayer, "ban player", R::kAnyBit, kAccessPlayers | kAccessBans, Q::kText, A::kEvents,
     "P or B", true},
    {kCmdRemoveBan, "remove ban", R::kAnyBit, kAccessBans, Q::kText, A::kEvents, "B", true},
    {kCmdClearBanList, "clear ban list", R::kAnyBit, kAccessBans, Q::kWord, A::kEvents, "B", true},
    {kCmdBanPlayerName, "ban player name", R::kAnyBit, kAccessPlayers, Q::kText, A::kEvents, "P",
     true},
    {kCmdCheckBanSync, "check ban-list synchronisation", R::kAdministrator, 0, Q::kWord, A::kEvents,
     kAdmin, true},
    {kCmdSyncToServerBans, "synchronise to the server ban list", R::kAdministrator, 0, Q::kWord,
     A::kEvents, kAdmin, true},
    {kCmdSyncFromServerBans, "synchronise from the server ban list", R::kAdministrator, 0, Q::kWord,
     A::kEvents, kAdmin, true},
    {kCmdChatMessage, "chat message", R::kAnyAccount, 0, Q::kText, A::kEvents, kAny, true},
    {kCmdServerMessage, "server message", R::kAnyAccount, 0, Q::kText, A::kEvents, kAny, true},
    {kCmdConsoleCommand, "console command", R::kAnyBit, kAccessConsole, Q::kText, A::kEvents,
     "bit 16 (console commands)", true},
    {kCmdChangeOwnPassword, "change own password", R::kAnyAccount, 0, Q::kText, A::kEvents, kAny,
     true},
    {kCmdGetLog, "get log", R::kAnyBit, kAccessLog, Q::kWord, A::kFile, "bit 13 (the log)", true},
    {kCmdScreenshot, "player screenshot", R::kAnyBit, kAccessPlayers, Q::kText, A::kEvents, "P",
     true},
    {kCmdKeepAlive, "keep-alive", R::kAnyAccount, 0, Q::kWord, A::kEvents, kAny, false},
};

using D = EventData;

inline constexpr EventInfo kEvents[] = {
    {kEventActionFailed, "action-failed", D::kNone},
    {kEventConsoleCommandSent, "console-command-sent", D::kNone},
    {kEventDisconnect, "disconnected", D::kNone},
    {kEventServerStarted, "server-started", D::kNone},
    {kEventServerStopped, "server-stopped", D::kNone},
    {kEventServerCrashed, "server-crashed", D::kNone},
    {kEventAlreadyRunning, "already-running", D::kNone},
    {kEventAlreadyStopped, "already-stopped", D::kNone},
    {kEventSettingsChanged, "settings-changed", D::kNone},
    {kEventMapRotationChanged, "maprotation-changed", D::kNone},
    {kEventBanListChanged, "banlist-changed", D::kNone},
    {kEventUserListChanged, "userlist-changed", D::kNone},
    {kEventScheduleChanged, "schedule-changed", D::kNone},
    {kEventAnnouncementsChanged, "announcements-changed", D::kNone},
    {kEventBannedWordsChanged, "bannedwords-changed", D::kNone},
    {kEventPasswordChanged, "password-changed", D::kNone},
    {kEventBanListsInSync, "banlists-in-sync", D::kNone},
    {kEventBanListsOutOfSync, "banlists-out-of-sync", D::kNone},
    {kEventPunkBusterSaved, "punkbuster-saved", D::kNone},
    {kEventPunkBusterLoaded, "punkbuster-loaded", D::kNone},
    {kEventGamePaused, "game-paused", D::kNone},
    {kEventGameUnpaused, "game-unpaused", D::kNone},
    {kEventMapChanged, "map-changed", D::kText},
    {kEventNextMapStarted, "next-map-started", D::kNone},
    {kEventNextMapSet, "next-map-set", D::kText},
    {kEventIdleMapSet, "idle-map-set", D::kText},
    {kEventMapRestarted, "map-restarted", D::kNone},
    {kEventPlayerKicked, "player-kicked", D::kText},
    {kEventPlayerBanned, "player-banned", D::kText},
    {kEventBanRemoved, "ban-removed", D::kText},
    {kEventBanListCleared, "banlist-cleared", D::kNone},
    {kEventChatSent, "chat-sent", D::kNone},
    {kEventServerMessageSent, "server-message-sent", D::kNone},
    {kEventConsoleLine, "console-line", D::kText},
    {kEventPlayerNameBanned, "player-name-banned", D::kText},
    {kEventScreenshotRequested, "screenshot-requested", D::kNone},
    {kEventKeepAlive, "keep-alive", D::kNone},
};

constexpr bool RowsInOrder() {
    for (std::size_t i = 0; i < kCommandCount; ++i) {
        if (kCommands[i].code != kCmdFirst + i) {
            return false;
        }
    }
    return true;
}

static_assert(sizeof kCommands / sizeof kCommands[0] == kCommandCount);
static_assert(RowsInOrder(), "one row per command code, in order");

}  // namespace protocol_table

// Every command, from kCmdFirst up (one row per code, without gaps).
constexpr std::span<const CommandInfo> Commands() {
    return protocol_table::kCommands;
}
// Every event, by rising code.
constexpr std::span<const EventInfo> Events() {
    return protocol_table::kEvents;
}

// The row of a command code, or null for a code outside kCmdFirst..kCmdLast.
const CommandInfo* LookUpCommand(std::uint32_t code);
// The row of an event code, or null for a code that is no event.
const EventInfo* LookUpEvent(std::uint32_t code);

// Whether an account with access mask `access` may send the command `code`: any account for
// the commands every client may use, one of the command's bits, the administrator mask for
// the administrators' commands. False for access 0, unknown codes and the reserved ones.
bool AccessAllowsCommand(std::uint32_t access, std::uint32_t code);

// The letters of `mask` as above, written to `out` (kAccessLettersSize bytes). Returns `out`.
const char* AccessLetters(std::uint32_t mask, char* out);

// The right a command needs, as a person reads it: "any account", "M", "P or B",
// "administrator", "bit 12 (start, stop, pause)". "" for unknown codes.
const char* RightName(std::uint32_t code);

}  // namespace orvane
