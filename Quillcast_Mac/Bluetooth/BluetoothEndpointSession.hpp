// Which Bluetooth link the transport is working on and how far it has come: a generation number that
// moves on when a link begins and when it is torn down, the phase, the peripheral, and the iPad the
// link is expected to and did authenticate as. Every asynchronous callback (delegate call, timer, work
// item, write reply) captures the generation when it is armed and asks isCurrent before it acts; a
// stale callback does nothing. A plain value, used on the transport's I/O queue only.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "Quillcast_Mac/Model/BluetoothDiscoveryKey.hpp"
#include "Quillcast_Mac/Model/BluetoothTrustKey.hpp"
#include "platform/Foundation/Bytes.hpp"

namespace quillcast {

struct BluetoothEndpointSession {
    enum class Phase : std::uint8_t {
        idle,
        connecting,
        discoveringServices,
        discoveringCharacteristics,
        subscribing,
        authenticating,
        authenticated,
        ending,
        cancelling,
    };

    // A set of phases, as the guards pass it.
    class Phases {
      public:
        constexpr Phases() = default;
        constexpr Phases(std::initializer_list<Phase> phases) {
            for (Phase phase : phases) bits_ = static_cast<std::uint16_t>(bits_ | bit(phase));
        }
        constexpr bool contains(Phase phase) const { return (bits_ & bit(phase)) != 0; }
        friend constexpr bool operator==(Phases, Phases) = default;

      private:
        static constexpr std::uint16_t bit(Phase phase) {
            return static_cast<std::uint16_t>(1u << static_cast<unsigned>(phase));
        }
        std::uint16_t bits_ = 0;
    };

    static constexpr std::size_t peerIDSize = 16;

    std::uint64_t generation = 0;  // only ever increases
    Phase phase = Phase::idle;
    std::optional<BluetoothDiscoveryKey> discoveryKey;       // present in every phase but idle
    std::optional<BluetoothTrustKey> expectedTrustKey;       // absent for a first pairing
    std::optional<BluetoothTrustKey> authenticatedTrustKey;  // only in authenticated and ending

    // Starts a link to `key` from idle: the generation moves on, the keys are set and the phase becomes
    // connecting. False, changing nothing, outside idle or when `expected` belongs to another endpoint.
    bool begin(const BluetoothDiscoveryKey& key, const std::optional<BluetoothTrustKey>& expected);

    // Records the iPad that proved itself as (the link's endpoint, `peerID`) and moves to
    // authenticated. False, changing nothing, outside authenticating, for an id that is not 16 bytes,
    // without a discovery key, or for another iPad than the expected one.
    bool authenticate(ByteView peerID);

    // The guard: `generation` is the current one, a link is under way (never in idle) and its phase is
    // in `phases`.
    bool isCurrent(std::uint64_t generation, Phases phases) const;

    friend bool operator==(const BluetoothEndpointSession&, const BluetoothEndpointSession&) = default;
};

// The phase's case name, for log lines and test output.
std::string_view caseName(BluetoothEndpointSession::Phase phase);

}  // namespace quillcast
