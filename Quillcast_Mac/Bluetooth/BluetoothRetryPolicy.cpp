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

    static constexpr BluetoothEndpointSession::Phases beforeAuthentication{
        Phase::connecting, Phase::discoveringServices, Phase::discoveringCharacteristics, Phase::subscribing,
        Phase::authenticating};
    const bool timedOut =
        reason == Failure::preAuthenticationTimeout ||
        (isError(error, {CBErrorCode::connectionTimeout}) && beforeAuthentication.contains(session.phase));
    consecutiveTimeouts = timedOut ? std::min(consecutiveTimeouts + 1, timeoutsToPause) : 0;

    // A peer that has not authenticated proved nothing: its wrong proof or its plain revoke costs
    // only its own peripheral's back-off, so a stranger advertising a paired iPad's hint cannot pause
    // reconnection for every iPad.
    if ((reason == Failure::security && session.phase == Phase::authenticated) ||
        isLinkSecurityError(error, session.phase))
        pause = Pause::linkSecurity;
    else if (consecutiveTimeouts == timeoutsToPause)
        pause = Pause::repeatedPreAuthenticationTimeouts;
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
