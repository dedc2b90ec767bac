/*
 * Maps the overlay to and from a JSON object, so the keys in the two functions must stay the same.
 */
#include "shared/ActiveAreaOverlay.hpp"

#include "platform/Foundation/JSONCoding.hpp"

namespace quillcast {

ActiveAreaOverlay ActiveAreaOverlay::fromJSON(const platform::JSONDecoder& d) {
    // The braces fill the struct by position, so this order must follow the field declarations;
    // swapping the two regions would still compile.
    return {d.require<NormalizedRect>("iPadRegion"), d.require<NormalizedRect>("displayRegion"),
            d.optional<bool>("fingerTapEnabled"),    d.optional<bool>("fingerScrollEnabled"),
            d.optional<std::string>("hostName"),     d.optional<std::string>("hostPlatform")};
}

platform::JSON ActiveAreaOverlay::toJSON() const {
    return platform::JSONEncoder()
        .set("iPadRegion", iPadRegion)
        .set("displayRegion", displayRegion)
        .set("fingerTapEnabled", fingerTapEnabled)
        .set("fingerScrollEnabled", fingerScrollEnabled)
        .set("hostName", hostName)
        .set("hostPlatform", hostPlatform)
        .take();
}

}  // namespace quillcast
