// The Bluetooth transport's side of the retry policy: recording a link's failure (with its back-off
// and pause log lines and the availability it changes), the stability rule that forgives a peripheral
// whose link held for 10 s. Runs on the I/O queue; the policy's own rules are in BluetoothRetryPolicy.
#include "Quillcast_Mac/Bluetooth/BluetoothTransport.hpp"

namespace quillcast {

using Phase = BluetoothEndpointSession::Phase;
using Failure = BluetoothRetryPolicy::Failure;

bool BluetoothTransport::recordFailure(Failure reason, const std::optional<platform::CBError>& error,
                                       std::uint64_t generation) {
    if (!started) return false;
    const std::optional<BluetoothRetryPolicy::Retry> retry =
        retryPolicy.recordFailure(reason, error, endpointSession, generation, uptime());
    if (!retry) return false;  // ignored: nothing is logged
    const std::string_view phase = caseName(endpointSession.phase);
    const std::string_view why = BluetoothRetryPolicy::rawValue(reason);
    log().notice("ble_backoff attempt=%llu phase=%.*s elapsed_ms=%lld reason=%.*s count=%ld delay_seconds=%f",
                 static_cast<unsigned long long>(generation), static_cast<int>(phase.size()), phase.data(),
                 static_cast<long long>(connectionPlan ? connectionPlan->elapsedMs(uptime()) : 0),
                 static_cast<int>(why.size()), why.data(), static_cast<long>(retry->count), retry->delay);
    if (retry->pause) {
        // Newly set or left from before: the line says which cause holds.
        const std::string_view cause = BluetoothRetryPolicy::rawValue(*retry->pause);
        log().notice("ble_reconnect_paused attempt=%llu reason=%.*s",
                     static_cast<unsigned long long>(generation), static_cast<int>(cause.size()),
                     cause.data());
        publishAvailability();
    }
    return retryPolicy.pause.has_value();
}

void BluetoothTransport::stabilityCheckFired(std::uint64_t generation, platform::DispatchTime deadline) {
    if (!endpointSession.isCurrent(generation, {Phase::authenticated})) return;
    stabilityCheck.reset();
    if (dispatchNow() < deadline) return;
    // The link held: its peripheral starts afresh. The pause stays.
    retryPolicy.forgetBackoff(*endpointSession.discoveryKey);
}

}  // namespace quillcast
