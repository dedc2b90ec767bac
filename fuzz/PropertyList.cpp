// Property-list reading (user-defaults file, Info.plist, keychain file, usbmux messages): any bytes
// either decode or are refused, within bounded time and memory; whatever decodes and can be written
// as XML writes the same XML again after a round trip.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/Foundation/PropertyList.hpp"

using quillcast::Bytes;
using quillcast::ByteView;
using quillcast::platform::PropertyList;
using quillcast::platform::PropertyListError;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto value = PropertyList::decode(ByteView(data, size));
    if (!value) return 0;
    Bytes xml;
    try {
        xml = value->encodeXML();
    } catch (const PropertyListError&) {
        return 0;  // control characters in a string, a date out of the XML range
    }
    auto again = PropertyList::decode(xml);
    if (!again || again->encodeXML() != xml) std::abort();
    return 0;
}
