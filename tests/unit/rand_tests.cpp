#include <gtest/gtest.h>

#include "platform/api/console.h"

namespace {

// The generator's state starts at 1 in every process; this file holds the only test that draws
// from it, so the first numbers are the program's first numbers.
TEST(Rand, FirstNumbersOfEveryRunAndTheFormula) {
    EXPECT_EQ(rand(), 346);
    EXPECT_EQ(rand(), 130);
    EXPECT_EQ(rand(), 10982);
    uint32_t state = 1;
    for (int i = 0; i < 3; ++i)
        state = state * 22695477u + 1u;
    for (int i = 0; i < 100000; ++i) {
        state = state * 22695477u + 1u;
        ASSERT_EQ(rand(), static_cast<int>((state >> 16) & 0x7FFF)) << i;
    }
}

}  // namespace
