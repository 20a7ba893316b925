// The requests of a logged-in client, framed from its session's input as the main loop
// serves them: byte 0 picks the client's rights, byte 1 how the rest arrives (pieces of 1
// to 64 bytes), the rest is what the client sends. After every piece each whole request is
// served; the input left over is never a whole request, a session that ends is free and
// reads nothing more, and the queued output is always whole messages: event messages,
// file transfers and texts that frame themselves by their first word.
#include <cstdint>
#include <string>

#include "base/action_queue.h"
#include "clients/session_io.h"
#include "clients/sessions.h"
#include "proto/transfer.h"
#include "proto/wire.h"
#include "remote/dispatch.h"
#include "support/fuzz_support.h"

using namespace orvane;
using orvane::fuzz::Input;

namespace {

constexpr int kSlot = 3;
// No descriptor of that number is open: nothing here may touch a socket.
constexpr int kNoSocket = 1000;

// Rights to try; bit 12 (start and stop of the game server) is left out, so that no input
// starts a process.
constexpr std::uint32_t kMasks[] = {0xFFFFEFFF, 0x1,     0x40,       0x100,
                                    0x200,      0x20000, 0x7FFFEFFF, 0x80 | 0x800};

// Whether `out` is a run of whole messages: events (0xBEEF0001..0xBEEF002E, a length and
// its data) or items that frame themselves like transfers (the refusal marker, 0, or N, M,
// K and M bytes). A text reply (n, n bytes) cannot be told apart from a transfer here, so a
// run is also accepted when its rest frames as texts.
bool Whole(const std::string& out) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(out.data());
    std::size_t at = 0;
    while (at < out.size()) {
        if (out.size() - at < 4) {
            return false;
        }
        const std::uint32_t first = DecodeWord(p + at);
        if (first >= 0xBEEF0001 && first <= 0xBEEF002E) {
            if (out.size() - at < 8 || out.size() - at - 8 < DecodeWord(p + at + 4)) {
                return false;
            }
            at += 8 + DecodeWord(p + at + 4);
            continue;
        }
        std::size_t length = 0;
        if (TransferItemLength(p + at, out.size() - at, &length) == 1) {
            at += length;
            continue;
        }
        if (out.size() - at - 4 < first) {  // a text: n, then n bytes
            return false;
        }
        at += 4 + first;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    InitCompression();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FreshDaemonState();
    fuzz::WriteBytes(fuzz::SettingsDir() + "/playermenu.con", "Kick,kick\n");
    fuzz::WriteBytes(fuzz::SettingsDir() + "/serverbanlist.con", "");
    Input in(data, size);
    const std::uint32_t access = kMasks[in.Byte() % (sizeof kMasks / sizeof kMasks[0])];
    const std::size_t piece = 1 + in.Byte() % 64;
    OccupySlot(kSlot, kNoSocket, "fuzzer", "10.0.0.1:1000", access);
    bool ended = false;
    while (!in.empty() && !ended) {
        const std::string_view bytes = in.Take(piece);
        AppendClientInput(kSlot, bytes.data(), bytes.size());
        for (int served = 0;; ++served) {
            FUZZ_CHECK(served <= static_cast<int>(size));
            const int result = ServeClientRequest(kSlot);
            if (result == kRequestEnded) {
                ended = true;
                break;
            }
            if (result == kRequestIncomplete) {
                break;
            }
        }
        if (ended) {
            FUZZ_CHECK(ClientSlot(kSlot)->socket == 0);
            FUZZ_CHECK(ClientInput(kSlot).empty());
            FUZZ_CHECK(ServeClientRequest(kSlot) == kRequestIncomplete);
            break;
        }
        FUZZ_CHECK(!ClientRequestReady(kSlot));
        FUZZ_CHECK(Whole(TakeClientOutput(kSlot)));
        ResetActionQueue();  // the queue holds 32; the actions themselves are not run here
    }
    ReleaseSlot(kSlot);
    return 0;
}
