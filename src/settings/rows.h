// Names of the rows of the settings table, by their position in it: code names a row
// with these, never with a key text, so a misspelt row is a compile error.
#pragma once

namespace orvane {

// The row at each position of the table (its key in the files is in the comment).
enum class Setting : int {
    GameServerName = 0,                // game.serverName
    GameServerDedicated = 1,           // game.serverDedicated
    GameServerIP = 2,                  // game.serverIP
    ManagerBindAllIntefaces = 3,       // manager.bindAllIntefaces
    GameServerPort = 4,                // game.serverPort
    ManagerConsolePort = 5,            // manager.consolePort
    GameGameSpyPort = 6,               // game.gameSpyPort
    GameGameSpyLANPort = 7,            // game.gameSpyLANPort
    GameASEPort = 8,                   // game.ASEPort
    GameServerMaxPlayers = 9,          // game.serverMaxPlayers
    GameSetServerWelcomeMessage = 10,  // game.setServerWelcomeMessage
    GameServerInternet = 11,           // game.serverInternet
    GameServerBandwidthChokeLimit =
        12,  // game.serverBandwidthChokeLimit (console admin.bandwidthChokeLimit)
    GameServerMaxAllowedConnectionType =
        13,  // game.serverMaxAllowedConnectionType (console admin.maxAllowedConnectionType)
    GameServerCoopCPU = 14,         // game.serverCoopCPU
    GameServerContentCheck = 15,    // game.serverContentCheck
    GameServerPassword = 16,        // game.serverPassword
    GameServerNumberOfRounds = 17,  // game.serverNumberOfRounds (console admin.setNrOfRounds)
    GameServerGameTime = 18,        // game.serverGameTime (console admin.timeLimit)
    GameServerScoreLimit = 19,      // game.serverScoreLimit (console admin.scoreLimit)
    GameServerTicketRatio = 20,     // game.serverTicketRatio (console admin.setTicketRatio)
    GameObjectiveAttackerTicketsMod = 21,  // game.objectiveAttackerTicketsMod
    GameServerCoopAISkill = 22,            // game.serverCoopAISkill
    GameServerAlliedTeamRatio = 23,        // game.serverAlliedTeamRatio
    GameServerAxisTeamRatio = 24,          // game.serverAxisTeamRatio
    GameServerSpawnTime = 25,              // game.serverSpawnTime (console admin.timeToNextWave)
    GameServerSpawnDelay = 26,             // game.serverSpawnDelay (console admin.spawnWaveTime)
    GameServerGameStartDelay =
        27,               // game.serverGameStartDelay (console admin.delayBeforeStartingGame)
    ManagerGravity = 28,  // manager.gravity
    PhysicsGravity = 29,  // physics.gravity
    AdminTimeBeforeRestartMap = 30,  // admin.timeBeforeRestartMap
    GameServerPunkBuster = 31,       // game.serverPunkBuster
    ManagerBanInBFandPB = 32,        // manager.banInBFandPB
    GameServerSoldierFriendlyFire =
        33,  // game.serverSoldierFriendlyFire (console admin.soldierFFRatio)
    GameServerSoldierFriendlyFireOnSplash =
        34,  // game.serverSoldierFriendlyFireOnSplash (console admin.soldierFFRatioOnSplash)
    GameServerVehicleFriendlyFire =
        35,  // game.serverVehicleFriendlyFire (console admin.vehicleFFRatio)
    GameServerVehicleFriendlyFireOnSplash =
        36,  // game.serverVehicleFriendlyFireOnSplash (console admin.vehicleFFRatioOnSplash)
    GameServerKickback = 37,  // game.serverKickback (console admin.kickback)
    GameServerKickbackOnSplash =
        38,                       // game.serverKickbackOnSplash (console admin.kickbackOnSplash)
    GameServerTKPunishMode = 39,  // game.serverTKPunishMode (console admin.tkPunishMode)
    AdminBanPlayerOnTKKick = 40,  // admin.banPlayerOnTKKick
    AdminNrOfTKToKick = 41,       // admin.nrOfTKToKick
    AdminSpawnDelayPenaltyForTK = 42,    // admin.spawnDelayPenaltyForTK
    ManagerAutoKickScore = 43,           // manager.autoKickScore
    ManagerAutoKickScoreValue = 44,      // manager.autoKickScoreValue
    ManagerAutoBan = 45,                 // manager.autoBan
    ManagerAutoBanValue = 46,            // manager.autoBanValue
    AdminEnableKickPlayerVote = 47,      // admin.enableKickPlayerVote
    AdminEnableMapVote = 48,             // admin.enableMapVote
    AdminEnableKickTeamPlayerVote = 49,  // admin.enableKickTeamPlayerVote
    GameServerAutoBalanceTeams = 50,  // game.serverAutoBalanceTeams (console admin.autoBalanceTeam)
    ManagerSmartBalance = 51,         // manager.smartBalance
    ManagerSmartBalanceValue = 52,    // manager.smartBalanceValue
    AdminVotingTime = 53,             // admin.votingTime
    AdminVoteMapMajority = 54,        // admin.voteMapMajority
    AdminVoteKickPlayerMajority = 55,      // admin.voteKickPlayerMajority
    AdminVoteKickTeamPlayerMajority = 56,  // admin.voteKickTeamPlayerMajority
    GameServerExternalViews = 57,          // game.serverExternalViews (console admin.externalViews)
    GameServerAllowNoseCam = 58,           // game.serverAllowNoseCam (console admin.allowNoseCam)
    GameServerFreeCamera = 59,             // game.serverFreeCamera (console game.enableFreeCamera)
    GameServerHitIndication = 60,          // game.serverHitIndication
    GameServerDeathCameraType = 61,        // game.serverDeathCameraType
    GameServerCrosshairCenterpoint =
        62,  // game.serverCrosshairCenterpoint (console admin.crossHairCenterPoint)
    GameServerNameTagDistance = 63,       // game.serverNameTagDistance
    GameServerNameTagDistanceScope = 64,  // game.serverNameTagDistanceScope
    ManagerConsoleUsername = 65,          // manager.consoleUsername
    ManagerConsolePassword = 66,          // manager.consolePassword
    ManagerEnableRemoteConsole = 67,      // manager.enableRemoteConsole
    ManagerEnableRemoteAdmin = 68,        // manager.enableRemoteAdmin
    GameServerNumReservedSlots = 69,      // game.serverNumReservedSlots
    GameServerReservedPassword = 70,      // game.serverReservedPassword
    ManagerMonitorTimerPeriod = 71,       // manager.monitorTimerPeriod
    ManagerAutoKickPing = 72,             // manager.autoKickPing
    ManagerAutoKickPingValue = 73,        // manager.autoKickPingValue
    ManagerHighPingWarnings = 74,         // manager.highPingWarnings
    AdminToggleGamePause = 75,            // admin.toggleGamePause
    ManagerAutoKickWord = 76,             // manager.autoKickWord
    ManagerAutoKickWordWarnings = 77,     // manager.autoKickWordWarnings
    ManagerAutoAnnounce = 78,             // manager.autoAnnounce
    ManagerAutoAnnouncePeriod = 79,       // manager.autoAnnouncePeriod
    GameServerEventLogging = 80,          // game.serverEventLogging
    GameServerEventLogCompression = 81,   // game.serverEventLogCompression
    ManagerStatCollection = 82,           // manager.statCollection
    ManagerStatFilePath = 83,             // manager.statFilePath
};

}  // namespace orvane
