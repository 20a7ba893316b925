// The command dispatcher: frames the requests of a logged-in client from its session's
// input (clients/session_io.h), checks the client's rights and serves each whole request,
// its reply going to the session's output. Nothing here waits on a client socket.
#pragma once

#include <cstddef>
#include <cstdint>

#include "clients/sessions.h"
#include "proto/protocol.h"

namespace orvane {

// Removes the transfer files (orvane.con, useraccess.con, playerlist.con, clientlist.con in
// the server directory) that a command interrupted by a kill left behind; nothing when the
// server directory is the settings directory. Logs each removal.
void RemoveLeftoverTransferFiles();

// The command codes (kCmd..., kCmdFirst, kCmdLast), their rights and request and reply
// forms are those of the protocol table (proto/protocol.h).

// A whole request as the handler of its command gets it: the text of a command that carries
// one (at most its first 255 bytes, up to its first zero byte), or the whole file transfer
// item of one that carries a file (as proto/transfer.h frames it).
struct CommandRequest {
    const char* text = nullptr;
    const std::uint8_t* transfer = nullptr;
    std::size_t transfer_length = 0;
};

// Serves one command whose whole request has arrived and whose rights were checked. The
// handler appends its reply to the session's output (clients/session_io.h) and never waits
// on a client socket. Returns 1 when the command was carried out (whatever its own outcome).
// Commands of the table without a handler and without a queued action belong to features
// this daemon does not carry: a download gets the refusal marker, a text reply the word 0,
// anything else the event 0xBEEF0001.
using CommandHandler = int (*)(int slot, const CommandRequest& request);

// 1 when the actor's rights allow the command, else 0 (always 0 for rights 0): the
// protocol's AccessAllowsCommand for the actor's access mask.
int CommandAllowed(ActorId actor, std::uint32_t code);

// Unknown command words in a row after which a session is disconnected.
inline constexpr int kMaxBogusInRow = 8;

// Results of ServeClientRequest.
enum : int {
    kRequestServed = 1,       // a valid, permitted command was carried out or queued
    kRequestRefused = 0,      // an unknown word or a missing right (logged; request dropped)
    kRequestIncomplete = -1,  // the first request is not whole yet (or the session waits)
    kRequestEnded = -2,       // the session was ended (logged; its remaining bytes unread)
};

// Serves the first request of the slot's input when it is whole, by the request form of its
// command: the word alone, a text (word n, n bytes) or a file transfer (its header, then its
// M bytes). An unknown word is logged ("Received bogus command %.8lX from client at %s!");
// more than kMaxBogusInRow of them in a row end the session with the line "Client at %s sent
// %d unknown command words in a row! Disconnecting.". A command refused for a missing right
// is logged and its request item dropped whole, so the stream stays in step. A request that
// can never be read (a text longer than kMaxTextLength, a transfer beyond the transfer
// bounds) ends the session with one line, and nothing after it is parsed.
int ServeClientRequest(int slot);

// Whether the first request of the slot's input is whole and may be served now (the session
// does not wait for a reply still being prepared).
bool ClientRequestReady(int slot);

// What the loop does for a client socket that is readable: reads what has arrived without
// waiting (nothing while a whole request still waits in the input) and serves the first
// whole request (one per pass, as the action queue runs between
// passes: a command's queued action answers before the next command of the same client).
// When the peer has closed or the receive failed and no whole request is left, the session
// ends ("Client at %s has disconnected."; a command word cut off by the close is logged
// first as "Couldn't receive command from client at %s! %s").
// `hung_up`: the loop saw the peer's close (or an error) beside the data.
void ServeClientConnection(int slot, bool hung_up = false);

// Reads what has arrived on the socket of the client in `slot` (1..16) without waiting,
// serves the first whole request and writes what the clients' output can take now: one
// whole exchange at once, for tests (the loop uses ServeClientConnection). 1 when a valid,
// permitted command was served, else 0: a refused or unknown command, a request not yet whole, a
// slot outside 1..16, or a free slot (logged as "SECURITY ALERT! Received client command from
// unknown client at %s!"). A session whose peer has closed with a request unfinished is ended as in
// ServeClientConnection.
int DispatchCommand(int slot);

// Whether the session in `slot` waits for a reply that is still being prepared (the
// PunkBuster configuration, written by the game a second after it was asked for); its
// further requests are served after that reply, in their order.
bool ClientWaiting(int slot);
// When the next prepared reply is due, in MonotonicMillis() terms (-1 when none is).
std::int64_t NextPreparedReply();
// Queues the replies that are due onto their sessions (those still the same sessions); what
// those sessions sent meanwhile is served from the next pass on.
void RunPreparedReplies();

// Test support: forgets the prepared replies and the counts of unknown words.
void ResetDispatch();

}  // namespace orvane
