#include <gtest/gtest.h>

#include <cstdio>

#include "Quillcast_Mac/Model/ConnectedDevice.hpp"

namespace quillcast {
namespace {

TEST(ConnectedDevice, SpeedLabelAtEachBoundary) {
    struct Case {
        std::optional<std::int64_t> bps;
        std::string_view label;
    };
    const Case cases[] = {
        {std::nullopt, "USB"},
        {0, "USB 1.x"},
        {12'000'000, "USB 1.x"},
        {479'999'999, "USB 1.x"},
        {480'000'000, "USB 2.0"},
        {999'999'999, "USB 2.0"},
        {1'000'000'000, "USB 3.0"},
        {5'999'999'999, "USB 3.0"},
        {6'000'000'000, "USB 3.1"},
        {10'999'999'999, "USB 3.1"},
        {11'000'000'000, "USB 11 Gbps"},
        {20'000'000'000, "USB 20 Gbps"},
        {40'000'000'000, "USB 40 Gbps"},
        {11'400'000'000, "USB 11 Gbps"},
        {11'600'000'000, "USB 12 Gbps"},
        // An exact half rounds to even, as "%.0f" does.
        {12'500'000'000, "USB 12 Gbps"},
        {13'500'000'000, "USB 14 Gbps"},
    };
    for (const Case& c : cases) {
        ConnectedDevice device;
        device.connectionSpeedBps = c.bps;
        EXPECT_EQ(device.speedLabel(), c.label) << (c.bps ? std::to_string(*c.bps) : "no speed");
    }
}

// Above 11 Gbit/s the label is printf's "USB %.0f Gbps" (in the C locale the tests run in), compared
// here over halves and near-halves where the rounding matters.
TEST(ConnectedDevice, GigabitLabelsMatchPrintf) {
    for (std::int64_t tenths = 111; tenths <= 4000; tenths += 5)
        for (std::int64_t nudge : {-1, 0, 1}) {
            const std::int64_t bps = tenths * 100'000'000 + nudge;
            char expected[64];
            std::snprintf(expected, sizeof expected, "USB %.0f Gbps", static_cast<double>(bps) / 1e9);
            ConnectedDevice device;
            device.connectionSpeedBps = bps;
            ASSERT_EQ(device.speedLabel(), expected) << bps;
        }
}

}  // namespace
}  // namespace quillcast
