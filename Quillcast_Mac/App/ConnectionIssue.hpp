// A user-facing problem of one transport, and the kind of problem the settings page words and helps
// with: "mismatch", "poweredOff", "unauthorized", "handshake", "pairingData", "usbError" or
// "bluetoothError". A plain value, safe to copy between threads.
#pragma once

#include <string>
#include <string_view>

#include "Quillcast_Mac/Model/TransportKind.hpp"

namespace quillcast {

struct ConnectionIssue {
    TransportKind transport = TransportKind::usb;
    std::string message;

    // The first rule that matches the message decides: it contains "version mismatch" in any letter
    // case (by Unicode case folding): "mismatch"; else, lower-cased, it contains "bluetooth is turned
    // off": "poweredOff"; "not allowed": "unauthorized"; "handshake": "handshake"; "pairing data":
    // "pairingData". Otherwise the transport decides: usb gives "usbError", wifi and bluetooth both give
    // "bluetoothError" (the page has no Wi-Fi kind).
    std::string_view kind() const;

    friend bool operator==(const ConnectionIssue&, const ConnectionIssue&) = default;
};

}  // namespace quillcast
