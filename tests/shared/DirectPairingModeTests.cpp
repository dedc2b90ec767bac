/*
 * Fixes the numbers behind the two pairing modes in both directions, and checks that the modes can
 * be hashed.
 */
#include "shared/DirectPairingMode.hpp"

#include <gtest/gtest.h>

#include <unordered_set>


using namespace quillcast;

namespace {

TEST(DirectPairingMode, RawValues) {
    EXPECT_EQ(rawValue(DirectPairingMode::pair), 0);
    EXPECT_EQ(rawValue(DirectPairingMode::resume), 1);
    EXPECT_EQ(directPairingModeFromRaw(0), DirectPairingMode::pair);
    EXPECT_EQ(directPairingModeFromRaw(1), DirectPairingMode::resume);
    // Unknown numbers give an empty result, not a default mode.
    for (int raw : {2, 3, 0x80, 0xFF})
        EXPECT_EQ(directPairingModeFromRaw(static_cast<std::uint8_t>(raw)), std::nullopt);
    // The repeated pair must collapse, leaving two of three entries.
    std::unordered_set<DirectPairingMode> modes{DirectPairingMode::pair, DirectPairingMode::resume,
                                                DirectPairingMode::pair};
    EXPECT_EQ(modes.size(), 2u);
}

}  // namespace
