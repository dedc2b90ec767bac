// The state transcript over a real coordinator, in virtual time: the USB transport's reports arrive in
// the turns and the order the transport makes them, and the cable and device lines say what happened.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Quillcast_Mac/App/StateTranscript.hpp"
#include "tests/Quillcast_Mac/App/CoordinatorDevicesFixture.hpp"

namespace quillcast {
namespace {

using Lines = std::vector<std::string>;
using State = USBPhysicalAttachment::State;

struct StateTranscriptTest : testing::CoordinatorDevicesFixture {
    StateTranscriptTest() {
        transcript.emplace(*coordinator, [this](const std::string& line) { lines.push_back(line); });
    }

    // The lines written since the last call, once the main queue's turn has ended.
    Lines take() {
        executor.runUntilIdle();
        return std::exchange(lines, {});
    }
    USBPhysicalAttachment row(State state) {
        USBPhysicalAttachment row = cable(1, state);
        row.name = "iPad Pro M1";
        return row;
    }

    Lines lines;
    std::optional<StateTranscript> transcript;
};

TEST_F(StateTranscriptTest, TheCableLineFollowsTheCableThroughConnectionPauseAndUnplugging) {
    take();
    // The channel opens: the cable's row turns connecting, the transport handshakes.
    listCables({row(State::connecting)});
    usb->onState(ConnectionState::handshaking());
    EXPECT_EQ(take(), (Lines{"state: handshaking", "cable: iPad Pro M1 connecting"}));

    // The Hello: the connection takes the cable's place in the list, then reports itself.
    ConnectedDevice device;
    device.ipadSize = {1180, 820};
    listCables({});
    usb->onDeviceConnected(device);
    usb->onState(ConnectionState::connected("iPad"));
    const Lines connected = take();
    EXPECT_EQ(std::count(connected.begin(), connected.end(), "cable: none"), 0);
    ASSERT_FALSE(connected.empty());
    EXPECT_EQ(connected.back(), "cable: iPad Pro M1 connected");
    EXPECT_NE(std::find(connected.begin(), connected.end(), "route: usb"), connected.end());

    // The iPad names its model: one name for it, the one the page and the menu use, with its identifier.
    DeviceInfo info;
    info.modelIdentifier = "iPad13,4";
    usb->onDeviceInfo(info);
    const Lines named = take();
    EXPECT_NE(std::find(named.begin(), named.end(), "device: iPad Pro M1 (iPad13,4)"), named.end());

    // The user disconnects: the cable is paused.
    listCables({row(State::disconnected)});
    usb->onState(ConnectionState::disconnected());
    const Lines paused = take();
    EXPECT_NE(std::find(paused.begin(), paused.end(), "cable: iPad Pro M1 disconnected"), paused.end());
    EXPECT_NE(std::find(paused.begin(), paused.end(), "state: disconnected"), paused.end());

    // Unplugged.
    listCables({});
    EXPECT_EQ(take(), (Lines{"cable: none"}));
}

TEST_F(StateTranscriptTest, NoLineFollowsOnceTheTranscriptIsGone) {
    take();
    listCables({row(State::waitingForApp)});
    transcript.reset();  // before the turn that would write the cable line ends
    EXPECT_EQ(take(), Lines{});
}

}  // namespace
}  // namespace quillcast
