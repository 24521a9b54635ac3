/*
 * Checks UTF-8 by its lead bytes: each lead byte sets the sequence length and the allowed range of
 * the second byte, and any later bytes must be continuations.
 */
#include "platform/text.hpp"

namespace nimbrel::platform {

bool is_valid_utf8(std::string_view bytes) {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        unsigned char b = s[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
        // C0 and C1 could only start overlong two-byte forms, so leads start at C2.
        if (b >= 0xC2 && b <= 0xDF) {
            len = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3;
            // After E0 a second byte below A0 would be overlong: E0 80 80 is refused.
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;  // no surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4;
            if (b == 0xF0) lo = 0x90;
            // F4 caps code points at U+10FFFF; F5 and above fall to the refusal below.
            if (b == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        // A sequence cut off by the end of the input is invalid.
        if (i + len > n) return false;
        if (s[i + 1] < lo || s[i + 1] > hi) return false;
        for (std::size_t k = 2; k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
        }
        i += len;
    }
    return true;
}

}  // namespace nimbrel::platform
