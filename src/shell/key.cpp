/*
 * Makes the per-launch invoke key: 16 random bytes from platform::fill_random, written as 20 Z85
 * characters. Keys are compared with same_key, whose loop does not stop at the first difference.
 */
#include "shell/key.hpp"

#include <cstdint>
#include <string_view>

#include "platform/random.hpp"

namespace nimbrel::shell {

namespace {
constexpr std::string_view z85_alphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
}

std::string z85_encode(const std::array<std::byte, 16>& bytes) {
    std::string out;
    out.reserve(20);
    for (std::size_t group = 0; group < 4; ++group) {
        std::uint32_t value = 0;
        // Packs four bytes big-endian: the first byte becomes the top 8 bits.
        for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | std::to_integer<std::uint32_t>(bytes[group * 4 + i]);
        char digits[5];
        // Fills digits from the last place backward. 85^5 exceeds 2^32-1, so five digits hold any
        // group. Example: 86 = 1*85+1 gives alphabet indices 0,0,0,1,1.
        for (int i = 4; i >= 0; --i) {
            digits[i] = z85_alphabet[value % 85];
            value /= 85;
        }
        out.append(digits, 5);
    }
    return out;
}

std::expected<std::string, platform::Error> make_invoke_key() {
    std::array<std::byte, 16> bytes{};
    if (auto filled = platform::fill_random(bytes); !filled) return std::unexpected(filled.error());
    return z85_encode(bytes);
}

bool same_key(std::string_view a, std::string_view b) {
    // Only a length mismatch returns early; equal-length keys always take the full loop.
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace nimbrel::shell
