// The mapping record of one display: which part of the iPad surface maps onto which part of the
// display, and how the two were chosen. Stored as JSON, one record per display UUID, under
// "Quillcast.displayMappingRegions"; the reader also takes the older records that carried only a
// "lockAspect" flag. Immutable value: both regions are valid unit regions, and a `full` record maps the
// whole iPad onto the whole display.
#pragma once

#include <optional>

#include "Quillcast_Mac/Input/DisplayMappingMode.hpp"
#include "platform/CoreGraphics/CGGeometry.hpp"
#include "platform/Foundation/JSONCodingFwd.hpp"

namespace quillcast {

class DisplayMappingRegions {
  public:
    // Invalid regions become the unit square; mode `full` makes both the unit square.
    DisplayMappingRegions(const platform::CGRect& iPadRegion, const platform::CGRect& displayRegion,
                          DisplayMappingMode mode);

    // Both regions the unit square, mode full: when no target display is known.
    static DisplayMappingRegions full();
    // Both regions the unit square, mode matchAspect: a display with nothing saved or carried over.
    static DisplayMappingRegions defaultForDisplay();

    // A record from older settings (or a record without a mode): with no mode, lockAspect picks
    // matchAspect, else full when both regions are the unit square and custom when they are not.
    static DisplayMappingRegions migrateLegacy(const platform::CGRect& iPadRegion,
                                               const platform::CGRect& displayRegion,
                                               std::optional<DisplayMappingMode> mode, bool lockAspect);

    const platform::CGRect& iPadRegion() const { return iPadRegion_; }
    const platform::CGRect& displayRegion() const { return displayRegion_; }
    DisplayMappingMode mode() const { return mode_; }

    // JSON: "iPadRegion" and "displayRegion" as [[x, y], [width, height]], "mode" as its raw value and
    // "lockAspect" (true exactly for matchAspect). Reading takes a missing or malformed region as the
    // unit square, a missing or unknown mode as none and a missing or non-Boolean lockAspect as true,
    // then resolves as migrateLegacy does; only a value that is not an object throws.
    static DisplayMappingRegions fromJSON(const platform::JSONDecoder& decoder);
    platform::JSON toJSON() const;

    friend bool operator==(const DisplayMappingRegions&, const DisplayMappingRegions&) = default;

  private:
    platform::CGRect iPadRegion_;
    platform::CGRect displayRegion_;
    DisplayMappingMode mode_;
};

}  // namespace quillcast
