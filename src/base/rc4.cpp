// RC4 (base/util), apart from the helpers that log: the admin client links it alone.
#include <cstddef>
#include <cstdint>
#include <utility>

#include "base/util.h"

namespace orvane {

void Rc4Crypt(std::uint8_t* buffer, std::size_t length, const std::uint8_t* key,
              std::size_t key_length) {
    if (buffer == nullptr || length == 0 || key == nullptr || key_length == 0) {
        return;
    }
    std::uint8_t s[256];
    for (int i = 0; i < 256; ++i) {
        s[i] = static_cast<std::uint8_t>(i);
    }
    std::uint8_t j = 0;
    for (int i = 0; i < 256; ++i) {
        j = static_cast<std::uint8_t>(j + s[i] + key[static_cast<std::size_t>(i) % key_length]);
        std::swap(s[i], s[j]);
    }
    std::uint8_t i = 0;
    j = 0;
    for (std::size_t n = 0; n < length; ++n) {
        i = static_cast<std::uint8_t>(i + 1);
        j = static_cast<std::uint8_t>(j + s[i]);
        std::swap(s[i], s[j]);
        buffer[n] ^= s[static_cast<std::uint8_t>(s[i] + s[j])];
    }
}

}  // namespace orvane
