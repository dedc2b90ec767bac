/*
 * Builds the mapping record and converts it to and from JSON. Reading goes from fromJSON through
 * migrateLegacy, which settles the mode, to the constructor, which has the last word on the
 * regions. Writing stores the mode together with the older flag derived from it.
 */
#include "Quillcast_Mac/Input/DisplayMappingRegions.hpp"

#include <string>

#include "Quillcast_Mac/Input/UnitRegion.hpp"
#include "platform/CoreGraphics/CGGeometryCoding.hpp"
#include "platform/Foundation/JSONCoding.hpp"

namespace quillcast {

using platform::CGRect;

namespace {
constexpr const char* iPadRegionKey = "iPadRegion";
constexpr const char* displayRegionKey = "displayRegion";
constexpr const char* modeKey = "mode";
constexpr const char* lockAspectKey = "lockAspect";
}  // namespace

// Mode full discards the regions passed in, even valid ones, so a full record cannot hold a
// partial region whichever path created it.
DisplayMappingRegions::DisplayMappingRegions(const CGRect& iPadRegion, const CGRect& displayRegion,
                                             DisplayMappingMode mode)
    : iPadRegion_(mode == DisplayMappingMode::full ? unitRect : validUnitRegion(iPadRegion)),
      displayRegion_(mode == DisplayMappingMode::full ? unitRect : validUnitRegion(displayRegion)),
      mode_(mode) {}

DisplayMappingRegions DisplayMappingRegions::full() {
    return {unitRect, unitRect, DisplayMappingMode::full};
}

DisplayMappingRegions DisplayMappingRegions::defaultForDisplay() {
    return {unitRect, unitRect, DisplayMappingMode::matchAspect};
}

DisplayMappingRegions DisplayMappingRegions::migrateLegacy(const CGRect& iPadRegion,
                                                           const CGRect& displayRegion,
                                                           std::optional<DisplayMappingMode> mode,
                                                           bool lockAspect) {
    // Validated before the mode is chosen, because the comparison below must see the corrected
    // regions: two invalid ones with no mode and lockAspect false count as unit squares and give
    // full, not custom.
    const CGRect iPad = validUnitRegion(iPadRegion);
    const CGRect display = validUnitRegion(displayRegion);
    if (!mode) {
        if (lockAspect)
            mode = DisplayMappingMode::matchAspect;
        else
            mode = iPad == unitRect && display == unitRect ? DisplayMappingMode::full
                                                           : DisplayMappingMode::custom;
    }
    return {iPad, display, *mode};
}

DisplayMappingRegions DisplayMappingRegions::fromJSON(const platform::JSONDecoder& decoder) {
    decoder.requireKind(platform::JSON::value_t::object, "Dictionary");
    const CGRect iPad = decodeUnitRegion(decoder, iPadRegionKey);
    const CGRect display = decodeUnitRegion(decoder, displayRegionKey);
    std::optional<DisplayMappingMode> mode;
    // An unknown string leaves mode empty, exactly like a missing key, so the record is then
    // resolved by lockAspect.
    if (auto raw = decoder.lenient<std::string>(modeKey)) mode = displayMappingModeFromRaw(*raw);
    // With the default of true, an empty object becomes unit squares in matchAspect, equal to
    // defaultForDisplay().
    const bool lockAspect = decoder.lenient<bool>(lockAspectKey).value_or(true);
    return migrateLegacy(iPad, display, mode, lockAspect);
}

// lockAspect is redundant for fromJSON when the mode is recognised, since migrateLegacy consults
// it only without one.
platform::JSON DisplayMappingRegions::toJSON() const {
    return platform::JSONEncoder()
        .set(iPadRegionKey, iPadRegion_)
        .set(displayRegionKey, displayRegion_)
        .set(modeKey, std::string(rawValue(mode_)))
        .set(lockAspectKey, mode_ == DisplayMappingMode::matchAspect)
        .take();
}

}  // namespace quillcast
