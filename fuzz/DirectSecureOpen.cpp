// Secure frame opening on arbitrary bytes. The input is opened as a sealed frame by a receiver
// expecting number 0 (and, from its first 8 bytes, a receiver expecting whatever number it claims,
// so the tag check is reached); every refusal is a DirectSecureError that leaves the next number
// unchanged. Then the input is sealed as a payload and must open back to itself, through open and
// through openInto into a buffer that held something before.
#include <cstdint>
#include <cstdlib>

#include "platform/Crypto/SymmetricKey.hpp"
#include "shared/ByteCoding.hpp"
#include "shared/DirectSecureError.hpp"
#include "shared/DirectSecureReceiver.hpp"
#include "shared/DirectSecureSender.hpp"
#include "tests/shared/DirectFrameSupport.hpp"

namespace {

using namespace quillcast;

const platform::SymmetricKey& fuzzKey() {
    static const platform::SymmetricKey key(Bytes(32, 0x42));
    return key;
}

void openChecked(DirectSecureReceiver& receiver, ByteView frame) {
    const std::uint64_t before = receiver.nextSequence();
    try {
        auto inner = receiver.open(frame);
        if (receiver.nextSequence() != before + 1) std::abort();
        if (inner.type == FrameType::secure || inner.payload.size() + 25 != frame.size()) std::abort();
    } catch (const DirectSecureError&) {
        if (receiver.nextSequence() != before) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    const ByteView input(data, size);

    auto fromZero = DirectSecureReceiver::initForIPad(fuzzKey());
    openChecked(fromZero, input);
    if (size >= 8) {
        DirectSecureReceiver claimed(fuzzKey());
        DirectSecureTesting::setNextSequence(claimed, *ByteReader(input).readU64());
        openChecked(claimed, input);
    }

    // iPad-to-host traffic: the host's receiver opens what the iPad's sender seals.
    DirectSecureReceiver receiver(fuzzKey());
    auto ipad = DirectSecureSender::initForIPad(fuzzKey());
    const auto type = frameTypeFromRaw(size > 0 ? data[0] : 0).value_or(FrameType::events);
    if (type == FrameType::secure) return 0;
    auto sealed = ipad.seal(type, input);
    auto opened = receiver.open(sealed);
    if (opened.type != type || opened.payload != Bytes(input.begin(), input.end())) std::abort();
    DirectSecureReceiver into(fuzzKey());
    Bytes payload(3, 0xee);
    if (into.openInto(sealed, payload) != type || payload != opened.payload) std::abort();
    return 0;
}
