// Messages to the players and free console commands.
#include <algorithm>

#include "base/log.h"
#include "daemon/actions_server.h"
#include "gamelink/console_text.h"

namespace orvane {
namespace {

// Sends the pieces as `command "piece"` one after another; false at the first failure
// (no further piece goes out).
bool SayPieces(const char* command, const std::vector<std::string>& pieces) {
    for (const std::string& piece : pieces) {
        if (!Console(std::string(command) + " \"" + QuotedConsoleText(piece) + "\"")) {
            return false;
        }
    }
    return true;
}

}  // namespace

// A chat text goes out with its spaces as the byte 0x80 and is cut at them. A text that
// begins with "*" comes from the daemon's own rules and is not logged as said.
void RunChatAction(const QueuedAction& action) {
    const ActionActor who = ActorOf(action);
    std::string text = action.text;
    std::replace(text.begin(), text.end(), ' ', kChatSpace);
    if (!SayPieces("game.sayAll", CutMessage(text, kChatSpace))) {
        LogMessage(kLogError, "Couldn't send chat message! The command failed.");
        FailAction(who.id);
    }
    if (text[0] != '*') {
        LogMessage(kLogInfo, "User %s at %s said '%s'.", who.name.c_str(), who.address.c_str(),
                   text.c_str());
    }
    NotifyRequester(who.id, kEventChatSent);
}

void RunServerMessageAction(const QueuedAction& action) {
    const ActionActor who = ActorOf(action);
    std::string text = action.text;
    std::replace(text.begin(), text.end(), kChatSpace, ' ');
    if (!SayPieces("admin.serverMessage", CutMessage(text, ' '))) {
        LogMessage(kLogError, "Couldn't send server message! The command failed.");
        FailAction(who.id);
    }
    LogMessage(kLogInfo, "User %s at %s said '%s'.", who.name.c_str(), who.address.c_str(),
               text.c_str());
    NotifyRequester(who.id, kEventServerMessageSent);
}

// The one action whose text goes to the console as it is: it is the command.
void RunConsoleCommandAction(const QueuedAction& action) {
    const ActionActor who = ActorOf(action);
    if (!Console(action.text)) {
        LogMessage(kLogError, "Couldn't send server message! The command failed.");
        FailAction(who.id);
        return;
    }
    LogMessage(kLogInfo, "User %s at %s issued console command '%s'.", who.name.c_str(),
               who.address.c_str(), action.text);
    NotifyRequester(who.id, kEventConsoleCommandSent);
}

}  // namespace orvane
