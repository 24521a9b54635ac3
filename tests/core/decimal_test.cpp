// The decimal reader, which ExifTool's numbers and texts are read by.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "core/decimal.hpp"

using namespace nimbrel;

// Accepted: an optional sign, digits with the dot on either side, an optional exponent, and inf or
// infinity in any case; overflow gives ±infinity and underflow gives zero. Rejected: empty or bare
// signs and dots, exponents without digits, surrounding spaces, separators, hex, a partial word, a
// NaN payload and a full-width digit.
TEST(ParseDecimal, AcceptsOnlyTheNumberSyntax) {
    struct Case {
        const char* text;
        std::optional<double> value;
    };
    const double inf = std::numeric_limits<double>::infinity();
    for (const auto& c : std::vector<Case>{
             {"0", 0.0},      {"+1.5", 1.5},   {"-2", -2.0},    {"1.", 1.0},     {".5", 0.5},
             {"2e3", 2000.0}, {"2E-1", 0.2},   {"1.5e+2", 150.0}, {"007", 7.0}, {"0.1", 0.1},
             {"inf", inf},    {"-Infinity", -inf}, {"INF", inf}, {"1e400", inf}, {"-1e400", -inf},
             {"1e-400", 0.0},
             {"", std::nullopt},   {".", std::nullopt},   {"+", std::nullopt},  {"e5", std::nullopt},
             {"1e", std::nullopt}, {"1e+", std::nullopt}, {" 1", std::nullopt}, {"1 ", std::nullopt},
             {"1,5", std::nullopt}, {"1_000", std::nullopt}, {"--1", std::nullopt}, {"0x10", std::nullopt},
             {"infinit", std::nullopt}, {"nan(1)", std::nullopt}, {"１", std::nullopt},
         })
        EXPECT_EQ(parse_decimal(c.text), c.value) << c.text;
    // NaN is checked apart from the table, because NaN never equals itself, so EXPECT_EQ on the
    // optional would fail even on a correct parse.
    for (const char* text : {"nan", "NaN", "-nan"}) {
        auto v = parse_decimal(text);
        ASSERT_TRUE(v.has_value()) << text;
        EXPECT_TRUE(std::isnan(*v));
    }
}
