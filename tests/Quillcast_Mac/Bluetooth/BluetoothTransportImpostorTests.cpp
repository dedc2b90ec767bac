// A peripheral in radio range that advertises a paired iPad's hint proves nothing: the transport may
// connect to it, but its plain revoke, its failed proof, its silence and the link-security errors its
// link reports end that link only, with that peripheral's back-off. The paired iPad's stored record
// stays byte for byte, and the iPad still resumes on its own. Driven against two simulated peripherals
// on one radio, in virtual time.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "Quillcast_Mac/Bluetooth/BluetoothTransport.hpp"
#include "platform/CoreBluetooth/SimulatedDevice.hpp"
#include "shared/BluetoothEndpointWire.hpp"
#include "tests/Quillcast_Mac/Bluetooth/BluetoothLinkFixture.hpp"
#include "tests/peer/BluetoothPeerHandshake.hpp"

namespace quillcast {
namespace {

using Phase = BluetoothEndpointSession::Phase;
using testing::peripheralNumber;
using testing::trustKey;

constexpr BluetoothEndpoint production = BluetoothEndpoint::production;

struct BluetoothImpostorTest : testing::BluetoothLinkFixture {
    static inline const BluetoothDiscoveryKey impostorKey{production, peripheralNumber(2)};
    // Another peripheral, serving only the production service, that says it is the paired iPad.
    BluetoothPeer impostor{radio, peripheralNumber(2), {production}};

    // The paired iPad's compact hint: the two public bytes of its peer id, this Mac's host, the wake.
    static std::string pairedHint() { return BluetoothPeer::compactHint(Bytes(16, 1), hostID, 1); }

    // Compared, never printed: the document holds the trust secrets.
    std::optional<Bytes> storedDocument() const { return persistence->item("store-v1"); }

    // Advances until `done` holds, at most `seconds`.
    template <typename Done>
    bool waitsFor(Done done, double seconds) {
        for (double waited = 0; waited < seconds; waited += 0.01) {
            if (done()) return true;
            executor.advance(0.01);
        }
        return done();
    }
    // Advances until the Mac's link to `key` reached `phase`, at most `seconds`.
    bool reaches(const BluetoothDiscoveryKey& key, Phase phase, double seconds) {
        return waitsFor(
            [&] {
                return transport->endpointSession.discoveryKey == key &&
                       transport->endpointSession.phase == phase;
            },
            seconds);
    }

    // The paired iPad advertising only the production service with its hint, as it does when it
    // looks for this Mac.
    void pairedIPadAdvertises() {
        ipad.device().setServices(BluetoothPeer::gattServices({production}));
        ipad.device().setAdvertisement(
            platform::CBAdvertisementData::make({BluetoothPeer::serviceUUID(production)}, pairedHint()));
        ipad.device().startAdvertising();
    }

