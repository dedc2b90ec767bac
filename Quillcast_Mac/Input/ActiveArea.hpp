// Which part of the iPad maps onto which part of which display: two unit regions (of the iPad screen,
// landscape frame, and of the display) and the target display, remembered by UUID (or, for an older
// stored value or a display without a UUID, by id) and resolved against the live displays. Persisted as
// JSON under "Quillcast.activeArea". Plain value; both regions are always valid unit regions.
#pragma once

#include <cstdint>
#include <optional>

#include "Quillcast_Mac/Input/ActiveDisplay.hpp"
#include "Quillcast_Mac/Input/ActiveDisplaySnapshot.hpp"
#include "platform/CoreGraphics/CGDisplays.hpp"
#include "platform/CoreGraphics/CGGeometry.hpp"
#include "platform/Foundation/JSONCodingFwd.hpp"
#include "platform/Foundation/UUID.hpp"

namespace quillcast {

class ActiveArea {
  public:
    // An invalid region becomes the whole unit square. No UUID; a non-zero id is also kept as the
    // legacy id (it is all the area knows of its display until it is resolved).
    ActiveArea(const platform::CGRect& iPadRegion, const platform::CGRect& displayRegion,
               platform::CGDirectDisplayID targetDisplayID);
    // Both regions the whole unit square.
    static ActiveArea defaultFor(platform::CGDirectDisplayID targetDisplayID);

    const platform::CGRect& iPadRegion() const { return iPadRegion_; }
    const platform::CGRect& displayRegion() const { return displayRegion_; }
    // The resolved display; 0 until targetDisplay() finds one.
    platform::CGDirectDisplayID targetDisplayID() const { return targetDisplayID_; }
    const std::optional<platform::UUID>& targetDisplayUUID() const { return targetDisplayUUID_; }
    std::optional<platform::CGDirectDisplayID> legacyDisplayID() const { return legacyDisplayID_; }

    // Remembers `display` by its UUID, or by its id when it has none. targetDisplayID is left for the
    // next targetDisplay() to set.
    void retarget(const ActiveDisplay& display);
    // Replaces both regions (an invalid one becomes the whole unit square); the display is kept.
    void setRegions(const platform::CGRect& iPadRegion, const platform::CGRect& displayRegion);

    // The area's display among the snapshot's, else the primary display, else nothing; sets
    // targetDisplayID to the result's id (0 for nothing). A remembered UUID is kept even when its
    // display is gone (it may come back); a legacy id that matches moves over to the display's UUID, and
    // one that matches nothing is dropped, unless the display list is empty.
    std::optional<ActiveDisplay> targetDisplay(const ActiveDisplaySnapshot& snapshot);

    // JSON: "iPadRegion" and "displayRegion" as [[x, y], [width, height]], "targetDisplayUUID" when
    // known, "targetDisplayID" (the resolved id next to a UUID, else the legacy id) when there is one.
    // Reading never fails on a member: a missing, malformed or invalid region reads as the unit square,
    // a malformed UUID or id as absent; "targetDisplayID" is read into the legacy id, and only when the
    // object has no "targetDisplayUUID" key at all. Only a top level that is not an object throws.
    static ActiveArea fromJSON(const platform::JSONDecoder& decoder);
    platform::JSON toJSON() const;

    friend bool operator==(const ActiveArea&, const ActiveArea&) = default;

  private:
    ActiveArea() = default;

    platform::CGRect iPadRegion_;
    platform::CGRect displayRegion_;
    platform::CGDirectDisplayID targetDisplayID_ = platform::kCGNullDirectDisplay;
    std::optional<platform::UUID> targetDisplayUUID_;
    std::optional<platform::CGDirectDisplayID> legacyDisplayID_;
};

}  // namespace quillcast
