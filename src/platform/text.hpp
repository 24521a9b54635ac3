#pragma once
// Unicode helpers on UTF-8 text.
#include <string>
#include <string_view>

namespace nimbrel::platform {

// Decodes bytes as UTF-8, every invalid sequence becoming U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// Unicode lower case (full case mapping, locale-independent).
std::string to_lower(std::string_view utf8);

// Unicode upper case (full case mapping, locale-independent).
std::string to_upper(std::string_view utf8);

// Strips Unicode White_Space from both ends.
std::string trim(std::string_view utf8);

bool is_white_space(char32_t c);

}  // namespace nimbrel::platform
