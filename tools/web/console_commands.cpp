#include "web/console_commands.h"

#include "proto/protocol.h"

namespace orvane::web {

namespace {

constexpr std::uint32_t kSent[] = {
    // the settings and the log (api_files.cpp, api_panel.cpp)
    kCmdGetSettings,
    kCmdPutSettings,
    kCmdGetLog,
    // the game: status, start and stop, maps and the rotation, players (api_game.cpp)
    kCmdGetStatusSummary,
    kCmdStartServer,
    kCmdStopServer,
    kCmdGetMaps,
    kCmdGetMapRotation,
    kCmdPutMapRotation,
    kCmdChangeMap,
    kCmdNextMap,
    kCmdSetNextMap,
    kCmdSetIdleMap,
    kCmdRestartMap,
    kCmdGetPlayerList,
    kCmdKickPlayer,
    kCmdBanPlayer,
    kCmdGetBanList,
    kCmdRemoveBan,
    kCmdChatMessage,
    kCmdServerMessage,
    // the admin panel: accounts, own password, the files of the panel, names, the player
    // menu (api_panel.cpp)
    kCmdGetUserList,
    kCmdPutUserList,
    kCmdChangeOwnPassword,
    kCmdGetSchedule,
    kCmdPutSchedule,
    kCmdGetAnnouncements,
    kCmdPutAnnouncements,
    kCmdGetBannedWords,
    kCmdPutBannedWords,
    kCmdBanPlayerName,
    kCmdGetPlayerMenu,
    // PunkBuster's configuration, the ban list as a file, the mods (api_files.cpp)
    kCmdGetPunkBusterConfig,
    kCmdPutPunkBusterConfig,
    kCmdPutBanList,
    kCmdGetMods,
    // pause, the game address, console commands, screenshots, PunkBuster's save and load,
    // the ban list's clearing and synchronisation, the clients (api_control.cpp)
    kCmdPause,
    kCmdGetGameAddress,
    kCmdConsoleCommand,
    kCmdScreenshot,
    kCmdSavePunkBuster,
    kCmdLoadPunkBuster,
    kCmdClearBanList,
    kCmdCheckBanSync,
    kCmdSyncToServerBans,
    kCmdSyncFromServerBans,
    kCmdDisconnectClient,
    // the monitoring link (monitor.cpp), the client list (api_control.cpp) and every admin
    // session (daemon_link.cpp)
    kCmdGetClientList,
    kCmdKeepAlive,
};

}  // namespace

std::span<const std::uint32_t> ConsoleCommands() {
    return kSent;
}

}  // namespace orvane::web
