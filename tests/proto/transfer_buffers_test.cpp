// Transfers one after the other on the same thread, which keeps its buffers from one
// transfer to the next: nothing of an earlier, larger transfer reaches a later one, in
// either direction, also after the buffers were given back; and the target's directories
// are made when they are missing, and refused when a file stands in their way.
#include <gtest/gtest.h>
#include <lzo/lzo1x.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "base/options.h"
#include "proto/transfer.h"
#include "proto/wire.h"
#include "support/socket_pair.h"
#include "support/state.h"
#include "support/temp_dir.h"

namespace orvane {
namespace {

using test::ReadFile;
using test::SocketPair;
using test::TempDir;

std::string Word(std::uint32_t v) {
    std::uint8_t b[4];
    EncodeWord(v, b);
    return std::string(reinterpret_cast<char*>(b), 4);
}

// Adler-32 of RFC 1950, written out here.
std::uint32_t Adler32(const std::string& bytes) {
    std::uint32_t a = 1;
    std::uint32_t b = 0;
    for (const char c : bytes) {
        a = (a + static_cast<unsigned char>(c)) % 65521;
        b = (b + a) % 65521;
    }
    return (b << 16) | a;
}

std::string Text(std::size_t n, char salt) {
    std::string out;
    while (out.size() < n) {
        out += "game.addLevel berlin GPM_CQ bf1942 ";
        out += salt;
        out += '\n';
    }
    out.resize(n);
    return out;
}

std::string Noise(std::size_t n, std::uint32_t seed) {
    std::string out(n, '\0');
    for (char& c : out) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 24);
    }
    return out;
}

class TransferBuffersTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetOptions();
        test::SetOption(&DaemonOptions::daemon, true);  // no terminal echo
        test::SetPath(&DaemonPaths::log_file, dir_.File("orvaned.log"));
        ASSERT_EQ(InitCompression(), 1);
    }
    void TearDown() override {
        ReleaseTransferBuffers();
        ResetOptions();
    }

    // SendFile on this thread; a second thread collects the bytes.
    std::string Send(const std::string& content) {
        dir_.Write("source.bin", content);
        SocketPair pair;
        std::string wire;
        std::thread collector([&] {
            char chunk[65536];
            for (;;) {
                const ssize_t k = recv(pair.b(), chunk, sizeof chunk, 0);
                if (k > 0) {
                    wire.append(chunk, static_cast<std::size_t>(k));
                } else if (k == 0 || errno != EAGAIN) {
                    break;
                } else {
                    usleep(500);
                }
            }
        });
        EXPECT_TRUE(SendFile(pair.a(), dir_.File("source.bin").c_str()).ok());
        shutdown(pair.a(), SHUT_WR);
        collector.join();
        return wire;
    }
    // ReceiveFile on this thread; a second thread feeds the bytes.
    TransferStatus Receive(const std::string& wire, const std::string& path) {
        SocketPair pair;
        std::thread feeder([&] {
            (void)SendAll(pair.a(), wire.data(), wire.size());
            shutdown(pair.a(), SHUT_WR);
        });
        const TransferStatus result = ReceiveFile(pair.b(), path.c_str());
        feeder.join();
        return result;
    }
    // The content a data-form wire carries, checked on its own.
    static std::string Decode(const std::string& wire) {
        if (wire.size() < 12) {
            ADD_FAILURE() << "no header";
            return "";
        }
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(wire.data());
        const std::uint32_t n = DecodeWord(bytes);
        const std::uint32_t m = DecodeWord(bytes + 4);
        const std::uint32_t k = DecodeWord(bytes + 8);
        EXPECT_EQ(wire.size(), 12u + m);
        const std::string packed = wire.substr(12);
        EXPECT_EQ(k, Adler32(packed));
        std::vector<std::uint8_t> out(n);
        lzo_uint got = n;
        EXPECT_EQ(lzo1x_decompress_safe(reinterpret_cast<const std::uint8_t*>(packed.data()),
                                        packed.size(), out.data(), &got, nullptr),
                  LZO_E_OK);
        EXPECT_EQ(got, n);
        return std::string(out.begin(), out.end());
    }

    TempDir dir_;
};

TEST_F(TransferBuffersTest, NothingOfAnEarlierTransferReachesALaterOne) {
    const std::vector<std::string> contents = {
        Noise(1 << 20, 3),  "tiny", Text(300000, 'a'), Noise(4096, 5),
        Text(1 << 20, 'b'), "x",    Noise(700000, 9),
    };
    std::vector<std::string> wires;
    for (std::size_t i = 0; i < contents.size(); ++i) {
        SCOPED_TRACE(i);
        if (i == 4) {
            ReleaseTransferBuffers();  // given back in the middle: fresh ones are made
        }
        wires.push_back(Send(contents[i]));
        EXPECT_EQ(Decode(wires.back()), contents[i]);
    }
    // Received in another order, each into its own file and over an older, longer one.
    const std::size_t order[] = {4, 1, 0, 5, 2, 6, 3};
    for (const std::size_t i : order) {
        SCOPED_TRACE(i);
        const std::string target = dir_.File("in/file" + std::to_string(i % 3) + ".bin");
        ASSERT_TRUE(Receive(wires[i], target).ok());
        EXPECT_EQ(ReadFile(target), contents[i]);
    }
    // A transfer that decompresses to fewer bytes than it announces still fails after a
    // longer one filled the buffer.
    ASSERT_TRUE(Receive(wires[0], dir_.File("in/big.bin")).ok());
    const std::string with_more = Word(6) + wires[1].substr(4);  // "tiny" is 4 bytes
    dir_.Write("in/kept.bin", "kept\n");
    EXPECT_EQ(Receive(with_more, dir_.File("in/kept.bin")).error(), kErrTransferLength);
    EXPECT_EQ(ReadFile(dir_.File("in/kept.bin")), "kept\n");
}

TEST_F(TransferBuffersTest, DirectoriesOfTheTargetAreMadeWhenMissing) {
    const std::string wire = Send(Text(5000, 'c'));
    const std::string deep = dir_.File("a/b/c/d/e/target.con");
    ASSERT_TRUE(Receive(wire, deep).ok());
    EXPECT_EQ(ReadFile(deep), Text(5000, 'c'));
    ASSERT_TRUE(Receive(Word(0), dir_.File("f/g/empty.con")).ok());
    EXPECT_EQ(ReadFile(dir_.File("f/g/empty.con")), "");

    // A file where a directory should be: the data form fails as a transfer, the empty
    // form as a store of the empty file alone (which the daemon does not log), and nothing
    // is created.
    dir_.Write("plain", "a file\n");
    const TransferStatus data = Receive(wire, dir_.File("plain/sub/target.con"));
    EXPECT_EQ(data.error(), ENOTDIR);
    EXPECT_EQ(data.kind(), TransferStatus::Kind::kFailed);
    const TransferStatus empty = Receive(Word(0), dir_.File("plain/empty.con"));
    EXPECT_EQ(empty.error(), ENOTDIR);
    EXPECT_EQ(empty.kind(), TransferStatus::Kind::kEmptyFileNotStored);
    EXPECT_EQ(ReadFile(dir_.File("plain")), "a file\n");
}

}  // namespace
}  // namespace orvane
