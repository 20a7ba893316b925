// The key shared by the daemon and its remote clients. It enciphers the credentials of a
// login and the text fields of useraccess.con (RC4; the key schedule uses its first 256
// bytes). The installation keeps it in the file orvane.key in the settings directory:
// exactly 1024 raw bytes, mode 0600. An installation that must talk to an existing client
// puts that client's key bytes into the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "proto/protocol.h"  // kSharedKeySize

namespace orvane {

inline constexpr char kSharedKeyFile[] = "orvane.key";

// The current key (all zero until one is loaded or set).
const std::uint8_t* SharedKey();

// A number that changes whenever the key does (for what is kept deciphered under it).
std::uint32_t SharedKeyGeneration();

// Reads the key from `path`. When the file is missing it is created with 1024 bytes from
// the system's random source, mode 0600, and that is logged. A file of any other size, or
// one that cannot be read, is refused with a log line naming the reason. 1, or 0 with
// LastError.
int LoadOrCreateSharedKey(const std::string& path);

// Test support: sets the key (a shorter key is zero-padded) / back to all zero.
void SetSharedKey(const std::uint8_t* key, std::size_t length);
void ResetSharedKey();

// Every field enciphered under the shared key starts a fresh RC4 key schedule and has no
// nonce, so every field meets the same key stream. Its first kKeyStreamSize bytes are
// computed once whenever the key changes.
inline constexpr std::size_t kKeyStreamSize = 64;

// Enciphers or deciphers `length` bytes in place exactly as Rc4Crypt(buffer, length,
// SharedKey(), kSharedKeySize) does, by XOR with the ready key stream (fields longer than
// kKeyStreamSize run the full cipher). Does nothing for a null buffer.
void CryptWithSharedKey(std::uint8_t* buffer, std::size_t length);

}  // namespace orvane
