/*
 * Parses semantic version text and compares two versions by its precedence rules. parse_version
 * drops build metadata after "+", then takes three dot-separated core numbers and optional
 * dot-separated pre-release identifiers. The views it keeps point into the caller's text.
 * compare_versions orders cores by numeric value, then pre-releases.
 */
#include "core/version.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <vector>

#include "core/decimal.hpp"

namespace nimbrel {

namespace {

// Always yields at least one part: "1..2" gives "1", "" and "2", and "" gives one empty part.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        auto at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

struct Version {
    std::vector<std::string_view> core;  // three numbers
    std::vector<std::string_view> pre;   // pre-release identifiers
};

std::optional<Version> parse_version(std::string_view text) {
    text = text.substr(0, text.find('+'));
    Version v;
    auto dash = text.find('-');
    v.core = split(text.substr(0, dash), '.');
    if (v.core.size() != 3 || !std::ranges::all_of(v.core, all_digits)) return std::nullopt;
    if (dash != std::string_view::npos) {
        v.pre = split(text.substr(dash + 1), '.');
        // Each identifier must be non-empty and hold only letters, digits or '-'. For example,
        // "1.0.0-rc..1" fails on its empty middle part.
        for (auto id : v.pre)
            if (id.empty() || !std::ranges::all_of(id, [](unsigned char c) { return std::isalnum(c) || c == '-'; }))
                return std::nullopt;
    }
    return v;
}

// Numbers by value, whatever their length.
std::strong_ordering compare_numbers(std::string_view a, std::string_view b) {
    while (a.size() > 1 && a.front() == '0') a.remove_prefix(1);
    while (b.size() > 1 && b.front() == '0') b.remove_prefix(1);
    // After leading zeros are dropped, the longer string is the larger number: "010" becomes "10",
    // which beats "9".
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
}

}  // namespace

bool is_semantic_version(std::string_view text) { return parse_version(text).has_value(); }

std::optional<std::array<std::uint64_t, 3>> version_core(std::string_view text) {
    auto version = parse_version(text);
    if (!version) return std::nullopt;
    std::array<std::uint64_t, 3> core{};
    for (std::size_t i = 0; i < core.size(); ++i) {
        const std::string_view number = version->core[i];
        auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), core[i]);
        // A core number too large for uint64 fails here, even though is_semantic_version accepts
        // it.
        if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
    }
    return core;
}

std::optional<std::strong_ordering> compare_versions(std::string_view a, std::string_view b) {
    auto va = parse_version(a), vb = parse_version(b);
    if (!va || !vb) return std::nullopt;
    for (int i = 0; i < 3; ++i)
        if (auto c = compare_numbers(va->core[i], vb->core[i]); c != 0) return c;
    // A release ranks above its own pre-releases.
    if (va->pre.empty() != vb->pre.empty())
        return va->pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    // Identifiers compare in pairs, in order. Numeric ones sort below alphanumeric ones and among
    // themselves by value; the rest compare by bytes.
    for (std::size_t i = 0; i < std::min(va->pre.size(), vb->pre.size()); ++i) {
        auto x = va->pre[i], y = vb->pre[i];
        bool nx = all_digits(x), ny = all_digits(y);
        std::strong_ordering c = nx && ny ? compare_numbers(x, y)
                                 : nx     ? std::strong_ordering::less
                                 : ny     ? std::strong_ordering::greater
                                          : x.compare(y) <=> 0;
        if (c != 0) return c;
    }
    // If all pairs are equal, the longer list ranks higher: "1.0.0-alpha" < "1.0.0-alpha.1".
    return va->pre.size() <=> vb->pre.size();
}

}  // namespace nimbrel
