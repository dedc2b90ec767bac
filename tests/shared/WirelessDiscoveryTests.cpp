/*
 * Checks how a device's TXT record, its route and its short advertised hints are written and read
 * back, and when a wake counts as new. Several tests are tables whose rows edit a valid record or
 * route, so a failing row points at the rule it broke. The parsers report bad input as an empty
 * optional, while building a hint from too short an id ends the process. The advertising test
 * joins the pieces: a listener publishes a record on a fake network, a browser sees it, and
 * results become devices once the executor runs.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/Dispatch/ManualExecutor.hpp"
#include "platform/Foundation/Base64.hpp"
#include "platform/Foundation/UUID.hpp"
#include "platform/Network/FakeNetwork.hpp"
#include "shared/WirelessDiscovery.hpp"
#include "tests/support/Hex.hpp"

namespace quillcast {
namespace {

using platform::NWEndpoint;
using platform::NWError;
using platform::NWTXTRecord;
using testing::hex;
namespace WD = WirelessDiscovery;

// The short texts in these tests come from the first four bytes, 1a2b3c4d; the other twelve matter
// where a full 16-byte id is required.
const Bytes kID = hex("1a2b3c4d 00112233 44556677 8899aabb");
const NWEndpoint kEndpoint = NWEndpoint::service("QC-W1a2b3c4d-50123", "_quillcast._udp");

// Returns a new record by value, so a test can edit its copy without touching another test. It has
// no "busy" or "wake", hence a device parsed from it has no route.
NWTXTRecord deviceTXT() {
    return NWTXTRecord{{"v", "1"},
                       {"id", platform::Base64::encode(kID)},
                       {"model", "iPad13,4"},
                       {"instance", "6F1C2A34-0B5D-4E7F-8A9B-0C1D2E3F4A5B"},
                       {"p", "50123"}};
}

TEST(WirelessDiscovery, ServiceTypesAndIdentifierTexts) {
    EXPECT_EQ(WD::serviceType(BluetoothEndpoint::production), "_quillcast._udp");
    EXPECT_EQ(WD::serviceType(BluetoothEndpoint::lab), "_quillcastlab._udp");
    // "W" plus the first four id bytes in lowercase hex; the rest of the id does not show.
    EXPECT_EQ(WD::hexID(kID), "W1a2b3c4d");
    // Each byte takes two digits, so the leading zeros of 00 and 0a are kept.
    EXPECT_EQ(WD::hexPairs(hex("00ff0a")), "00ff0a");
}

TEST(WirelessDiscovery, DeviceParsesEveryField) {
    auto device = WD::Device::parse(kEndpoint, deviceTXT());
    ASSERT_TRUE(device);
    EXPECT_EQ(device->endpoint, kEndpoint);
    EXPECT_EQ(device->id, kID);
    EXPECT_EQ(device->model, "iPad13,4");
    EXPECT_EQ(device->instance, "6F1C2A34-0B5D-4E7F-8A9B-0C1D2E3F4A5B");
    EXPECT_EQ(device->port, 50123);
    EXPECT_FALSE(device->route);
}

// Each row edits a fresh valid record and then parses it. Version, id and port must be well formed
// for a device to come out, but port, model and instance may be absent.
TEST(WirelessDiscovery, DeviceTXTFieldTable) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::optional<std::string>>> edits;  // none removes the key
        bool valid;
        // Compared only when a device comes out, so the empty value in the invalid rows is not
        // itself an expectation.
        std::optional<std::uint16_t> port;
    };
    const Case cases[] = {
        {"v 2", {{"v", "2"}}, false, {}},
        {"no v", {{"v", std::nullopt}}, false, {}},
        {"8-byte id", {{"id", platform::Base64::encode(hex("0102030405060708"))}}, false, {}},
        {"id not base64", {{"id", "not base64!"}}, false, {}},
        {"id with whitespace", {{"id", " " + platform::Base64::encode(kID)}}, false, {}},
        {"no id", {{"id", std::nullopt}}, false, {}},
        {"port 0", {{"p", "0"}}, false, {}},
        {"port 080", {{"p", "080"}}, false, {}},
        {"port +80", {{"p", "+80"}}, false, {}},
        {"port 65536", {{"p", "65536"}}, false, {}},
        {"port empty", {{"p", ""}}, false, {}},
        {"port 65535", {{"p", "65535"}}, true, 65535},
        {"port 80", {{"p", "80"}}, true, 80},
        {"no port", {{"p", std::nullopt}}, true, std::nullopt},
        {"no model, no instance", {{"model", std::nullopt}, {"instance", std::nullopt}}, true, 50123},
    };
    for (const Case& c : cases) {
        NWTXTRecord txt = deviceTXT();
        for (const auto& [key, value] : c.edits) {
            // Setting an empty text and removing the key are different cases: an empty "p" refuses
            // the device, a missing one leaves it without a port.
            if (value)
                txt.set(key, *value);
            else
                txt.remove(key);
        }
        auto device = WD::Device::parse(kEndpoint, txt);
        EXPECT_EQ(device.has_value(), c.valid) << c.name;
        if (device) {
            EXPECT_EQ(device->port, c.port) << c.name;
        }
    }
    // The smallest valid record. A missing model reads as an empty string, while a missing
    // instance stays an empty optional.
    auto bare = WD::Device::parse(kEndpoint, NWTXTRecord{{"v", "1"}, {"id", platform::Base64::encode(kID)}});
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->model, "");
    EXPECT_EQ(bare->instance, std::nullopt);
}

// The model names the iPad in the lists and the pairing prompt: one that could reorder or hide the
// text around it reads as missing, and the device is still found.
TEST(WirelessDiscovery, AModelWithControlOrFormatCharactersReadsAsMissing) {
    // Digits outside ASCII are accepted, so the rule is not an ASCII filter. Direction controls,
    // joiners, tabs, newlines, a lone blank and bytes that are not UTF-8 each empty the whole
    // model; the offending character is not just cut out.
    const struct {
        const char* name;
        std::string model;
        std::string read;
    } cases[] = {
        {"identifier", "iPad13,4", "iPad13,4"},
        {"plain iPad", "iPad", "iPad"},
        {"other numerals", "iPad\u0661\u0663,\u0664", "iPad\u0661\u0663,\u0664"},
        {"right-to-left override", "iPad13,4\u202e", ""},
        {"right-to-left isolate", "\u2067iPad Pro\u2069", ""},
        {"right-to-left mark", "iPad\u200f Pro", ""},
        {"zero-width joiner", "iPad13\u200d,4", ""},
        {"tab", "iPad\t13,4", ""},
        {"newline", "iPad13,4\n", ""},
        {"blank", " ", ""},
        {"ill-formed UTF-8", "iPad\xff", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NWTXTRecord txt = deviceTXT();
        txt.set("model", c.model);
        auto device = WD::Device::parse(kEndpoint, txt);
        ASSERT_TRUE(device);
        EXPECT_EQ(device->model, c.read);
        // The id is checked too, because a bad model must not cost the user the device.
        EXPECT_EQ(device->id, kID);
    }
}

// A busy route must name an "owner"; a free one may name a "target" or no host, but never an
// owner. The host is exactly eight hex digits, kept in the case it came in. The wake must fit 32
// bits: 4294967295 parses and 4294967296 does not.
TEST(WirelessDiscovery, RouteTXTTable) {
    struct Case {
        NWTXTRecord txt;
        std::optional<WD::Route> route;
    };
    const Case cases[] = {
        {{{"busy", "1"}, {"wake", "7"}, {"owner", "1a2b3c4d"}}, WD::Route{true, "1a2b3c4d", 7}},
        {{{"busy", "1"}, {"wake", "7"}, {"owner", "1A2B3C4D"}}, WD::Route{true, "1A2B3C4D", 7}},
        {{{"busy", "0"}, {"wake", "4294967295"}, {"target", "00000000"}},
         WD::Route{false, "00000000", 4294967295u}},
        {{{"busy", "0"}, {"wake", "0"}}, WD::Route{false, std::nullopt, 0}},
        {{{"busy", "1"}, {"wake", "7"}}, std::nullopt},  // busy, no owner
        {{{"busy", "1"}, {"wake", "7"}, {"owner", "1a2b3c4d"}, {"target", "1a2b3c4d"}},
         std::nullopt},                                                         // both
        {{{"busy", "0"}, {"wake", "7"}, {"owner", "1a2b3c4d"}}, std::nullopt},  // owner on a free iPad
        {{{"busy", "true"}, {"wake", "7"}, {"owner", "1a2b3c4d"}}, std::nullopt},
        {{{"busy", "1"}, {"wake", "7"}, {"owner", "1a2b3c4"}}, std::nullopt},    // seven digits
        {{{"busy", "1"}, {"wake", "7"}, {"owner", "1a2b3c4g"}}, std::nullopt},   // not hex
        {{{"busy", "1"}, {"wake", "7"}, {"owner", "1a2b3c4d0"}}, std::nullopt},  // nine digits
        {{{"busy", "0"}, {"wake", "4294967296"}}, std::nullopt},
        {{{"busy", "0"}, {"wake", "x"}}, std::nullopt},
        {{{"busy", "0"}}, std::nullopt},
        {{{"wake", "7"}}, std::nullopt},
    };
    // The rows have no names, so the index is what identifies a failing one.
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(WD::Route::parse(cases[i].txt), cases[i].route) << "case " << i;

    // A malformed route leaves the device valid, without a route.
    NWTXTRecord txt = deviceTXT();
    // Busy without an owner is one of the refused combinations above.
    txt.set("busy", "1");
    txt.set("wake", "7");
    auto device = WD::Device::parse(kEndpoint, txt);
    ASSERT_TRUE(device);
    EXPECT_FALSE(device->route);
}

// Covers the three shapes a route can take: busy with an owner, free with a target, and free with
// no host at all.
TEST(WirelessDiscovery, RouteRoundTripsThroughItsTXTRecord) {
    for (const WD::Route& route :
         {WD::Route::make(true, ByteView(kID), 7), WD::Route::make(false, ByteView(kID), 9),
          WD::Route::make(false, std::nullopt, 0)}) {
        EXPECT_EQ(WD::Route::parse(route.txtRecord()), route);
    }
    // The same id is written as "owner" when busy and as "target" when free. The 16-byte id
    // shrinks to its first four bytes, so the full id cannot be recovered from the record.
    NWTXTRecord written = WD::Route::make(true, ByteView(kID), 12).txtRecord();
    EXPECT_EQ(written, (NWTXTRecord{{"busy", "1"}, {"wake", "12"}, {"owner", "1a2b3c4d"}}));
    EXPECT_EQ(WD::Route::make(false, ByteView(kID), 3).txtRecord(),
              (NWTXTRecord{{"busy", "0"}, {"wake", "3"}, {"target", "1a2b3c4d"}}));
}

// The two checks treat case differently. A host text may use either case, but matching against an
// id compares with its lowercase hex, so "1A2B3C4D" is a valid host text that does not match kID.
TEST(WirelessDiscovery, HostTextsAndShortIDs) {
    EXPECT_TRUE(WD::isHostText("1a2b3c4d"));
    EXPECT_TRUE(WD::isHostText("1A2B3C4D"));
    EXPECT_FALSE(WD::isHostText("1a2b3c4"));
    EXPECT_FALSE(WD::isHostText("1a2b3c4g"));
    EXPECT_FALSE(WD::isHostText("1a2b3c4d5"));
    EXPECT_FALSE(WD::isHostText(""));

    EXPECT_TRUE(WD::matchesShortID(kID, "1a2b3c4d"));
    EXPECT_FALSE(WD::matchesShortID(kID, "W1a2b3c4d"));
    EXPECT_FALSE(WD::matchesShortID(kID, "1A2B3C4D"));
    EXPECT_FALSE(WD::matchesShortID(kID, std::nullopt));
    // The first four bytes still agree here; the id is refused because it is one byte short of 16.
    EXPECT_FALSE(WD::matchesShortID(ByteView(kID).first(15), "1a2b3c4d"));
    EXPECT_FALSE(WD::matchesShortID(Bytes{}, "1a2b3c4d"));
}

// Only the plain decimal form is read: no sign, blank or leading zero. Zero itself parses here,
// although a device record with port 0 is refused, so the device parser adds that rule on top.
TEST(WirelessDiscovery, PortTexts) {
    const std::pair<const char*, std::optional<std::uint16_t>> cases[] = {
        {"0", 0},
        {"1", 1},
        {"80", 80},
        {"65535", 65535},
        {"65536", std::nullopt},
        {"080", std::nullopt},
        {"+80", std::nullopt},
        {"-1", std::nullopt},
        {"", std::nullopt},
        {" 80", std::nullopt},
        {"8 0", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"00", std::nullopt},
    };
    for (const auto& [text, port] : cases) EXPECT_EQ(WD::parsePort(text), port) << '"' << text << '"';
}

// With d = wake - previous, taken modulo 2^32 or modulo 256 for eight-bit wakes, a wake is new
// when d is above zero and below half the range. From 255 to 2 in eight bits d is 3, so it is new;
// from 0 to 128 it is exactly half, so it is not. Once a previous wake is known, a busy route is
// never new.
TEST(WirelessDiscovery, WakeOrderTable) {
    // Its host is the short form of kID, so the rows pass the host check and test the wake order
    // alone.
    const WD::Route mine{false, "1a2b3c4d", 0};
    struct Case {
        std::optional<std::uint32_t> previous;
        std::uint32_t wake;
        bool eightBit;
        bool busy;
        bool fresh;
    };
    const Case cases[] = {
        {255, 2, true, false, true},                                        // d mod 256 = 3
        {255, 2, false, false, false},                                      // d = 4294967043
        {2, 255, true, false, false},                                       // 253
        {2, 255, false, false, true},         {7, 7, false, false, false},  // same wake
        {7, 7, true, false, false},           {7, 8, false, true, false},   // busy with a previous wake
        {std::nullopt, 0, false, true, true},                               // nothing seen yet
        {0, 2147483647u, false, false, true}, {0, 2147483648u, false, false, false},
        {4294967295u, 0, false, false, true},  // wraps
        {0, 127, true, false, true},          {0, 128, true, false, false},
        {0, 256 + 1, true, false, true},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        WD::Route route = mine;
        route.wake = cases[i].wake;
        route.busy = cases[i].busy;
        EXPECT_EQ(WD::isNewWake(kID, cases[i].previous, cases[i].eightBit, route), cases[i].fresh)
            << "case " << i;
    }
    // No previous wake would make this new, so the refusal comes from the host, which is not
    // kID's.
    WD::Route other{false, "99999999", 5};
    EXPECT_FALSE(WD::isNewWake(kID, std::nullopt, false, other));
    // Four bytes would be enough to match the host text, yet an id that is not 16 bytes long is
    // refused.
    EXPECT_FALSE(WD::isNewWake(ByteView(kID).first(4), std::nullopt, false, mine));
}

// A full hint is "W" followed by the base64 of six bytes, four of the id and two model numbers,
// which gives 1 + 8 = 9 characters. Models that do not give two numbers from 1 to 255 are shown as
// plain "iPad"; empty parts between commas are skipped, so "iPad,,13,,4" still gives 13 and 4.
TEST(WirelessDiscovery, FullHintDecodesBackToHexIDAndModel) {
    const Bytes id = hex("01020304 05060708 090a0b0c 0d0e0f10");
    const std::pair<const char*, const char*> models[] = {
        {"iPad13,4", "iPad13,4"}, {"iPad", "iPad"},      {"iPad13", "iPad"},
        {"iPad1,2,3", "iPad"},    {"iPad256,1", "iPad"}, {"iPad,,13,,4", "iPad13,4"},
        {"iPad0,4", "iPad"},      {"", "iPad"},
    };
    for (const auto& [model, display] : models) {
        std::string text = WD::fullHint(id, model);
        EXPECT_EQ(text.size(), 9u) << model;
        auto hint = WD::parseAdvertisedHint(text);
        ASSERT_TRUE(hint) << model;
        EXPECT_EQ(hint->hint, "W01020304") << model;
        EXPECT_EQ(hint->hint, WD::hexID(id));
        EXPECT_EQ(hint->displayName, display) << model;
        EXPECT_FALSE(hint->route);
    }
    // The numbers 13 and 4 become the bytes 0d and 04.
    EXPECT_EQ(WD::fullHint(id, "iPad13,4"), "W" + platform::Base64::encode(hex("01020304 0d04")));
}

// The compact form packs two id bytes, four host bytes and one wake byte. Seven bytes need ten
// base64 characters once the padding is cut, against nine for a full hint. There is no room for
// the model, so the name reads "iPad", and the hint holds just "W" and four digits.
TEST(WirelessDiscovery, CompactHintCarriesTheRoute) {
    const Bytes host = hex("a1b2c3d4 00000000 00000000 00000000");
    std::string text = WD::compactHint(kID, ByteView(host), 0xfe, "iPad13,4");
    EXPECT_EQ(text, platform::Base64::encode(hex("1a2b a1b2c3d4 fe")).substr(0, 10));
    auto hint = WD::parseAdvertisedHint(text);
    ASSERT_TRUE(hint);
    EXPECT_EQ(hint->hint, "W1a2b");
    EXPECT_EQ(hint->hint, WD::hexID(kID).substr(0, 5));
    EXPECT_EQ(hint->displayName, "iPad");
    EXPECT_EQ(hint->route, (WD::Route{false, "a1b2c3d4", 0xfe}));
    // Without a host there is no route to carry, so the full form is returned and the wake is
    // dropped.
    EXPECT_EQ(WD::compactHint(kID, std::nullopt, 3, "iPad13,4"), WD::fullHint(kID, "iPad13,4"));
}

TEST(WirelessDiscovery, MalformedHintsGiveNothing) {
    std::string compact = WD::compactHint(kID, ByteView(kID), 1, "");
    std::string noncanonical = compact;
    // The last byte, 01, encodes as "AQ"; stepping to "AR" sets one of the four spare bits.
    // Accepting it would let two texts stand for one hint.
    noncanonical.back() = static_cast<char>(noncanonical.back() + 1);  // sets bits the 7 bytes do not have
    // Some rows have the right length and fail on content: five bytes encode to eight characters
    // with padding, so that row is nine long like a full hint. The embedded zero needs an explicit
    // length, or the literal would end there.
    const std::optional<std::string> bad[] = {
        std::nullopt,        "",           "W",          "X01020304",
        "WAQIDBA",           "WAQIDBAUG!", noncanonical, "W" + platform::Base64::encode(hex("0102030405")),
        "WAQIDBAUG=",        "ABCDEFGHI=", "WAQID BAUG", std::string("W\0QIDBAUG", 9),
        "\xc3\xa9QIDBAUGAA",
    };
    // The unchanged text parses, so the altered one fails because of its last character.
    EXPECT_TRUE(WD::parseAdvertisedHint(compact));
    for (const auto& text : bad) EXPECT_FALSE(WD::parseAdvertisedHint(text)) << text.value_or("(none)");
}

// A short id breaks a precondition and stops the process with a message, unlike malformed received
// text, which yields an empty optional.
TEST(WirelessDiscoveryDeathTest, HintFromAShortIDIsACallerFault) {
    EXPECT_DEATH(WD::fullHint(hex("010203"), "iPad13,4"), "first 4 bytes");
    EXPECT_DEATH(WD::compactHint(kID, ByteView(hex("010203")), 1, ""), "first 4 bytes");
}

// The error's domain counts as well as its code: 13 means denied as a POSIX error but not as a DNS
// one.
TEST(WirelessDiscovery, AccessDeniedErrors) {
    EXPECT_TRUE(WD::isAccessDenied(NWError::posix(1)));
    EXPECT_TRUE(WD::isAccessDenied(NWError::posix(13)));
    EXPECT_TRUE(WD::isAccessDenied(NWError::dns(-65570)));
    EXPECT_FALSE(WD::isAccessDenied(NWError::dns(13)));
    EXPECT_FALSE(WD::isAccessDenied(NWError::posix(61)));
    EXPECT_FALSE(WD::isAccessDenied(NWError::tls(1)));
}

TEST(WirelessDiscovery, ParametersAskForResponsiveDataAndReceiveTimes) {
    auto p = WD::parameters(true);
    EXPECT_EQ(p.transport, platform::NWParameters::Transport::udp);
    EXPECT_TRUE(p.includePeerToPeer);
    EXPECT_EQ(p.serviceClass, platform::NWParameters::ServiceClass::responsiveData);
    EXPECT_TRUE(p.ipReceiveTime);
    EXPECT_FALSE(WD::parameters(false).includePeerToPeer);
}

// The iPad side advertises; the Mac side browses and parses what it sees.
TEST(WirelessDiscovery, AdvertisedListenerIsFoundAsADevice) {
    // Nothing is delivered until the executor is run, so each step below can be checked without
    // waiting or racing.
    platform::ManualExecutor executor;
    platform::FakeNetwork network(executor);
    auto main = executor.mainQueue();
    const auto route = WD::Route::make(false, ByteView(hex("a1b2c3d4")), 41);

    auto listener = WD::makeListener("_quillcast._udp", kID, "iPad13,4", route);
    // The port is already known before start, which is what lets the service name and the "p"
    // entry contain it.
    ASSERT_TRUE(listener->port());
    auto service = listener->service();
    ASSERT_TRUE(service);
    std::string port = std::to_string(*listener->port());
    EXPECT_EQ(service->name, "QC-W1a2b3c4d-" + port);
    EXPECT_EQ(service->type, "_quillcast._udp");
    EXPECT_EQ(service->domain, std::nullopt);
    EXPECT_EQ(service->txtRecord.get("p"), port);
    auto instance = service->txtRecord.get("instance");
    ASSERT_TRUE(instance);
    auto uuid = platform::UUID::parse(*instance);
    ASSERT_TRUE(uuid);
    // Parsing and printing give the same text back, so the instance is written in the canonical
    // UUID form.
    EXPECT_EQ(uuid->uuidString(), *instance);

    auto browser = WD::makeBrowser("_quillcast._udp", false);
    EXPECT_TRUE(browser->descriptor().includeTXTRecord);
    std::vector<WD::Device> devices;
    // Each change rebuilds the list from the complete result set, so an updated record replaces
    // its device instead of adding a second one.
    browser->setBrowseResultsChangedHandler([&](const auto& results, const auto&) {
        devices.clear();
        for (const auto& result : results)
            if (auto device = WD::Device::init(result)) devices.push_back(*device);
    });
    listener->start(main);
    browser->start(main);
    executor.runUntilIdle();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].id, kID);
    EXPECT_EQ(devices[0].model, "iPad13,4");
    EXPECT_EQ(devices[0].route, route);
    EXPECT_EQ(devices[0].port, listener->port());
    EXPECT_EQ(devices[0].endpoint, NWEndpoint::service(service->name, "_quillcast._udp"));

    // A new advertisement is a new instance.
    WD::advertise(*listener, "_quillcast._udp", kID, "iPad13,4", std::nullopt);
    // The changed record reaches the browser's handler during this second run.
    executor.runUntilIdle();
    ASSERT_EQ(devices.size(), 1u);
    // The same listener and id now carry another instance, so a browser can tell a renewed
    // advertisement from the one it already saw.
    EXPECT_NE(devices[0].instance, instance);
    EXPECT_FALSE(devices[0].route);

    // A result that came without a TXT record gives no device, even with a good endpoint.
    EXPECT_FALSE(WD::Device::init(platform::NWBrowser::Result{devices[0].endpoint, std::nullopt}));
}

TEST(WirelessDiscovery, ListenerCreationErrorPassesThrough) {
    platform::ManualExecutor executor;
    platform::FakeNetwork network(executor);
    network.failNextListener(NWError::posix(EADDRINUSE));
    // Caught by hand because the error's value matters, not just its type; without the failure
    // line, a call that did not throw would pass.
    try {
        WD::makeListener("_quillcast._udp", kID, "iPad13,4", std::nullopt);
        FAIL() << "no error";
    } catch (const NWError& error) {
        EXPECT_EQ(error, NWError::posix(EADDRINUSE));
    }
}

}  // namespace
}  // namespace quillcast
