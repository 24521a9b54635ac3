/*
 * Checks that fill_random succeeds on two 16-byte buffers and that the two fills differ.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstddef>

#include "platform/random.hpp"

using namespace nimbrel::platform;

TEST(Random, FillsAndDiffers) {
    std::array<std::byte, 16> a{}, b{};
    ASSERT_TRUE(fill_random(a));
    ASSERT_TRUE(fill_random(b));
    EXPECT_NE(a, b);
}
