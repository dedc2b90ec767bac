// The datagram receiver against a live key pair. The input is a script: raw datagrams, datagrams the
// peer seals properly (any kind and id, so replays, reorders, gaps, duplicates and ids out of range
// all arise), replays and bit flips of those, resend rounds and acks flowing back. The receiver must
// refuse or accept without crashing, keep its bounds (64 buffered, 64 pending) and never move its
// delivered id backwards.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/Crypto/CryptoError.hpp"
#include "shared/ByteCoding.hpp"
#include "shared/WirelessDatagram.hpp"
#include "shared/WirelessError.hpp"

using namespace quillcast;
using Kind = WirelessDatagram::Kind;

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

// Feeds one datagram to `to`; whatever it replies goes to `back`, as the link would send it.
void deliver(WirelessDatagram& to, WirelessDatagram& back, ByteView datagram) {
    const auto delivered = to.delivered();
    try {
        auto got = to.receive(datagram);
        check(to.delivered() >= delivered);
        check(to.bufferedCount() <= WirelessDatagram::reliableWindow);
        if (got.reply()) {
            try {
                back.receive(*got.reply());
            } catch (const WirelessError&) {
            } catch (const platform::CryptoError&) {
            }
        }
    } catch (const WirelessError&) {
    } catch (const platform::CryptoError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Bytes clientKey(32, 0x11), serverKey(32, 0x22);
    WirelessDatagram peer{platform::SymmetricKey(serverKey), platform::SymmetricKey(clientKey)};
    WirelessDatagram host{platform::SymmetricKey(clientKey), platform::SymmetricKey(serverKey)};
    std::vector<Bytes> sealed;
    double now = 0;
    ByteReader script(ByteView(data, size));
    for (int step = 0; step < 256; ++step) {
        auto op = script.readU8();
        if (!op) break;
        try {
            switch (*op % 6) {
                case 0: {  // raw bytes
                    auto length = script.readU16().value_or(0) % 1300;
                    auto raw = script.readBytes(std::min<std::size_t>(length, script.remaining()));
                    if (raw) deliver(host, peer, *raw);
                    break;
                }
                case 1: {  // the peer sends a message of any kind
                    auto kind = WirelessDatagram::kindFromRaw(script.readU8().value_or(0) % 7 + 1);
                    auto payload = script.readBytes(
                        std::min<std::size_t>(script.readU8().value_or(0), script.remaining()));
                    sealed.push_back(peer.send(*kind, payload.value_or(ByteView{}), now));
                    deliver(host, peer, sealed.back());
                    break;
                }
                case 2: {  // the peer seals under any id, kept back for later
                    auto kind = WirelessDatagram::kindFromRaw(script.readU8().value_or(0) % 7 + 1);
                    auto id = script.readU32().value_or(0);
                    sealed.push_back(peer.seal(*kind, {}, id));
                    break;
                }
                case 3: {  // a kept datagram, again or for the first time
                    if (sealed.empty()) break;
                    deliver(host, peer, sealed[script.readU8().value_or(0) % sealed.size()]);
                    break;
                }
                case 4: {  // a kept datagram with one bit flipped
                    if (sealed.empty()) break;
                    Bytes copy = sealed[script.readU8().value_or(0) % sealed.size()];
                    auto at = script.readU16().value_or(0) % copy.size();
                    copy[at] ^= static_cast<std::uint8_t>(1u << (script.readU8().value_or(0) % 8));
                    deliver(host, peer, copy);
                    break;
                }
                case 5: {  // time passes; both sides resend what is due
                    now += script.readU8().value_or(0) / 100.0;
                    for (auto& d : peer.retransmit(now)) deliver(host, peer, d);
                    for (auto& d : host.retransmit(now)) deliver(peer, host, d);
                    break;
                }
            }
        } catch (const WirelessError&) {
            // exhausted or stalled: the link would end here.
            break;
        }
        check(peer.pendingCount() <= WirelessDatagram::maximumPending);
        check(host.pendingCount() <= WirelessDatagram::maximumPending);
    }
    return 0;
}
