/*
 * Checks the one-line metrics report and what making it does to the counters. A report formats the
 * current interval and then resets it, keeping the last received sample and lastActive; with
 * nothing received or posted there is no line, but the reset still happens.
 */
#include <gtest/gtest.h>

#include "Quillcast_Mac/Model/WirelessInputMetrics.hpp"

namespace quillcast {
namespace {

TEST(WirelessInputMetricsReport, WritesEveryFieldAndClearsTheCountersButNotTheLastSamples) {
    WirelessInputMetrics metrics;
    metrics.ip.count = 4;
    metrics.ip.maximum = 12.345;
    metrics.ip.over30 = 1;
    metrics.received.count = 5;
    metrics.received.maximum = 31.5;
    metrics.received.over30 = 2;
    metrics.received.sourceBreaks = 3;
    metrics.received.last.emplace(PencilEvent{}, 7.0);
    metrics.posted.count = 6;
    metrics.posted.maximum = 8.004;
    metrics.posted.over30 = 0;
    // The report shows the mean, 10 / 3, as 3.33.
    metrics.rttTotal = 10;
    metrics.rttCount = 3;
    // Written with two decimals: 0.255 becomes 0.26, as 12.345 above becomes 12.35.
    metrics.callbackDelay = 0.255;
    metrics.lastActive = 9;
    // The final argument picks the reason: false gives interval, true gives disconnect. gt30_count
    // is the posted stream's count (0), while rx_gt30_count is the received one's (2).
    EXPECT_EQ(
        metrics.report(TransportKind::wifi, "ipv6", false),
        "wireless_input route=wifi family=ipv6 reason=interval unit=ms rtt=3.33 rtt_count=3 ip_gap=12.35 "
        "ip_gt30=1 ip_count=4 ip_to_rx=0.26 rx_gap=31.50 post_gap=8.00 gt30_count=0 rx_gt30_count=2 rx=5 "
        "post=6 source_breaks=3");
    // Rebuilds what must survive the reset, so one comparison shows that every other compared
    // field went back to its default.
    WirelessInputMetrics cleared;
    cleared.received.last = metrics.received.last;
    cleared.lastActive = 9;
    EXPECT_EQ(metrics, cleared);
}

TEST(WirelessInputMetricsReport, NothingReceivedOrPostedGivesNothingAndStillClears) {
    WirelessInputMetrics metrics;
    metrics.ip.count = 2;
    metrics.rttCount = 1;
    metrics.rttTotal = 4;
    // IP samples and round trips alone do not earn a line.
    EXPECT_EQ(metrics.report(TransportKind::bluetooth, "na", true), std::nullopt);
    EXPECT_EQ(metrics, WirelessInputMetrics{});
}

TEST(WirelessInputMetricsReport, WithoutRoundTripsOrIPTimesThoseFieldsReadNa) {
    WirelessInputMetrics metrics;
    metrics.received.count = 1;
    metrics.callbackDelay = 3;  // no IP sample counted: not shown
    EXPECT_EQ(metrics.report(TransportKind::bluetooth, "na", true),
              "wireless_input route=bluetooth family=na reason=disconnect unit=ms rtt=na rtt_count=0 "
              "ip_gap=na ip_gt30=0 ip_count=0 ip_to_rx=na rx_gap=0.00 post_gap=0.00 gt30_count=0 "
              "rx_gt30_count=0 rx=1 post=0 source_breaks=0");
}

}  // namespace
}  // namespace quillcast
