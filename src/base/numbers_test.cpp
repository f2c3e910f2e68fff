// SPDX-License-Identifier: Apache-2.0
#include "base/numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace kova {
namespace {

// Checks roundHalfEven against a table of chosen values, then against std::nearbyint over 100000
// random ones from a fixed seed.
TEST(NumbersTest, RoundsToTheNearestIntegerHalvesToEven) {
    // Neighbours of a half must not be pulled onto it: adding 0.5 to 0.49999999999999994 and
    // truncating would give 1, not 0.
    const struct {
        double value;
        int rounded;
    } cases[] = {
        {0.5, 0},
        {1.5, 2},
        {2.5, 2},
        {-0.5, 0},
        {-1.5, -2},
        {-2.5, -2},
        {0.49999999999999994, 0},
        {2.5000000000000004, 3},
        {-2.4999999999999996, -2},
        {1e9 + 0.5, 1000000000},
        {-1e9 - 1.5, -1000000002},
        {-0.0, 0},
        {317.25, 317},
        {-7.75, -8},
        {2147483647.0, 2147483647},
    };
    for (const auto& c : cases) EXPECT_EQ(roundHalfEven(c.value), c.rounded) << c.value;
    // Halves, quarters and arbitrary reals as libm's rounding rounds them.
    std::mt19937_64 random(3);
    std::uniform_real_distribution<double> real(-1e6, 1e6);
    for (int i = 0; i < 100000; ++i) {
        // Every third value is a whole number over 4, so exact halves come up often: 10 / 4 is 2.5
        // and must give 2.
        const double value = i % 3 == 0 ? std::round(real(random)) / 4 : real(random);
        ASSERT_EQ(roundHalfEven(value), static_cast<int>(std::nearbyint(value))) << value;
    }
}

}  // namespace
}  // namespace kova
