// TXT record of an advertising iPad (every value a text):
//   "v"        "1"; a record without it, or with another value, is no device
//   "id"       standard base64 (with "=" fill) of the 16-byte id
//   "model"    the model identifier ("iPad13,4"); missing, or with a control or format character,
//              reads as empty
//   "instance" a new upper-case UUID each time advertising starts
//   "p"        the UDP port in plain decimal, when known
//   "busy"     "1" or "0"            } when a route is advertised
//   "wake"     the wake counter      }
//   "owner"    host text of the host holding the iPad (busy "1")
//   "target"   host text of the host the iPad calls (busy "0")
//
// Advertised hints (the local name of the Bluetooth LE advertisement), standard base64:
//   full, 9 characters     "W" base64(id[0..3], model major, model minor), 8 characters, no fill
//   compact, 10 characters base64(id[0..1], host id[0..3], wake byte) without its trailing "=="
#include "shared/WirelessDiscovery.hpp"

#include <cerrno>

#include "platform/Foundation/Base64.hpp"
#include "platform/Foundation/IntegerParsing.hpp"
#include "platform/Foundation/UUID.hpp"
#include "platform/Precondition.hpp"
#include "shared/PeerDisplayName.hpp"

namespace quillcast::WirelessDiscovery {

using platform::parseInteger;
using platform::Base64::decode;
using platform::Base64::encode;

namespace {

// Device::make refuses an id of any other length, so Device ids always have the 4 bytes the text
// forms take.
constexpr std::size_t idSize = 16;
constexpr std::size_t shortIDSize = 4;
constexpr std::size_t maximumModelByteCount = 255;  // one TXT string

// Clamps the count because ByteView::first past the end is undefined; a short id just gives a
// shorter text.
ByteView prefix(ByteView bytes, std::size_t count) {
    return bytes.first(std::min(count, bytes.size()));
}

std::string joined(std::string_view head, std::string_view tail) {
    std::string text;
    text.reserve(head.size() + tail.size());
    return text.append(head).append(tail);
}

}  // namespace

std::string serviceType(BluetoothEndpoint endpoint) {
    return endpoint == BluetoothEndpoint::lab ? "_quillcastlab._udp" : "_quillcast._udp";
}

std::string hexPairs(ByteView bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        // The high half goes first, so 0x4a becomes "4a".
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 0x0f]);
    }
    return text;
}

std::string hexID(ByteView id) {
    return joined("W", hexPairs(prefix(id, shortIDSize)));
}

bool matchesShortID(ByteView id, const std::optional<std::string>& text) {
    // The length test comes first and guards first(4). A missing text matches no id.
    return id.size() == idSize && text && *text == hexPairs(id.first(shortIDSize));
}

bool isHostText(std::string_view text) {
    return text.size() == 8 && parseInteger<std::uint32_t>(text, 16).has_value();
}

std::optional<std::uint16_t> parsePort(std::string_view text) {
    if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    // The digit test keeps signs and spaces from reaching the number parser. "0" passes here and
    // is refused later by Device::make; "080" has already failed on its leading zero.
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    return parseInteger<std::uint16_t>(text, 10);
}

// --- Route

Route Route::make(bool busy, std::optional<ByteView> hostID, std::uint32_t wake) {
    Route route{busy, std::nullopt, wake};
    // A host id under 4 bytes gives a text under 8 digits, which parse refuses: 3 bytes become 6
    // digits.
    if (hostID) route.host = hexPairs(prefix(*hostID, shortIDSize));
    return route;
}

NWTXTRecord Route::txtRecord() const {
    NWTXTRecord txt;
    txt.set("busy", busy ? "1" : "0");
    txt.set("wake", std::to_string(wake));
    // One host field at most is written, its key chosen by busy. parse relies on this and refuses
    // a record carrying the key of the other state.
    if (host) txt.set(busy ? "owner" : "target", *host);
    return txt;
}

// Reads back what txtRecord writes. The wake is required in both states; the host is required only
// when busy, since an idle iPad may be calling nobody.
std::optional<Route> Route::parse(const NWTXTRecord& txt) {
    auto busyText = txt.get("busy");
    if (!busyText || (*busyText != "1" && *busyText != "0")) return std::nullopt;
    bool busy = *busyText == "1";
    auto wakeText = txt.get("wake");
    if (!wakeText) return std::nullopt;
    auto wake = parseInteger<std::uint32_t>(*wakeText, 10);
    if (!wake) return std::nullopt;
    auto host = txt.get(busy ? "owner" : "target");
    if (txt.contains(busy ? "target" : "owner")) return std::nullopt;
    if (busy && !host) return std::nullopt;
    if (host && !isHostText(*host)) return std::nullopt;
    return Route{busy, host ? std::optional<std::string>(*host) : std::nullopt, *wake};
}

