/*
 * Checks what a transport promises its users, through a fake whose fire calls stand in for
 * incoming traffic. The first tests cover the fixed priorities, the fake's record of calls and a
 * hook that reports from within a call. The later ones cover delivery to the callbacks, and
 * handlers that clear themselves or drop the last reference to their transport while they run. No
 * test waits or runs a queue, so the expectations hold only if a fire call has run its handler by
 * the time it returns.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Quillcast_Mac/Transports/Transport.hpp"
#include "tests/support/FakeTransport.hpp"
#include "tests/support/TransportModelPrinters.hpp"

namespace quillcast {
namespace {

using testing::FakeTransport;
using Call = FakeTransport::Call;

TEST(Transport, EachKindKeepsItsPriority) {
    // The standard priority of a kind and the priority of a transport made with that kind must
    // agree, so one table drives both checks.
    const std::pair<TransportKind, int> cases[] = {
        {TransportKind::usb, 100}, {TransportKind::wifi, 90}, {TransportKind::bluetooth, 75}};
    for (const auto& [kind, priority] : cases) {
        EXPECT_EQ(Transport::standardPriority(kind), priority) << caseName(kind);
        const auto transport = FakeTransport::make(kind);
        EXPECT_EQ(transport->kind(), kind);
        EXPECT_EQ(transport->priority(), priority);
        // Callbacks start unset.
        EXPECT_FALSE(transport->onState);
        EXPECT_FALSE(transport->onEvent);
        EXPECT_FALSE(transport->onDeviceConnected);
        EXPECT_FALSE(transport->onDeviceInfo);
    }
}

TEST(Transport, FakeRecordsCallsInOrder) {
    const auto transport = FakeTransport::make(TransportKind::wifi);
    ActiveAreaOverlay overlay;
    // A non-default name lets the comparison at the end tell this overlay from an empty one.
    overlay.hostName = "Studio Mac";
    transport->start();
    transport->suspend();
    // The repeated suspend shows that the record keeps duplicates instead of folding them into one
    // entry.
    transport->suspend();
    transport->resume();
    transport->sendActiveArea(overlay);
    transport->stop();
    EXPECT_EQ(transport->calls, (std::vector<Call>{Call::start, Call::suspend, Call::suspend, Call::resume,
                                                   Call::sendActiveArea, Call::stop}));
    EXPECT_EQ(transport->sentAreas, std::vector<ActiveAreaOverlay>{overlay});
}

TEST(Transport, FakeHookRunsInsideTheCall) {
    // Like the USB transport, which reports discovering inside start.
    const auto transport = FakeTransport::make(TransportKind::usb);
    std::vector<ConnectionState> states;
    transport->onState = [&](const ConnectionState& state) { states.push_back(state); };
    // The hook is stored in the transport itself, so capturing the shared pointer would form a
    // cycle that keeps the transport alive.
    FakeTransport* raw = transport.get();
    transport->whenCalled = [raw](Call call) {
        if (call == Call::start) raw->fireState(ConnectionState::discovering());
    };
    transport->start();
    EXPECT_EQ(states, std::vector<ConnectionState>{ConnectionState::discovering()});
}

TEST(Transport, CallbacksReachTheirHandlers) {
    const auto transport = FakeTransport::make(TransportKind::bluetooth);
    // Unset callbacks are skipped.
    transport->fireState(ConnectionState::handshaking());
    transport->fireEvent(PencilEvent());
    transport->fireDeviceConnected(ConnectedDevice());
    transport->fireDeviceInfo(DeviceInfo());

    // The fires above ran with no handlers set, so only the four below add entries, in the order
    // they are fired.
    std::vector<std::string> seen;
    transport->onState = [&](const ConnectionState& s) { seen.push_back(s.diagnosticDescription()); };
    transport->onEvent = [&](const PencilEvent& e) {
        seen.push_back("event " + std::to_string(e.timestampMs));
    };
    transport->onDeviceConnected = [&](const ConnectedDevice& d) {
        seen.push_back("device " + d.modelIdentifier);
    };
    transport->onDeviceInfo = [&](const DeviceInfo& i) { seen.push_back("info " + i.modelIdentifier); };
    PencilEvent event;
    event.timestampMs = 42;
    ConnectedDevice device;
    device.modelIdentifier = "iPad14,5";
    DeviceInfo info;
    info.modelIdentifier = "iPad14,6";
    transport->fireState(ConnectionState::connected("iPad"));
    transport->fireEvent(event);
    transport->fireDeviceConnected(device);
    transport->fireDeviceInfo(info);
    EXPECT_EQ(seen,
              (std::vector<std::string>{"connected (iPad)", "event 42", "device iPad14,5", "info iPad14,6"}));
}

// The handler's own captures must outlive the handler's run even when it clears itself.
TEST(Transport, HandlerMayClearItselfWhileItRuns) {
    const auto transport = FakeTransport::make(TransportKind::wifi);
    auto counter = std::make_shared<int>(0);
    transport->onState = [transport = transport.get(), counter](const ConnectionState&) {
        transport->onState = nullptr;
        ++*counter;  // reads a capture after the stored handler is gone
    };
    // The first fire clears the handler and raises the count to 1; the second finds no handler and
    // leaves it there.
    transport->fireState(ConnectionState::discovering());
    transport->fireState(ConnectionState::discovering());
    EXPECT_EQ(*counter, 1);
    EXPECT_FALSE(transport->onState);
}

TEST(Transport, HandlerMayReleaseTheLastReference) {
    // The extra shared pointer is a box that the handler can empty: the handler holds the box, the
    // box holds the transport, and the transport holds the handler. That cycle keeps all three
    // alive until the handler resets the box.
    auto owner =
        std::make_shared<std::shared_ptr<FakeTransport>>(FakeTransport::make(TransportKind::bluetooth));
    std::weak_ptr<FakeTransport> weak = *owner;
    auto name = std::make_shared<std::string>();
    (*owner)->onDeviceConnected = [owner, name](const ConnectedDevice& device) {
        owner->reset();  // the transport and this stored handler are destroyed here
        *name = device.modelIdentifier;
    };
    ConnectedDevice device;
    device.modelIdentifier = "iPad16,3";
    // Taken while the box is still reachable, and not as a shared pointer, which would keep the
    // transport alive through the handler's reset. It dangles once the fire call below returns.
    FakeTransport* raw = owner->get();
    std::weak_ptr<std::shared_ptr<FakeTransport>> weakOwner = owner;
    owner.reset();  // only the handler keeps the owner, and so the transport, alive
    raw->fireDeviceConnected(device);
    EXPECT_TRUE(weak.expired());
    // The box expires only when the handler's captures are destroyed, so this shows that the cycle
    // is gone and nothing leaked.
    EXPECT_TRUE(weakOwner.expired());
    EXPECT_EQ(*name, "iPad16,3");
}

}  // namespace
}  // namespace quillcast
