// GameSpy status queries over UDP: sending \info\ or \status\, reassembling the segmented
// reply in the one process-wide reply buffer, looking up keys in it, and finding the port
// on which the game server answers.
#pragma once

#include <cstddef>

namespace orvane {

// Bytes of the reply buffer (at most 32767 bytes of reply) and of a looked-up value.
inline constexpr std::size_t kStatusReplySize = 32768;
inline constexpr std::size_t kStatusValueSize = 1024;
// The ports tried when the configured one does not answer for this server.
inline constexpr int kStatusScanFirst = 23000;
inline constexpr int kStatusScanLast = 23009;
inline constexpr int kStatusLanScanFirst = 22000;
inline constexpr int kStatusLanScanLast = 22010;

// Sends `query` ("\info\" or "\status\") to game.serverIP at the identified status port and
// collects the reply. 1 when a complete reply (every segment in order, the last with
// "final") is in the reply buffer; else 0 with LastError (22 no port or query, 110 timed
// out, 0 when the failure was logged here, else the system error).
int QueryServerStatus(const char* query);
// The same at `port` (the port search tries others).
int QueryServerStatusAt(int port, const char* query);

// The last reply, as received (empty before the first query).
const char* StatusReply();

// The value of `key` in the last reply: the text after the first "\key\" (case-sensitive)
// up to the next backslash or the end, cut to 1023 characters; null when the key is absent.
// The value lives in one buffer, valid until the next lookup.
const char* StatusValue(const char* key);
// The same in any reply text.
const char* StatusValueIn(const char* reply, const char* key);

// Finds the status port (the configured one, game.gameSpyPort for an internet server,
// else game.gameSpyLANPort; then 23000..23009 and 22000..22010): the first port whose
// answer to \info\ has hostport equal to game.serverPort. 1 when the status port is known
// afterwards.
int IdentifyStatusPort();

// Test support: empties the reply buffer.
void ResetStatus();

}  // namespace orvane
