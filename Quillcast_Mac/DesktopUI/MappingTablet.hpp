// The connected tablet as mapping and the settings page see it: its model identifier and the aspect
// of its screen (long side over short side). Stored as JSON {"aspect", "identifier"} under
// "Quillcast.mappingTablet". A plain value.
#pragma once

#include <string>
#include <string_view>

#include "platform/Foundation/JSONCodingFwd.hpp"

namespace quillcast {

struct MappingTablet {
    // iPad mini 6 and 7 report a point size whose ratio is not their panel's.
    static constexpr double miniAspect = 1.5228494623655915;
    static constexpr double fallbackAspect = 4.0 / 3.0;

    std::string identifier;
    double aspect = fallbackAspect;

    // `identifier` as given; the aspect of an iPad mini 6 or 7, else long side over short side when
    // both are finite and positive, else 4:3.
    static MappingTablet forModel(std::string_view identifier, double width, double height);

    static MappingTablet fromJSON(const platform::JSONDecoder& decoder);
    platform::JSON toJSON() const;

    friend bool operator==(const MappingTablet&, const MappingTablet&) = default;
};

}  // namespace quillcast
