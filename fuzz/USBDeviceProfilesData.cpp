// The stored cable profiles (JSON data in the user defaults, which anyone may edit), on arbitrary
// bytes: loading gives a map or an empty one, lookups answer for every cable, and after a change the
// store reads back exactly what the profiles hold.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "Quillcast_Mac/Transports/USB/USBDeviceProfiles.hpp"

using namespace quillcast;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    auto defaults = std::make_shared<platform::UserDefaults>();
    defaults->set(std::string(USBDeviceProfiles::storageKey),
                  platform::PropertyList(Bytes(data, data + size)));
    auto profiles = USBDeviceProfiles::load(defaults);

    std::optional<std::string> first;
    for (const auto& [hash, list] : profiles.profiles()) {
        if (!first) first = hash;
        auto lookup = profiles.lookup(hash);
        if (lookup.trustKey && list.size() != 1) std::abort();
        if (lookup.trustKey) profiles.removeTrust(*lookup.trustKey);
    }
    profiles.record(first.value_or("cable"), "iPad13,4",
                    BluetoothTrustKey{BluetoothEndpoint::lab, Bytes(16, 7)});
    if (USBDeviceProfiles::load(defaults).profiles() != profiles.profiles()) std::abort();
    return 0;
}
