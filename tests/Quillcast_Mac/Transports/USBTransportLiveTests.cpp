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

#include "Quillcast_Mac/Transports/USBMuxHub.hpp"
#include "Quillcast_Mac/Transports/USBTransport.hpp"
#include "platform/Dispatch/LiveExecutor.hpp"
#include "tests/peer/FakeUSBMuxDaemon.hpp"

namespace quillcast {
namespace {

using platform::PropertyList;
using Strings = std::vector<std::string>;

class LiveUSBTransport : public ::testing::Test {
  protected:
    ~LiveUSBTransport() override {
        onMain([this] {
            if (transport) transport->stop();
            if (hub) hub->stop();
            transport.reset();
            hub.reset();
        });
        // The main queue runs only while this thread runs it: let the closes and cancels that the stop
        // queued (each holding its channel or dial, and so the queue) finish.
        executor.runMainUntil(platform::DispatchTime::now() + 0.2);
    }

    // Runs `work` on the main queue, with this thread running it.
    void onMain(const std::function<void()>& work) {
        executor.mainQueue()->async([&] {
            work();
            executor.stopMain();
        });
        executor.runMain();
    }
    // Runs the main queue until `holds` (read between runs, on this thread) or 10 s pass.
    bool runUntil(const std::function<bool()>& holds) {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!holds()) {
            if (std::chrono::steady_clock::now() > giveUp) return false;
            executor.runMainUntil(platform::DispatchTime::now() + 0.005);
        }
        return true;
    }

    void startTransport() {
        onMain([this] {
            hub = USBMuxHub::make({daemon.opener(), executor.mainQueue(), center, {"Quillcast", "1"}});
            hub->start();
            transport = USBTransport::make({[hub = hub] { return USBDeviceHub::over(hub); }, center,
                                            std::make_shared<platform::UserDefaults>(),
                                            USBChannelFactory::live(hub)});
            transport->onState = [this](const ConnectionState& state) {
                states.push_back(state.diagnosticDescription());
            };
            transport->start();
        });
    }

    std::vector<peer::FakeUSBMuxDaemon::Request> connects() const {
        std::vector<peer::FakeUSBMuxDaemon::Request> out;
        for (const auto& request : daemon.requests())
            if (request.messageType() == "Connect") out.push_back(request);
        return out;
    }

    peer::FakeUSBMuxDaemon daemon;
    platform::LiveExecutor executor;
    std::shared_ptr<platform::NotificationCenter> center = std::make_shared<platform::NotificationCenter>();
    std::shared_ptr<USBMuxHub> hub;
    std::shared_ptr<USBTransport> transport;
    Strings states;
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
