// The game server's remote console: one TCP connection on game.serverIP and
// manager.consolePort through which the daemon logs in, sends commands and reads their
// answers, and polls for the chat and game events the game produces on its own.
//
// Game events (reply strings beginning "##--") are logged as "# TEXT" and sent to every
// remote client as event 0xBEEF0026 the moment they are read. They are then handed to the
// GameEventHandler of a PollConsole call: events met in command replies wait in a small
// queue for the next PollConsole, whose handler gets them before the poll's own events.
#pragma once

#include <cstdint>

namespace orvane {

// Bytes of each console credential (at most 31 characters).
inline constexpr int kConsoleCredentialBytes = 32;

// Takes one game event text (without its "##-- " mark), valid during the call only.
using GameEventHandler = void (*)(const char* text);

// The credentials the login uses, copied when the server is started or found running so
// that a changed password takes effect with the next start. Cut to 31 characters; an empty
// user name means the server runs without a remote console. Null counts as empty.
void SetConsoleCredentials(const char* user, const char* password);
const char* ConsoleUser();
const char* ConsolePassword();

// Whether the console is logged in.
bool ConsoleConnected();
// The open console socket, or -1 (the main loop closes it at shutdown).
int ConsoleSocket();

// Connects, logs in, finds the status port when it is not known, reads the server's
// settings and the player list; logs "Connected" and returns 1. On failure returns 0 with
// LastError (0 when nothing is worth reporting; 30008 login refused, 30009 no status port,
// 30010 settings not read, 30011 player list not read). The caller has made sure the game
// server runs, and resets its quick-crash count when this returns 1. While connected it
// returns 1 at once. When the player list asked PunkBuster for the GUIDs, their reading is
// posted as the continuation kActionReadPlayerGuids (ReadPlayerGuids, a second later).
int ConsoleConnect();

// Closes the connection and forgets what belonged to it (status port, server version,
// PunkBuster version text, smart balance, player list, waiting events); logs
// "Disconnected". Does nothing when not connected.
void ConsoleDisconnect();

// Sends `text` (one or more command lines separated by line feeds; never used as a format)
// and returns the answer: the kept reply strings, each followed by a line feed (empty when
// none). Null on failure: empty text (LastError 22), not connected (logged), or a failed
// transfer (logged, disconnected). The text stays valid until the next call.
const char* SendConsoleCommand(const char* text);

// Fetches the output the game has produced since the last poll, joined into lines each
// followed by a line feed (empty when none). Waiting and new game events go to `handler`
// in order; with a null handler they keep waiting for the next poll that gives one. Null
// on failure (not connected, logged; a failed transfer, logged and disconnected). The text
// stays valid until the next call.
const char* PollConsole(GameEventHandler handler);

// The common failure path of a console transfer: LastError is the failure's error number;
// logs "Connection reset" (connection aborted or reset, broken pipe), nothing (0) or
// "Couldn't send message to console! %s", then ConsoleDisconnect. LastError keeps the
// number.
void ConsoleTransferFailed();

// Says `text` in the game: admin.serverMessage "TEXT", or game.sayAll "TEXT" with -noadmin.
// The text goes through QuotedConsoleText. 1 when the console took the command.
int SayInGame(const char* text);

// When the game last answered (MonotonicMillis(), so that a step of the system time is no
// silence; 0 = not since the last reset): a login answer, a whole console reply, or a reply
// to a status query on the status port. The supervision takes a game that exists but has
// not answered for long for a hung one.
std::int64_t GameAnsweredAtMillis();
void NoteGameAnswered();

// A game that does not answer holds the loop for one wait per status pass, not one per
// exchange: once a wait on the game timed out (the console's or a status query's on the
// status port), console connections and status queries on the status port fail at once
// with LastError 110 until the game answers again or the next status pass begins. The
// port search of IdentifyStatusPort is not held back (its ports are not yet the game's).
void BeginGamePass();
bool GameSilentInThisPass();
void NoteGameSilent();

// Test support: closes the socket without a log line and forgets all console state,
// the credentials and the waiting events included.
void ResetConsole();

}  // namespace orvane
