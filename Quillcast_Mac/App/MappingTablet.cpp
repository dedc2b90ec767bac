/*
 * Picks a tablet's identity and screen proportions from a model name and a reported size, and
 * carries the pair to and from JSON.
 */
#include "Quillcast_Mac/App/MappingTablet.hpp"

#include <algorithm>
#include <cmath>

#include "platform/Foundation/JSONCoding.hpp"
#include "shared/IPadModelDB.hpp"

namespace quillcast {

MappingTablet MappingTablet::forModel(std::string_view model, double width, double height) {
    const std::string shortName = IPadModelDB::shortName(model);
    MappingTablet tablet{IPadModelDB::isModelIdentifier(model) ? std::string(model) : shortName,
                         fallbackAspect};
    if (shortName == "iPad mini 6" || shortName == "iPad mini 7") {
        tablet.aspect = miniAspect;
    } else if (std::isfinite(width) && std::isfinite(height) && width > 0 && height > 0) {
        // Larger side over smaller makes the orientation irrelevant: 1024 by 1366 and 1366 by 1024
        // both give about 1.334. A zero, negative or non-finite side keeps the fallback set above.
        tablet.aspect = std::max(width, height) / std::min(width, height);
    }
    return tablet;
}

MappingTablet MappingTablet::fromJSON(const platform::JSONDecoder& decoder) {
    return {decoder.require<std::string>("identifier"), decoder.require<double>("aspect")};
}

platform::JSON MappingTablet::toJSON() const {
    return platform::JSONEncoder().set("identifier", identifier).set("aspect", aspect).take();
}

}  // namespace quillcast
