#pragma once
// Decimal numbers as ExifTool and FFmpeg write them, read the same way wherever they appear.
#include <optional>
#include <string_view>

namespace nimbrel {

// Optional sign, digits with optional fraction and exponent, or inf / infinity / nan in any
// case. Nothing else, no spaces. A value beyond a double's range is infinity (or zero when tiny).
std::optional<double> parse_decimal(std::string_view text);

// One or more ASCII digits and nothing else (no sign, no space; the locale plays no part).
bool all_digits(std::string_view text);

}  // namespace nimbrel
