// The command dispatcher: reads one command from a logged-in client, checks the client's
// rights and serves it.
#pragma once

#include <cstdint>

#include "clients/sessions.h"

namespace orvane {

// Removes the transfer files (orvane.con, useraccess.con, playerlist.con, clientlist.con in
// the server directory) that a command interrupted by a kill left behind; nothing when the
// server directory is the settings directory. Logs each removal.
void RemoveLeftoverTransferFiles();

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

// Serves one command after its word, the rights check and (for commands that carry a text)
// the text have been read; `text` is null for commands without one. A handler of a command
// that carries a file receives the transfer itself. Returns 1 when the command was carried
// out (whatever its own outcome), 0 when the connection is out of step. Commands of the
// table without a handler and without a queued action belong to features this daemon does
// not carry: their request is consumed, a download gets the refusal marker, a text reply
// the word 0, anything else the event 0xBEEF0001.
using CommandHandler = int (*)(int slot, int fd, const char* text);

// 1 when the actor's rights allow the command, else 0 (always 0 for rights 0).
int CommandAllowed(ActorId actor, std::uint32_t code);

// The total time one request (its command word, its text or transfer, and the reply) may
// take on the client's connection.
inline constexpr int kRequestBudgetMillis = 20000;

// Reads and serves one command of the client in `slot` (1..16). 1 when a valid, permitted
// command was read and carried out or queued, whatever its own outcome; else 0. The request
// item of a command refused for a missing right is read and dropped by the command's request
// form, so that it is never taken for further commands; a text request longer than 255
// bytes keeps its first 255 and the rest is dropped. A request that takes longer than
// kRequestBudgetMillis ends the session (logged, the socket closed).
int DispatchCommand(int slot);

}  // namespace orvane
