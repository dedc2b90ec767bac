/*
 * Pins the numeric value, display name and case name of each transport kind, so that reordering
 * the enumerators or renaming one fails here.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "Quillcast_Mac/Model/TransportKind.hpp"

namespace quillcast {
namespace {

TEST(TransportKind, StoredValuesAndNames) {
    struct Case {
        TransportKind kind;
        std::uint8_t stored;
        std::string_view displayName;
        std::string_view caseName;
    };
    const Case cases[] = {
        {TransportKind::usb, 0, "USB", "usb"},
        {TransportKind::wifi, 1, "Wi-Fi", "wifi"},
        {TransportKind::bluetooth, 2, "Bluetooth", "bluetooth"},
    };
    static_assert(sizeof(TransportKind) == 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caseName);
        EXPECT_EQ(static_cast<std::uint8_t>(c.kind), c.stored);
        EXPECT_EQ(displayName(c.kind), c.displayName);
        EXPECT_EQ(caseName(c.kind), c.caseName);
    }
    // A set drops duplicates: a list of three that named one kind twice would give 2. Building it
    // also needs TransportKind to be hashable.
    const std::unordered_set<TransportKind> kinds(allTransportKinds.begin(), allTransportKinds.end());
    EXPECT_EQ(kinds.size(), 3u);
}

}  // namespace
}  // namespace quillcast
