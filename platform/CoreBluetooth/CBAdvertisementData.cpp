/*
 * Builds advertisement dictionaries and gathers service UUIDs back out of them.
 */
#include "platform/CoreBluetooth/CBAdvertisementData.hpp"

namespace quillcast::platform {

CBAdvertisementData CBAdvertisementData::make(std::vector<CBUUID> serviceUUIDs,
                                              std::optional<std::string> localName,
                                              std::vector<CBUUID> overflowServiceUUIDs) {
    CBAdvertisementData data;
    // An empty list leaves its key absent, so contains answers false rather than finding an empty
    // value. A local name is stored whenever one is given, even an empty one.
    if (!serviceUUIDs.empty()) data.set(CBAdvertisementDataServiceUUIDsKey, std::move(serviceUUIDs));
    if (!overflowServiceUUIDs.empty())
        data.set(CBAdvertisementDataOverflowServiceUUIDsKey, std::move(overflowServiceUUIDs));
    if (localName) data.set(CBAdvertisementDataLocalNameKey, std::move(*localName));
    return data;
}

// Ordinary UUIDs come before overflow ones, and a UUID listed under both keys appears twice.
std::vector<CBUUID> CBAdvertisementData::allServiceUUIDs() const {
    std::vector<CBUUID> all;
    for (std::string_view key :
         {CBAdvertisementDataServiceUUIDsKey, CBAdvertisementDataOverflowServiceUUIDsKey})
        if (const auto* list = get<std::vector<CBUUID>>(key))
            all.insert(all.end(), list->begin(), list->end());
    return all;
}

}  // namespace quillcast::platform
