// The wireless handshake readers on arbitrary bytes: a request hello checked by the responder, a
// response hello checked against the initiator's request (with and without trust MACs), and the key
// schedule fed a foreign request and nonce. Each must refuse with WirelessError (or a key error)
// without crashing, and nothing but the genuine messages may verify: a hello that passes must be
// byte-for-byte one that its signer built.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "platform/Crypto/CryptoError.hpp"
#include "shared/WirelessError.hpp"
#include "shared/WirelessHandshake.hpp"

using namespace quillcast;

namespace {

WirelessHandshake::Nonce nonce(std::uint8_t fill) {
    WirelessHandshake::Nonce out;
    out.fill(fill);
    return out;
}

WirelessHandshake side(std::uint8_t seed) {
    return WirelessHandshake(WirelessIdentity(Bytes(16, seed), Bytes(32, seed)),
                             bytesOf(std::string_view("_quillcast._udp\0", 16)),
                             DirectEphemeralKey::restore(Bytes(32, static_cast<std::uint8_t>(seed + 1))),
                             nonce(static_cast<std::uint8_t>(seed + 2)));
}

struct Fixture {
    WirelessHandshake mac = side(0x10);
    WirelessHandshake ipad = side(0x20);
    WirelessTrust trust{.secret = platform::SecureBytes(Bytes(32, 0x77)), .signingKey = std::nullopt};
    WirelessHandshake::Lookup lookup = [this](ByteView) { return std::optional<WirelessTrust>(trust); };
    std::vector<Bytes> requests, responses;
    Fixture() {
        for (auto t : {std::optional<WirelessTrust>(), std::optional<WirelessTrust>(trust)})
            for (bool takeover : {false, true}) requests.push_back(mac.hello(std::nullopt, t, takeover));
        for (const auto& request : requests)
            for (auto t : {std::optional<WirelessTrust>(), std::optional<WirelessTrust>(trust)})
                responses.push_back(ipad.hello(ByteView(request), t, false));
    }
    static bool isOneOf(ByteView message, const std::vector<Bytes>& genuine) {
        for (const auto& g : genuine)
            if (ByteView(g).size() == message.size() && std::equal(g.begin(), g.end(), message.begin()))
                return true;
        return false;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Fixture f;
    if (size == 0) return 0;
    const std::uint8_t mode = data[0];
    const ByteView message(data + 1, size - 1);
    try {
        switch (mode % 3) {
            case 0:
                f.ipad.verify(message, std::nullopt, f.lookup);
                if (!Fixture::isOneOf(message, f.requests)) std::abort();
                break;
            case 1: {
                const Bytes& request = f.requests[(mode / 3) % f.requests.size()];
                f.mac.verify(message, ByteView(request), f.lookup);
                if (!Fixture::isOneOf(message, f.responses)) std::abort();
                break;
            }
            case 2: {
                // One length byte (request length - 86), the request, the revealed nonce, the response.
                if (message.empty()) break;
                auto peer = f.ipad.verify(f.requests[0], std::nullopt, f.lookup);
                const ByteView rest = message.subspan(1);
                const ByteView request = rest.first(std::min<size_t>(rest.size(), 86 + message[0]));
                const ByteView after = rest.subspan(request.size());
                const ByteView revealed = after.first(std::min<size_t>(after.size(), 16));
                f.ipad.keys(peer, request, after.subspan(revealed.size()), revealed);
                break;
            }
        }
    } catch (const WirelessError&) {
    } catch (const platform::CryptoError&) {
    }
    return 0;
}
