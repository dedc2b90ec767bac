// The Bluetooth transport's back-off and reconnect pause: per peripheral, how often links to it failed
// and until when the next one waits; which link generation failed last; how many links in a row timed
// out before authenticating; and whether automatic reconnection is paused. The failure handling records
// into it; the lifecycle forgets a peripheral's back-off on suspend and lifts the pause when the user
// retries. A plain value, used on the transport's I/O queue.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "Quillcast_Mac/Bluetooth/BluetoothDiscoveryKey.hpp"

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

    struct Backoff {
        int count = 0;
        double retryAt = 0;  // seconds of system uptime
        friend bool operator==(const Backoff&, const Backoff&) = default;
    };

    std::unordered_map<BluetoothDiscoveryKey, Backoff> backoff;
    std::optional<std::uint64_t> lastFailedGeneration;
    int consecutiveTimeouts = 0;
    bool paused = false;

    // Lifts the pause and starts the count of consecutive time-outs afresh.
    void resumeReconnects() {
        paused = false;
        consecutiveTimeouts = 0;
    }
    void forgetBackoff(const BluetoothDiscoveryKey& key) { backoff.erase(key); }
};

}  // namespace quillcast
