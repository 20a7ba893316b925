// Console commands and polls: the messages, their replies, the game events in them and
// the message log.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/options.h"
#include "base/util.h"
#include "gamelink/console.h"
#include "gamelink/console_events.h"
#include "gamelink/console_internal.h"
#include "gamelink/console_text.h"
#include "gamelink/console_wire.h"
#include "proto/wire.h"

namespace orvane {

namespace {

// The texts the two operations returned last.
std::string g_command_answer;
std::string g_poll_output;

// Appends `mark` and `length` bytes to message.log in the working directory.
void WriteMessageLog(const char* mark, const char* data, std::size_t length) {
    std::FILE* file = OpenRegularFileForAppend("message.log");  // never through a planted link
    if (file == nullptr) {
        return;
    }
    std::fwrite(mark, 1, std::strlen(mark), file);
    std::fwrite(data, 1, length, file);
    std::fclose(file);
}

// Reads one reply: the count, then each string's length and bytes. A count or a length
// beyond what a reply may hold ends the transfer (LastError EMSGSIZE) before anything is
// allocated for it. Each string is kept up to its first zero byte. 1, or 0 with LastError.
int ReceiveReply(std::vector<std::string>& strings) {
    const int fd = ConsoleSocket();
    strings.clear();
    std::uint32_t count = 0;
    if (!WireDone(ReceiveWord(fd, &count))) {
        return 0;
    }
    if (count > kMaxConsoleStrings) {
        LastError = EMSGSIZE;
        return 0;
    }
    std::size_t total = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t length = 0;
        if (!WireDone(ReceiveWord(fd, &length))) {
            return 0;
        }
        if (length > kMaxConsoleBytes - total) {
            LastError = EMSGSIZE;
            return 0;
        }
        total += length;
        std::string text(length, '\0');
        if (!WireDone(ReceiveAll(fd, text.data(), length))) {
            return 0;
        }
        text.resize(strnlen(text.data(), length));
        strings.push_back(std::move(text));
    }
    return 1;
}

// The text of a game event string.
// Sends a message and reads its reply: true when the game answered; false after the
// failed transfer has been handled (ConsoleTransferFailed).
bool Exchange(const std::string& message, std::vector<std::string>& strings) {
    if (!WireDone(SendAll(ConsoleSocket(), message.data(), message.size())) ||
        !ReceiveReply(strings)) {
        ConsoleTransferFailed();
        return false;
    }
    NoteGameAnswered();
    return true;
}

const char* EventText(const std::string& text) {
    return text.size() >= kEventTextAt ? text.c_str() + kEventTextAt : "";
}

}  // namespace

const char* SendConsoleCommand(const char* text) {
    if (text == nullptr || text[0] == '\0') {
        LastError = EINVAL;
        return nullptr;
    }
    if (!ConsoleConnected()) {
        LogMessage(kLogWarning, "Couldn't send message %.16s to console! Not connected.", text);
        return nullptr;
    }
    const bool message_log = Options().message_log;
    const std::string message = EncodeConsoleMessage(text);
    if (message_log) {
        WriteMessageLog("--Message--", message.data(), message.size());
    }
    std::vector<std::string> strings;
    if (!Exchange(message, strings)) {
        return nullptr;
    }
    std::string answer;
    for (const std::string& string : strings) {
        if (IsGameEvent(string.c_str())) {
            AnnounceGameEvent(EventText(string));
            QueueGameEvent(EventText(string));
        } else if (string.compare(0, 2, "##") != 0) {
            answer += string;
            answer.push_back('\n');
        }
    }
    if (message_log) {
        WriteMessageLog("--Response--", answer.data(), answer.size());
    }
    g_command_answer = std::move(answer);
    return g_command_answer.c_str();
}

const char* PollConsole(GameEventHandler handler) {
    if (!ConsoleConnected()) {
        LogMessage(kLogWarning, "Couldn't send character 0x%02x to console! Not connected.", 0);
        return nullptr;
    }
    const std::string message = EncodePollMessage();
    std::vector<std::string> strings;
    if (!Exchange(message, strings)) {
        return nullptr;
    }
    PollText output;
    std::vector<std::string> events;
    for (std::size_t i = 0; i < strings.size(); ++i) {
        if (IsGameEvent(strings[i].c_str())) {
            AnnounceGameEvent(EventText(strings[i]));
            events.emplace_back(EventText(strings[i]));
        } else {
            output.Add(static_cast<int>(i), strings[i].c_str());
        }
    }
    // The handler may poll again itself; the text returned here is this poll's.
    DeliverGameEvents(handler, events);
    g_poll_output = std::move(output.text());
    return g_poll_output.c_str();
}

int SayInGame(const char* text) {
    std::string command =
        Options().admin_as_server_messages ? "admin.serverMessage \"" : "game.sayAll \"";
    command += QuotedConsoleText(text != nullptr ? text : "");
    command.push_back('"');
    return SendConsoleCommand(command.c_str()) != nullptr ? 1 : 0;
}

}  // namespace orvane
