/*
 * Maps the iPad's self-description to and from JSON; both directions use the same five key
 * strings, so a key renamed in one must be renamed in the other.
 */
#include "shared/DeviceInfo.hpp"

#include "platform/Foundation/JSONCoding.hpp"

namespace quillcast {

DeviceInfo DeviceInfo::fromJSON(const platform::JSONDecoder& d) {
    // The values fill the members by position, so their order must follow the declaration order in
    // the struct.
    return {d.require<std::string>("modelIdentifier"), d.require<std::int64_t>("storageGB"),
            d.optional<std::string>("osVersion"), d.optional<float>("batteryLevel"),
            d.optional<bool>("isCharging")};
}

platform::JSON DeviceInfo::toJSON() const {
    return platform::JSONEncoder()
        .set("modelIdentifier", modelIdentifier)
        .set("storageGB", storageGB)
        .set("osVersion", osVersion)
        .set("batteryLevel", batteryLevel)
        .set("isCharging", isCharging)
        .take();
}

}  // namespace quillcast
