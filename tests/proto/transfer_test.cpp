// Compressed file transfers over a local socket pair: round trips, the empty and refusal
// forms, every receive failure leaving the target as it was, bounded lengths, and the
// encoding checked against an independent LZO and Adler-32 implementation.
#include "proto/transfer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "base/options.h"
#include "proto/wire.h"
#include "support/socket_pair.h"
#include "support/state.h"
#include "support/temp_dir.h"

namespace orvane {
namespace {

using test::PathExists;
using test::ReadFile;
using test::TempDir;

using test::SocketPair;

// The word as it travels on the wire, low byte first (the Python scripts below unpack it as `<I`):
// Word(6) is the bytes 06 00 00 00.
std::string Word(std::uint32_t v) {
    std::uint8_t b[4];
    EncodeWord(v, b);
    return std::string(reinterpret_cast<char*>(b), 4);
}

// Runs SendFile on one end while the other end collects the bytes.
struct Sent {
    // Set by the sender thread, so it may be read only after that thread is joined.
    TransferStatus status;
    std::string wire;
};

// Sending and collecting need two threads: a file larger than the socket's buffer, such as 1 MiB
// of noise, would block SendFile for good if nobody read the other end meanwhile.
Sent SendAndCapture(const std::string& path) {
    SocketPair pair;
    Sent sent{};
    std::thread sender([&] {
        sent.status = SendFile(pair.a(), path.c_str());
        // The end of the stream is what stops the collecting loop. Without it the loop would wait
        // forever, also after a refused file, where only a marker is sent.
        shutdown(pair.a(), SHUT_WR);
    });
    std::string wire;
    char chunk[65536];
    for (;;) {
        // Zero means the sender has shut down, and the bytes so far are the whole wire. A negative
        // result with EAGAIN only means nothing has arrived yet, so the loop sleeps and tries
        // again; errno is looked at only when k is negative.
        const ssize_t k = recv(pair.b(), chunk, sizeof chunk, 0);
        if (k > 0) {
            wire.append(chunk, static_cast<std::size_t>(k));
        } else if (k == 0 || errno != EAGAIN) {
            break;
        } else {
            usleep(1000);
        }
    }
    sender.join();
    sent.wire = wire;
    return sent;
}

// Feeds `wire` to ReceiveFile from a second thread.
TransferStatus ReceiveFrom(const std::string& wire, const std::string& path) {
    // Declared before the thread that uses it, and the thread is joined before the return, so the
    // sockets outlive the feeder.
    SocketPair pair;
    std::thread feeder([&] {
        (void)SendAll(pair.a(), wire.data(), wire.size());
        // Ends the stream after the last byte, so a wire that was cut short reaches ReceiveFile as
        // a closed connection and not as an endless wait for the rest.
        shutdown(pair.a(), SHUT_WR);
    });
    const TransferStatus result = ReceiveFile(pair.b(), path.c_str());
    feeder.join();
    return result;
}

// Repeats the same two lines, which LZO packs well. The loop overshoots by up to one repetition
// and the resize cuts it to exactly n, possibly in the middle of a line.
std::string Compressible(std::size_t n) {
    std::string out;
    while (out.size() < n) {
        out += "game.serverName \"Orvane test server\"\ngame.maxPlayers 32\n";
    }
    out.resize(n);
    return out;
}

// Bytes that hardly compress, yet the same on every run for a given seed. The unsigned arithmetic
// wraps at 2^32 by definition; with seed 7 the first step gives 3429651764, whose top byte is
// 0xCC.
std::string Noise(std::size_t n, std::uint32_t seed) {
    std::string out(n, '\0');
    for (char& c : out) {
        seed = seed * 1103515245u + 12345u;
        // The top byte is taken because the low bits of such a generator repeat after very short
        // periods.
        c = static_cast<char>(seed >> 24);
    }
    return out;
}

class TransferTest : public ::testing::Test {
  protected:
    // Sends the daemon's log into the test's own directory, where Log() reads it back, and readies
    // LZO before a transfer needs it.
    void SetUp() override {
        ResetOptions();
        test::SetPath(&DaemonPaths::log_file, dir_.File("orvaned.log"));
        ASSERT_EQ(InitCompression(), 1);
    }
    void TearDown() override { ResetOptions(); }
    std::string Log() const { return ReadFile(dir_.File("orvaned.log")); }

