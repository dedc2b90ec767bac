/*
 * Checks the trust records shared by an iPad and a host computer: which ones are valid, how they
 * read and write as JSON, and how a revocation message is laid out and authenticated, with the
 * conversion of seconds to milliseconds at the end. validDevice builds the base record, validHost
 * takes its nonce from that record, and deviceJSON writes the same device out as text, so a change
 * to one fixture has to be carried into the others. The validity tables start from these fixtures
 * and alter a field or two per row, which ties an unexpected result to one rule. Expected JSON
 * texts and authentication codes are literals, so an error in the encoder cannot hide itself.
 */
#include <gtest/gtest.h>

#include <functional>

#include "platform/Foundation/JSONCoding.hpp"
#include "shared/USBTrust.hpp"
#include "tests/support/Hex.hpp"

using namespace quillcast;
using platform::decodeJSON;
using platform::encodeJSONString;
using platform::JSONDecodingError;
using platform::SecureBytes;

namespace {

using Device = USBTrust::Device;
using Host = USBTrust::Host;
using Revocation = USBTrust::Revocation;

// Consecutive byte values make a swapped or shifted byte visible, which a constant fill would not.
// run(0x20, 16) gives 20, 21, up to 2f; values past ff wrap to 00 through the cast.
Bytes run(std::uint8_t first, std::size_t count) {
    Bytes out(count);
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>(first + i);
    return out;
}
using quillcast::testing::hex;

// Device id 00..0f, key 32 x 0x11, nonce 16 x 0xaa; host id 20..2f, secret 40..5f.
Device validDevice(BluetoothEndpoint endpoint = BluetoothEndpoint::production) {
    // The wake value 4000000000 is above 2^31 - 1 = 2147483647, so a signed 32-bit step anywhere
    // on its way through JSON would show up. The final false is the committed flag.
    return Device(endpoint, run(0, 16), Bytes(32, 0x11), Bytes(16, 0xaa), "iPad13,4", 4000000000u, false);
}
// The nonce comes from the device because a host record is valid only beside a device with the
// same nonce. The remaining fields use values different from the device's, so a mix-up between the
// two records is noticed.
Host validHost(const Device& device) {
    return Host(run(0x20, 16), Bytes(32, 0x33), SecureBytes(run(0x40, 32)), device.nonce, "Studio Mac",
                "mac");
}

// Base64 of the fixture's fields, written out by hand (RFC 4648).
constexpr std::string_view deviceIDBase64 = "AAECAwQFBgcICQoLDA0ODw==";
// 32 bytes are ten groups of three and two left over, so the text has 44 characters and ends in
// one padding sign.
constexpr std::string_view keyBase64 = "ERERERERERERERERERERERERERERERERERERERERERE=";
// 16 bytes are five groups of three and one left over, so the text has 24 characters and ends in
// two padding signs.
constexpr std::string_view nonceBase64 = "qqqqqqqqqqqqqqqqqqqqqg==";

// Both arguments are pasted in as raw JSON, not as values. A string must therefore bring its own
// quotes, and a caller can put a number, null or true where the field does not allow it. The keys
// stand in alphabetical order because the result is compared with the encoder's output character
// by character.
std::string deviceJSON(std::string_view wake = "4000000000", std::string_view endpoint = "\"production\"") {
    return std::string("{\"committed\":false,\"deviceID\":\"") + std::string(deviceIDBase64) +
           "\",\"endpoint\":" + std::string(endpoint) + ",\"model\":\"iPad13,4\",\"nonce\":\"" +
           std::string(nonceBase64) + "\",\"signingPublicKey\":\"" + std::string(keyBase64) +
           "\",\"version\":1,\"wake\":" + std::string(wake) + "}";
}

TEST(USBTrust, DigestByteCountIsSHA256) {
    EXPECT_EQ(USBTrust::digestByteCount, 32u);
}

TEST(USBTrustDevice, InitAndMarkedCommitted) {
    // markedCommitted returns a new record with version 1 even when its source says 7, so it does
    // not carry the source's version over. Setting version and committed back by hand afterwards
    // lets a single equality check cover the remaining fields.
    Device device = validDevice();
    EXPECT_EQ(device.version, 1);
    EXPECT_FALSE(device.committed);
    device.version = 7;
    Device committed = device.markedCommitted();
    EXPECT_EQ(committed.version, 1);
    EXPECT_TRUE(committed.committed);
    committed.version = 7;
    committed.committed = false;
    EXPECT_EQ(committed, device);  // nothing else changed
}

TEST(USBTrustDevice, Validity) {
    struct Case {
        const char* name;
        std::function<void(Device&)> change;
        bool valid;
    };
    // Used to reach the 64-byte limit exactly: 4 for "iPad", 30 digits, 1 comma and 29 digits make
    // 64, and a thirtieth digit at the end makes 65. Two rows capture it by reference, so it has
    // to be declared before the table and outlive it.
    const std::string digits30(30, '1');
    // Numerals outside ASCII are accepted in the model, while a space, a control character or an
    // invisible format character is refused. A committed device is valid here but not in the host
    // table, where the host's own check turns it down.
    const Case cases[] = {
        {"valid", [](Device&) {}, true},
        {"lab", [](Device& d) { d.endpoint = BluetoothEndpoint::lab; }, true},
        {"committed (no rule here)", [](Device& d) { d.committed = true; }, true},
        {"model iPad", [](Device& d) { d.model = "iPad"; }, true},
        {"model with other numerals", [](Device& d) { d.model = "iPad\u0661\u0663,\u0664"; }, true},
        {"version 2", [](Device& d) { d.version = 2; }, false},
        {"version 0", [](Device& d) { d.version = 0; }, false},
        {"15-byte device id", [](Device& d) { d.deviceID.pop_back(); }, false},
        {"17-byte device id", [](Device& d) { d.deviceID.push_back(0); }, false},
        {"31-byte key", [](Device& d) { d.signingPublicKey.pop_back(); }, false},
        {"32-byte nonce", [](Device& d) { d.nonce = Bytes(32, 1); }, false},
        {"empty nonce", [](Device& d) { d.nonce.clear(); }, false},
        {"model not an identifier", [](Device& d) { d.model = "iPhone14,2"; }, false},
        {"model lower case", [](Device& d) { d.model = "ipad13,4"; }, false},
        {"model with a space", [](Device& d) { d.model = "iPad13,4 "; }, false},
        {"model empty", [](Device& d) { d.model = ""; }, false},
        {"model of 64 bytes", [&](Device& d) { d.model = "iPad" + digits30 + "," + std::string(29, '2'); },
         true},
        {"model of 65 bytes", [&](Device& d) { d.model = "iPad" + digits30 + "," + digits30; }, false},
        // The model names the iPad in the Mac's lists, so it is held to the rule of a peer's name.
        {"model with a zero-width joiner (Cf)", [](Device& d) { d.model = "iPad13\u200d,4"; }, false},
        {"model ending in a zero-width non-joiner (Cf)", [](Device& d) { d.model = "iPad13,4\u200c"; },
         false},
        {"model ending in a right-to-left override", [](Device& d) { d.model = "iPad13,4\u202e"; }, false},
        {"model with a tab (Cc)", [](Device& d) { d.model = "iPad13,\t4"; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh device for each row keeps one row's change from leaking into the next.
        Device device = validDevice();
        c.change(device);
        EXPECT_EQ(device.isValid(), c.valid);
    }
}

TEST(USBTrustDevice, JSONIsCompactWithSortedKeysAndRoundTrips) {
    Device device = validDevice();
    // Compared as text, since a round trip alone would also pass with other spacing or another key
    // order.
    EXPECT_EQ(encodeJSONString(device), deviceJSON());
    EXPECT_EQ(decodeJSON<Device>(encodeJSONString(device)), device);

    // The second round trip takes the other value of the enum and the flag, the lowest wake and
    // the shortest model form, so a decoder that fell back on the first fixture's values would be
    // caught.
    Device lab = validDevice(BluetoothEndpoint::lab).markedCommitted();
    lab.wake = 0;
    lab.model = "iPad";
    EXPECT_EQ(decodeJSON<Device>(platform::encodeJSON(lab)), lab);
}

TEST(USBTrustDevice, JSONReadsAnyKeyOrderAndIgnoresUnknownKeys) {
    // The keys are deliberately out of alphabetical order, and "extra" holds an array, so the
    // decoder has to skip a nested value and not just a plain one.
    const std::string text = std::string("{\"wake\":4000000000,\"extra\":[1,2],\"version\":1,\"nonce\":\"") +
                             std::string(nonceBase64) +
                             "\",\"model\":\"iPad13,4\",\"endpoint\":\"production\"," + "\"deviceID\":\"" +
                             std::string(deviceIDBase64) + "\",\"signingPublicKey\":\"" +
                             std::string(keyBase64) + "\",\"committed\":false}";
    EXPECT_EQ(decodeJSON<Device>(text), validDevice());
}

TEST(USBTrustDevice, JSONRefusals) {
    // Cuts the first occurrence of member out of the text. If member does not occur, find gives
    // npos and erase throws std::out_of_range, so a mistyped member fails the test instead of
    // leaving the JSON whole.
    auto without = [](std::string text, std::string_view member) {
        auto at = text.find(member);
        text.erase(at, member.size());
        return text;
    };
    const std::string valid = deviceJSON();
    // The comma is removed with the member so that the rest stays well-formed JSON. "committed"
    // comes first and takes the comma after it, while "wake" comes last and takes the one before
    // it.
    const std::string noCommitted = without(valid, "\"committed\":false,");
    const std::string replacedDeviceID = [&] {
        std::string t = valid;
        t.replace(t.find(deviceIDBase64), deviceIDBase64.size(), "AAECAwQFBgcICQoLDA0ODw");  // unpadded
        return t;
    }();
    // The wake rows cover both ends of an unsigned 32-bit range, a fraction, and JSON types that a
    // lenient reader might convert: true, null and a quoted number.
    const std::pair<const char*, std::string> cases[] = {
        {"no wake", without(valid, ",\"wake\":4000000000")},
        {"no committed", noCommitted},
        {"endpoint Lab", deviceJSON("4000000000", "\"Lab\"")},
        {"endpoint a number", deviceJSON("4000000000", "0")},
        {"wake -1", deviceJSON("-1")},
        {"wake 2^32", deviceJSON("4294967296")},
        {"wake 1.5", deviceJSON("1.5")},
        {"wake true", deviceJSON("true")},
        {"wake a string", deviceJSON("\"1\"")},
        {"wake null", deviceJSON("null")},
        {"unpadded base64", replacedDeviceID},
        {"version true",
         [&] {
             std::string t = valid;
             // 11 is the length of "version":1 with its quotes. A decoder that treats true as the
             // number 1 would accept this text.
             t.replace(t.find("\"version\":1"), 11, "\"version\":true");
             return t;
         }()},
        {"not an object", "[1]"},
        {"truncated", valid.substr(0, valid.size() - 1)},
        {"empty", ""},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        EXPECT_THROW(decodeJSON<Device>(text), JSONDecodingError);
    }
    // The ends of the wake range decode.
    EXPECT_EQ(decodeJSON<Device>(deviceJSON("4294967295")).wake, 4294967295u);
    // 0 is the lowest wake, one above the refused -1.
    EXPECT_EQ(decodeJSON<Device>(deviceJSON("0")).wake, 0u);
    // A number written with a fraction part is accepted as long as its value is whole, unlike 1.5
    // above.
    EXPECT_EQ(decodeJSON<Device>(deviceJSON("7.0")).wake, 7u);
}

TEST(USBTrustHost, Validity) {
    struct Case {
        const char* name;
        // The change receives both records because host validity depends on the pair: some rows
        // break the host, others the device it is checked against.
        std::function<void(Host&, Device&)> change;
        Side side;
        bool valid;
    };
    // The name limit counts UTF-8 bytes, not characters. The accented letter takes two bytes, so
    // 253 + 2 = 255 passes and 254 + 2 = 256 fails, although the latter is only 255 characters.
    // The platform text has to match the side exactly, case included, and the iPad side is refused
    // with "mac" as well as with an empty platform.
    const Case cases[] = {
        {"valid", [](Host&, Device&) {}, Side::mac, true},
        {"windows", [](Host& h, Device&) { h.hostPlatform = "windows"; }, Side::windows, true},
        {"windows record, mac side", [](Host& h, Device&) { h.hostPlatform = "windows"; }, Side::mac, false},
        {"mac record, windows side", [](Host&, Device&) {}, Side::windows, false},
        {"platform differs in case", [](Host& h, Device&) { h.hostPlatform = "Mac"; }, Side::mac, false},
        {"iPad side", [](Host&, Device&) {}, Side::iPad, false},
        {"iPad side, empty platform", [](Host& h, Device&) { h.hostPlatform = ""; }, Side::iPad, false},
        {"host version 2", [](Host& h, Device&) { h.version = 2; }, Side::mac, false},
        {"device invalid", [](Host&, Device& d) { d.model = "Mac"; }, Side::mac, false},
        {"device committed", [](Host&, Device& d) { d.committed = true; }, Side::mac, false},
        {"nonce differs in one byte", [](Host& h, Device&) { h.nonce[15] ^= 1; }, Side::mac, false},
        {"15-byte peer id", [](Host& h, Device&) { h.peerID.pop_back(); }, Side::mac, false},
        {"33-byte key", [](Host& h, Device&) { h.signingPublicKey.push_back(0); }, Side::mac, false},
        {"16-byte secret", [](Host& h, Device&) { h.sharedSecret = SecureBytes(16); }, Side::mac, false},
        {"blank name", [](Host& h, Device&) { h.hostName = " \n \r\n\u2028\u00a0"; }, Side::mac, false},
        {"empty name", [](Host& h, Device&) { h.hostName = ""; }, Side::mac, false},
        {"leading space", [](Host& h, Device&) { h.hostName = " Studio"; }, Side::mac, true},
        {"255 bytes", [](Host& h, Device&) { h.hostName = std::string(253, 'a') + "\u00e9"; }, Side::mac,
         true},
        {"256 bytes", [](Host& h, Device&) { h.hostName = std::string(254, 'a') + "\u00e9"; }, Side::mac,
         false},
        {"tab (Cc)", [](Host& h, Device&) { h.hostName = "Studio\tMac"; }, Side::mac, false},
        {"zero-width joiner (Cf)", [](Host& h, Device&) { h.hostName = "Studio\u200dMac"; }, Side::mac,
         false},
        {"trailing newline (Cc)", [](Host& h, Device&) { h.hostName = "Studio\n"; }, Side::mac, false},
        {"ill-formed UTF-8", [](Host& h, Device&) { h.hostName = "Studio\xff"; }, Side::mac, false},
        {"emoji", [](Host& h, Device&) { h.hostName = "Studio \U0001F5A5"; }, Side::mac, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Device device = validDevice();
        Host host = validHost(device);
        // The change runs after the host has taken its nonce from the device, so flipping a bit of
        // the host's nonce leaves the device's as it was and the two differ.
        c.change(host, device);
        EXPECT_EQ(host.isValid(device, c.side), c.valid);
    }
}

TEST(USBTrustHost, JSONRoundTripsAndRefusesMissingKeys) {
    Device device = validDevice();
    Host host = validHost(device);
    const std::string text = encodeJSONString(host);
    // Keys sorted, compact; the secret 40..5f and the peer id 20..2f in base64 by hand.
    EXPECT_EQ(text,
              std::string("{\"hostName\":\"Studio Mac\",\"hostPlatform\":\"mac\",\"nonce\":\"") +
                  std::string(nonceBase64) +
                  "\",\"peerID\":\"ICEiIyQlJicoKSorLC0uLw==\","
                  "\"sharedSecret\":\"QEDHA3LLDcuJRAcWAT7MH0UTBtPNAYFDTVryO0awGl0=\","
                  "\"signingPublicKey\":\"MzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzM=\",\"version\":1}");
    EXPECT_EQ(decodeJSON<Host>(text), host);

    for (std::string_view key :
         {"hostName", "hostPlatform", "nonce", "peerID", "sharedSecret", "signingPublicKey", "version"}) {
        SCOPED_TRACE(std::string(key));
        // The JSON value is built anew for each key, so exactly one key is missing at a time and
        // each of the seven is shown to be required.
        platform::JSON value = host.toJSON();
        value.erase(std::string(key));
        EXPECT_THROW(decodeJSON<Host>(platform::dumpJSON(value)), JSONDecodingError);
    }
}

TEST(USBTrustRevocation, MessageLayoutAndLengths) {
    const Bytes hostID = run(0x20, 16);
    // The lengths are 29 bytes of prefix, the endpoint's name, then 16 each for device id, host id
    // and nonce. "production" adds 10, giving 29 + 10 + 48 = 87, and "lab" adds 3, giving 80.
    for (auto [endpoint, length] :
         {std::pair{BluetoothEndpoint::production, 87u}, {BluetoothEndpoint::lab, 80u}}) {
        Device device = validDevice(endpoint);
        Revocation revocation(device, hostID);
        SCOPED_TRACE(std::string(rawValue(endpoint)));
        EXPECT_EQ(revocation.deviceID, device.deviceID);
        EXPECT_EQ(revocation.hostID, hostID);
        // The order of the parts is fixed: prefix, endpoint, device id, host id, nonce. Both ends
        // have to build identical bytes, so moving a part would make codes from the other end
        // fail.
        Bytes expected = bytesOf("quillcast-usb-trust-revoke-v1");
        for (char ch : rawValue(endpoint)) expected.push_back(static_cast<std::uint8_t>(ch));
        expected.insert(expected.end(), device.deviceID.begin(), device.deviceID.end());
        expected.insert(expected.end(), hostID.begin(), hostID.end());
        expected.insert(expected.end(), device.nonce.begin(), device.nonce.end());
        EXPECT_EQ(revocation.message, expected);
        EXPECT_EQ(revocation.message.size(), length);
    }
}

TEST(USBTrustRevocation, CodeIsHMACOfTheMessageAndVerifiesOnlyForTheSameExchange) {
    const Bytes hostID = run(0x20, 16), secret = run(0x40, 32);
    const Device device = validDevice();
    const Revocation revocation(device, hostID);
    // HMAC-SHA256 computed apart from this code base (Python's hmac module) over the 87-byte message.
    const Bytes expected = hex("e372283b572ed1cbb781898a312ba6838cdedfb2904b4c324a1f12243744e3c8");
    const auto code = revocation.authenticationCode(secret);
    // The form with four iterators also compares the lengths, so a code that is merely a prefix of
    // the expected one does not pass.
    EXPECT_TRUE(std::equal(code.begin(), code.end(), expected.begin(), expected.end()));
    EXPECT_TRUE(revocation.isValidAuthenticationCode(code, secret));
    EXPECT_EQ(hexString(Revocation(validDevice(BluetoothEndpoint::lab), hostID).authenticationCode(secret)),
              "4aaf850cd219cd4cd011b306caa30b995f89d1fe0b00c86934b922e0ba9b3a63");

    // Each variant below differs from the original in a single bit of one input. The original code
    // must fail for every one of them, which shows that the input really enters the code.
    Device otherDevice = device;
    otherDevice.deviceID[0] ^= 1;
    Device otherNonce = device;
    otherNonce.nonce[15] ^= 1;
    Bytes otherHost = hostID;
    otherHost[3] ^= 1;
    Bytes otherSecret = secret;
    otherSecret[31] ^= 1;
    EXPECT_FALSE(Revocation(otherDevice, hostID).isValidAuthenticationCode(code, secret));
    EXPECT_FALSE(Revocation(otherNonce, hostID).isValidAuthenticationCode(code, secret));
    EXPECT_FALSE(Revocation(device, otherHost).isValidAuthenticationCode(code, secret));
    EXPECT_FALSE(
        Revocation(validDevice(BluetoothEndpoint::lab), hostID).isValidAuthenticationCode(code, secret));
    EXPECT_FALSE(revocation.isValidAuthenticationCode(code, otherSecret));
    // The 31 bytes are a correct prefix, so the refusal comes from the length alone. A check that
    // compared just the bytes it was given would accept this, and the empty code after it too.
    EXPECT_FALSE(revocation.isValidAuthenticationCode(ByteView(code).first(31), secret));
    EXPECT_FALSE(revocation.isValidAuthenticationCode({}, secret));
}

TEST(USBTrust, MillisecondsRoundDown) {
    // The negative rows tell rounding down from cutting off: -0.0005 s is -0.5 ms, which becomes
    // -1 and not 0. The last two rows come near the ends of a signed 64-bit integer, about 9.22e18
    // either way.
    const std::pair<double, std::int64_t> cases[] = {
        {0, 0},
        {1.2345, 1234},
        {-0.0005, -1},
        {-1.5, -1500},
        {0.9999, 999},
        {1e15, 1000000000000000000},
        {-9.2e15, -9200000000000000000},
    };
    for (auto [seconds, expected] : cases) EXPECT_EQ(USBTrust::milliseconds(seconds), expected) << seconds;
}

TEST(USBTrust, MillisecondsRefuseWhatDoesNotFit) {
    // A death test runs the call in a child process and matches the text against what it prints to
    // stderr, so the calls after it still run.
    EXPECT_DEATH(USBTrust::milliseconds(NAN), "finite");
    EXPECT_DEATH(USBTrust::milliseconds(INFINITY), "finite");
    // 9.3e15 s is 9.3e18 ms, just above the 64-bit maximum of about 9.22e18. 1e300 stays a finite
    // double even after multiplying by 1000, so it too is refused for its size.
    EXPECT_DEATH(USBTrust::milliseconds(9.3e15), "fit");
    EXPECT_DEATH(USBTrust::milliseconds(1e300), "fit");
}

}  // namespace
