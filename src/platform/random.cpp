/*
 * Turns bytes from fill_random into lower-case hex, two digits per byte, so the result is 2 *
 * bytes characters long.
 */
#include "platform/random.hpp"

#include <vector>

namespace nimbrel::platform {

std::expected<std::string, Error> random_hex(std::size_t bytes) {
    std::vector<std::byte> random(bytes);
    if (auto filled = fill_random(random); !filled) return std::unexpected(filled.error());
    constexpr std::string_view digits = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * bytes);
    for (std::byte b : random) {
        // High nibble first: byte 0x3a gives '3' then 'a'.
        hex += digits[std::to_integer<unsigned>(b) >> 4];
        hex += digits[std::to_integer<unsigned>(b) & 15];
    }
    return hex;
}

}  // namespace nimbrel::platform
