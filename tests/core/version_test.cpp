/*
 * Checks the version helpers. is_semantic_version tells strict MAJOR.MINOR.PATCH texts, with
 * optional pre-release and build parts, from everything else. compare_versions orders two texts,
 * or gives nullopt when either one fails that test. version_core returns the three core numbers
 * when they fit in uint64. all_digits is checked on its own for ASCII-only digit strings.
 */
#include <gtest/gtest.h>

#include <optional>

#include "core/decimal.hpp"
#include "core/version.hpp"

using namespace nimbrel;

// One reading for the build's own version and the update server's.
TEST(Versions, WhatIsASemanticVersion) {
    // Refused forms include an empty pre-release or one with an empty field (1.2.3-, rc..1, rc.),
    // an underscore, two or four core parts, a v prefix, a leading space and a full-width digit.
    struct Case {
        const char* text;
        bool semantic;
    } cases[] = {
        {"0.3.0", true}, {"10.20.30", true}, {"1.2.3-rc.1", true}, {"1.2.3-alpha-2.x", true},
        {"1.2.3+build.7", true}, {"1.2.3-rc.1+b", true},
        {"1.2.3-", false}, {"1.2.3-rc..1", false}, {"1.2.3-rc.", false}, {"1.2.3-r_c", false},
        {"1.2", false}, {"1.2.3.4", false}, {"1.2.x", false}, {"", false}, {"v1.2.3", false},
        {" 1.2.3", false}, {"1.-2.3", false}, {"1..3", false}, {"１.2.3", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_semantic_version(c.text), c.semantic) << c.text;
}

// A pre-release sorts below its release (rc.1 < 0.3.0). Numeric identifiers compare as numbers
// (rc.2 < rc.10), alphanumeric ranks above numeric (alpha > 1), and a shorter identifier list is
// lower (rc < rc.1). Build metadata is ignored. 18446744073709551616, one past the uint64 maximum,
// still orders as greater.
TEST(Versions, SemanticOrder) {
    using std::strong_ordering;
    struct Case {
        const char *a, *b;
        std::optional<strong_ordering> order;
    } cases[] = {
        {"0.4.0", "0.3.0", strong_ordering::greater}, {"0.3.0", "0.3.0", strong_ordering::equal},
        {"0.2.9", "0.3.0", strong_ordering::less},    {"0.10.0", "0.9.9", strong_ordering::greater},
        {"1.0.0", "0.99.99", strong_ordering::greater}, {"0.3.1-beta", "0.3.0", strong_ordering::greater},
        {"0.3.0-rc.1", "0.3.0", strong_ordering::less}, {"0.3.0-rc.2", "0.3.0-rc.10", strong_ordering::less},
        {"0.3.0-alpha", "0.3.0-1", strong_ordering::greater}, {"0.3.0-rc", "0.3.0-rc.1", strong_ordering::less},
        {"0.3.0+build.7", "0.3.0", strong_ordering::equal}, {"18446744073709551616.0.0", "9.0.0", strong_ordering::greater},
        {"0.4", "0.3.0", std::nullopt}, {"0.4.0.1", "0.3.0", std::nullopt}, {"", "0.3.0", std::nullopt},
        {"0.4.x", "0.3.0", std::nullopt}, {"0.4.0-", "0.3.0", std::nullopt}, {"v0.4.0", "0.3.0", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
}

// 2^64 - 1 fits, but 2^64 (18446744073709551616) gives nullopt. The leading zeros in 007 are read
// as 7.
TEST(Versions, CoreNumbers) {
    using Core = std::array<std::uint64_t, 3>;
    struct Case {
        const char* text;
        std::optional<Core> core;
    } cases[] = {
        {"0.3.0", Core{0, 3, 0}}, {"10.20.30-rc.1+b", Core{10, 20, 30}}, {"007.0.1", Core{7, 0, 1}},
        {"18446744073709551615.0.0", Core{18446744073709551615u, 0, 0}},
        {"18446744073709551616.0.0", std::nullopt}, {"1.2", std::nullopt}, {"1.2.3-", std::nullopt},
        {"v1.2.3", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(version_core(c.text), c.core) << c.text;
}

// Only ASCII 0 to 9 count. Signs, spaces, a point, an exponent, an Arabic-Indic digit and the
// empty string are all refused. Length is not limited, since the 2^64 string passes.
TEST(Decimal, AllDigits) {
    for (const char* yes : {"0", "0123456789", "18446744073709551616"}) EXPECT_TRUE(all_digits(yes)) << yes;
    for (const char* no : {"", " 1", "1 ", "+1", "-1", "1.0", "1e3", "١", "x"}) EXPECT_FALSE(all_digits(no)) << no;
}
