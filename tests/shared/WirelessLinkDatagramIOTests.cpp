// The link's receive path for one datagram: a receiver that takes a sample and, while still inside
// it, has the next datagram handled (a re-entrant delivery) gets both samples whole and in order, the
// inner one opened into a result of its own.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/Dispatch/ManualExecutor.hpp"
#include "platform/Network/FakeNetwork.hpp"
#include "shared/EventCodec.hpp"
#include "shared/FrameType.hpp"
#include "shared/WirelessDatagram.hpp"
#include "shared/WirelessDiscovery.hpp"
#include "shared/WirelessLinkDatagramIO.hpp"
#include "tests/peer/WiFiFixtures.hpp"

namespace quillcast {
namespace {

using Kind = WirelessDatagram::Kind;

const Bytes clientKey(32, 0x11), serverKey(32, 0x22);

TEST(WirelessLinkDatagramIO, ADatagramHandledFromInsideTheReceiverIsDeliveredWholeAfterTheOuterSample) {
    platform::ManualExecutor executor;
    platform::FakeNetwork network(executor);
    auto connection = network.makeConnection(platform::NWEndpoint::hostPort("127.0.0.1", 9),
                                             WirelessDiscovery::parameters(false));
    auto io = std::make_shared<WirelessLink::DatagramIO>(connection, executor.mainQueue(), executor.clock());
    WirelessDatagram ipad{platform::SymmetricKey(serverKey), platform::SymmetricKey(clientKey)};
    auto sealed = [&](std::uint32_t n) {
        Bytes frame{rawValue(FrameType::events)};
        auto record = EventCodec::encode(WiFiFixtures::sample(EventType::move, n));
        frame.insert(frame.end(), record.begin(), record.end());
        return ipad.seal(Kind::fast, frame, 0);
    };
    const Bytes first = sealed(1), second = sealed(2);
    const platform::NWReceiveContext context{};

    std::vector<std::uint32_t> stamps;
    io->start({},
              WirelessLink::InputReceiver{.hello = {},
                                          .sample =
                                              [&](const PencilEvent& event, const WirelessLink::Arrival&) {
                                                  if (stamps.empty())
                                                      io->handleDatagram(second, context, 2);  // re-enters
                                                  stamps.push_back(event.timestampMs);
                                              },
                                          .end = {}});
    io->install(platform::SymmetricKey(clientKey), platform::SymmetricKey(serverKey), std::nullopt);
    executor.runUntilIdle();

    EXPECT_TRUE(io->handleDatagram(first, context, 1));
    EXPECT_EQ(stamps, (std::vector<std::uint32_t>{2, 1})) << "the inner sample lands inside the outer one";
}

}  // namespace
}  // namespace quillcast
