/*
 * Converts text through ICU's UnicodeString: repairs invalid UTF-8, changes case by root-locale
 * rules and tests a code point for white space.
 */
#include "platform/text.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace nimbrel::platform {

std::string lossy_utf8(std::string_view bytes) {
    // Most names and child output are valid already: only the rest takes the round trip.
    if (is_valid_utf8(bytes)) return std::string(bytes);
    // fromUTF8 puts U+FFFD in place of each ill-formed sequence, so the result is valid UTF-8.
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(bytes.data(), static_cast<int32_t>(bytes.size())));
    std::string out;
    // A guess only: each replacement can take more bytes than the bytes it replaces.
    out.reserve(bytes.size());
    text.toUTF8String(out);
    return out;
}

std::string to_lower(std::string_view utf8) {
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    // The root locale gives the same mapping whatever the user's locale, with no language-specific
    // rule.
    text.toLower(icu::Locale::getRoot());
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::string to_upper(std::string_view utf8) {
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    text.toUpper(icu::Locale::getRoot());
    std::string out;
    text.toUTF8String(out);
    return out;
}

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

}  // namespace nimbrel::platform