    // GoogleTest builds a new fixture for each test, so tests share no files, but the cases looped
    // over inside one test do.
    TempDir dir_;
};

struct RoundTrip {
    const char* name;
    std::string content;
};

TEST_F(TransferTest, RoundTripsKeepEveryByte) {
    // The binary case passes its length of 6, since a string built from the bare literal would end
    // at the leading zero byte and be empty.
    const RoundTrip cases[] = {
        {"small", "manager.autoKickPing 1\n"},
        {"one byte", "x"},
        {"binary with zeros", std::string("\0\1\2\0\xff\xfe", 6)},
        {"1 MiB text", Compressible(1 << 20)},
        {"1 MiB noise", Noise(1 << 20, 7)},
    };
    for (const RoundTrip& c : cases) {
        SCOPED_TRACE(c.name);
        dir_.Write("out/source.con", c.content);
        const Sent sent = SendAndCapture(dir_.File("out/source.con"));
        ASSERT_TRUE(sent.status.ok());
        // Guards the two reads below: a data transfer has a header of three words, N, M and the
        // checksum K, before its compressed bytes.
        ASSERT_GE(sent.wire.size(), 12u);
        // N is the length of the plain content and M that of the compressed data, so a wire of 12
        // + M bytes has nothing missing and nothing trailing.
        std::uint32_t n = DecodeWord(reinterpret_cast<const std::uint8_t*>(sent.wire.data()));
        std::uint32_t m = DecodeWord(reinterpret_cast<const std::uint8_t*>(sent.wire.data() + 4));
        EXPECT_EQ(n, c.content.size());
        EXPECT_EQ(sent.wire.size(), 12u + m);

        // The same target serves all cases. The first one needs its directories made; the second
        // writes 1 byte over the 23 left by the first, which shows that no old tail survives.
        const std::string target = dir_.File("in/deeper/target.con");
        ASSERT_TRUE(ReceiveFrom(sent.wire, target).ok());
        EXPECT_EQ(ReadFile(target), c.content);
    }
    EXPECT_EQ(Log(), "");
}

TEST_F(TransferTest, EmptyFileIsTheSingleWordZero) {
    dir_.Write("empty.con", "");
    const Sent sent = SendAndCapture(dir_.File("empty.con"));
    EXPECT_TRUE(sent.status.ok());
    EXPECT_EQ(sent.status.error(), 0);
    // Four bytes in all: with N at zero, neither M nor K nor any data follows.
    EXPECT_EQ(sent.wire, Word(0));
    EXPECT_EQ(Log(), "");

    // Receiving it creates the target with its missing directories, or empties it.
    const std::string fresh = dir_.File("a/b/c/new.con");
    ASSERT_TRUE(ReceiveFrom(Word(0), fresh).ok());
    EXPECT_TRUE(PathExists(fresh));
    EXPECT_EQ(ReadFile(fresh), "");
    dir_.Write("old.con", "old content\n");
    ASSERT_TRUE(ReceiveFrom(Word(0), dir_.File("old.con")).ok());
    EXPECT_EQ(ReadFile(dir_.File("old.con")), "");
}

TEST_F(TransferTest, UnreadableFileSendsOnlyTheRefusalMarker) {
    // Nobody opens the other end of this FIFO, so a plain blocking open for reading would hang the
    // test instead of failing it.
    ASSERT_EQ(mkfifo(dir_.File("pipe.con").c_str(), 0600), 0);
    struct Case {
        const char* name;
        std::string path;
        int error;
        TransferStatus::Kind kind;
    };
    const Case cases[] = {
        {"missing", dir_.File("missing.con"), ENOENT, TransferStatus::Kind::kFailed},
        {"a directory", dir_.path(), EISDIR, TransferStatus::Kind::kFailed},
        {"a FIFO", dir_.File("pipe.con"), EINVAL, TransferStatus::Kind::kNotRegularFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Sent sent = SendAndCapture(c.path);
        EXPECT_FALSE(sent.status.ok());
        EXPECT_EQ(sent.status.error(), c.error);
        EXPECT_EQ(sent.status.kind(), c.kind);
        // The marker stands where N would, so the receiver can tell a refusal from a connection
        // that broke. The refusal case of the next test feeds this same word to ReceiveFile.
        EXPECT_EQ(sent.wire, Word(kRefusalMarker));
    }
    // The failure is the caller's to tell.
    EXPECT_EQ(Log(), "");
}

// Builds a valid transfer of `content`, then lets the case spoil it.
std::string ValidWire(TempDir& dir, const std::string& content) {
    // Each call overwrites valid.src, which is fine because the wire has been captured in full by
    // the time the call returns.
    dir.Write("valid.src", content);
    return SendAndCapture(dir.File("valid.src")).wire;
}

// Changes only the announced length. M, K and the data stay as they were, so the checksum still
// matches and the length check alone can catch the lie. The wire must hold at least four bytes.
std::string WithN(std::string wire, std::uint32_t n) {
    return Word(n) + wire.substr(4);
}

struct Failure {
    const char* name;
    std::string wire;
    int error;
    const char* text;  // the error's text, as the daemon's line ends with it
};

TEST_F(TransferTest, FailedReceivesLeaveTheTargetUnchanged) {
    // 5000 bytes of text and 3000 of noise make N 8000, so the cases below that are off by one
    // announce 8001 and 7999.
    const std::string content = Compressible(5000) + Noise(3000, 3);
    const std::string valid = ValidWire(dir_, content);
    std::string flipped = valid;
    // Skips the 12 header bytes and flips the lowest bit of a byte in the compressed data. K
    // covers the compressed bytes, so the checksum no longer fits.
    flipped[12 + 40] = static_cast<char>(flipped[12 + 40] ^ 0x01);
    // A transfer whose checksum matches but whose data is of another length.
    const std::string shorter = ValidWire(dir_, content.substr(0, 4000));

    const Failure cases[] = {
        {"refusal marker", Word(kRefusalMarker), kErrTransferRefused,
         "An unknown error has occured. (30014)"},
        {"altered compressed byte", flipped, kErrTransferChecksum,
         "An unknown error has occured. (30013)"},
        {"N larger than the data", WithN(valid, static_cast<std::uint32_t>(content.size() + 1)),
         kErrTransferLength, "An unknown error has occured. (30012)"},
        {"N smaller than the data", WithN(valid, static_cast<std::uint32_t>(content.size() - 1)),
         kErrTransferLength, "An unknown error has occured. (30012)"},
        {"N of another file", WithN(shorter, static_cast<std::uint32_t>(content.size())),
         kErrTransferLength, "An unknown error has occured. (30012)"},
        {"cut off in the data", valid.substr(0, valid.size() - 10), kErrPeerClosed,
         "Connection reset by peer (104)"},
        {"cut off in the header", valid.substr(0, 6), kErrPeerClosed,
         "Connection reset by peer (104)"},
        {"nothing at all", "", kErrPeerClosed, "Connection reset by peer (104)"},
    };
    // An arbitrary value that no case expects as its error, so any write to the cell by
    // ReceiveFile shows at the end.
    LastError = 4242;
    for (const Failure& c : cases) {
        SCOPED_TRACE(c.name);
        // Written anew for each case, so damage done by one failure can't hide or cause that of
        // the next.
        dir_.Write("target.con", "precious\n");
        const std::string target = dir_.File("target.con");
        const TransferStatus got = ReceiveFrom(c.wire, target);
        EXPECT_FALSE(got.ok());
        EXPECT_EQ(got.error(), c.error);
        EXPECT_EQ(got.kind(), TransferStatus::Kind::kFailed);
        EXPECT_STREQ(ErrorText(got.error()), c.text);
        EXPECT_EQ(ReadFile(target), "precious\n");
        // No temporary file is left behind.
        EXPECT_EQ(std::system(("test $(ls -A " + dir_.path() + " | wc -l) -le 4").c_str()), 0);
    }
    // Neither a line nor the daemon's error cell: both are the caller's.
    EXPECT_EQ(Log(), "");
    EXPECT_EQ(LastError, 4242);
    // The cell outlives the fixture, so the odd value must not leak into later tests.
    LastError = 0;
}

TEST_F(TransferTest, OversizedLengthsAreRefusedBeforeAnyAllocation) {
    struct Case {
        const char* name;
        std::uint32_t n;
        std::uint32_t m;
    };
    // One length is out of bounds in each case and the other is a harmless 100. The bound plus one
    // is the first value to be refused; 0xFFFFFFF0 would be -16 as a signed number and slip under
    // a signed comparison.
    const Case cases[] = {
        {"N above the bound", kMaxTransferLength + 1, 100},
        {"N near 4 GiB", 0xFFFFFFF0u, 100},
        {"M above the bound", 100, kMaxCompressedLength + 1},
        {"M near 4 GiB", 100, 0xFFFFFFF0u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dir_.Write("target.con", "precious\n");
        SocketPair pair;
        // Header only: a receiver that believed the lengths would wait for the data.
        const std::string header = Word(c.n) + Word(c.m) + Word(1);
        // Twelve bytes fit in the socket's buffer, so no feeder thread is needed. The sending side
        // stays open on purpose: the error can then come only from the lengths, not from an end of
        // the stream.
        ASSERT_TRUE(SendAll(pair.a(), header.data(), header.size()).ok());
        const TransferStatus got = ReceiveFile(pair.b(), dir_.File("target.con").c_str());
        EXPECT_FALSE(got.ok());
        EXPECT_EQ(got.error(), EMSGSIZE);
        EXPECT_EQ(ReadFile(dir_.File("target.con")), "precious\n");
        std::uint8_t byte = 0;
        // Zero is the end of the stream, so the receiver has hung up. MSG_DONTWAIT makes a
        // connection still open return -1 at once instead of blocking the test.
        EXPECT_EQ(recv(pair.a(), &byte, 1, MSG_DONTWAIT), 0) << "connection not shut down";
    }
    EXPECT_EQ(Log(), "");
}

TEST_F(TransferTest, ReceivedFileKeepsTheTargetsMode) {
    dir_.Write("secret.con", "old\n");
    // A mode narrower than the usual default, so a receiver that put a newly made file in place
    // without copying the mode would be noticed.
    chmod(dir_.File("secret.con").c_str(), 0600);
    ASSERT_TRUE(ReceiveFrom(ValidWire(dir_, "new content\n"), dir_.File("secret.con")).ok());
    EXPECT_EQ(ReadFile(dir_.File("secret.con")), "new content\n");
    struct stat st {};
    ASSERT_EQ(stat(dir_.File("secret.con").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// ---- the encoding against Debian's python3-lzo and zlib ----

bool PythonLzoAvailable() {
    // The shell's status is zero only if the interpreter exists and both modules import, so either
    // one missing leads to a skip and not a failure.
    return std::system("/usr/bin/python3 -c 'import lzo, zlib' >/dev/null 2>&1") == 0;
}

// Any failed assert ends the script with a nonzero status, which RunPython passes on. The False
// tells lzo that the data has no header of its own, so the plain length must be given as n.
constexpr const char* kPythonDecode = R"(
import struct, sys, zlib, lzo
wire = open(sys.argv[1], 'rb').read()
n, m, k = struct.unpack('<III', wire[:12])
data = wire[12:]
assert len(data) == m, 'length M'
assert zlib.adler32(data) & 0xffffffff == k, 'checksum K'
assert lzo.decompress(data, False, n) == open(sys.argv[2], 'rb').read(), 'content'
)";

// Builds the wire form without any of the daemon's code: raw LZO data at level 1, with the
// checksum taken over the packed bytes, not the source.
constexpr const char* kPythonEncode = R"(
import struct, sys, zlib, lzo
src = open(sys.argv[1], 'rb').read()
packed = lzo.compress(src, 1, False)
open(sys.argv[2], 'wb').write(struct.pack('<III', len(src), len(packed),
    zlib.adler32(packed) & 0xffffffff) + packed)
)";

// Returns the status from the shell, zero when the script ran to its end. The script is rewritten
// on each call, so the two scripts can take turns under one name.
int RunPython(const TempDir& dir, const char* script, const std::string& a, const std::string& b) {
    dir.Write("check.py", script);
    const std::string command =
        "/usr/bin/python3 " + dir.File("check.py") + " '" + a + "' '" + b + "'";
    return std::system(command.c_str());
}

// A round trip alone would also pass if sender and receiver shared the same mistake, so each
// direction is paired with the other implementation. Only decoded contents are compared, as two
// LZO encoders may pack the same input differently.
TEST_F(TransferTest, EncodingMatchesAnIndependentImplementation) {
    if (!PythonLzoAvailable()) {
        GTEST_SKIP() << "/usr/bin/python3 with the lzo module is not installed";
    }
    const RoundTrip cases[] = {
        {"small", "admin.timeLimit 0\n"},
        {"text", Compressible(70000)},
        {"noise", Noise(200000, 11)},
    };
    for (const RoundTrip& c : cases) {
        SCOPED_TRACE(c.name);
        // What we send, they decode.
        dir_.Write("plain.bin", c.content);
        const Sent sent = SendAndCapture(dir_.File("plain.bin"));
        ASSERT_TRUE(sent.status.ok());
        dir_.Write("wire.bin", sent.wire);
        EXPECT_EQ(RunPython(dir_, kPythonDecode, dir_.File("wire.bin"), dir_.File("plain.bin")), 0);

        // What they encode, we receive.
        ASSERT_EQ(RunPython(dir_, kPythonEncode, dir_.File("plain.bin"), dir_.File("theirs.bin")),
                  0);
        const std::string target = dir_.File("received.bin");
        ASSERT_TRUE(ReceiveFrom(ReadFile(dir_.File("theirs.bin")), target).ok());
        EXPECT_EQ(ReadFile(target), c.content);
    }
}

}  // namespace
}  // namespace orvane