// The tests run in order. The route must name this host; then, with no previous wake to compare,
// it counts as new even when busy. Once a previous wake is known, a busy route never counts, and
// an idle one must carry a newer wake.
bool isNewWake(ByteView hostID, std::optional<std::uint32_t> previous, bool eightBit, const Route& route) {
    if (!matchesShortID(hostID, route.host)) return false;
    if (!previous) return true;
    if (route.busy) return false;
    return isNewerWake(route.wake, *previous, eightBit);
}

bool isNewerWake(std::uint32_t wake, std::uint32_t previous, bool eightBit) {
    // Unsigned subtraction keeps the order across the counter's wrap: previous 4294967295 and wake
    // 0 give d = 1, which is newer.
    std::uint32_t d = wake - previous;  // wraps
    if (eightBit) {
        // 256 divides 2^32, so the remainder is the distance between the low bytes even after a
        // wrap. Wake 2 against previous 250 gives 8, which is newer; wake 250 against 2 gives 248,
        // which is not. Equal low bytes give 0 and are not new.
        std::uint32_t low = d % 256;
        return low >= 1 && low <= 127;
    }
    return d >= 1 && d <= 2147483647u;
}

// --- Device

std::optional<Device> Device::init(const platform::NWBrowser::Result& result) {
    if (!result.txtRecord) return std::nullopt;
    return parse(result.endpoint, *result.txtRecord);
}

// A wrong version, a missing or undecodable id, or a malformed port refuses the whole device. A
// model that fails its check is only emptied, and a malformed route only leaves the device without
// one, so the iPad is still listed.
std::optional<Device> Device::parse(const NWEndpoint& endpoint, const NWTXTRecord& txt) {
    if (txt.get("v") != std::optional<std::string_view>("1")) return std::nullopt;
    auto idText = txt.get("id");
    if (!idText) return std::nullopt;
    auto id = decode(*idText);
    if (!id) return std::nullopt;
    std::optional<std::uint16_t> port;
    if (auto portText = txt.get("p")) {
        port = parsePort(*portText);
        if (!port) return std::nullopt;
    }
    // The model names the iPad on screen: one that could reorder or hide the text around it is dropped.
    std::string model(txt.get("model").value_or(""));
    if (!PeerDisplayName::isValid(model, maximumModelByteCount)) model.clear();
    std::optional<std::string> instance;
    if (auto instanceText = txt.get("instance")) instance = std::string(*instanceText);
    return make(endpoint, std::move(*id), std::move(model), std::move(instance), Route::parse(txt), port);
}

std::optional<Device> Device::make(NWEndpoint endpoint, Bytes id, std::string model,
                                   std::optional<std::string> instance, std::optional<Route> route,
                                   std::optional<std::uint16_t> port) {
    // An absent port passes, because an empty optional differs from one holding 0.
    if (id.size() != idSize || port == std::optional<std::uint16_t>(0)) return std::nullopt;
    return Device{std::move(endpoint), std::move(id),    std::move(model),
                  std::move(instance), std::move(route), port};
}

// --- Hints

std::optional<AdvertisedHint> parseAdvertisedHint(const std::optional<std::string>& localName) {
    if (!localName) return std::nullopt;
    const std::string& text = *localName;
    // Length alone separates the two forms, as a compact text may also begin with "W". Ten
    // characters plus the restored "==" make 12, which decode to 7 bytes.
    if (text.size() == 10) {
        // Strict decoding accepts only the canonical text, so encoding the bytes again gives it back.
        auto bytes = decode(joined(text, "=="));
        if (bytes && bytes->size() == 7) {
            ByteView b(*bytes);
            // The compact form carries no busy flag, so its route is always idle, and b[6] is only
            // the low byte of the wake. Compare it through isNewWake with eightBit set.
            return AdvertisedHint{joined("W", hexPairs(b.subspan(0, 2))), "iPad",
                                  Route{false, hexPairs(b.subspan(2, 4)), b[6]}};
        }
    }
    if (text.size() == 9 && text[0] == 'W') {
        auto bytes = decode(std::string_view(text).substr(1));
        // Eight characters without fill give 6 bytes. Text that carries its own fill decodes to
        // fewer and is refused here.
        if (bytes && bytes->size() == 6) {
            ByteView b(*bytes);
            std::string name = "iPad";
            // Major 0 is what fullHint writes when it found no usable model numbers, so the plain
            // name stays.
            if (b[4] != 0) name.append(std::to_string(b[4])).append(",").append(std::to_string(b[5]));
            return AdvertisedHint{joined("W", hexPairs(b.subspan(0, 4))), std::move(name), std::nullopt};
        }
    }
    return std::nullopt;
}

