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

// The two ends hold the keys in mirrored order: the simulated iPad is built with serverKey first,
// while install on the Mac's side takes clientKey first. With the same order on both, neither
// could open the other's datagrams.
const Bytes clientKey(32, 0x11), serverKey(32, 0x22);

TEST(WirelessLinkDatagramIO, ADatagramHandledFromInsideTheReceiverIsDeliveredWholeAfterTheOuterSample) {
    platform::ManualExecutor executor;
    platform::FakeNetwork network(executor);
    auto connection = network.makeConnection(platform::NWEndpoint::hostPort("127.0.0.1", 9),
                                             WirelessDiscovery::parameters(false));
    auto io = std::make_shared<WirelessLink::DatagramIO>(connection, executor.mainQueue(), executor.clock());
    WirelessDatagram ipad{platform::SymmetricKey(serverKey), platform::SymmetricKey(clientKey)};
    auto sealed = [&](std::uint32_t n) {
        // A frame is its type byte followed by the encoded record.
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
                                                  // stamps is still empty during the inner call too,
                                                  // so the inner receiver hands in second once more.
                                                  // That repeat delivers nothing, or the calls would
                                                  // never stop and stamps would hold more than two
                                                  // entries.
                                                  if (stamps.empty())
                                                      io->handleDatagram(second, context, 2);  // re-enters
                                                  // Recording after the nested call puts 2 before 1,
                                                  // and reads the outer event only once the inner
                                                  // datagram has been handled, which would show an
                                                  // overwritten buffer.
                                                  stamps.push_back(event.timestampMs);
                                              },
                                          .end = {}});
    io->install(platform::SymmetricKey(clientKey), platform::SymmetricKey(serverKey), std::nullopt);
    executor.runUntilIdle();

    EXPECT_TRUE(io->handleDatagram(first, context, 1));
    EXPECT_EQ(stamps, (std::vector<std::uint32_t>{2, 1})) << "the inner sample lands inside the outer one";
}

// A live I/O on a fake connection, keys installed, whose owner is an unstarted link that only records
// what the I/O reports to it; `ipad` seals what the iPad would send.
class LiveDatagramIO : public ::testing::Test {
  protected:
    LiveDatagramIO() {
        owner->onRTT = [this](double ms) { roundTrips.push_back(ms); };
        owner->onPeerClose = [this] { ++peerCloses; };
        io->start(owner, std::nullopt);
        io->install(platform::SymmetricKey(clientKey), platform::SymmetricKey(serverKey), std::nullopt);
        executor.runUntilIdle();
    }

    platform::FakeNetwork::Connection& wire() {
        // The cast is unchecked and holds because network made the connection. The reference
        // outlives the temporary pointer since the member keeps the object alive.
        return *std::static_pointer_cast<platform::FakeNetwork::Connection>(connection);
    }

    void handle(const Bytes& datagram) {
        // Arrival is stamped with the current virtual time, and queued work is run before
        // returning so that tests can check results at once.
        io->handleDatagram(datagram, platform::NWReceiveContext{}, executor.clock().uptimeNanoseconds());
        executor.runUntilIdle();
    }

    // Declaration order matters from here on: the network needs the executor, the connections need
    // the network, and io needs both the connection and the executor.
    platform::ManualExecutor executor;
    platform::FakeNetwork network{executor};
    std::shared_ptr<platform::NWConnection> connection = network.makeConnection(
        platform::NWEndpoint::hostPort("127.0.0.1", 9), WirelessDiscovery::parameters(false));
    std::shared_ptr<WirelessLink> owner =
        WirelessLink::make(network.makeConnection(platform::NWEndpoint::hostPort("127.0.0.1", 10),
                                                  WirelessDiscovery::parameters(false)),
                           WiFiFixtures::identity(0x10), "_quillcast._udp", WiFiFixtures::identity(0x20).id(),
                           false, WiFiFixtures::seededStore(1));
    std::shared_ptr<WirelessLink::DatagramIO> io =
        std::make_shared<WirelessLink::DatagramIO>(connection, executor.mainQueue(), executor.clock());
    WirelessDatagram ipad{platform::SymmetricKey(serverKey), platform::SymmetricKey(clientKey)};
    std::vector<double> roundTrips;
    int peerCloses = 0;
};

TEST_F(LiveDatagramIO, OnlyAnEightBytePongStampedNoLaterThanNowGivesARoundTrip) {
    const std::uint64_t now = executor.clock().uptimeNanoseconds();
    auto pong = [&](std::uint64_t stamp, std::size_t size) {
        Bytes payload(size, 0);
        // The stamp goes out little-endian in the first eight bytes. A size of 9 adds a zero byte
        // and a size of 7 loses the top one, so length is the only thing wrong with those two
        // pongs.
        for (std::size_t i = 0; i < 8 && i < size; ++i)
            payload[i] = static_cast<std::uint8_t>(stamp >> (8 * i));
        return ipad.seal(Kind::pong, payload, 0);
    };
    handle(pong(now - 7'000'000, 9));
    handle(pong(now - 7'000'000, 7));
    handle(pong(now + 1, 8));  // stamped later than now
    EXPECT_TRUE(roundTrips.empty());
    handle(pong(now - 7'000'000, 8));
    // 7,000,000 ns are 7.0 ms. The exact comparison works because virtual time has not moved since
    // now was read.
    EXPECT_EQ(roundTrips, std::vector<double>{7.0});
}

TEST_F(LiveDatagramIO, TheAcknowledgementOfThePeersCloseLeavesOnceAsTheShutdownToken) {
    const std::size_t before = wire().sent().size();
    handle(ipad.seal(Kind::close, {}, 1));
    EXPECT_EQ(peerCloses, 1);
    ASSERT_EQ(wire().sent().size(), before + 1);
    auto acknowledged = ipad.receive(wire().sent().back());
    EXPECT_TRUE(acknowledged.ownedMessages().empty());  // a bare acknowledgement
    // Nothing pending means that the iPad's close was acknowledged by the datagram just opened.
    EXPECT_EQ(ipad.pendingCount(), 0u);
    // Another 200 ms would bring out a repeated acknowledgement, and leave time for the connection
    // to be cancelled.
    executor.advance(0.2);
    EXPECT_EQ(wire().sent().size(), before + 1);
    EXPECT_TRUE(wire().isCancelled());
}

}  // namespace
}  // namespace quillcast
