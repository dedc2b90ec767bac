/*
 * Checks that an issue's kind comes from the first text rule its message matches, ignoring case,
 * and from the transport alone when no rule matches, by classifying a single table of messages.
 */
#include <gtest/gtest.h>

#include "Quillcast_Mac/App/ConnectionIssue.hpp"

namespace quillcast {
namespace {

TEST(ConnectionIssue, KindByRuleInOrder) {
    struct Case {
        TransportKind transport;
        std::string_view message;
        std::string_view kind;
    };
    // The hyphen in version-mismatch keeps that message from containing the phrase version
    // mismatch, so over USB it falls through to usbError. In the last row the literal is split
    // after \xFF because a hex escape takes every hex digit that follows, and the d of data would
    // join it; the invalid byte then breaks up the words pairing data.
    const Case cases[] = {
        {TransportKind::usb, "Protocol VERSION MISMATCH: update the iPad app", "mismatch"},
        {TransportKind::wifi, "version mismatch", "mismatch"},
        {TransportKind::bluetooth, "Version Mi\xC5\xBFmatch", "mismatch"},  // long s folds to s
        {TransportKind::bluetooth, "BlueTooth Is Turned OFF", "poweredOff"},
        {TransportKind::bluetooth, "Bluetooth use is Not Allowed for Quillcast", "unauthorized"},
        {TransportKind::wifi, "HANDSHAKE failed", "handshake"},
        {TransportKind::bluetooth, "Bluetooth Pairing Data is unavailable", "pairingData"},
        // The first rule that matches wins.
        {TransportKind::usb, "Handshake failed: version mismatch", "mismatch"},
        {TransportKind::bluetooth, "Bluetooth is turned off; pairing not allowed", "poweredOff"},
        {TransportKind::wifi, "Not allowed during the handshake", "unauthorized"},
        {TransportKind::bluetooth, "Handshake lost the pairing data", "handshake"},
        // Nothing matches: the transport decides, and Wi-Fi shares Bluetooth's kind.
        {TransportKind::usb, "Cable unplugged", "usbError"},
        {TransportKind::wifi, "The iPad stopped answering", "bluetoothError"},
        {TransportKind::bluetooth, "The iPad stopped answering", "bluetoothError"},
        {TransportKind::usb, "", "usbError"},
        {TransportKind::usb, "version-mismatch", "usbError"},
        {TransportKind::wifi,
         "pairing\xFF"
         "data",
         "bluetoothError"},
    };
    for (const Case& c : cases) {
        const ConnectionIssue issue{c.transport, std::string(c.message)};
        EXPECT_EQ(issue.kind(), c.kind) << caseName(c.transport) << ": " << c.message;
    }
}

}  // namespace
}  // namespace quillcast
