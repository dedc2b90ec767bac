/*
 * Holds the two mapped regions and finds the display they belong to. The target is spread over a
 * UUID, a legacy id consulted only when there is no UUID, and the id found by the last lookup.
 * targetDisplay() ties these to the live displays and may change them, so toJSON() can give
 * different results before and after it.
 */
#include "Quillcast_Mac/Input/ActiveArea.hpp"

#include "Quillcast_Mac/Input/UnitRegion.hpp"
#include "platform/CoreGraphics/CGGeometryCoding.hpp"
#include "platform/Foundation/JSONCoding.hpp"

namespace quillcast {

using platform::CGDirectDisplayID;
using platform::CGRect;
using platform::kCGNullDirectDisplay;

namespace {
constexpr const char* iPadRegionKey = "iPadRegion";
constexpr const char* displayRegionKey = "displayRegion";
constexpr const char* targetDisplayUUIDKey = "targetDisplayUUID";
constexpr const char* targetDisplayIDKey = "targetDisplayID";
}  // namespace

ActiveArea::ActiveArea(const CGRect& iPadRegion, const CGRect& displayRegion,
                       CGDirectDisplayID targetDisplayID)
    : iPadRegion_(validUnitRegion(iPadRegion)),
      displayRegion_(validUnitRegion(displayRegion)),
      targetDisplayID_(targetDisplayID) {
    // A null id leaves nothing remembered, so targetDisplay() goes straight to the primary
    // display.
    if (targetDisplayID != kCGNullDirectDisplay) legacyDisplayID_ = targetDisplayID;
}

ActiveArea ActiveArea::defaultFor(CGDirectDisplayID targetDisplayID) {
    return ActiveArea(unitRect, unitRect, targetDisplayID);
}

void ActiveArea::retarget(const ActiveDisplay& display) {
    targetDisplayUUID_ = display.uuid;
    // Setting one identifier clears the other, so an old id cannot linger beside a new UUID.
    legacyDisplayID_ = display.uuid ? std::nullopt : std::optional(display.id);
}

void ActiveArea::setRegions(const CGRect& iPadRegion, const CGRect& displayRegion) {
    iPadRegion_ = validUnitRegion(iPadRegion);
    displayRegion_ = validUnitRegion(displayRegion);
}

std::optional<ActiveDisplay> ActiveArea::targetDisplay(const ActiveDisplaySnapshot& snapshot) {
    const auto& displays = snapshot.displays();
    const ActiveDisplay* match = nullptr;
    if (targetDisplayUUID_) {
        for (const ActiveDisplay& d : displays)
            if (d.uuid && *d.uuid == *targetDisplayUUID_) {
                match = &d;
                break;
            }
    } else if (legacyDisplayID_) {
        for (const ActiveDisplay& d : displays)
            if (d.id == *legacyDisplayID_) {
                match = &d;
                break;
            }
        // With legacy id 7 and displays 1 and 7, the 7 gives way to that display's UUID if it has
        // one. With only display 1 the 7 is forgotten; with an empty list it stays for a later
        // lookup.
        if (match)
            retarget(*match);
        else if (!displays.empty())
            legacyDisplayID_.reset();
    }
    if (!match)
        for (const ActiveDisplay& d : displays)
            if (d.id == snapshot.primaryID()) {
                match = &d;
                break;
            }
    targetDisplayID_ = match ? match->id : kCGNullDirectDisplay;
    return match ? std::optional(*match) : std::nullopt;
}

ActiveArea ActiveArea::fromJSON(const platform::JSONDecoder& decoder) {
    decoder.requireKind(platform::JSON::value_t::object, "Dictionary");
    ActiveArea area;
    area.iPadRegion_ = decodeUnitRegion(decoder, iPadRegionKey);
    area.displayRegion_ = decodeUnitRegion(decoder, displayRegionKey);
    // The key's presence decides: a malformed UUID beside id 7 leaves both unset, and the next
    // lookup falls to the primary display.
    if (decoder.contains(targetDisplayUUIDKey))
        area.targetDisplayUUID_ = decoder.lenient<platform::UUID>(targetDisplayUUIDKey);
    else
        area.legacyDisplayID_ = decoder.lenient<CGDirectDisplayID>(targetDisplayIDKey);
    return area;
}

platform::JSON ActiveArea::toJSON() const {
    std::optional<CGDirectDisplayID> id = legacyDisplayID_;
    // If the UUID's display was absent at the last lookup, this is the primary's id, which
    // fromJSON() ignores because the UUID key is present. Without a UUID, a fallback to the
    // primary is not saved.
    if (targetDisplayUUID_ && targetDisplayID_ != kCGNullDirectDisplay) id = targetDisplayID_;
    return platform::JSONEncoder()
        .set(iPadRegionKey, iPadRegion_)
        .set(displayRegionKey, displayRegion_)
        .set(targetDisplayUUIDKey, targetDisplayUUID_)
        .set(targetDisplayIDKey, id)
        .take();
}

}  // namespace quillcast
