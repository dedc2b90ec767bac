// Identities, random sources and samples for Wi-Fi tests, benchmarks and fuzzers: fixed, so every run
// makes the same keys (never real ones), and no secret is ever printed.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "platform/Security/MemoryKeychainStore.hpp"
#include "platform/Security/SecRandom.hpp"
#include "shared/AppleKeychainStore.hpp"
#include "shared/EventType.hpp"
#include "shared/PencilEvent.hpp"
#include "shared/WirelessIdentity.hpp"
#include "shared/WirelessTrust.hpp"

namespace quillcast::WiFiFixtures {

// An id of 16 bytes `fill`, `fill` + 1, ... and a signing seed of 32 bytes derived from `fill`.
inline WirelessIdentity identity(std::uint8_t fill) {
    Bytes id(WirelessIdentity::idByteCount), seed(32);
    for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(fill + i);
    for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(fill * 7 + i * 13);
    return WirelessIdentity(id, seed);
}

// A store on an empty in-memory keychain with a seeded random source.
inline AppleKeychainStore seededStore(std::uint64_t seed) {
    return AppleKeychainStore(std::make_shared<platform::MemoryKeychainStore>(),
                              std::make_shared<platform::SeededSecRandom>(seed));
}

// A pencil sample of the given kind (a finger scroll carries only y); `n` moves it along the iPad and
// stamps it n ms.
inline PencilEvent sample(EventType type, std::uint32_t n) {
    const float t = static_cast<float>(n % 1000) / 1000.0f;
    if (isFingerScrollKind(type)) return PencilEvent(type, EventFlags(), 0, t, 0, 0, 0, n);
    return PencilEvent(type, EventFlags::flag1, t, 1.0f - t, 0.5f, 1.0f, 0.25f, n);
}

// The trusts one side keeps, by peer id, as a lookup and a persist closure use them.
using Trusts = std::map<WirelessIdentity::ID, WirelessTrust>;

inline std::optional<WirelessTrust> findTrust(const Trusts& trusts, ByteView id) {
    WirelessIdentity::ID key{};
    if (id.size() != key.size()) return std::nullopt;
    std::copy(id.begin(), id.end(), key.begin());
    auto found = trusts.find(key);
    if (found == trusts.end()) return std::nullopt;
    return found->second;
}

// REQUIRES: a 16-byte id (the link stores only verified peers).
inline void storeTrust(Trusts& trusts, ByteView id, const WirelessTrust& trust) {
    WirelessIdentity::ID key{};
    std::copy(id.begin(), id.end(), key.begin());
    trusts.insert_or_assign(key, trust);
}

}  // namespace quillcast::WiFiFixtures
