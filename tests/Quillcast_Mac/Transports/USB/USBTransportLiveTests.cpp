// The USB transport with the live hub and channels against the fake usbmux daemon, over real sockets:
// a refused Connect is a failed dial that backs off, a dial skipped ahead opens the channel, and the
// iPad's side going away is a dropped connection; the device-list query attaches what the daemon lists. The
// transport and the hub run on the live executor's main queue, which this thread runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "tests/Quillcast_Mac/Transports/USB/LiveUSBTestSupport.hpp"
#include "tests/support/LiveWaits.hpp"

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
    ASSERT_EQ(tunnelFuture.wait_for(quillcast::testing::liveWaitLimit), std::future_status::ready);

    tunnelFuture.get()->close();  // the iPad's side of the tunnel goes away
    ASSERT_TRUE(runUntil([&] { return transport->channel == nullptr; }));
    EXPECT_EQ(states.back(), "discovering");
    EXPECT_EQ(transport->connectFailureCount, 0);
    EXPECT_NE(transport->connectRetryTimer, nullptr);
}

// A hub that knows nothing, so the device-list query is the transport's only source.
class EmptyHub final : public USBDeviceHub {
  public:
    std::vector<PropertyList> attachedDeviceTable() const override { return {}; }
};

TEST_F(LiveUSBTransport, TheDeviceListQueryAttachesTheWiredDevicesTheDaemonLists) {
    daemon.attach(8, {{"ConnectionType", PropertyList("USB")}, {"SerialNumber", PropertyList("LIVE-8")}});
    daemon.attach(4, {{"ConnectionType", PropertyList("Network")}});
    daemon.attach(3, {{"ConnectionType", PropertyList("USB")}, {"SerialNumber", PropertyList("LIVE-3")}});
    std::vector<USBWiredAttachment::State> reports;
    onMain([&] {
        transport =
            USBTransport::make({[] { return std::make_shared<EmptyHub>(); }, center,
                                std::make_shared<platform::UserDefaults>(), nullptr, daemon.opener()});
        transport->onWiredAttachment = [&](const USBWiredAttachment& report) {
            reports.push_back(report.state);
        };
        transport->start();
    });
    ASSERT_TRUE(
        runUntil([&] { return transport->attachments.size() == 2 && !transport->snapshotConnection; }));
    EXPECT_TRUE(transport->attachments.contains(3));
    EXPECT_TRUE(transport->attachments.contains(8));
    // The daemon lists 3 and then 8; a new iPad replaces one not yet connected.
    EXPECT_EQ(transport->connectingDeviceID, 8);
    std::vector<peer::FakeUSBMuxDaemon::Request> asked;
    for (const auto& request : daemon.requests())
        if (request.messageType() == "ListDevices") asked.push_back(request);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].tag, 1u);
    EXPECT_EQ(asked[0].message.at("ProgName"), PropertyList("Quillcast"));
    EXPECT_EQ(asked[0].message.at("kLibUSBMuxVersion").integer(), 3);
    EXPECT_EQ(std::count(reports.begin(), reports.end(), USBWiredAttachment::State::unattached), 0);
}

}  // namespace
}  // namespace quillcast
