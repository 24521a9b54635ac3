#pragma once
// Unicode helpers on UTF-8 text.
#include <string>
#include <string_view>

namespace nimbrel::platform {

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates).
bool is_valid_utf8(std::string_view bytes);

// The bytes as text: unchanged when valid UTF-8, else every invalid sequence becomes U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// Unicode lower case (full case mapping, locale-independent).
std::string to_lower(std::string_view utf8);

// Unicode upper case (full case mapping, locale-independent).
std::string to_upper(std::string_view utf8);

// Strips Unicode White_Space from both ends.
std::string trim(std::string_view utf8);

bool is_white_space(char32_t c);

}  // namespace nimbrel::platform
