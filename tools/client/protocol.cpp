#include "client/protocol.h"

namespace orvane::client {

namespace {

enum class Need { kAny, kBits, kAdmin, kNobody };

struct Rule {
    Need need;
    std::uint32_t bits;  // kBits: any one of them suffices
    const char* name;
};

constexpr std::uint32_t kFirstCommand = kGetSettings;
constexpr std::uint32_t kLastCommand = kKeepAlive;

// One rule per command word, from 0xBABE0000 up.
constexpr Rule kRules[] = {
    {Need::kAny, 0, "any account"},                                     // get settings
    {Need::kAny, 0, "any account"},                                     // put settings
    {Need::kBits, kRightPunkBuster, "bit 17 (PunkBuster)"},             // get pb config
    {Need::kBits, kRightPunkBuster, "bit 17 (PunkBuster)"},             // put pb config
    {Need::kBits, kRightPunkBuster, "bit 17 (PunkBuster)"},             // save pb
    {Need::kBits, kRightPunkBuster, "bit 17 (PunkBuster)"},             // load pb
    {Need::kNobody, 0, "nobody"},                                       // 0006
    {Need::kNobody, 0, "nobody"},                                       // 0007
    {Need::kBits, kRightMaps, "M"},                                     // get mods
    {Need::kBits, kRightMaps, "M"},                                     // get maps
    {Need::kBits, kRightMaps, "M"},                                     // get map rotation
    {Need::kBits, kRightMaps, "M"},                                     // put map rotation
    {Need::kBits, kRightPlayers, "P"},                                  // get player list
    {Need::kBits, kRightClients, "C"},                                  // get client list
    {Need::kBits, kRightPlayers, "P"},                                  // get player menu
    {Need::kBits, kRightBans, "B"},                                     // get ban list
    {Need::kBits, kRightBans, "B"},                                     // put ban list
    {Need::kBits, kRightUsers, "U"},                                    // get user list
    {Need::kBits, kRightUsers, "U"},                                    // put user list
    {Need::kBits, kRightSchedule, "H"},                                 // get schedule
    {Need::kBits, kRightSchedule, "H"},                                 // put schedule
    {Need::kBits, kRightStatus, "T"},                                   // status summary
    {Need::kBits, kRightAnnouncements, "A"},                            // get announcements
    {Need::kBits, kRightAnnouncements, "A"},                            // put announcements
    {Need::kBits, kRightPlayers | kRightAnnouncements, "P or A"},       // get banned words
    {Need::kBits, kRightPlayers | kRightAnnouncements, "P or A"},       // put banned words
    {Need::kBits, kRightServerControl, "bit 12 (start, stop, pause)"},  // start
    {Need::kBits, kRightServerControl, "bit 12 (start, stop, pause)"},  // stop
    {Need::kBits, kRightServerControl, "bit 12 (start, stop, pause)"},  // pause
    {Need::kBits, kRightPlayers, "P"},                                  // game address
    {Need::kBits, kRightMaps, "M"},                                     // change map
    {Need::kBits, kRightMaps, "M"},                                     // next map
    {Need::kBits, kRightMaps, "M"},                                     // set next map
    {Need::kBits, kRightMaps, "M"},                                     // set idle map
    {Need::kBits, kRightMaps, "M"},                                     // restart map
    {Need::kBits, kRightPlayers, "P"},                                  // kick
    {Need::kAdmin, 0, "administrator"},                                 // disconnect client
    {Need::kBits, kRightPlayers | kRightBans, "P or B"},                // ban
    {Need::kBits, kRightBans, "B"},                                     // remove ban
    {Need::kBits, kRightBans, "B"},                                     // clear ban list
    {Need::kBits, kRightPlayers, "P"},                                  // ban player name
    {Need::kAdmin, 0, "administrator"},                                 // check ban sync
    {Need::kAdmin, 0, "administrator"},                                 // sync to server
    {Need::kAdmin, 0, "administrator"},                                 // sync from server
    {Need::kAny, 0, "any account"},                                     // chat
    {Need::kAny, 0, "any account"},                                     // server message
    {Need::kBits, kRightConsole, "bit 16 (console commands)"},          // console command
    {Need::kAny, 0, "any account"},                                     // own password
    {Need::kBits, kRightLog, "bit 13 (the log)"},                       // get log
    {Need::kBits, kRightPlayers, "P"},                                  // screenshot
    {Need::kAny, 0, "any account"},                                     // keep-alive
};

static_assert(sizeof kRules / sizeof kRules[0] == kLastCommand - kFirstCommand + 1);

const Rule* RuleOf(std::uint32_t command) {
    if (command < kFirstCommand || command > kLastCommand) {
        return nullptr;
    }
    return &kRules[command - kFirstCommand];
}

}  // namespace

bool MaySend(std::uint32_t command, std::uint32_t access) {
    const Rule* rule = RuleOf(command);
    if (rule == nullptr || access == 0) {
        return false;
    }
    switch (rule->need) {
        case Need::kAny:
            return true;
        case Need::kBits:
            return (access & rule->bits) != 0;
        case Need::kAdmin:
            return access == kRightAdmin;
        case Need::kNobody:
            return false;
    }
    return false;
}

const char* RightName(std::uint32_t command) {
    const Rule* rule = RuleOf(command);
    return rule == nullptr ? "" : rule->name;
}

}  // namespace orvane::client
