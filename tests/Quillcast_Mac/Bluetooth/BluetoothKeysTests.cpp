/*
 * Pins down the value semantics that let Bluetooth identities serve as keys: equality, order and
 * hashing of the two key types, field-by-field equality of the summaries and the notice, and the
 * text form of the availability. The endpoint is part of every identity, so the same iPad under
 * production and lab stays two entries. The tests share no state and need no fixture.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Quillcast_Mac/Bluetooth/BluetoothAvailability.hpp"
#include "Quillcast_Mac/Bluetooth/BluetoothDeviceSummary.hpp"
#include "Quillcast_Mac/Bluetooth/BluetoothForgetNotice.hpp"
#include "Quillcast_Mac/Bluetooth/BluetoothTrustedDeviceSummary.hpp"
#include "Quillcast_Mac/Model/BluetoothDiscoveryKey.hpp"
#include "Quillcast_Mac/Model/BluetoothTrustKey.hpp"
#include "tests/support/Hex.hpp"

namespace quillcast {
namespace {

using testing::hex;
constexpr BluetoothEndpoint production = BluetoothEndpoint::production;
constexpr BluetoothEndpoint lab = BluetoothEndpoint::lab;

// The 7f and 80 rows catch a signed comparison, which would read 80 as -128 and put it first. The
// all-ff production id before the empty lab id shows that the endpoint decides before any byte
// does.
TEST(BluetoothTrustKey, TotalOrderEndpointThenPeerBytes) {
    // Strictly increasing: production before lab whatever the bytes, then the ids byte by byte as
    // unsigned values, a prefix before the longer id.
    const std::vector<BluetoothTrustKey> ascending{
        {production, {}},
        {production, hex("00")},
        {production, hex("00000000000000000000000000000000")},
        {production, hex("00000000000000000000000000000001")},
        {production, hex("7f000000000000000000000000000000")},
        {production, hex("80000000000000000000000000000000")},
        {production, hex("ffffffffffffffffffffffffffffffff")},
        {lab, {}},
        {lab, hex("00000000000000000000000000000000")},
        {lab, hex("ff000000000000000000000000000000")},
    };
    // Compares every ordered pair, including each key with itself. Checking neighbours alone would
    // miss an order that is not transitive or that calls a key less than itself.
    for (std::size_t i = 0; i < ascending.size(); ++i)
        for (std::size_t j = 0; j < ascending.size(); ++j) {
            EXPECT_EQ(ascending[i] < ascending[j], i < j) << i << " vs " << j;
            EXPECT_EQ(ascending[i] == ascending[j], i == j) << i << " vs " << j;
        }
}

TEST(BluetoothTrustKey, EqualKeysCollideInHashedAndOrderedSets) {
    const Bytes id = hex("00112233445566778899aabbccddeeff");
    const std::vector<BluetoothTrustKey> keys{{production, id},
                                              {lab, id},
                                              {production, id},
                                              {lab, id},
                                              {production, hex("00112233445566778899aabbccddeefe")}};
    // Five keys shrink to three: the production and lab ids appear twice each, and the last key
    // differs from the first in its final byte alone.
    const std::unordered_set<BluetoothTrustKey> hashed(keys.begin(), keys.end());
    const std::set<BluetoothTrustKey> ordered(keys.begin(), keys.end());
    EXPECT_EQ(hashed.size(), 3u);
    EXPECT_EQ(ordered.size(), 3u);
    // Equal keys must hash equally or an unordered container would store both. Nothing is asserted
    // about the hashes of different keys, which may collide.
    EXPECT_EQ(std::hash<BluetoothTrustKey>{}({production, id}),
              std::hash<BluetoothTrustKey>{}({production, id}));
}

TEST(BluetoothDiscoveryKey, EqualWhenBothFieldsAre) {
    const platform::UUID a = *platform::UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    // Differs from a in the last byte only, 60 against 5F, so an equality that stops short of the
    // full UUID fails.
    const platform::UUID b = *platform::UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E60");
    EXPECT_EQ((BluetoothDiscoveryKey{lab, a}), (BluetoothDiscoveryKey{lab, a}));
    EXPECT_NE((BluetoothDiscoveryKey{lab, a}), (BluetoothDiscoveryKey{production, a}));
    EXPECT_NE((BluetoothDiscoveryKey{lab, a}), (BluetoothDiscoveryKey{lab, b}));
    const std::unordered_set<BluetoothDiscoveryKey> keys{{lab, a}, {production, a}, {lab, b}, {lab, a}};
    EXPECT_EQ(keys.size(), 3u);
}

TEST(BluetoothKeys, TheSameIPadUnderTheTwoEndpointsHasTwoIdentitiesInEveryMap) {
    const Bytes id = hex("00112233445566778899aabbccddeeff");
    const platform::UUID uuid = *platform::UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    // If equality ignored the endpoint, the second entry would be discarded as a duplicate during
    // construction and the size would be 1.
    std::unordered_map<BluetoothTrustKey, int> trusted{{{production, id}, 1}, {{lab, id}, 2}};
    std::unordered_map<BluetoothDiscoveryKey, int> seen{{{production, uuid}, 1}, {{lab, uuid}, 2}};
    EXPECT_EQ(trusted.size(), 2u);
    EXPECT_EQ(seen.size(), 2u);
    // Reading back one entry per map by its own endpoint also shows that the values were not mixed
    // up.
    EXPECT_EQ(trusted.at({lab, id}), 2);
    EXPECT_EQ(seen.at({production, uuid}), 1);
}

TEST(BluetoothSummaries, EveryFieldTakesPartInEquality) {
    const platform::UUID uuid = *platform::UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    const BluetoothTrustKey key{production, hex("00112233445566778899aabbccddeeff")};
    const BluetoothTrustedDeviceSummary row{key, {production, uuid}, "Studio iPad", -60, false};
    // One copy per field, each altered in a single place, so a field left out of the comparison
    // leaves its copy equal to row and the index names it.
    std::vector<BluetoothTrustedDeviceSummary> changed(5, row);
    changed[0].id.endpoint = lab;
    changed[1].discoveryKey.endpoint = lab;
    changed[2].name = "Studio iPad 2";
    changed[3].rssi = -61;  // a change of signal strength alone republishes the paired list
    changed[4].requiresPairing = true;
    for (std::size_t i = 0; i < changed.size(); ++i) EXPECT_NE(changed[i], row) << i;
    EXPECT_EQ(row, (BluetoothTrustedDeviceSummary{key, {production, uuid}, "Studio iPad", -60, false}));

    const BluetoothDeviceSummary seen{{production, uuid}, "iPad", -50, {key}, "W00112233"};
    BluetoothDeviceSummary other = seen;
    other.wirelessHint.reset();
    EXPECT_NE(other, seen);
    // Restores the hint first, so that the cleared trusted keys are the only difference in the
    // next check.
    other = seen;
    other.trustedKeys.clear();
    EXPECT_NE(other, seen);

    const BluetoothForgetNotice notice{key, {production, uuid}};
    EXPECT_EQ(notice, (BluetoothForgetNotice{key, {production, uuid}}));
    // The trust key is the same on both sides; the endpoint inside the discovery key alone must
    // make the notices differ.
    EXPECT_NE(notice, (BluetoothForgetNotice{key, {lab, uuid}}));
}

TEST(BluetoothAvailability, RawValuesAreTheCaseNamesComparedExactly) {
    const std::vector<std::pair<std::string_view, std::optional<BluetoothAvailability>>> cases{
        {"unknown", BluetoothAvailability::unknown},
        {"available", BluetoothAvailability::available},
        {"reconnectPaused", BluetoothAvailability::reconnectPaused},
        {"poweredOff", BluetoothAvailability::poweredOff},
        {"unauthorized", BluetoothAvailability::unauthorized},
        {"unsupported", BluetoothAvailability::unsupported},
        {"PoweredOff", std::nullopt},
        {"poweredoff", std::nullopt},
        {"available ", std::nullopt},
        {"", std::nullopt},
        {"resetting", std::nullopt},
    };
    // Parsing neither folds case nor trims: a capital letter, a lowered one or a trailing space
    // gives no value.
    for (const auto& [raw, expected] : cases) {
        EXPECT_EQ(bluetoothAvailabilityFromRaw(raw), expected) << raw;
        // Rows that name a case must also convert back to the same text. The check keeps the
        // rejected rows from dereferencing an empty optional.
        if (expected) {
            EXPECT_EQ(rawValue(*expected), raw);
        }
    }
}

}  // namespace
}  // namespace quillcast