std::string fullHint(ByteView id, std::string_view model) {
    QC_PRECONDITION(id.size() >= shortIDSize, "a hint needs the first 4 bytes of the id");
    std::vector<std::uint8_t> numbers;
    // Skips the first four characters without checking them: "iPad13,4" leaves "13,4".
    std::string_view rest = model.size() > 4 ? model.substr(4) : std::string_view();
    while (!rest.empty()) {
        std::size_t comma = rest.find(',');
        // With no comma left, the count is npos and the piece is all of the remaining text; the
        // next line then ends the loop.
        std::string_view piece = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        if (auto n = piece.empty() ? std::nullopt : parseInteger<std::uint8_t>(piece, 10))
            numbers.push_back(*n);
    }
    // Both numbers are kept or neither is. In "iPad13,300" the 300 does not fit a byte and is
    // dropped, leaving one number, so 0 and 0 are sent and the reader shows "iPad".
    std::uint8_t major = numbers.size() == 2 ? numbers[0] : 0;
    std::uint8_t minor = numbers.size() == 2 ? numbers[1] : 0;
    Bytes raw{id[0], id[1], id[2], id[3], major, minor};
    // Six bytes encode to exactly 8 characters with no fill, which gives the 9 characters
    // parseAdvertisedHint expects.
    return joined("W", encode(raw));
}

// The model is used only in the fallback without a host. With a host, two bytes of the id make way
// for the host's four, so the hint read back has 4 hex digits instead of 8.
std::string compactHint(ByteView id, std::optional<ByteView> hostID, std::uint8_t wake,
                        std::string_view model) {
    if (!hostID) return fullHint(id, model);
    QC_PRECONDITION(id.size() >= shortIDSize && hostID->size() >= shortIDSize,
                    "a hint needs the first 4 bytes of both ids");
    Bytes raw{id[0], id[1], (*hostID)[0], (*hostID)[1], (*hostID)[2], (*hostID)[3], wake};
    std::string text = encode(raw);
    text.resize(text.size() - 2);  // 7 bytes always end in "=="
    return text;
}

// --- Network

bool isAccessDenied(const platform::NWError& error) {
    return error.isPosix(EPERM) || error.isPosix(EACCES) || error.isDNS(platform::NWError::dnsPolicyDenied);
}

platform::NWParameters parameters(bool peerToPeer) {
    platform::NWParameters p = platform::NWParameters::udp();
    p.includePeerToPeer = peerToPeer;
    p.serviceClass = platform::NWParameters::ServiceClass::responsiveData;
    p.ipReceiveTime = true;
    return p;
}

std::shared_ptr<platform::NWBrowser> makeBrowser(const std::string& type, bool peerToPeer) {
    // The last field asks for TXT records; Device::init gives nothing for a result without one.
    return platform::NWBrowser::make(platform::NWBrowser::Descriptor{type, std::nullopt, true},
                                     parameters(peerToPeer));
}

std::shared_ptr<platform::NWListener> makeListener(const std::string& type, ByteView id,
                                                   std::string_view model,
                                                   const std::optional<Route>& route) {
    auto listener = platform::NWListener::make(parameters(true), 0);
    advertise(*listener, type, id, model, route);
    return listener;
}

void advertise(platform::NWListener& listener, const std::string& type, ByteView id, std::string_view model,
               const std::optional<Route>& route) {
    // Starts from the route's fields, so an iPad without a route advertises no "busy" and reads
    // back as a device with no route.
    NWTXTRecord txt = route ? route->txtRecord() : NWTXTRecord();
    txt.set("v", "1");
    txt.set("id", encode(id));
    txt.set("model", model);
    // Each call rebuilds the whole record, so changing just the route or the port also gives a new
    // instance.
    txt.set("instance", platform::UUID::random().uuidString());
    std::string name = joined("QC-", hexID(id));
    // The port goes into both the record and the service name, or into neither when the listener
    // reports none. Calling this again once a port is known adds it to both.
    if (auto port = listener.port()) {
        txt.set("p", std::to_string(*port));
        name.append("-").append(std::to_string(*port));
    } else {
        txt.remove("p");
    }
    listener.setService(platform::NWListener::Service{std::move(name), type, std::nullopt, std::move(txt)});
}

}  // namespace quillcast::WirelessDiscovery
