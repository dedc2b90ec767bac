/*
 * Gathers the system's displays and reduces them to a filtered, sorted list with a parallel list
 * of bounds. The system path only collects candidates; the constructor does the bounds check and
 * the sort for both ways in.
 */
#include "Quillcast_Mac/Input/ActiveDisplaySnapshot.hpp"

#include <algorithm>
#include <utility>

#include "Quillcast_Mac/Input/DisplayGeometry.hpp"

namespace quillcast {

using platform::CGDirectDisplayID;
using platform::kCGNullDirectDisplay;

ActiveDisplaySnapshot::ActiveDisplaySnapshot(std::vector<ActiveDisplay> displays, CGDirectDisplayID primaryID)
    : primaryID_(primaryID) {
    std::erase_if(displays, [](const ActiveDisplay& d) {
        return d.id == kCGNullDirectDisplay || !isUsableDisplayBounds(d.bounds);
    });
    std::stable_sort(displays.begin(), displays.end(),
                     [primaryID](const ActiveDisplay& a, const ActiveDisplay& b) {
                         return ActiveDisplay::displayOrder(a, b, primaryID);
                     });
    displays_ = std::move(displays);
    // Filled after the sort, so bounds_[i] belongs to displays_[i].
    bounds_.reserve(displays_.size());
    for (const ActiveDisplay& d : displays_) bounds_.push_back(d.bounds);
}

ActiveDisplaySnapshot ActiveDisplaySnapshot::fromSystem(const platform::CGDisplays& system) {
    CGDirectDisplayID primary = system.mainDisplayID();
    // Mirroring displays are skipped below, so the primary must be the one being mirrored, or no
    // kept display would match it.
    if (CGDirectDisplayID mirrored = system.mirrorsDisplay(primary); mirrored != kCGNullDirectDisplay)
        primary = mirrored;
    const auto ids = system.activeDisplayList();
    if (!ids) return ActiveDisplaySnapshot({}, primary);

    std::vector<ActiveDisplay> displays;
    displays.reserve(ids->size());
    for (CGDirectDisplayID id : *ids) {
        if (id == kCGNullDirectDisplay || system.mirrorsDisplay(id) != kCGNullDirectDisplay ||
            !system.isActive(id))
            continue;
        std::optional<platform::UUID> uuid;
        // A display without UUID text is still kept, with uuid empty.
        if (auto text = system.uuidString(id)) uuid = platform::UUID::parse(*text);
        displays.push_back({id, uuid, system.bounds(id), system.isBuiltin(id), system.rotation(id)});
    }
    return ActiveDisplaySnapshot(std::move(displays), primary);
}

std::optional<platform::CGPoint> ActiveDisplaySnapshot::clampToDisplays(platform::CGPoint point) const {
    // The qualifier is needed: unqualified, the name would find this member instead of the free
    // function.
    return quillcast::clampToDisplays(bounds_, point);
}

}  // namespace quillcast
