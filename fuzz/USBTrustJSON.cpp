// USB trust readers on arbitrary JSON text: the device and host readers either throw the decoding
// error or give a record that survives a round trip; the validity checks and the revoke message never
// crash on what they read.
#include <cstdint>
#include <cstdlib>

#include "platform/Foundation/JSONCoding.hpp"
#include "shared/USBTrust.hpp"

namespace {

template <class Record>
std::optional<Record> readAndRoundTrip(quillcast::ByteView bytes) {
    using namespace quillcast::platform;
    auto record = decodeJSONIfValid<Record>(bytes);
    if (!record) return std::nullopt;
    if (decodeJSON<Record>(encodeJSON(*record)) != *record) std::abort();
    return record;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    using namespace quillcast;
    ByteView bytes(data, size);
    auto device = readAndRoundTrip<USBTrust::Device>(bytes);
    auto host = readAndRoundTrip<USBTrust::Host>(bytes);
    if (device) {
        (void)device->isValid();
        USBTrust::Revocation revocation(*device, device->deviceID);
        auto code = revocation.authenticationCode(device->nonce);
        if (!revocation.isValidAuthenticationCode(code, device->nonce)) std::abort();
        if (host) {
            for (Side side : {Side::iPad, Side::mac, Side::windows}) (void)host->isValid(*device, side);
        }
    }
    return 0;
}
