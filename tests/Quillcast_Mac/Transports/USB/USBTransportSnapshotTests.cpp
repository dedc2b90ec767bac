// The USB transport's device-list query in virtual time, against an in-memory daemon end: the request,
// the merge of the answer with the notifications that came meanwhile, the refusals of bad replies, the
// 1.5 s limit, and the end of a query that a stop, a wake or a callback cuts short.
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "tests/Quillcast_Mac/Transports/USB/USBTransportTestSupport.hpp"
#include "tests/peer/FakeUSBMuxDaemon.hpp"

namespace quillcast {
namespace {

using peer::FakeUSBMuxDaemon;
using platform::PropertyList;
using testing::DeviceID;
using testing::usbProperties;
using Dictionary = platform::PropertyList::Dictionary;
using Strings = std::vector<std::string>;

Dictionary networkProperties() {
    return {{"ConnectionType", PropertyList("Network")}};
}

PropertyList entry(std::int64_t id, const Dictionary& properties = usbProperties()) {
    return PropertyList(Dictionary{{"DeviceID", PropertyList(id)}, {"Properties", PropertyList(properties)}});
}

// The daemon's answer to the query: tag 1, the list under "DeviceList".
Bytes reply(PropertyList::Array devices, std::uint32_t version = 1, std::uint32_t type = 8,
            std::uint32_t tag = 1) {
    // The defaults form a reply the query accepts, so a test can spoil one of the three header
    // fields and leave the others good.
    return FakeUSBMuxDaemon::packet(tag, Dictionary{{"DeviceList", PropertyList(std::move(devices))}},
                                    version, type);
}

// Adds the daemon's side to the shared fixture: a test starts the transport, which opens the
// query, then plays the daemon through answer and looks at the merged attachments.
class USBTransportSnapshot : public testing::USBTransportTest {
  protected:
    // The run after start lets the query connect and send its request, so that a daemon end exists
    // before a test answers.
    void startAndRun() {
        transport->start();
        executor.runUntilIdle();
    }
    // The piece size cuts the bytes into several sends; the default passes them as one.
    void answer(const Bytes& bytes, std::size_t piece = SIZE_MAX) {
        mux->answer(bytes, piece);
        executor.runUntilIdle();
    }
    // Ids come out in the container's order, which the tests expect to be ascending: an answer
    // listing 5 and then 3 reads back as 3, 5.
    std::vector<DeviceID> attachedIDs() const {
        std::vector<DeviceID> ids;
        for (const auto& [id, attachment] : transport->attachments) ids.push_back(id);
        return ids;
    }
    std::size_t unattachedReports() const {
        std::size_t n = 0;
        for (const auto& report : wiredReports) n += report.state == USBWiredAttachment::State::unattached;
        return n;
    }
};

TEST_F(USBTransportSnapshot, TheQueryAsksOnceAndAttachesTheWiredDevicesOfAnAnswerInPieces) {
    startAndRun();
    ASSERT_EQ(mux->daemonEnds.size(), 1u);
    EXPECT_EQ(mux->request(), USBMuxDeviceSnapshot::request());
    ASSERT_NE(transport->snapshotConnection, nullptr);

    // Pieces of 7 bytes split even the 16-byte header, into 7 + 7 + 2, so neither header nor
    // payload can be assumed to arrive in one receive.
    answer(reply({entry(5, usbProperties("SERIAL-5", 480'000'000)), entry(9, networkProperties()), entry(3)}),
           7);
    EXPECT_EQ(attachedIDs(), (std::vector<DeviceID>{3, 5}));
    EXPECT_EQ(transport->attachments.at(5).speed, 480'000'000);
    // Dials follow the order of the answer, not of the ids: 5 first, the network device 9 passed
    // over, then 3 as the newer one.
    EXPECT_EQ(connects(), (Strings{"connect 5", "connect 3"}));  // a new iPad replaces one still dialled
    EXPECT_EQ(transport->snapshotConnection, nullptr);
    EXPECT_EQ(unattachedReports(), 0u);
    EXPECT_EQ(mux->daemonEnds.size(), 1u);
}

TEST_F(USBTransportSnapshot, ALongAnswerIsReadWholeAcrossReceives) {
    PropertyList::Array devices;
    for (std::int64_t id = 1; id <= 400; ++id)
        devices.push_back(entry(id, usbProperties(std::string(300, static_cast<char>('A' + id % 26)))));
    const Bytes bytes = reply(devices);
    // The 400 serials of 300 characters alone make 120,000 characters. The check makes sure the
    // test still needs more than two receives if the maximum chunk ever grows.
    ASSERT_GT(bytes.size(), 2 * platform::UnixStreamConnection::maximumChunk);
    startAndRun();
    answer(bytes);
    EXPECT_EQ(transport->attachments.size(), 400u);
    EXPECT_EQ(transport->snapshotConnection, nullptr);
}

TEST_F(USBTransportSnapshot, NotificationsDuringTheQueryWinOverItsAnswer) {
    hub->list(2);
    hub->list(4);
    startAndRun();
    hub->plug(8);    // attached meanwhile, missing from the older answer
    hub->unplug(4);  // detached meanwhile, still in the answer
    executor.runUntilIdle();
    // Both kinds of change are noted by id alone. The merge then leaves these ids as the
    // notifications set them, whatever the answer says.
    EXPECT_EQ(transport->changedDuringSnapshot, (std::set<DeviceID>{4, 8}));

    // The answer is older than the notifications: it lacks 8, which must stay, and still lists 4,
    // which must not come back. Only 2 is settled by the answer.
    answer(reply({entry(2), entry(4)}));
    EXPECT_EQ(attachedIDs(), (std::vector<DeviceID>{2, 8}));
    EXPECT_TRUE(transport->changedDuringSnapshot.empty());

    hub->plug(6);  // after the query, a notification is no change of it
    executor.runUntilIdle();
    EXPECT_TRUE(transport->changedDuringSnapshot.empty());
}

TEST_F(USBTransportSnapshot, VanishedAttachmentsAreDetachedInOrderAndTheSelectedOneLast) {
    hub->list(1);
    hub->list(5);
    hub->list(3);  // selected: each new iPad replaces the one being dialled
    startAndRun();
    ASSERT_EQ(transport->connectingDeviceID, 3);
    std::vector<std::vector<DeviceID>> leftAtEachRow;
    // Installed after start, so that it records the merge alone, one snapshot of the remaining ids
    // per list sent.
    transport->onPhysicalAttachments = [&](const std::vector<USBPhysicalAttachment>&) {
        leftAtEachRow.push_back(attachedIDs());
    };
    transport->onDetach = [&] {
        log.push_back("detach with " + std::to_string(transport->attachments.size()) + " left");
    };

    // None of 1, 5 and 3 is in this answer. 1 goes first and leaves 3, 5; then 5 goes and leaves
    // 3; the selected 3 goes last.
    answer(reply({entry(7)}));
    ASSERT_GE(leftAtEachRow.size(), 3u);
    EXPECT_EQ(leftAtEachRow[0], (std::vector<DeviceID>{3, 5}));
    EXPECT_EQ(leftAtEachRow[1], (std::vector<DeviceID>{3}));
    // Removing the selected iPad makes the transport choose the next one. Were 3 removed first, it
    // would pick an iPad that is about to vanish too, and there would be more than one detach.
    EXPECT_EQ(logged({"detach"}), Strings{"detach with 0 left"});
    EXPECT_EQ(attachedIDs(), (std::vector<DeviceID>{7}));
    EXPECT_EQ(transport->connectingDeviceID, 7);
    EXPECT_EQ(connects().back(), "connect 7");
}

TEST_F(USBTransportSnapshot, AnAnswerThatLeavesNothingSelectedReportsUnattachedOnce) {
    startAndRun();
    wiredReports.clear();
    // A network device is not attached, so this answer counts as an empty one and the cable is
    // reported unattached without waiting for the limit.
    answer(reply({entry(4, networkProperties())}));
    EXPECT_EQ(unattachedReports(), 1u);
    EXPECT_TRUE(transport->attachments.empty());
    executor.advance(USBTransport::snapshotTimeoutSeconds + 1);
    EXPECT_EQ(unattachedReports(), 1u);  // the finished query's limit has nothing to do
}

TEST_F(USBTransportSnapshot, NoAnswerWithinTheLimitCancelsTheQueryAndReportsUnattached) {
    startAndRun();
    wiredReports.clear();
    // At 1.49 s the query must still be open; the next 0.01 s brings the clock to the limit
    // itself.
    executor.advance(USBTransport::snapshotTimeoutSeconds - 0.01);
    EXPECT_NE(transport->snapshotConnection, nullptr);
    EXPECT_EQ(unattachedReports(), 0u);
    executor.advance(0.01);
    EXPECT_EQ(transport->snapshotConnection, nullptr);
    EXPECT_EQ(unattachedReports(), 1u);

    answer(reply({entry(4)}));  // too late: the connection was cancelled
    EXPECT_TRUE(transport->attachments.empty());
    EXPECT_EQ(unattachedReports(), 1u);
}

TEST_F(USBTransportSnapshot, TheLimitReportsNothingWhileAnIPadIsSelected) {
    hub->list(4);
    startAndRun();
    wiredReports.clear();
    // The limit ends the query in any case, but 4 came from the hub's table and is selected, so an
    // unattached report would be untrue.
    executor.advance(USBTransport::snapshotTimeoutSeconds);
    EXPECT_EQ(transport->snapshotConnection, nullptr);
    EXPECT_EQ(unattachedReports(), 0u);
}

TEST_F(USBTransportSnapshot, AMissingOrRefusingSocketEndsTheQueryAtOnce) {
    for (int error : {ENOENT, ECONNREFUSED}) {
        mux->refusal = platform::NWError::posix(error);
        // Each error needs a transport that has not started yet, and the refusal is set before the
        // query can open its connection.
        makeTransport();
        wiredReports.clear();
        startAndRun();
        // Virtual time has not been advanced to the limit, so the failed connection itself must
        // have ended the query and sent the report.
        EXPECT_EQ(transport->snapshotConnection, nullptr) << error;
        EXPECT_EQ(unattachedReports(), 1u) << error;
    }
}

TEST_F(USBTransportSnapshot, ABadReplyEndsTheQueryWithNoList) {
    const PropertyList::Array one{entry(4)};
    const Bytes good = reply(one);
    // A packet without payload, whose length covers the header and nothing more.
    Bytes length16 = FakeUSBMuxDaemon::packetWithPayload(1, {});
    struct Case {
        const char* name;
        Bytes bytes;
    };
    // The first three spoil one header field each, the next three the length or the number of
    // bytes sent, and the last four the payload, from unreadable data down to a list of the wrong
    // type.
    const Case cases[] = {
        {"tag 2", reply(one, 1, 8, 2)},
        {"type 7", reply(one, 1, 7, 1)},
        {"version 0", reply(one, 0, 8, 1)},
        {"length of exactly 16", length16},
        {"short header", Bytes(good.begin(), good.begin() + 10)},
        {"short payload", Bytes(good.begin(), good.end() - 1)},
        {"not a property list",
         FakeUSBMuxDaemon::packetWithPayload(1, viewOf(std::string_view("DeviceList")))},
        {"not a dictionary", FakeUSBMuxDaemon::packetWithPayload(1, PropertyList(one).encodeXML())},
        {"no device list", FakeUSBMuxDaemon::packet(1, {{"Devices", PropertyList(one)}})},
        {"device list not an array", FakeUSBMuxDaemon::packet(1, {{"DeviceList", entry(4)}})},
    };
    for (const auto& c : cases) {
        makeTransport();
        wiredReports.clear();
        startAndRun();
        answer(c.bytes);
        // A short header or payload leaves the query waiting for the rest. Closing the daemon's
        // end settles it now, so the single report below comes from the bad reply and not from the
        // limit.
        mux->daemonEnds.back()->cancel();  // what was short stays short
        executor.runUntilIdle();
        EXPECT_TRUE(transport->attachments.empty()) << c.name;
        EXPECT_EQ(transport->snapshotConnection, nullptr) << c.name;
        EXPECT_EQ(unattachedReports(), 1u) << c.name;
    }
}

TEST_F(USBTransportSnapshot, ListingWithoutStartingMergesTheAnswerButReportsNothing) {
    // These calls list devices without a start, so the transport may fill its attachments but has
    // no leave to select, dial or report.
    ASSERT_TRUE(transport->observeAttachments());
    transport->loadAttachedDevices();
    transport->refreshMuxSnapshot();
    executor.runUntilIdle();
    answer(reply({entry(6)}));
    EXPECT_EQ(attachedIDs(), (std::vector<DeviceID>{6}));
    EXPECT_TRUE(connects().empty());
    EXPECT_TRUE(wiredReports.empty());
}

TEST_F(USBTransportSnapshot, AStopOrAWakeCancelsTheQueryInFlight) {
    hub->list(2);
    startAndRun();
    transport->recoverAfterInterruption();  // a new query replaces the running one
    executor.runUntilIdle();
    ASSERT_EQ(mux->daemonEnds.size(), 2u);
    // The late answer goes to the first connection, which the recovery replaced. Its 9 must not be
    // merged, and the second query has to stay open.
    mux->daemonEnds[0]->send(reply({entry(9)}), platform::NWSendCompletion::idempotent());
    executor.runUntilIdle();
    EXPECT_EQ(attachedIDs(), (std::vector<DeviceID>{2}));
    EXPECT_NE(transport->snapshotConnection, nullptr);

    transport->stop();
    answer(reply({entry(9)}));
    // Neither the late answer nor the passing of the limit may bring anything back after the stop.
    executor.advance(USBTransport::snapshotTimeoutSeconds);
    EXPECT_EQ(transport->snapshotConnection, nullptr);
    EXPECT_TRUE(transport->attachments.empty());
}

TEST_F(USBTransportSnapshot, ACallbackThatReleasesTheTransportDuringTheMergeEndsIt) {
    hub->list(1);
    hub->list(3);
    startAndRun();
    // The detach is reported for the selected 3, in the middle of the merge and with 5 still to be
    // added. After this callback the merge has no transport left to work on.
    transport->onDetach = [this] {
        transport->stop();
        transport.reset();
    };
    std::weak_ptr<USBTransport> weak = transport;
    answer(reply({entry(5)}));  // the selected 3 and then 1 vanish; the first detach of the selected stops
    EXPECT_TRUE(weak.expired());
    // The query's limit falls due after the release and must find nothing to act on.
    executor.advance(USBTransport::snapshotTimeoutSeconds);
}

}  // namespace
}  // namespace quillcast
