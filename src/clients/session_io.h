// The buffers of the client connections: what a logged-in client has sent and not yet had
// served (its input), and what waits to be written to it (its output queue).
//
// Nothing here waits on a socket. The main loop reads what has arrived into a session's
// input and writes its output as the socket accepts it; everything the daemon says to a
// client (replies, downloads, events) is framed whole into the output queue, so a peer only
// ever receives whole messages. A session that stops taking its output, or that leaves a
// request unfinished, is disconnected by the limits below, each time with one log line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvane {

// Bytes that may wait in an output queue behind the message being written. A message that
// would take a queue beyond it is not queued; the session is disconnected instead.
inline constexpr std::size_t kOutputQueueCap = 8u * 1024u * 1024u;
// A session whose output waits without a byte taken, or whose request stays unfinished
// without a byte received, for this long is disconnected.
inline constexpr int kClientStallMillis = 60000;
// Most bytes read from one client at a time (the next pass reads on).
inline constexpr std::size_t kClientReadLimit = 1024u * 1024u;

// ---- output ----

// Appends one whole message to the output of slot 1..16. 1 when queued. 0 when nothing was
// queued: slot 0 (the daemon itself) or another number, a free slot (LastError ENOTCONN),
// a session whose output has failed (LastError holds why), or a message that would take the
// queue past kOutputQueueCap, in which case the session is disconnected at once with the
// line "Client at %s didn't take its output (%zu bytes waiting)! Disconnecting.". Its slot is
// free at once; the message it was being written goes on to its end (a closing socket),
// so that what the client did receive is whole messages, and then the socket is closed.
int QueueClientOutput(int slot, const void* data, std::size_t len);
// The same for a message already framed in a string.
int QueueClientOutput(int slot, const std::string& message);

// Bytes queued and not yet written for slot 1..16 (0 for any other).
std::size_t PendingClientOutput(int slot);

// Writes as much of the slot's output as the socket accepts now. 1 when nothing is left
// waiting, 0 when some is, -1 when the session's output failed: a socket that is dead (not a
// socket, bad descriptor) is closed and its slot released (with -debug the line "DEBUG:
// Removing dead client at %s."); any other error logs "Couldn't notify client at %s! %s"
// once, drops the queue and marks the output failed (ClientOutputFailed), the slot staying
// for the loop to end.
int FlushClientOutput(int slot);
// FlushClientOutput for every occupied slot, and FlushClosingSocket for every closing one.
void FlushAllClientOutput();

// Whether the output of slot 1..16 has failed since its login.
bool ClientOutputFailed(int slot);

// ---- input ----

// Reads what has arrived on the slot's socket, without waiting, into its input (at most
// kClientReadLimit bytes at a time). A read that gets less than it asked for ends the call
// (the rest, if any, is there for the next) unless `to_end` asks to read on until the socket
// has nothing more, which also tells of a close behind the bytes. The number of bytes read
// (0 when none were there), or -1 after a receive error (LastError; ENOTCONN for a free
// slot). `closed` tells whether the peer has closed its side (its bytes are read first).
long ReadClientInput(int slot, bool* closed, bool to_end = false);
// Appends bytes to the slot's input as if they had arrived (the loop's reads, tests).
void AppendClientInput(int slot, const void* data, std::size_t len);
// The bytes of the slot's input not yet served (empty for a free slot or another number),
// valid until the input changes.
std::string_view ClientInput(int slot);
// Takes the first `len` bytes of the slot's input out of it: the whole request about to be
// served, which stays valid whatever becomes of the session meanwhile.
std::string TakeClientInput(int slot, std::size_t len);

// ---- closing sockets: cut-off sessions whose last message is still being written ----

// Their number, and the socket of entry i (0 <= i < ClosingSocketCount()), for the loop's
// watched set (POLLOUT).
int ClosingSocketCount();
int ClosingSocket(int index);
// Writes what the socket takes of the rest of its message; closes it once all went out, or
// when writing fails.
void FlushClosingSocket(int fd);
// Hands the socket of slot 1..16 with all its queued output to the closing sockets (closed
// at once when nothing waits): a client disconnected on purpose gets what was said to it,
// goodbye included, whole. The slot itself is left to the caller to clear (ReleaseSlot,
// which does not close the socket).
void CloseClientAfterOutput(int slot);
// Closes every closing socket (shutdown, tests).
void CloseClosingSockets();

// ---- limits and identity ----

// For every occupied slot: disconnects a session whose output has waited, or whose
// unfinished request has had no byte, for kClientStallMillis by MonotonicMillis(), each with
// one line ("Client at %s took no data for %i seconds! Disconnecting." or "Client at %s sent
// no byte of its request for %i seconds! Disconnecting."), and ends a session whose output
// failed (the usual disconnection line). A closing socket that took no byte for as long is
// closed.
void ExpireClientSessions();

// A number that names the session now in slot 1..16: it changes with every login into the
// slot, so work left for a session can tell it is still the same one. 0 for a free slot.
std::uint64_t ClientSessionSerial(int slot);

// Test support: the whole output of the slot taken out of its queue, unwritten.
std::string TakeClientOutput(int slot);

// Called by the session table: a slot was filled with a new session, or cleared.
void BeginClientBuffers(int slot);
void ClearClientBuffers(int slot);

// Test support: every buffer emptied.
void ResetClientBuffers();

}  // namespace orvane
