/*
 * Checks the invoke key: that sixteen bytes encode to fixed Z85 texts, that each generated key is
 * twenty characters of the Z85 alphabet and differs from the others, and that two keys compare
 * equal only when they match in full.
 */
#include <gtest/gtest.h>

#include <set>

#include "shell/key.hpp"

namespace nimbrel::shell {
namespace {

// Each character of a generated key must be found in this string.
constexpr std::string_view alphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";

TEST(InvokeKey, EncodesZ85ReferenceVectors) {
    // ZeroMQ RFC 32's "HelloWorld" vector, repeated for the four groups, and the extremes.
    std::array<std::byte, 16> hello{};
    const unsigned char word[] = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
    for (std::size_t i = 0; i < 16; ++i) hello[i] = std::byte{word[i % 8]};
    EXPECT_EQ(z85_encode(hello), "HelloWorldHelloWorld");
    // Sixteen zero bytes give twenty characters: four groups of four bytes, five characters each.
    EXPECT_EQ(z85_encode({}), "00000000000000000000");
    std::array<std::byte, 16> ones{};
    ones.fill(std::byte{0xFF});
    EXPECT_EQ(z85_encode(ones), "%nSc0%nSc0%nSc0%nSc0");
}

TEST(InvokeKey, IsTwentyZ85CharactersAndNewEachTime) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        auto key = make_invoke_key();
        ASSERT_TRUE(key.has_value());
        ASSERT_EQ(key->size(), 20u);
        for (char c : *key) EXPECT_NE(alphabet.find(c), std::string_view::npos) << *key;
        seen.insert(*key);
    }
    // The set keeps only distinct keys, so a size of 200 means no key came twice.
    EXPECT_EQ(seen.size(), 200u);
}

// A key that is a prefix of the other, or an empty key against a non-empty one, must not compare
// equal.
TEST(InvokeKey, ComparesWholeKeys) {
    EXPECT_TRUE(same_key("abcde", "abcde"));
    EXPECT_FALSE(same_key("abcde", "abcdf"));
    EXPECT_FALSE(same_key("abcde", "abcd"));
    EXPECT_FALSE(same_key("", "a"));
}

}  // namespace
}  // namespace nimbrel::shell
