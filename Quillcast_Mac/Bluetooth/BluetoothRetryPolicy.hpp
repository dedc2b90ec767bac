// The Bluetooth transport's back-off and reconnect pause: per peripheral, how often links to it failed
// and until when the next one waits; which link generation failed last; and whether, and why,
// automatic reconnection is paused. Every link failure is recorded here once; only a failure of a link
// that has authenticated can pause reconnection for every iPad, any other costs its own peripheral's
// back-off. A link that held, a suspend or an admitted route forgives a peripheral, and the user's
// retry, the radio going off or an admitted route lifts the pause. A plain value without timers
// (time is system uptime in seconds), used on the transport's I/O queue.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "Quillcast_Mac/Bluetooth/BluetoothEndpointSession.hpp"
#include "Quillcast_Mac/Model/BluetoothDiscoveryKey.hpp"
#include "platform/CoreBluetooth/CBError.hpp"
#include "shared/DirectSecureError.hpp"

namespace quillcast {

struct BluetoothRetryPolicy {
    // Why a link under way failed: the reason given to the transport's single failure entry point.
    // The raw values are what the logs print.
    enum class Failure : std::uint8_t {
        connect,
        disconnect,
        handshake,
        subscribe,
        write,
        preAuthenticationTimeout,
        serviceInvalidation,
        heartbeatTimeout,
        peerBusy,
        security,
        unauthenticatedRevoke,
    };
    static constexpr std::string_view rawValue(Failure failure) {
        switch (failure) {
            case Failure::connect:
                return "connect";
            case Failure::disconnect:
                return "disconnect";
            case Failure::handshake:
                return "handshake";
            case Failure::subscribe:
                return "subscribe";
            case Failure::write:
                return "write";
            case Failure::preAuthenticationTimeout:
                return "preAuthenticationTimeout";
            case Failure::serviceInvalidation:
                return "serviceInvalidation";
            case Failure::heartbeatTimeout:
                return "heartbeatTimeout";
            case Failure::peerBusy:
                return "peerBusy";
            case Failure::security:
                return "security";
            case Failure::unauthenticatedRevoke:
                return "unauthenticatedRevoke";
        }
        return "connect";
    }

    // Why automatic reconnection is paused; the raw values are the case names.
    enum class Pause : std::uint8_t {
        linkSecurity,  // an authenticated link's security failure or link-security error
        // These two are set by no failure now: time-outs and plain revokes before authentication prove
        // nothing and cost only that peripheral's back-off. Their raw values still parse.
        repeatedPreAuthenticationTimeouts,
        unauthenticatedRevoke,
    };
    static constexpr std::string_view rawValue(Pause pause) {
        switch (pause) {
            case Pause::linkSecurity:
                return "linkSecurity";
            case Pause::repeatedPreAuthenticationTimeouts:
                return "repeatedPreAuthenticationTimeouts";
            case Pause::unauthenticatedRevoke:
                return "unauthenticatedRevoke";
        }
        return "linkSecurity";
    }
    // Exactly the three raw values; nothing for any other text.
    static std::optional<Pause> pauseFromRawValue(std::string_view raw);

    struct Backoff {
        int count = 0;         // failures counted since the key was last forgiven, 1 to 32
        double notBefore = 0;  // seconds of system uptime before which no automatic connection starts
        friend bool operator==(const Backoff&, const Backoff&) = default;
    };

    // The answer for a counted failure.
    struct Retry {
        int count = 0;               // the key's new count
        double delay = 0;            // seconds until the key may be tried again
        std::optional<Pause> pause;  // the pause held after the update
        friend bool operator==(const Retry&, const Retry&) = default;
    };

    static constexpr int maxCount = 32;
    static constexpr double firstDelay = 1;  // doubling per failure...
    static constexpr double maxDelay = 30;   // ...up to this
    static constexpr double peerBusyDelay = 3;

    std::unordered_map<BluetoothDiscoveryKey, Backoff> backoff;
    std::optional<std::uint64_t> lastFailedGeneration;
    std::optional<Pause> pause;   // none while automatic reconnection is allowed

    // Counts the failure of the link `generation` against the session's peripheral at uptime `now`.
    // Nothing, changing nothing, when the session has moved on from that generation, the generation
    // was already counted, the session has no peripheral or the link is already ending or cancelling.
    std::optional<Retry> recordFailure(Failure reason, const std::optional<platform::CBError>& error,
                                       const BluetoothEndpointSession& session, std::uint64_t generation,
                                       double now);

    // Lifts the pause; the back-off stays.
    void resumeReconnects() { pause.reset(); }
    void forgetBackoff(const BluetoothDiscoveryKey& key) { backoff.erase(key); }
};

// The error says the link's security failed: ATT insufficient authentication (5), authorization (8),
// encryption key size (12) or encryption (15); the central's peer-removed-pairing (14), encryption
// time-out (15) or too-many-paired-devices (16); or the central's connection failure (10), but only
// while subscribing or authenticating, when it means encryption was refused.
bool isLinkSecurityError(const std::optional<platform::CBError>& error,
                         BluetoothEndpointSession::Phase phase);

// A revocation that failed this way may be sent again on a fresh link: the iPad answered with ATT
// invalid PDU (4), or its sealed reply was out of sequence.
bool isRetryableRevocationError(const std::optional<platform::CBError>& error);
bool isRetryableRevocationError(const DirectSecureError& error);

}  // namespace quillcast
