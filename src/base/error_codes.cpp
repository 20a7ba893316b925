/*
 * Turns an error number into readable text, choosing the source by range: numbers up to 30000 go
 * to the system's strerror, higher ones to a table of the daemon's own sentences. A number that
 * the table lacks still gets a generic line that shows it, so the caller receives a usable string
 * for every input. The result is written into one buffer per thread, which the next call on that
 * thread overwrites.
 */
#include "base/error_codes.h"

#include <cstdio>
#include <cstring>

namespace orvane {

namespace {

// Null means that the table has no sentence for the code; ErrorText then prints the number
// instead. Some sentences contain a line break, so a caller showing them must cope with two lines.
const char* DaemonErrorText(int code) {
    switch (code) {
        case kErrProtocolVersion:
            return "Client and server are using different protocol versions.\n"
                   "Always use the same version of Orvane and Telvane.";
        case kErrAuthCode:
            return "The server did not respond with a valid authentication code.\n"
                   "Ensure you are using the correct IP and port address to connect with Orvane.";
        case kErrBadUsername:
            return "The specified username is invalid. Verify the username is correct and then "
                   "try again.";
        case kErrBadPassword:
            return "The specified password is invalid. Verify the password is correct and then "
                   "try again.";
        case kErrAccountDisabled:
            return "The specified user account is disabled. Ask your server administrator to "
                   "enable your account.";
        case kErrNoAccounts:
            return "No user accounts exist. At least one user account must exist to connect "
                   "with Orvane.";
        case kErrSyncFailed:
            return "Telvane couldn't synchronise with Orvane.";
        case kErrConsoleLogin:
            return "The Remote Console username and/or password is invalid.";
        case kErrStatusPort:
            return "Orvane could not identify the server's status port.";
        case kErrConsoleSettings:
            return "Orvane couldn't get the settings from the server.";
        case kErrConsolePlayers:
            return "Orvane couldn't get the player list from the server.";
        case kErrNoMaps:
            return "There are no maps available to play with the current mod/game mode.";
        case kErrKeyHashLength:
            return "The keyhash is not 32 characters in length.";
        case kErrKeyHashDigits:
            return "The keyhash is not a valid hexadecimal number.";
        default:
            return nullptr;
    }
}

}  // namespace

const char* ErrorText(int code) {
    // Being static, the buffer outlives the call. Two results used in one expression are the same
    // pointer and show the same text, so the first must be copied before the second call.
    static thread_local char buffer[1024];  // one per thread: the web console calls it from many
    std::memset(buffer, 0, sizeof buffer);
    if (code <= 30000) {
        // The number follows the system's words, so code 2 reads "No such file or directory (2)"
        // in the default locale.
        std::snprintf(buffer, sizeof buffer, "%s (%u)", std::strerror(code),
                      static_cast<unsigned>(code));
    } else if (const char* text = DaemonErrorText(code)) {
        // The sentence is passed as an argument rather than as the format, so a percent sign in it
        // would be printed as it is.
        std::snprintf(buffer, sizeof buffer, "%s", text);
    } else {
        // Code 40000, for example, ends up here and reads "An unknown error has occured. (40000)".
        std::snprintf(buffer, sizeof buffer, "An unknown error has occured. (%d)", code);
    }
    return buffer;
}

}  // namespace orvane
