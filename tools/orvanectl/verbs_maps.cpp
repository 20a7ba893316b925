// Maps and messages: map, next-map, set-next-map, idle-map, restart-map, say, message.
#include "client/maps.h"
#include "orvanectl/verbs.h"
#include "proto/protocol.h"

namespace orvane::ctl {

namespace {

using namespace orvane::client;

// The map verbs that name a combo. The daemon and the game take any text (the game switches
// to a map it cannot load), so the combo is checked against the installed maps first.
Outcome ComboVerb(Session& s, const Invocation& call, std::uint32_t command, std::uint32_t answer,
                  const char* what, const char* done) {
    std::string combo;
    std::string error;
    if (!MapCombo(call.operands, &combo, &error)) {
        return Failure(kExitUsage, error);
    }
    if (!call.options.force) {
        if (Outcome o = Prepare(s, command, what); !o.ok()) {
            return o;
        }
        std::vector<InstalledMap> maps;
        Outcome failure;
        if (!InstalledMaps(s, &maps, &failure)) {
            return failure;
        }
        if (const std::string why = ComboProblem(maps, combo); !why.empty()) {
            return Failure(kExitUsage, "refused " + combo + ": " + why +
                                           "; see get maps, or give --force to send it anyway");
        }
    }
    Outcome o = Act(s, command, combo, {answer}, what, nullptr, combo);
    if (!o.ok()) {
        return o;
    }
    Json data = Json::object();
    data["map"] = combo;
    return Done(std::string(done) + " " + combo, std::move(data));
}

// A message verb: the daemon confirms the message even after a piece failed, so the
// confirmation that follows a failure is taken along.
Outcome MessageVerb(Session& s, const Invocation& call, std::uint32_t command, std::uint32_t answer,
                    const char* what, const char* done) {
    const std::string text = Joined(call.operands);
    std::string error;
    if (!CheckText(text, "the message", &error)) {
        return Failure(kExitUsage, error);
    }
    Outcome o = Act(s, command, text, {answer}, what);
    if (!o.ok()) {
        // Only kExitFailed is followed by a wait for the confirmation; with any other status the
        // function returns at once. The result of Follow is not used, so the caller still gets the
        // first failure.
        if (o.status == kExitFailed) {
            s.Follow(answer);
        }
        return o;
    }
    Json data = Json::object();
    data["text"] = text;
    return Done(std::string(done) + ": " + text, std::move(data));
}

}  // namespace

Outcome RunMap(Session& s, const Invocation& call) {
    return ComboVerb(s, call, kCmdChangeMap, kEventMapChanged, "the map change",
                     "changed the map to");
}

Outcome RunSetNextMap(Session& s, const Invocation& call) {
    return ComboVerb(s, call, kCmdSetNextMap, kEventNextMapSet, "setting the next map",
                     "the next map is");
}

Outcome RunIdleMap(Session& s, const Invocation& call) {
    if (call.options.clear == !call.operands.empty()) {
        return Failure(kExitUsage, "usage: idle-map MAP MODE MOD, or idle-map --clear");
    }
    if (!call.options.clear) {
        return ComboVerb(s, call, kCmdSetIdleMap, kEventIdleMapSet, "setting the idle map",
                         "the idle map is");
    }
    Outcome o = Act(s, kCmdSetIdleMap, std::string(), {kEventIdleMapSet}, "clearing the idle map",
                    nullptr, std::string());
    if (!o.ok()) {
        return o;
    }
    Json data = Json::object();
    data["map"] = "";
    return Done("cleared the idle map", std::move(data));
}

Outcome RunNextMap(Session& s, const Invocation&) {
    Outcome o =
        Act(s, kCmdNextMap, std::nullopt, {kEventNextMapStarted}, "the move to the next map");
    return o.ok() ? Done("the game moved on to the next map of the rotation") : o;
}

Outcome RunRestartMap(Session& s, const Invocation&) {
    Outcome o = Act(s, kCmdRestartMap, std::nullopt, {kEventMapRestarted}, "the map restart");
    return o.ok() ? Done("restarted the current map") : o;
}

Outcome RunSay(Session& s, const Invocation& call) {
    return MessageVerb(s, call, kCmdChatMessage, kEventChatSent, "the chat message", "said");
}

Outcome RunMessage(Session& s, const Invocation& call) {
    return MessageVerb(s, call, kCmdServerMessage, kEventServerMessageSent, "the server message",
                       "sent the server message");
}

}  // namespace orvane::ctl
