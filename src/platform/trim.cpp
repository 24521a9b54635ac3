#include "platform/text.hpp"

// Shared by both platforms: only is_white_space differs.
namespace nimbrel::platform {

namespace {

// Decodes one UTF-8 sequence at `i` (valid input assumed; invalid bytes count as non-space).
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& length) {
    auto b = static_cast<unsigned char>(s[i]);
    int n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) {
        length = 1;
        return 0xFFFD;
    }
    char32_t c = n == 1 ? b : b & (0x7F >> n);
    for (int k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    length = n;
    return c;
}

}  // namespace

std::string trim(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        std::size_t n = 0;
        if (!is_white_space(decode_at(s, begin, n))) break;
        begin += n;
    }
    std::size_t end = begin;
    for (std::size_t i = begin; i < s.size();) {
        std::size_t n = 0;
        bool space = is_white_space(decode_at(s, i, n));
        i += n;
        if (!space) end = i;
    }
    return std::string(s.substr(begin, end - begin));
}

}  // namespace nimbrel::platform
