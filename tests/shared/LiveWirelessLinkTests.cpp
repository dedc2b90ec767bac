// The Wi-Fi link over live loopback sockets and live queues: the simulated iPad is browsed, paired
// and streams samples. The test thread runs the main queue; waits are bounded, nothing sleeps.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/Dispatch/DispatchQueue.hpp"
#include "platform/Dispatch/LiveExecutor.hpp"
#include "shared/ByteCoding.hpp"
#include "shared/WirelessDiscovery.hpp"
#include "tests/peer/WiFiFixtures.hpp"
#include "tests/peer/WiFiHost.hpp"
#include "tests/peer/WiFiPeer.hpp"
#include "tests/support/LiveWaits.hpp"

namespace quillcast {
namespace {

using Lane = WirelessLink::Lane;

constexpr std::uint8_t appFrame = 0x41;
const std::string kType = "_quillcastlab._udp";  // apart from anything else on the machine

class LiveWirelessLinkTest : public ::testing::Test {
  protected:
    LiveWirelessLinkTest() { executor.adoptMainThread(); }

    // Runs the main queue until `done` holds or 10 s pass.
    bool runUntil(const std::function<bool()>& done) {
        const auto limit = std::chrono::steady_clock::now() + quillcast::testing::liveWaitLimit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > limit) return false;
            executor.runMainUntil(platform::DispatchTime::now() + 0.005);
        }
        return true;
    }

    platform::LiveExecutor& executor = platform::LiveExecutor::shared();
};

TEST_F(LiveWirelessLinkTest, TheIPadIsBrowsedPairedAndStreamsSamplesWithoutLosingAReliableFrame) {
    WiFiPeer::Options options;
    options.serviceType = kType;
    auto peer =
        std::make_unique<WiFiPeer>(WiFiFixtures::identity(0x30), WiFiFixtures::seededStore(5), options);

    std::optional<WirelessDiscovery::Device> found;
    auto browser = WirelessDiscovery::makeBrowser(kType, true);
    browser->setBrowseResultsChangedHandler([&](const auto& results, const auto&) {
        for (const auto& result : results)
            if (auto device = WirelessDiscovery::Device::init(result)) found = device;
    });
    browser->start(platform::DispatchQueue::main());
    ASSERT_TRUE(runUntil([&] { return found.has_value(); }));
    browser->cancel();
    WirelessIdentity::ID id{};
    ASSERT_EQ(found->id.size(), id.size());
    std::copy(found->id.begin(), found->id.end(), id.begin());
    EXPECT_EQ(id, peer->identity().id());

    auto host = std::make_unique<WiFiHost>(WiFiFixtures::identity(0x40), WiFiFixtures::seededStore(6),
                                           found->endpoint, id, kType);
    host->start();
    ASSERT_TRUE(runUntil([&] { return host->readyCount == 1 && peer->readyCount == 1; }));
    EXPECT_EQ(host->prompts.size(), 1u);
    EXPECT_EQ(host->persistCount, 1u);

    // Samples on their lanes, paced, with reliable frames among them.
    std::vector<PencilEvent> samples{WiFiFixtures::sample(EventType::hoverEnter, 0)};
    for (std::uint32_t n = 1; n < 200; ++n) samples.push_back(WiFiFixtures::sample(EventType::move, n));
    samples.push_back(WiFiFixtures::sample(EventType::hoverExit, 200));
    peer->sendSamples(samples, 0.001);
    // At most 64 reliable datagrams may await acknowledgement: one every 2 ms stays well below.
    constexpr std::uint32_t reliable = 100;
    std::uint32_t next = 0;
    std::function<void()> sendReliable = [&] {
        Bytes body;
        ByteWriter(body).writeU32(next++);
        peer->send(appFrame, body, Lane::reliable);
        if (next < reliable) platform::DispatchQueue::main()->asyncAfter(0.002, sendReliable);
    };
    sendReliable();
    auto appFrames = [&] {
        std::vector<std::uint32_t> out;
        for (const auto& f : host->frames)
            if (f.type == appFrame) out.push_back(*ByteReader(f.body).readU32());
        return out;
    };
    ASSERT_TRUE(runUntil([&] { return appFrames().size() == reliable || host->endCount > 0; }));
    ASSERT_EQ(host->endCount, 0u);
    ASSERT_TRUE(runUntil([&] { return host->samples().back().event.type == EventType::hoverExit; }));
    const auto got = appFrames();
    for (std::uint32_t n = 0; n < reliable; ++n) EXPECT_EQ(got[n], n);
    const auto received = host->samples();
    EXPECT_EQ(received.front().event, samples.front());
    EXPECT_GT(received.size(), samples.size() / 2);  // moves may give way to newer ones, edges never
    for (const auto& s : received) EXPECT_LE(s.arrival.ip.value_or(0), s.arrival.callback);

    host->link()->close();
    ASSERT_TRUE(runUntil([&] { return host->endCount == 1 && peer->endCount == 1; }));
    host.reset();
    peer.reset();
}

}  // namespace
}  // namespace quillcast
