// A peripheral in radio range that advertises a paired iPad's hint proves nothing: the transport may
// connect to it, but its plain revoke and its failed proof end that link only. The paired iPad's stored
// record stays byte for byte, and the iPad still resumes on its own. Driven against two simulated
// peripherals on one radio, in virtual time.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "Quillcast_Mac/Bluetooth/BluetoothTransport.hpp"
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

    // Advances until the Mac's link to `key` reached `phase`, at most `seconds`.
    bool reaches(const BluetoothDiscoveryKey& key, Phase phase, double seconds) {
        for (double waited = 0; waited < seconds; waited += 0.01) {
            if (transport->endpointSession.discoveryKey == key && transport->endpointSession.phase == phase)
                return true;
            executor.advance(0.01);
        }
        return false;
    }

    // The paired iPad advertising only the production service with its hint, as it does when it
    // looks for this Mac.
    void pairedIPadAdvertises() {
        ipad.device().setServices(BluetoothPeer::gattServices({production}));
        ipad.device().setAdvertisement(
            platform::CBAdvertisementData::make({BluetoothPeer::serviceUUID(production)}, pairedHint()));
        ipad.device().startAdvertising();
    }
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
    BluetoothPeerHandshake::Options real;
    real.trustSecret = Bytes(32, 1);
    BluetoothPeerHandshake ipadSide(ipad, radio, real);
    pairedIPadAdvertises();
    ASSERT_TRUE(reaches(ipadKey, Phase::authenticated, 3.0)) << "iPad 1 resumed automatically";
    EXPECT_EQ(transport->endpointSession.authenticatedTrustKey, trustKey(1));
    ipad.stopAdvertising();
}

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
