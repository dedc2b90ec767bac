#include <gtest/gtest.h>

#include <map>
#include <set>
#include <unordered_set>
#include <vector>

#include "Quillcast_Mac/Bluetooth/BluetoothDiscoveryKey.hpp"
#include "Quillcast_Mac/Bluetooth/BluetoothTrustKey.hpp"
#include "tests/support/Hex.hpp"

namespace quillcast {
namespace {

using testing::hex;
constexpr BluetoothEndpoint production = BluetoothEndpoint::production;
constexpr BluetoothEndpoint lab = BluetoothEndpoint::lab;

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
    const std::unordered_set<BluetoothTrustKey> hashed(keys.begin(), keys.end());
    const std::set<BluetoothTrustKey> ordered(keys.begin(), keys.end());
    EXPECT_EQ(hashed.size(), 3u);
    EXPECT_EQ(ordered.size(), 3u);
    EXPECT_EQ(std::hash<BluetoothTrustKey>{}({production, id}),
              std::hash<BluetoothTrustKey>{}({production, id}));
}

TEST(BluetoothDiscoveryKey, EqualWhenBothFieldsAre) {
    const platform::UUID a = *platform::UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    const platform::UUID b = *platform::UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E60");
    EXPECT_EQ((BluetoothDiscoveryKey{lab, a}), (BluetoothDiscoveryKey{lab, a}));
    EXPECT_NE((BluetoothDiscoveryKey{lab, a}), (BluetoothDiscoveryKey{production, a}));
    EXPECT_NE((BluetoothDiscoveryKey{lab, a}), (BluetoothDiscoveryKey{lab, b}));
    const std::unordered_set<BluetoothDiscoveryKey> keys{{lab, a}, {production, a}, {lab, b}, {lab, a}};
    EXPECT_EQ(keys.size(), 3u);
}

}  // namespace
}  // namespace quillcast
