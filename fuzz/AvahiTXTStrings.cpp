// TXT strings as the Avahi daemon hands them over from the network (any bytes, any lengths): they
// become one record without failing, every entry has a key without "=", and the record writes back to
// itself.
#include <cstdlib>
#include <vector>

#include "platform/Network/AvahiRecords.hpp"

using namespace quillcast;
using platform::NWTXTRecord;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Each string: a two-byte length (so strings past 255 bytes occur), then its bytes.
    std::vector<ByteView> strings;
    std::size_t at = 0;
    while (at + 2 <= size) {
        const std::size_t length = std::size_t(data[at]) << 8 | data[at + 1];
        at += 2;
        const std::size_t taken = length < size - at ? length : size - at;
        strings.emplace_back(data + at, taken);
        at += taken;
    }
    const NWTXTRecord txt = platform::AvahiRecords::txtRecord(strings);
    for (const auto& [key, value] : txt.entries())
        if (key.empty() || key.find('=') != std::string::npos) std::abort();
    if (auto wire = txt.encode(); wire && !(NWTXTRecord::decode(*wire) == txt)) std::abort();
    return 0;
}
