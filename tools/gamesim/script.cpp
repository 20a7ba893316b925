// Scripted players: a game that lives on its own, for demonstrations and tests.
//
// The script "demo" lets four players join one after the other, chat now and then (always
// the same texts, in the same order), score against each other, lets one ping rise and
// fall, ends the round and starts the next map, and brings back players who were kicked.
// One step runs every period (4 seconds unless told otherwise). After its opening steps it
// repeats its loop for ever, until it is switched off; the players then stay.
#include <strings.h>
#include <time.h>

#include <cstdint>

#include "gamesim.h"

namespace orvane::gamesim {

namespace {

struct ScriptPlayer {
    const char* name;
    const char* address;
    int port;
    int team;
    int ping;
};

const ScriptPlayer kDemoPlayers[] = {
    {"Alpha Bravo", "10.0.0.11", 2301, 1, 45},
    {"Charlie Delta", "10.0.0.12", 2302, 2, 80},
    {"Echo Foxtrot", "10.0.0.13", 2303, 1, 120},
    {"Golf Hotel", "10.0.0.14", 2304, 2, 60},
};
constexpr int kLagPing = 230;  // added to and taken from Echo Foxtrot's ping in turn

enum class Do { kJoin, kChat, kTeamChat, kFight, kLag, kRoundEnd, kRoundNext, kRejoin };

struct Step {
    Do what;
    int who;  // index into kDemoPlayers
    const char* text;
};

const Step kDemoSteps[] = {
    // Opening: everybody arrives.
    {Do::kJoin, 0, nullptr},
    {Do::kChat, 0, "hello everybody"},
    {Do::kJoin, 1, nullptr},
    {Do::kChat, 1, "hi Alpha, which map is next?"},
    {Do::kChat, 0, "!nextmap"},
    {Do::kJoin, 2, nullptr},
    {Do::kFight, 0, nullptr},
    {Do::kTeamChat, 2, "cover me at the flag"},
    {Do::kJoin, 3, nullptr},
    {Do::kChat, 3, "good evening all"},
    // The loop, from here on for ever.
    {Do::kFight, 1, nullptr},
    {Do::kChat, 1, "nice shot"},
    {Do::kFight, 2, nullptr},
    {Do::kTeamChat, 0, "push to the bridge"},
    {Do::kLag, 2, nullptr},
    {Do::kChat, 2, "lag again..."},
    {Do::kFight, 3, nullptr},
    {Do::kChat, 3, "!nextmap"},
    {Do::kFight, 0, nullptr},
    {Do::kLag, 2, nullptr},
    {Do::kChat, 0, "gg, one more round?"},
    {Do::kRoundEnd, 0, nullptr},
    {Do::kChat, 1, "gg"},
    {Do::kRoundNext, 0, nullptr},
    {Do::kRejoin, 0, nullptr},
};
constexpr size_t kLoopStart = 10;
constexpr size_t kStepCount = sizeof kDemoSteps / sizeof kDemoSteps[0];

std::string g_name;  // "" = off
int g_period_ms = kDefaultScriptPeriodMs;
size_t g_next_step = 0;
size_t g_taken = 0;
int64_t g_due_ms = 0;

int64_t MonotonicMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

Player* Present(int who) {
    for (auto& p : Sim().players) {
        if (p.name == kDemoPlayers[who].name) {
            return &p;
        }
    }
    return nullptr;
}

void Join(int who) {
    if (Present(who) != nullptr) {
        return;
    }
    const ScriptPlayer& sp = kDemoPlayers[who];
    Player p;
    p.id = -1;
    p.name = sp.name;
    p.address = sp.address;
    p.port = sp.port;
    p.keyhash = DerivedGuid(std::string("key ") + sp.name);
    p.team = sp.team;
    p.ping = sp.ping;
    std::string error = AddPlayer(p);
    if (!error.empty()) {
        Note("scripted player %s cannot join: %s", sp.name, error.c_str());
    }
}

constexpr int kPlayerCount = static_cast<int>(sizeof kDemoPlayers / sizeof kDemoPlayers[0]);

// `who` scores a kill against the first scripted player of the other team.
void Fight(int who) {
    Player* killer = Present(who);
    if (killer == nullptr) {
        return;
    }
    for (int i = 0; i < kPlayerCount; ++i) {
        Player* victim = Present(i);
        if (victim != nullptr && victim->team != killer->team) {
            killer->kills += 1;
            killer->score += 2;
            victim->deaths += 1;
            return;
        }
    }
}

void RunStep(const Step& step) {
    State& s = Sim();
    Player* p = Present(step.who);
    switch (step.what) {
        case Do::kJoin:
            Join(step.who);
            break;
        case Do::kChat:
        case Do::kTeamChat:
            if (p != nullptr) {
                Say(*p, step.text, step.what == Do::kTeamChat);
            }
            break;
        case Do::kFight:
            Fight(step.who);
            break;
        case Do::kLag:
            if (p != nullptr) {
                int base = kDemoPlayers[step.who].ping;
                p->ping = p->ping == base ? base + kLagPing : base;
            }
            break;
        case Do::kRoundEnd:
            s.round_ended = true;
            QueueEvent("Round ended");
            Note("round ended (script)");
            break;
        case Do::kRoundNext:
            AdvanceRotation();
            break;
        case Do::kRejoin:
            for (int i = 0; i < kPlayerCount; ++i) {
                Join(i);
            }
            break;
    }
}

}  // namespace

bool StartScript(const std::string& name, int period_ms, std::string* error) {
    if (strcasecmp(name.c_str(), "demo") != 0) {
        *error = "unknown script " + name + " (there is: demo)";
        return false;
    }
    if (period_ms < 10 || period_ms > 3600000) {
        *error = "a script period lies between 10 and 3600000 ms";
        return false;
    }
    g_name = "demo";
    g_period_ms = period_ms;
    g_next_step = 0;
    g_taken = 0;
    g_due_ms = MonotonicMs();
    Note("script %s on, one step every %d ms", g_name.c_str(), g_period_ms);
    return true;
}

void StopScript() {
    if (!g_name.empty()) {
        Note("script %s off after %zu steps", g_name.c_str(), g_taken);
    }
    g_name.clear();
}

const std::string& ScriptName() {
    return g_name;
}

int ScriptPeriodMs() {
    return g_period_ms;
}

size_t ScriptSteps() {
    return g_taken;
}

int ScriptTick(int max_ms) {
    if (g_name.empty()) {
        return max_ms;
    }
    int64_t now = MonotonicMs();
    if (now >= g_due_ms) {
        RunStep(kDemoSteps[g_next_step]);
        ++g_taken;
        g_next_step = g_next_step + 1 < kStepCount ? g_next_step + 1 : kLoopStart;
        // No catching up after a long wait: the next step is one period from now.
        g_due_ms = now + g_period_ms;
    }
    int64_t wait = g_due_ms - now;
    return wait < max_ms ? static_cast<int>(wait) : max_ms;
}

}  // namespace orvane::gamesim
