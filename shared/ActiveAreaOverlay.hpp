// What the Mac tells the iPad about the active area: which part of the iPad surface is mapped, onto
// which part of the target display, plus the host's finger settings and name. Sent as JSON in an
// activeArea frame. Plain value; no range checks (ask NormalizedRect::isValid).
#pragma once

#include <optional>
#include <string>

#include "platform/Foundation/JSONCodingFwd.hpp"
#include "shared/NormalizedRect.hpp"

namespace quillcast {

struct ActiveAreaOverlay {
    NormalizedRect iPadRegion;     // unit coordinates of the iPad
    NormalizedRect displayRegion;  // unit coordinates of the target display
    std::optional<bool> fingerTapEnabled;
    std::optional<bool> fingerScrollEnabled;
    std::optional<std::string> hostName;
    std::optional<std::string> hostPlatform;

    static ActiveAreaOverlay fromJSON(const platform::JSONDecoder& d);
    platform::JSON toJSON() const;

    friend bool operator==(const ActiveAreaOverlay&, const ActiveAreaOverlay&) = default;
};

}  // namespace quillcast
