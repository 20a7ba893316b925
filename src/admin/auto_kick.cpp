// The rules over the live player list: a banned word in the name, a minus score, a high
// ping.
#include <cstdlib>
#include <cstring>
#include <string>

#include "admin/auto_admin.h"
#include "admin/auto_internal.h"
#include "gamelink/console.h"
#include "settings/rows.h"
#include "settings/table.h"

namespace orvane {

using namespace auto_admin;

namespace {

// Periods of high ping that are counted before the kick. The counter goes from 0 to 3 over three
// periods; the fourth in a row finds 3 and kicks.
constexpr int kHighPingWarnings = 3;

bool On(Setting row) {
    return SettingValue(row) != 0;
}

// The number that the first `digits` characters of a reported value give.
long ReportedNumber(const char* text, std::size_t digits) {
    // The copy gives strtol a terminated string of at most `digits` characters, so with 4 a score
    // of "-1234" reads as -123. Text that does not begin with a number gives 0.
    return std::strtol(std::string(text, strnlen(text, digits)).c_str(), nullptr, 10);
}

bool BannedWordInName(const PlayerRecord& p) {
    if (!On(Setting::kManagerAutoKickWord) || NameHasBannedWord(p.name) == 0) {
        return false;
    }
    // With a punishment already waiting the result is still true, so the score and ping rules skip
    // this player.
    if (!PunishmentPending(p.id)) {
        QueueKick(p.id, "banned word in player name");
        SayInGame(Format("%s Kicking %s for banned word in player name", kTag, p.name).c_str());
    }
    return true;
}

bool MinusScore(const PlayerRecord& p) {
    // The setting holds the size of the minus score: with 5, a score of -4 leaves here and -5 goes
    // on.
    if (!On(Setting::kManagerAutoKickScore) ||
        ReportedNumber(p.score, 4) > -SettingValue(Setting::kManagerAutoKickScoreValue)) {
        return false;
    }
    // Asked before AutoBan, which counts a kick whenever it decides against a ban: a player seen
    // again while his kick waits would otherwise be counted twice for it.
    if (PunishmentPending(p.id)) {
        return true;
    }
    if (On(Setting::kManagerAutoBan) && AutoBan(p.address, p.key_hash) == 1) {
        QueueBan(p.id, p.name, p.address, p.key_hash, p.guid, "too many kicks for minus-score");
        SayInGame(Format("%s Banned %s for too many minus-score kicks", kTag, p.name).c_str());
    } else {
        QueueKick(p.id, "minus score");
        SayInGame(Format("%s Kicking %s for minus-score", kTag, p.name).c_str());
    }
    return true;
}

void HighPing(const PlayerRecord& p) {
    if (!On(Setting::kManagerAutoKickPing)) {
        return;
    }
    PlayerCounters* counters = CountersFor(p.id, p.name);
    if (counters == nullptr) {
        return;
    }
    const int limit = SettingValue(Setting::kManagerAutoKickPingValue);
    // One period below the limit starts the count again, so only periods in a row add up.
    if (ReportedNumber(p.ping, 5) < limit) {
        counters->high_ping = 0;
        return;
    }
    if (counters->high_ping >= kHighPingWarnings) {
        // Cleared even when no kick is queued here; a player who stays gets the three warnings
        // again first.
        counters->high_ping = 0;
        if (!PunishmentPending(p.id)) {
            QueueKick(p.id, "high-ping");
            SayInGame(Format("%s Kicking %s for high-ping", kTag, p.name).c_str());
        }
        return;
    }
    // Raised before the message, which therefore says 1, 2 and 3.
    ++counters->high_ping;
    if (On(Setting::kManagerHighPingWarnings)) {
        SayInGame(Format("%s %s ping %s exceeds maximum of %lu for %i times", kTag, p.name, p.ping,
                         static_cast<unsigned long>(limit), counters->high_ping)
                      .c_str());
    }
}

}  // namespace

int ApplyAutoKickRules() {
    if (!ConsoleConnected()) {
        return 0;
    }
    ForgetDepartedPlayers();
    for (int slot = 0; slot < kMaxPlayers; ++slot) {
        // A copy: a failed message disconnects the console, which empties the list.
        const PlayerRecord* listed = PlayerAt(slot);
        if (listed == nullptr) {
            break;
        }
        const PlayerRecord player = *listed;
        // The order matters: a banned name ends the checks before MinusScore can count an offence
        // in the kick list.
        if (BannedWordInName(player) || MinusScore(player)) {
            continue;
        }
        HighPing(player);
    }
    return 1;
}

}  // namespace orvane
