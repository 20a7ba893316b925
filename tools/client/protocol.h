// The commands a client sends and the events the daemon answers with, by name, and the
// rights each command needs.
//
// The daemon answers a command whose right is missing with silence (it only logs the
// refusal), so a client checks the access mask it got at the login before it sends one.
#pragma once

#include <cstdint>

namespace orvane::client {

// Command words.
enum Command : std::uint32_t {
    kGetSettings = 0xBABE0000,
    kPutSettings = 0xBABE0001,
    kGetPunkBusterConfig = 0xBABE0002,
    kPutPunkBusterConfig = 0xBABE0003,
    kSavePunkBuster = 0xBABE0004,
    kLoadPunkBuster = 0xBABE0005,
    kGetMods = 0xBABE0008,
    kGetMaps = 0xBABE0009,
    kGetMapRotation = 0xBABE000A,
    kPutMapRotation = 0xBABE000B,
    kGetPlayerList = 0xBABE000C,
    kGetClientList = 0xBABE000D,
    kGetPlayerMenu = 0xBABE000E,
    kGetBanList = 0xBABE000F,
    kPutBanList = 0xBABE0010,
    kGetUserList = 0xBABE0011,
    kPutUserList = 0xBABE0012,
    kGetSchedule = 0xBABE0013,
    kPutSchedule = 0xBABE0014,
    kGetStatusSummary = 0xBABE0015,
    kGetAnnouncements = 0xBABE0016,
    kPutAnnouncements = 0xBABE0017,
    kGetBannedWords = 0xBABE0018,
    kPutBannedWords = 0xBABE0019,
    kStartServer = 0xBABE001A,
    kStopServer = 0xBABE001B,
    kPauseGame = 0xBABE001C,
    kGetGameAddress = 0xBABE001D,
    kChangeMap = 0xBABE001E,
    kNextMap = 0xBABE001F,
    kSetNextMap = 0xBABE0020,
    kSetIdleMap = 0xBABE0021,
    kRestartMap = 0xBABE0022,
    kKickPlayer = 0xBABE0023,
    kDisconnectClient = 0xBABE0024,
    kBanPlayer = 0xBABE0025,
    kRemoveBan = 0xBABE0026,
    kClearBanList = 0xBABE0027,
    kBanPlayerName = 0xBABE0028,
    kCheckBanSync = 0xBABE0029,
    kSyncToServerBans = 0xBABE002A,
    kSyncFromServerBans = 0xBABE002B,
    kChatMessage = 0xBABE002C,
    kServerMessage = 0xBABE002D,
    kConsoleCommand = 0xBABE002E,
    kChangeOwnPassword = 0xBABE002F,
    kGetLog = 0xBABE0030,
    kScreenshot = 0xBABE0031,
    kKeepAlive = 0xBABE0032,
};

// Event codes.
enum EventCode : std::uint32_t {
    kEvActionFailed = 0xBEEF0001,
    kEvConsoleCommandSent = 0xBEEF0002,
    kEvDisconnected = 0xBEEF0003,
    kEvServerStarted = 0xBEEF0004,
    kEvServerStopped = 0xBEEF0005,
    kEvServerCrashed = 0xBEEF0006,
    kEvAlreadyRunning = 0xBEEF0009,
    kEvAlreadyStopped = 0xBEEF000A,
    kEvSettingsChanged = 0xBEEF000B,
    kEvMapRotationChanged = 0xBEEF000C,
    kEvBanListChanged = 0xBEEF000D,
    kEvUserListChanged = 0xBEEF000E,
    kEvScheduleChanged = 0xBEEF000F,
    kEvAnnouncementsChanged = 0xBEEF0010,
    kEvBannedWordsChanged = 0xBEEF0011,
    kEvPasswordChanged = 0xBEEF0014,
    kEvBanListsInSync = 0xBEEF0015,
    kEvBanListsOutOfSync = 0xBEEF0016,
    kEvPunkBusterSaved = 0xBEEF0017,
    kEvPunkBusterLoaded = 0xBEEF0018,
    kEvGamePaused = 0xBEEF0019,
    kEvGameUnpaused = 0xBEEF001A,
    kEvMapChanged = 0xBEEF001B,
    kEvNextMapStarted = 0xBEEF001C,
    kEvNextMapSet = 0xBEEF001D,
    kEvIdleMapSet = 0xBEEF001E,
    kEvMapRestarted = 0xBEEF001F,
    kEvPlayerKicked = 0xBEEF0020,
    kEvPlayerBanned = 0xBEEF0021,
    kEvBanRemoved = 0xBEEF0022,
    kEvBanListCleared = 0xBEEF0023,
    kEvChatSent = 0xBEEF0024,
    kEvServerMessageSent = 0xBEEF0025,
    kEvConsoleLine = 0xBEEF0026,
    kEvPlayerNameBanned = 0xBEEF002C,
    kEvScreenshotRequested = 0xBEEF002D,
    kEvKeepAlive = 0xBEEF002E,
};

// Access bits (the letters are those of AccessLetters, client/accounts.h).
enum AccessBit : std::uint32_t {
    kRightStatus = 0x20,         // T
    kRightMaps = 0x40,           // M
    kRightPlayers = 0x80,        // P
    kRightBans = 0x100,          // B
    kRightUsers = 0x200,         // U
    kRightSchedule = 0x400,      // H
    kRightClients = 0x800,       // C
    kRightAnnouncements = 0x10,  // A
    kRightServerControl = 0x1000,
    kRightLog = 0x2000,
    kRightConsole = 0x10000,
    kRightPunkBuster = 0x20000,
    kRightAdmin = 0xFFFFFFFF,
};

// Whether an account with `access` may send the command: any account for the commands
// every client may use, one of the command's bits, the administrator mask for the
// administrators' commands. False for unknown and unusable codes and for access 0.
bool MaySend(std::uint32_t command, std::uint32_t access);

// The right a command needs, as a person reads it: "any account", "M", "P or B",
// "administrator", "bit 12 (start, stop and pause)". "" for unknown codes.
const char* RightName(std::uint32_t command);

}  // namespace orvane::client
