// The USB transport with the live hub and channels against the fake usbmux daemon, over real sockets:
// a refused Connect is a failed dial that backs off, a dial skipped ahead opens the channel, and the
// iPad's side going away is a dropped connection. The transport and the hub run on the live executor's
// main queue, which this thread runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "tests/Quillcast_Mac/Transports/LiveUSBTestSupport.hpp"

namespace quillcast {
namespace {

using platform::PropertyList;
using Strings = std::vector<std::string>;

class LiveUSBTransport : public testing::LiveUSBTransportTest {
  protected:
    std::vector<peer::FakeUSBMuxDaemon::Request> connects() const {
        std::vector<peer::FakeUSBMuxDaemon::Request> out;
        for (const auto& request : daemon.requests())
            if (request.messageType() == "Connect") out.push_back(request);
        return out;
    }
};

TEST_F(LiveUSBTransport, ARefusedConnectBacksOffAndADialSkippedAheadOpensTheChannelUntilTheIPadLeaves) {
    daemon.setResult("Connect", 3);  // "connection refused": the app on the iPad is not listening
    std::promise<std::shared_ptr<peer::FakeUSBMuxTunnel>> tunnelPromise;
    auto handedOver = std::make_shared<std::atomic<bool>>(false);
    daemon.setConnectHandler(
        [&, handedOver](std::int64_t, std::int64_t, std::shared_ptr<peer::FakeUSBMuxTunnel> tunnel) {
            if (!handedOver->exchange(true))
                tunnelPromise.set_value(std::move(tunnel));  // later redials: dropped
        });
    daemon.attach(5, {{"ConnectionType", PropertyList("USB")}, {"SerialNumber", PropertyList("LIVE-1")}});
    startTransport();

    ASSERT_TRUE(runUntil([&] { return transport->connectFailureCount == 1; }));
    EXPECT_NE(transport->connectRetryTimer, nullptr);
    EXPECT_EQ(transport->pendingChannel, nullptr);
    EXPECT_EQ(transport->channel, nullptr);
    EXPECT_EQ(states, (Strings{"discovering", "discovering"}));
    auto dials = connects();
    ASSERT_EQ(dials.size(), 1u);
    EXPECT_EQ(dials[0].message.at("DeviceID").integer(), 5);
    EXPECT_EQ(dials[0].message.at("PortNumber").integer(), 11017);  // 2347 with its bytes swapped

    daemon.setResult("Connect", 0);
    onMain([&] { transport->retryConnectNow(); });
    ASSERT_TRUE(runUntil([&] { return transport->channel != nullptr; }));
    EXPECT_EQ(states.back(), "handshaking");
    EXPECT_EQ(transport->connectFailureCount, 0);
    EXPECT_EQ(transport->connectRetryTimer, nullptr);
    auto tunnelFuture = tunnelPromise.get_future();
    ASSERT_EQ(tunnelFuture.wait_for(std::chrono::seconds(10)), std::future_status::ready);

    tunnelFuture.get()->close();  // the iPad's side of the tunnel goes away
    ASSERT_TRUE(runUntil([&] { return transport->channel == nullptr; }));
    EXPECT_EQ(states.back(), "discovering");
    EXPECT_EQ(transport->connectFailureCount, 0);
    EXPECT_NE(transport->connectRetryTimer, nullptr);
}

}  // namespace
}  // namespace quillcast
