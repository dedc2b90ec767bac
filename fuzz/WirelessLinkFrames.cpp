// Random datagrams and frames into both roles of the Wi-Fi link, handshaking and established, on the
// fake network in virtual time: the Mac's initiator (WiFiHost) against the simulated iPad's responder
// (WiFiPeer). The input's first byte chooses how the prompts are answered: even, both sides accept at
// once, so the handshake completes before the script's first step and the script meets an established
// link; odd, both prompts are left to the script. The rest is a script of steps, each
// [op][length][bytes]:
//   0 a bare datagram to the Mac      1 a bare datagram to the iPad
//   2 a frame from the iPad           3 a frame from the Mac     (first byte: lane, second: type)
//   4 time passes (first byte, in ms) 5 a prompt answer of either side, or a close of either side
// Neither side may crash, hang or report its end twice.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "platform/Dispatch/ManualExecutor.hpp"
#include "platform/Network/FakeNetwork.hpp"
#include "tests/peer/WiFiFixtures.hpp"
#include "tests/peer/WiFiHost.hpp"
#include "tests/peer/WiFiPeer.hpp"

using namespace quillcast;

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

WirelessLink::Lane laneOf(std::uint8_t byte) {
    switch (byte % 3) {
        case 0:
            return WirelessLink::Lane::latest;
        case 1:
            return WirelessLink::Lane::reliable;
        default:
            return WirelessLink::Lane::edge;
    }
}

// Both signing identities, derived once per process (an identity is an immutable value); the keychain
// stores and their seeded random sources are made fresh for every input.
const WirelessIdentity& macIdentity() {
    static const WirelessIdentity identity = WiFiFixtures::identity(0x10);
    return identity;
}
const WirelessIdentity& iPadIdentity() {
    static const WirelessIdentity identity = WiFiFixtures::identity(0x20);
    return identity;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > 4096) return 0;
    const bool scriptAnswers = data[0] % 2 == 1;
    platform::ManualExecutor executor;
    platform::FakeNetwork network(executor);
    WiFiPeer::Options options;
    if (scriptAnswers) options.answer = WiFiPeer::PromptAnswer::none;
    auto peer = std::make_unique<WiFiPeer>(iPadIdentity(), WiFiFixtures::seededStore(2), options);
    executor.runUntilIdle();
    auto host = std::make_unique<WiFiHost>(macIdentity(), WiFiFixtures::seededStore(3), peer->endpoint(),
                                           peer->identity().id());
    if (scriptAnswers) host->answer = WiFiHost::PromptAnswer::none;
    host->start();

    ByteView input(data + 1, size - 1);
    while (input.size() >= 2) {
        const std::uint8_t op = input[0] % 6;
        const std::size_t length = std::min<std::size_t>(input[1], input.size() - 2);
        const ByteView bytes = input.subspan(2, length);
        input = input.subspan(2 + length);
        switch (op) {
            case 0:
                peer->sendRaw(bytes);
                break;
            case 1:
                host->connection()->send(bytes, platform::NWSendCompletion::idempotent());
                break;
            case 2:
            case 3:
                if (bytes.size() >= 2) {
                    const auto lane = laneOf(bytes[0]);
                    if (op == 2)
                        peer->send(bytes[1], bytes.subspan(2), lane);
                    else
                        host->link()->send(bytes[1], bytes.subspan(2), lane);
                }
                break;
            case 4:
                executor.advance(bytes.empty() ? 0.01 : bytes[0] * 0.001);
                break;
            case 5: {
                const std::uint8_t choice = bytes.empty() ? 0 : bytes[0] % 8;
                const auto& hostLink = host->link();
                if (choice == 0) peer->answerPrompt(true);
                if (choice == 1) peer->answerPrompt(false);
                if (choice == 2) hostLink->close();
                if (choice == 3) hostLink->closeNow();
                if (choice == 4) hostLink->closeDetached()();
                if (choice == 5) peer->close();
                if ((choice == 6 || choice == 7) && hostLink->prompt())
                    hostLink->answerPrompt(hostLink->prompt()->id, choice == 6);
                break;
            }
        }
        executor.runUntilIdle();
    }
    executor.advance(2.0);
    check(host->endCount <= 1 && peer->endCount <= 1);
    host.reset();
    peer.reset();
    executor.advance(1.0);
    return 0;
}