    // The paired iPad, keeping its secret for this Mac (its side in `ipadSide`), advertises and
    // resumes by itself within `seconds`.
    bool pairedIPadResumes(double seconds) {
        BluetoothPeerHandshake::Options real;
        real.trustSecret = Bytes(32, 1);
        ipadSide = std::make_unique<BluetoothPeerHandshake>(ipad, radio, real);
        pairedIPadAdvertises();
        return reaches(ipadKey, Phase::authenticated, seconds) &&
               transport->endpointSession.authenticatedTrustKey == trustKey(1);
    }
    std::unique_ptr<BluetoothPeerHandshake> ipadSide;
};

TEST_F(BluetoothImpostorTest, APlainRevokeAndABadProofFromAnotherPeripheralLeaveTheTrustAsItWas) {
    startTransport();
    const std::optional<Bytes> before = storedDocument();
    ASSERT_TRUE(before);

    // It is resumed with as the paired iPad, and answers the request with a plain revoke.
    impostor.advertise(pairedHint());
    ASSERT_TRUE(reaches(impostorKey, Phase::authenticating, 2.0)) << "the hint alone starts a resume";
    impostor.notifyControl(production, BluetoothEndpointWire::encode(FrameType::revoke, {}, production));
    executor.advance(0.05);
    EXPECT_NE(transport->endpointSession.discoveryKey, impostorKey) << "that link ended";
    EXPECT_TRUE(storedDocument() == before) << "the plain revoke changed the stored trust";
    EXPECT_FALSE(transport->retryPolicy.pause) << "nothing the impostor proved pauses reconnection";
    EXPECT_TRUE(transport->retryPolicy.backoff.contains(impostorKey)) << "its own back-off";
    EXPECT_FALSE(transport->retryPolicy.backoff.contains(ipadKey));

    // After its back-off it is tried again and answers as iPad 1 without its secret.
    BluetoothPeerHandshake::Options forged;
    forged.misbehaviour = BluetoothPeerHandshake::Misbehaviour::badResumeProof;
    auto forger = std::make_unique<BluetoothPeerHandshake>(impostor, radio, forged);
    ASSERT_TRUE(reaches(impostorKey, Phase::authenticating, 3.0)) << "tried again after its back-off";
    executor.advance(0.2);
    EXPECT_EQ(forger->requests(), 1);
    EXPECT_FALSE(transport->handshakeComplete);
    EXPECT_EQ(logged("reason=security"), 1u) << "the bad proof ended the link";
    EXPECT_TRUE(storedDocument() == before) << "the bad proof changed the stored trust";
    EXPECT_FALSE(store->peer(trustKey(1))->requiresPairing);
    EXPECT_FALSE(transport->retryPolicy.pause);
    impostor.stopAdvertising();
    forger.reset();

    // The paired iPad still resumes by itself and authenticates with its stored secret.
    EXPECT_TRUE(pairedIPadResumes(3.0)) << "iPad 1 resumed automatically";
    ipad.stopAdvertising();
}

// Ways of failing before any proof, each repeated by the impostor's peripheral.
struct UnprovenFailure {
    const char* name;
    const char* reason;                            // as the back-off line prints it
    std::optional<platform::CBError> notifyError;  // its link's answer to the subscription; none: silent
    friend void PrintTo(const UnprovenFailure& failure, std::ostream* out) { *out << failure.name; }
};

struct BluetoothImpostorFailureTest : BluetoothImpostorTest,
                                      ::testing::WithParamInterface<UnprovenFailure> {};

TEST_P(BluetoothImpostorFailureTest, FailingTwiceBeforeAuthenticatingHoldsBackOnlyItsOwnPeripheral) {
    const UnprovenFailure& failure = GetParam();
    if (failure.notifyError)
        impostor.device().setNotifyReply(BluetoothPeer::eventUUID(production),
                                         platform::SimulatedDevice::NotifyReply::error, *failure.notifyError);
    startTransport();
    const std::optional<Bytes> before = storedDocument();
    ASSERT_TRUE(before);

    impostor.advertise(pairedHint());
    for (std::size_t attempt = 1; attempt <= 2; ++attempt) {
        ASSERT_TRUE(waitsFor([&] { return logged(failure.reason) == attempt; }, 40.0))
            << "attempt " << attempt;
        ASSERT_TRUE(waitsFor([&] { return transport->endpointSession.phase == Phase::idle; }, 1.0));
    }
    EXPECT_FALSE(transport->retryPolicy.pause) << "the impostor paused reconnection for every iPad";
    EXPECT_EQ(transport->retryPolicy.backoff[impostorKey].count, 2) << "its own back-off";
    EXPECT_FALSE(transport->retryPolicy.backoff.contains(ipadKey));

    // The paired iPad, advertising beside the impostor, still resumes by itself.
    EXPECT_TRUE(pairedIPadResumes(60.0)) << "iPad 1 resumed automatically";
    EXPECT_TRUE(storedDocument() == before) << "the impostor changed the stored trust";
    impostor.stopAdvertising();
    ipad.stopAdvertising();
}

INSTANTIATE_TEST_SUITE_P(
    UnprovenFailures, BluetoothImpostorFailureTest,
    ::testing::Values(UnprovenFailure{"Silent", "reason=preAuthenticationTimeout", std::nullopt},
                      UnprovenFailure{
                          "RefusesNotificationsForWantOfEncryption", "reason=subscribe",
                          platform::CBError::att(platform::CBATTErrorCode::insufficientEncryption)},
                      UnprovenFailure{"ConnectionFailsWhileSubscribing", "reason=subscribe",
                                      platform::CBError::central(platform::CBErrorCode::connectionFailed)}),
    [](const ::testing::TestParamInfo<UnprovenFailure>& info) { return std::string(info.param.name); });

TEST_F(BluetoothImpostorTest, AFailedResumeOfThePairedPeripheralDoesNotMarkIt) {
    // Even from the peripheral the trust was made with, a proof that fails proves no revocation.
    startTransport();
    const std::optional<Bytes> before = storedDocument();
    BluetoothPeerHandshake::Options forged;
    forged.misbehaviour = BluetoothPeerHandshake::Misbehaviour::badResumeProof;
    BluetoothPeerHandshake ipadSide(ipad, radio, forged);
    pairedIPadAdvertises();
    ASSERT_TRUE(reaches(ipadKey, Phase::authenticating, 2.0));
    executor.advance(0.2);
    EXPECT_EQ(logged("reason=security"), 1u);
    EXPECT_TRUE(storedDocument() == before);
    EXPECT_FALSE(transport->retryPolicy.pause);
    EXPECT_TRUE(transport->retryPolicy.backoff.contains(ipadKey)) << "the back-off of that peripheral";
    ipad.stopAdvertising();
}

}  // namespace
}  // namespace quillcast
