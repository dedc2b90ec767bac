// The shared vocabulary of an iPad's Wi-Fi announcements: Bonjour service types, the TXT record that
// describes the device and its route (which host holds it or is called by it, and a wake counter), the
// text forms of device and host ids, the two Bluetooth advertised-hint forms, and the network
// parameters for browsing, listening and connecting. Both ends build and parse here, so they agree
// byte for byte. Parsers of outside text never throw: malformed input gives nothing. Thread-safe.
// The advertising operations serve the iPad side.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Foundation/Bytes.hpp"
#include "platform/Network/NWBrowser.hpp"
#include "platform/Network/NWEndpoint.hpp"
#include "platform/Network/NWError.hpp"
#include "platform/Network/NWListener.hpp"
#include "platform/Network/NWParameters.hpp"
#include "platform/Network/NWTXTRecord.hpp"
#include "shared/BluetoothEndpoint.hpp"

namespace quillcast::WirelessDiscovery {

using platform::NWEndpoint;
using platform::NWTXTRecord;

// "_quillcast._udp" (production) or "_quillcastlab._udp" (lab).
std::string serviceType(BluetoothEndpoint endpoint);

// Each byte as two lower-case hex digits, concatenated.
std::string hexPairs(ByteView bytes);
// "W" and the hex of the id's first 4 bytes (of fewer when the id is shorter).
std::string hexID(ByteView id);
// True when `id` is exactly 16 bytes and `text` is its host text (the hex of its first 4 bytes).
bool matchesShortID(ByteView id, const std::optional<std::string>& text);
// True when `text` is exactly 8 bytes that read as an unsigned 32-bit hexadecimal number.
bool isHostText(std::string_view text);
// A port in plain decimal (no sign, no leading zero), 0 to 65535; nothing otherwise.
std::optional<std::uint16_t> parsePort(std::string_view text);

struct Route {
    bool busy = false;                // the iPad is in use by a host
    std::optional<std::string> host;  // host text of the host holding it (busy) or that it calls (not busy)
    std::uint32_t wake = 0;

    // The route naming the host whose id is given (its first 4 bytes).
    static Route make(bool busy, std::optional<ByteView> hostID, std::uint32_t wake);
    // "busy", "wake" and "owner" (busy) or "target" (not busy) when there is a host.
    NWTXTRecord txtRecord() const;
    // The route of a TXT record, or nothing when it has none or a malformed one.
    static std::optional<Route> parse(const NWTXTRecord& txt);

    friend bool operator==(const Route&, const Route&) = default;
};

// Whether `wake` is ahead of `previous`: (wake - previous) read as a signed number is positive, over
// the low 8 bits with `eightBit` (1 to 127 ahead), else over 32 bits.
bool isNewerWake(std::uint32_t wake, std::uint32_t previous, bool eightBit);
// Whether `route` names this host with a wake newer than `previous`. With `eightBit` (a wake taken from
// a compact hint carries one byte) only the low 8 bits are compared.
bool isNewWake(ByteView hostID, std::optional<std::uint32_t> previous, bool eightBit, const Route& route);

struct Device {
    NWEndpoint endpoint;  // the Bonjour service endpoint of the browse result
    Bytes id;             // 16 bytes
    std::string model;    // "iPad13,4"; empty when missing or not fit to show
    std::optional<std::string> instance;
    std::optional<Route> route;
    std::optional<std::uint16_t> port;  // never 0

    // A browse result with Bonjour TXT metadata, parsed; nothing otherwise.
    static std::optional<Device> init(const platform::NWBrowser::Result& result);
    static std::optional<Device> parse(const NWEndpoint& endpoint, const NWTXTRecord& txt);
    // The device of these fields, or nothing when the id is not 16 bytes or the port is 0.
    static std::optional<Device> make(NWEndpoint endpoint, Bytes id, std::string model,
                                      std::optional<std::string> instance, std::optional<Route> route,
                                      std::optional<std::uint16_t> port);

    friend bool operator==(const Device&, const Device&) = default;
};

// What the local name of a Bluetooth advertisement says.
struct AdvertisedHint {
    std::string hint;         // "W" and 8 hex digits (full form) or 4 (compact form)
    std::string displayName;  // "iPad13,4" or "iPad"
    std::optional<Route> route;
    friend bool operator==(const AdvertisedHint&, const AdvertisedHint&) = default;
};

std::optional<AdvertisedHint> parseAdvertisedHint(const std::optional<std::string>& localName);
// REQUIRES: id of at least 4 bytes.
std::string fullHint(ByteView id, std::string_view model);
// Without a host id, the full hint. REQUIRES: id of at least 4 bytes; a host id of at least 4 bytes.
std::string compactHint(ByteView id, std::optional<ByteView> hostID, std::uint8_t wake,
                        std::string_view model);

// POSIX EPERM or EACCES, or the DNS-SD policy-denied error: a local-network or firewall refusal.
bool isAccessDenied(const platform::NWError& error);

// UDP; peer-to-peer interfaces as asked; service class responsive data; IP receive times on.
platform::NWParameters parameters(bool peerToPeer);
// An unstarted browser for the type, with TXT records, in the default domain.
std::shared_ptr<platform::NWBrowser> makeBrowser(const std::string& serviceType, bool peerToPeer);
// A UDP listener on any free port (peer-to-peer on), already advertising. Throws the NWError of
// creating it.
std::shared_ptr<platform::NWListener> makeListener(const std::string& serviceType, ByteView id,
                                                   std::string_view model, const std::optional<Route>& route);
// Sets the listener's Bonjour service: "QC-" hexID ("-" port), the type, the TXT record of the device
// with a new instance.
void advertise(platform::NWListener& listener, const std::string& serviceType, ByteView id,
               std::string_view model, const std::optional<Route>& route);

}  // namespace quillcast::WirelessDiscovery
