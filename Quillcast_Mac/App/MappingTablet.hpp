// The tablet the mapping proportions were taken from: its model identifier (or, when none was known, a
// short model name) and the aspect of its screen (long side over short side). The settings page's
// snapshot reads it; the coordinator stores the same JSON {"aspect", "identifier"} under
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

    // The model text when it is a model identifier ("iPad14,1"), else its short name; the aspect of an
    // iPad mini 6 or 7, else long side over short side when both are finite and positive, else 4:3.
    static MappingTablet forModel(std::string_view model, double width, double height);

    // Both members required, strictly typed (a Boolean is no aspect); unknown members are ignored.
    static MappingTablet fromJSON(const platform::JSONDecoder& decoder);
    platform::JSON toJSON() const;

    friend bool operator==(const MappingTablet&, const MappingTablet&) = default;
};

}  // namespace quillcast
