#include "Quillcast_Mac/Bluetooth/BluetoothRetryPolicy.hpp"

#include <algorithm>
#include <cmath>

namespace quillcast {

using Phase = BluetoothEndpointSession::Phase;

std::optional<BluetoothRetryPolicy::Pause> BluetoothRetryPolicy::pauseFromRawValue(std::string_view raw) {
    for (Pause pause :
         {Pause::linkSecurity, Pause::repeatedPreAuthenticationTimeouts, Pause::unauthenticatedRevoke})
        if (rawValue(pause) == raw) return pause;
    return std::nullopt;
}

namespace {

using platform::CBATTErrorCode;
using platform::CBErrorCode;

bool isError(const std::optional<platform::CBError>& error, std::initializer_list<CBErrorCode> codes) {
    return error && error->domain == platform::CBErrorDomain &&
           std::any_of(codes.begin(), codes.end(),
                       [&](CBErrorCode code) { return error->code == static_cast<std::int64_t>(code); });
}

bool isError(const std::optional<platform::CBError>& error, std::initializer_list<CBATTErrorCode> codes) {
    return error &&
           std::any_of(codes.begin(), codes.end(), [&](CBATTErrorCode code) { return error->isATT(code); });
}

}  // namespace

std::optional<BluetoothRetryPolicy::Retry> BluetoothRetryPolicy::recordFailure(
    Failure reason, const std::optional<platform::CBError>& error, const BluetoothEndpointSession& session,
    std::uint64_t generation, double now) {
    if (session.generation != generation || lastFailedGeneration == generation || !session.discoveryKey ||
        session.phase == Phase::ending || session.phase == Phase::cancelling)
        return std::nullopt;
    lastFailedGeneration = generation;

    const BluetoothDiscoveryKey& key = *session.discoveryKey;
    auto found = backoff.find(key);
    const int attempt = (found == backoff.end() ? 0 : found->second.count) + 1;
    const int count = std::min(attempt, maxCount);
    const double delay = reason == Failure::peerBusy
                             ? peerBusyDelay
                             : std::min(firstDelay * std::ldexp(1.0, std::min(attempt, 6) - 1), maxDelay);
    backoff[key] = {count, now + delay};

    // Only a link whose iPad has authenticated can pause reconnection for every iPad. Before that the
    // peer has proven nothing: a peripheral that merely advertises a paired iPad's hint can stay
    // silent until the handshake times out, send a wrong proof or a plain revoke, or make its link
    // report a security error, as often as it likes. Each of those costs its own peripheral's back-off
    // and nothing more, so it cannot keep the other iPads away.
    if (session.phase == Phase::authenticated &&
        (reason == Failure::security || isLinkSecurityError(error, session.phase)))
        pause = Pause::linkSecurity;
    return Retry{count, delay, pause};
}

bool isLinkSecurityError(const std::optional<platform::CBError>& error,
                         BluetoothEndpointSession::Phase phase) {
    if (isError(error,
                {CBATTErrorCode::insufficientAuthentication, CBATTErrorCode::insufficientAuthorization,
                 CBATTErrorCode::insufficientEncryptionKeySize, CBATTErrorCode::insufficientEncryption}))
        return true;
    if (isError(error, {CBErrorCode::peerRemovedPairingInformation, CBErrorCode::encryptionTimedOut,
                        CBErrorCode::tooManyLEPairedDevices}))
        return true;
    return isError(error, {CBErrorCode::connectionFailed}) &&
           (phase == Phase::subscribing || phase == Phase::authenticating);
}

bool isRetryableRevocationError(const std::optional<platform::CBError>& error) {
    return isError(error, {CBATTErrorCode::invalidPdu});
}

bool isRetryableRevocationError(const DirectSecureError& error) {
    return error.kind() == DirectSecureError::Kind::unexpectedSequence;
}

}  // namespace quillcast
