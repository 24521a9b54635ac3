/*
 * Reads decimal text strictly. parse_decimal checks the grammar by hand, so only accepted forms
 * reach std::from_chars, which computes the value. When from_chars reports the value out of range,
 * the sign of the decimal exponent decides between infinity and zero.
 */
#include "core/decimal.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>

namespace nimbrel {

namespace {

bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The value of a syntactically valid decimal that from_chars found out of range: infinity
// when its magnitude is large, zero when it is tiny.
double out_of_range_value(std::string_view digits_and_exponent, bool negative) {
    // Digits before the point count up from the first nonzero one, and zeros after the point
    // before it count down. "1e400" gives 1 + 400, so infinity; "0.001e-400" gives -2 - 400 =
    // -402, so zero.
    long magnitude = 0;  // decimal position of the first significant digit
    bool seen_point = false, seen_digit = false;
    std::size_t i = 0;
    for (; i < digits_and_exponent.size(); ++i) {
        char c = digits_and_exponent[i];
        if (c == '.') {
            seen_point = true;
        } else if (is_digit(c)) {
            if (c != '0') seen_digit = true;
            if (!seen_point && seen_digit) ++magnitude;
            if (seen_point && !seen_digit) --magnitude;
        } else {
            break;
        }
    }
    std::int64_t exponent = 0;  // long is 32 bits on Windows
    if (i < digits_and_exponent.size()) {
        // The skipped character is the 'e' or 'E' that stopped the scan; the grammar check already
        // left only an optional sign and digits after it.
        auto rest = digits_and_exponent.substr(i + 1);
        bool minus = rest.starts_with('-');
        if (rest.starts_with('-') || rest.starts_with('+')) rest.remove_prefix(1);
        for (char c : rest) {
            // The cap keeps exponent * 10 from overflowing on an exponent with very many digits.
            exponent = std::min<std::int64_t>(exponent * 10 + (c - '0'), std::int64_t{1} << 40);
        }
        if (minus) exponent = -exponent;
    }
    double value = magnitude + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    return negative ? -value : value;
}

}  // namespace

std::optional<double> parse_decimal(std::string_view text) {
    bool negative = false;
    std::string_view body = text;
    // The sign is removed first because from_chars rejects a leading '+'. The inf and nan words
    // and the digits are then read unsigned, and the sign is applied again at the end.
    if (body.starts_with('+') || body.starts_with('-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    if (ascii_iequals(body, "inf") || ascii_iequals(body, "infinity"))
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    if (ascii_iequals(body, "nan")) return std::numeric_limits<double>::quiet_NaN();

    // digits [. digits] [e [sign] digits], with at least one digit before the exponent.
    std::size_t i = 0, mantissa_digits = 0;
    while (i < body.size() && is_digit(body[i])) ++i, ++mantissa_digits;
    if (i < body.size() && body[i] == '.') {
        ++i;
        while (i < body.size() && is_digit(body[i])) ++i, ++mantissa_digits;
    }
    // Rejects "", ".", "e5" and ".e5", which have no mantissa digit; "5." and ".5" pass.
    if (mantissa_digits == 0) return std::nullopt;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
        std::size_t exponent_digits = 0;
        while (i < body.size() && is_digit(body[i])) ++i, ++exponent_digits;
        if (exponent_digits == 0) return std::nullopt;
    }
    // Trailing text, as in "1.5x" or "1 ", fails here, so from_chars never stops at a prefix.
    if (i != body.size()) return std::nullopt;

    double value = 0;
    auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) return out_of_range_value(body, negative);
    if (ec != std::errc() || end != body.data() + body.size()) return std::nullopt;
    return negative ? -value : value;
}

bool all_digits(std::string_view text) { return !text.empty() && std::ranges::all_of(text, is_digit); }

}  // namespace nimbrel
