// A file transfer received from a client: the length words, the checksum and the LZO
// data, into a file that holds an older content. The first byte picks how the rest is
// sent: as it is; with a correct checksum put in front (so that the decompressor sees the
// data); with the length the data really decompresses to as well; or compressed here, so
// that the received file must equal the input.
#include <lzo/lzo1x.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/log.h"
#include "proto/transfer.h"
#include "proto/wire.h"
#include "support/fuzz_support.h"

using namespace orvane;
using orvane::fuzz::Input;

namespace {

const char kOldContent[] = "the file as it was before the transfer\n";

void PutWord(std::string& out, std::uint32_t value) {
    std::uint8_t bytes[4];
    EncodeWord(value, bytes);
    out.append(reinterpret_cast<const char*>(bytes), 4);
}

std::uint32_t Adler(const std::string& data) {
    return static_cast<std::uint32_t>(
        lzo_adler32(1, reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

// What the packed bytes decompress to within 1 MiB, or -1 when they do not.
long DecompressedLength(const std::string& packed) {
    static std::vector<std::uint8_t> out(1u << 20);
    lzo_uint got = out.size();
    const int rc = lzo1x_decompress_safe(reinterpret_cast<const std::uint8_t*>(packed.data()),
                                         packed.size(), out.data(), &got, nullptr);
    return rc == LZO_E_OK ? static_cast<long>(got) : -1;
}

std::string Compressed(const std::string& data) {
    static std::vector<std::uint8_t> work(LZO1X_1_MEM_COMPRESS);
    std::vector<std::uint8_t> out(CompressBound(data.size()));
    lzo_uint m = out.size();
    lzo1x_1_compress(reinterpret_cast<const std::uint8_t*>(data.data()), data.size(), out.data(),
                     &m, work.data());
    return std::string(reinterpret_cast<const char*>(out.data()), m);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    InitCompression();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FreshDaemonState();
    Input in(data, size);
    const std::uint8_t mode = in.Byte();
    std::string stream;
    std::string expected;  // the file's content after a transfer that must succeed
    bool must_succeed = false;
    switch (mode % 4) {
        case 0:  // as it is
            stream = std::string(in.Rest());
            break;
        case 1: {  // a length below 2 MiB, then packed data under a correct checksum (the
                   // raw form covers the larger lengths; each of them allocates its size)
            std::uint32_t n = in.Byte();
            n |= static_cast<std::uint32_t>(in.Byte()) << 8;
            n |= static_cast<std::uint32_t>(in.Byte() & 0x1F) << 16;
            const std::string packed(in.Rest());
            PutWord(stream, n);
            PutWord(stream, static_cast<std::uint32_t>(packed.size()));
            PutWord(stream, Adler(packed));
            stream += packed;
            break;
        }
        case 2: {  // packed data with its true length, when it has one
            const std::string packed(in.Rest());
            const long n = DecompressedLength(packed);
            PutWord(stream, n > 0 ? static_cast<std::uint32_t>(n) : 1);
            PutWord(stream, static_cast<std::uint32_t>(packed.size()));
            PutWord(stream, Adler(packed));
            stream += packed;
            must_succeed = n > 0;
            break;
        }
        case 3: {  // a file compressed as a client does it
            expected = std::string(in.Rest());
            if (expected.empty()) {
                PutWord(stream, 0);
            } else {
                const std::string packed = Compressed(expected);
                PutWord(stream, static_cast<std::uint32_t>(expected.size()));
                PutWord(stream, static_cast<std::uint32_t>(packed.size()));
                PutWord(stream, Adler(packed));
                stream += packed;
            }
            must_succeed = true;
            break;
        }
    }
    const std::string target = fuzz::TempPath("received.con");
    fuzz::WriteBytes(target, kOldContent);

    int ok = 0;
    {
        fuzz::StreamFeed feed(stream);
        ok = ReceiveFile(feed.daemon_fd(), target.c_str()).ok() ? 1 : 0;
    }
    bool exists = false;
    const std::string content = fuzz::ReadBytes(target, &exists);
    FUZZ_CHECK(exists);
    if (ok == 0) {
        // A failed transfer leaves the stored file as it was.
        FUZZ_CHECK(content == kOldContent);
        FUZZ_CHECK(!must_succeed);
        return 0;
    }
    FUZZ_CHECK(stream.size() >= 4);
    std::uint8_t first[4];
    std::memcpy(first, stream.data(), 4);
    FUZZ_CHECK(content.size() == DecodeWord(first));
    if (mode % 4 == 3) {
        FUZZ_CHECK(content == expected);
    }
    return 0;
}
