/*
 * Picks the kind by searching the message's wording, so rewording a message can change its kind,
 * and an empty message falls through to the transport.
 */
#include "Quillcast_Mac/App/ConnectionIssue.hpp"

#include "platform/Foundation/Text.hpp"

namespace quillcast {

std::string_view ConnectionIssue::kind() const {
    namespace Text = platform::Text;
    // The needle is already in folded form.
    if (Text::caseFolded(message).find("version mismatch") != std::string::npos) return "mismatch";
    const std::string m = Text::lowercased(message);
    const auto contains = [&m](std::string_view needle) { return m.find(needle) != std::string::npos; };
    // Order matters: "Handshake not allowed" contains two needles and gives "unauthorized",
    // because that test runs first.
    if (contains("bluetooth is turned off")) return "poweredOff";
    if (contains("not allowed")) return "unauthorized";
    if (contains("handshake")) return "handshake";
    if (contains("pairing data")) return "pairingData";
    return transport == TransportKind::usb ? "usbError" : "bluetoothError";
}

}  // namespace quillcast
