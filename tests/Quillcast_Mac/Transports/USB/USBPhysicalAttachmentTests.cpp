/*
 * Checks the list of plugged-in iPads that the USB transport publishes: its order, and the state,
 * name and trust key of its rows. A test lists devices on a fake hub and then either starts the
 * transport, which also selects and dials an iPad, or calls the two loading steps by hand to get
 * rows without a selection. Where a test changes the transport's fields directly, it publishes
 * again itself or asks for a single row, because the assignment alone reports nothing.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Quillcast_Mac/Transports/USB/USBPhysicalAttachment.hpp"
#include "tests/Quillcast_Mac/Transports/USB/USBTransportTestSupport.hpp"

namespace quillcast {
namespace {

using platform::PropertyList;
using testing::usbProperties;
using Dictionary = platform::PropertyList::Dictionary;
using Strings = std::vector<std::string>;
using State = USBPhysicalAttachment::State;

TEST(USBPhysicalAttachmentState, RawValuesMatchExactly) {
    const std::pair<State, const char*> cases[] = {{State::waitingForApp, "waitingForApp"},
                                                   {State::connecting, "connecting"},
                                                   {State::disconnected, "disconnected"}};
    for (const auto& [state, raw] : cases) {
        EXPECT_EQ(USBPhysicalAttachment::rawValue(state), raw);
        EXPECT_EQ(USBPhysicalAttachment::stateFromRaw(raw), state);
        EXPECT_EQ(platform::encodeJSONString(state), "\"" + std::string(raw) + "\"");
        EXPECT_EQ(platform::decodeJSON<State>("\"" + std::string(raw) + "\""), state);
    }
    // Matching is exact: an empty string, another case, a shortened word and a trailing space are
    // all refused.
    for (const char* raw : {"", "Connecting", "waiting", "disconnected "})
        EXPECT_FALSE(USBPhysicalAttachment::stateFromRaw(raw)) << raw;
    // For an unknown word the JSON decoder throws, where `stateFromRaw` returns an empty optional.
    EXPECT_THROW(platform::decodeJSON<State>("\"paused\""), platform::JSONDecodingError);
}

class USBPhysicalAttachments : public testing::USBTransportTest {};

TEST_F(USBPhysicalAttachments, NoCableGivesAnEmptyList) {
    transport->start();
    // The empty list has to be published; a callback that was not called at all would fail here.
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(lastRows(), Strings{});
}

TEST_F(USBPhysicalAttachments, TheSelectedIPadComesFirstThenTheOthersByID) {
    // The order 12, 3, 7 differs from the expected rows 7, 3, 12, so neither hub order nor plain
    // ID order would pass.
    hub->list(12);
    hub->list(3);
    hub->list(7);  // handled last, so selected
    transport->start();
    ASSERT_EQ(transport->connectingDeviceID, 7);
    ASSERT_FALSE(transport->channel);
    ASSERT_EQ(rows.back().size(), 3u);
    // The three rows read the same as text, so their tokens are what tells the iPads apart.
    EXPECT_EQ(rows.back()[0].token, transport->attachments.at(7).token);
    EXPECT_EQ(rows.back()[1].token, transport->attachments.at(3).token);
    EXPECT_EQ(rows.back()[2].token, transport->attachments.at(12).token);
    EXPECT_EQ(lastRows(), (Strings{"iPad (USB-C) waitingForApp", "iPad (USB-C) waitingForApp",
                                   "iPad (USB-C) waitingForApp"}));
    EXPECT_EQ(transport->physicalAttachment(99), std::nullopt);
}

TEST_F(USBPhysicalAttachments, AnOpenChannelReadsConnectingAndTheConnectedIPadIsOmitted) {
    hub->list(3);
    transport->start();
    // The iPad plugged in after the start takes over the selection from 3, so the channel opened
    // below belongs to 9.
    hub->plug(9);
    executor.runUntilIdle();  // selected while dialling
    openChannel();
    transport->publishPhysicalAttachments();
    EXPECT_EQ(lastRows(), (Strings{"iPad (USB-C) connecting", "iPad (USB-C) waitingForApp"}));

    // Setting the flag stands in for a Hello. From then on 9 counts as connected and loses its
    // row, while 3 keeps its own.
    transport->receivedHello = true;
    transport->publishPhysicalAttachments();
    EXPECT_EQ(lastRows(), Strings{"iPad (USB-C) waitingForApp"});
    EXPECT_EQ(rows.back()[0].token, transport->attachments.at(3).token);
    EXPECT_EQ(transport->physicalAttachment(9), std::nullopt);
}

TEST_F(USBPhysicalAttachments, APausedCableShowsTheKeyOfItsRecord) {
    const auto key = trustKey(BluetoothEndpoint::production, 0x42);
    storePausedCable(5, std::nullopt, key);
    hub->list(5);
    // These two steps fill the attachments without `start`, so nothing is selected or dialled yet.
    transport->observeAttachments();
    transport->loadAttachedDevices();
    // Before start the paused cable reads paused without being selected, and has no key yet.
    EXPECT_EQ(lastRows(), Strings{"iPad (USB-C) disconnected"});
    EXPECT_FALSE(transport->connectingDeviceID);

    transport->start();
    ASSERT_EQ(rows.back().size(), 1u);
    EXPECT_EQ(rows.back()[0].state, State::disconnected);
    EXPECT_EQ(rows.back()[0].trust, key);
}

TEST_F(USBPhysicalAttachments, NamesComeFromTheModelThenTheProfile) {
    const auto key = trustKey(BluetoothEndpoint::lab, 0x01);
    const auto named = usbProperties("NAMED");
    const auto bare = usbProperties("BARE");
    const auto conflicting = usbProperties("CONFLICTING");
    auto& profiles = transport->profiles();
    // The serial hash links a cable to its profile. "NAMED" has a model with a known name, "BARE"
    // one that falls back to "iPad (USB-C)" but still brings its key, and "CONFLICTING" gets two
    // profiles with different models and keys, so neither its name nor its key can be settled.
    profiles.record(USBTransport::serialHash(named), "iPad13,4", key);
    profiles.record(USBTransport::serialHash(bare), "iPad16,8", trustKey(BluetoothEndpoint::production, 2));
    profiles.record(USBTransport::serialHash(conflicting), "iPad13,4",
                    trustKey(BluetoothEndpoint::production, 3));
    profiles.record(USBTransport::serialHash(conflicting), "iPad16,1", trustKey(BluetoothEndpoint::lab, 4));

    hub->list(1, named);
    hub->list(2, bare);
    hub->list(3, conflicting);
    hub->list(4, usbProperties());  // no serial, no profile
    // The same serial as device 1, so both share one profile, and only the model set below makes
    // their names differ.
    hub->list(5, named);
    transport->observeAttachments();
    transport->loadAttachedDevices();
    transport->attachments.at(5).model = "iPad Air 5";  // what the iPad said wins over its profile

    // With nothing selected the rows come in plain ID order, 1 to 5.
    transport->publishPhysicalAttachments();
    EXPECT_EQ(lastRows(), (Strings{"iPad Pro M1 waitingForApp trusted", "iPad (USB-C) waitingForApp trusted",
                                   "iPad (USB-C) waitingForApp", "iPad (USB-C) waitingForApp",
                                   "iPad Air 5 waitingForApp trusted"}));
    EXPECT_EQ(rows.back()[0].trust, key);
    EXPECT_FALSE(rows.back()[2].trust);  // two profiles name no key
}

TEST_F(USBPhysicalAttachments, TheSelectedIPadsKeyWinsOverItsProfile) {
    const auto properties = usbProperties("S");
    transport->profiles().record(USBTransport::serialHash(properties), "iPad13,4",
                                 trustKey(BluetoothEndpoint::lab, 1));
    hub->list(4, properties);
    transport->start();
    // The profile says lab key 1 and the transport production key 9, so the row shows which source
    // was used.
    transport->deviceKey = trustKey(BluetoothEndpoint::production, 9);
    EXPECT_EQ(transport->physicalAttachment(4)->trust, transport->deviceKey);
}

TEST_F(USBPhysicalAttachments, WithoutACallbackNothingIsBuilt) {
    // Cleared before the start, so the whole path from listing to dialling has to cope with having
    // no listener.
    transport->onPhysicalAttachments = nullptr;
    hub->list(4);
    transport->start();
    EXPECT_TRUE(rows.empty());
}

}  // namespace
}  // namespace quillcast
