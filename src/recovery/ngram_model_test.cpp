// SPDX-License-Identifier: Apache-2.0
#include "recovery/ngram_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace kova {
namespace {

// The cost as the model defines it, through libm.
int costByLogarithm(double probability) {
    const double bits = -std::log2(std::max(probability, 1e-300));
    return static_cast<int>(std::clamp<long>(std::lround(bits * costUnitsPerBit), 0, 255));
}

TEST(NgramModelTest, CostIsMinusLogTwoInEighthsOfABitRoundedHalvesUp) {
    // Probabilities from 1 down to 2^-40, evenly spread in their logarithm,
    // and their neighbours; the bounds themselves are left to the next case.
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> exponent(-40.0, 0.0);
    for (int i = 0; i < 200000; ++i) {
        const double p = std::exp2(exponent(random));
        ASSERT_EQ(costOf(p), costByLogarithm(p)) << std::hexfloat << p;
    }
    // Either side of every step, where the rounding turns.
    for (int k = 0; k < 255; ++k) {
        const double bound = std::exp2(-(k + 0.5) / costUnitsPerBit);
        EXPECT_EQ(costOf(bound * (1 + 1e-12)), k) << k;
        EXPECT_EQ(costOf(bound * (1 - 1e-12)), k + 1) << k;
    }
    const struct {
        double probability;
        int cost;
    } ends[] = {
        {1.0, 0},
        {2.0, 0},
        {0.5, 8},
        {std::exp2(-31.0), 248},
        {std::exp2(-32.0), 255},
        {1e-300, 255},
        {std::numeric_limits<double>::denorm_min(), 255},
        {0.0, 255},
        {-0.25, 255},
        {std::numeric_limits<double>::quiet_NaN(), 0},
    };
    for (const auto& end : ends) {
        EXPECT_EQ(costOf(end.probability), end.cost) << end.probability;
        EXPECT_EQ(costByLogarithm(end.probability), end.cost) << end.probability;
    }
}

}  // namespace
}  // namespace kova
