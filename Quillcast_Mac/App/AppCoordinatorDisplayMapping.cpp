// The display mapping: the display the iPad drives, the regions remembered per display and written to
// the user defaults, the aspect-matched iPad region, the pipeline snapshot built from the settings, and
// the active-area overlay sent to the iPad. Main thread only; the pipeline is touched only through
// onPipelineQueue, which waits for the input queue, so the pipeline holds a new snapshot before the
// overlay goes out.
#include <cmath>

#include "Quillcast_Mac/App/AppCoordinator.hpp"
#include "Quillcast_Mac/Bluetooth/BluetoothTransport.hpp"
#include "Quillcast_Mac/Bluetooth/MacDisplayName.hpp"
#include "Quillcast_Mac/Input/PreferencesKey.hpp"
#include "Quillcast_Mac/Input/UnitRegion.hpp"

namespace quillcast {

using platform::CGRect;
using platform::CGSize;

namespace {

// Copies the four numbers without clamping, so callers pass the rectangle through
// validUnitRegion() first.
NormalizedRect normalized(const CGRect& r) {
    return {r.origin.x, r.origin.y, r.size.width, r.size.height};
}

std::optional<AppCoordinator::DisplayKey> keyOf(const std::optional<ActiveDisplay>& display) {
    if (!display) return std::nullopt;
    return AppCoordinator::DisplayKey::of(*display);
}

}  // namespace

DisplayMappingRegions AppCoordinator::DisplayMapping::regions() const {
    return DisplayMappingRegions(area.iPadRegion(), area.displayRegion(), mode);
}

// A display with a UUID is keyed by it alone, with the numeric id blanked, so its key stays equal
// if the system gives it another id. Without a UUID the numeric id has to do, and the regions
// under it are kept for this session only.
AppCoordinator::DisplayKey AppCoordinator::DisplayKey::of(const ActiveDisplay& display) {
    if (display.uuid) return {display.uuid, platform::kCGNullDirectDisplay};
    return {std::nullopt, display.id};
}

// --- Start-up -----------------------------------------------------------------------------------------

void AppCoordinator::loadDisplayMapping() {
    // Restores the area, then lets the record of the display it resolves to replace the area's own
    // regions. The mapping is published twice: first as the area describes it, then with that
    // display's regions.
    ActiveArea area = PreferencesKey::loadActiveArea(*defaults_)
                          .value_or(ActiveArea::defaultFor(platform::kCGNullDirectDisplay));
    const bool lock = PreferencesKey::loadBool(*defaults_, PreferencesKey::lockAspect, false);
    DisplayMappingMode mode = DisplayMappingMode::custom;  // the area's regions are valid already
    // The lock is tested first, so a stored area covering both full rectangles with the lock on
    // loads as matchAspect, not as full.
    if (lock) {
        mode = DisplayMappingMode::matchAspect;
    } else if (area.iPadRegion() == unitRect && area.displayRegion() == unitRect) {
        mode = DisplayMappingMode::full;
    }
    // The optional is kept, because a missing store and an empty one differ: only a missing one
    // starts the carry-over of the older settings below.
    const auto stored = PreferencesKey::loadDisplayMappingRegions(*defaults_);
    savedDisplayRegions = stored.value_or(DisplayMappingRegionsMap{});

    DisplayMapping mapping;
    mapping.snapshot = displaySnapshotProvider();
    mapping.target = area.targetDisplay(mapping.snapshot);
    mapping.area = area;
    mapping.mode = mode;
    displayMapping = mapping;

    // Settings from before the per-display records: carried over to the area's display.
    if (!stored) {
        const DisplayMappingRegions legacy(area.iPadRegion(), area.displayRegion(), mode);
        if (const auto& uuid = area.targetDisplayUUID()) {
            savedDisplayRegions.insert_or_assign(uuid->uuidString(), legacy);
            PreferencesKey::saveDisplayMappingRegions(*defaults_, savedDisplayRegions);
        } else {
            // Without a UUID there is nothing lasting to file the regions under. They wait here,
            // storedRegions() offers them to a display with no record, and persistActiveArea()
            // files them under the first target it saves.
            pendingLegacyRegions = legacy;
        }
    }

    // Runs after the carry-over so that the older regions are found, either in the saved map or as
    // the pending ones. With no target this gives the full mapping.
    const DisplayMappingRegions regions = storedRegions(keyOf(mapping.target));
    mapping.area.setRegions(regions.iPadRegion(), regions.displayRegion());
    mapping.mode = regions.mode();
    displayMapping = mapping;
    persistActiveArea(mapping);
}

// --- Recomputing ---------------------------------------------------------------------------------------

void AppCoordinator::updateDisplayMapping(const std::optional<ConnectedDevice>& device) {
    MappingChange change;
    change.forceAspectFit = true;
    change.device = device;
    updateDisplayMapping(change);
}

// Every change of the mapping comes through here. It resolves the target display, settles regions
// and mode, refits the iPad region, then saves, publishes, updates the pipeline and finally sends
// the overlay. Fields left empty in the change keep the current value, except the snapshot, which
// is then taken anew.
void AppCoordinator::updateDisplayMapping(const MappingChange& change) {
    const auto keep = shared_from_this();  // a subscriber of what is published may drop the last reference
    // A copy, not a reference: it is still compared after displayMapping has been overwritten.
    const DisplayMapping current = displayMapping.get();
    const ActiveDisplaySnapshot snap = change.snapshot ? *change.snapshot : displaySnapshotProvider();
    const bool snapshotUnchanged = snap == current.snapshot;

    ActiveArea area = change.area.value_or(current.area);
    DisplayMapping next;
    next.snapshot = snap;
    next.target = area.targetDisplay(snap);
    next.area = area;
    next.mode = current.mode;

    // The incoming device takes precedence, because connectedDevice is not published until further
    // down and the fit needs the new size now.
    const std::optional<ConnectedDevice> dev = change.device ? change.device : connectedDevice.get();
    std::optional<CGSize> ipadSize;
    if (dev) ipadSize = dev->ipadSize;

    // No display to drive: the mapping falls back to full. Nothing is saved in this state, so the
    // remembered regions are still there when a display returns.
    if (!next.target) {
        next.area.setRegions(unitRect, unitRect);
        next.mode = DisplayMappingMode::full;
    } else {
        const auto newKey = keyOf(next.target);
        const auto oldKey = keyOf(current.target);
        // Staying on the same display keeps what is in force; moving to another brings back what
        // was remembered for that one.
        const DisplayMappingRegions remembered = newKey == oldKey ? current.regions() : storedRegions(newKey);
        const bool sameTarget = current.target == next.target;
        // Decides whether the regions and lock in the change are meant for the display just
        // resolved. Moving from display 1 to an area naming 2 applies if 2 is the new target. If 2
        // is absent and the area resolves to 3, it does not, and 3 keeps its remembered regions.
        bool applies = sameTarget;
        if (change.area) {
            const platform::CGDirectDisplayID passedID = change.area->targetDisplayID();
            if (!(current.target && current.target->id == passedID))
                applies = sameTarget || passedID == next.target->id;
        }
        CGRect iPadRegion = remembered.iPadRegion();
        CGRect displayRegion = remembered.displayRegion();
        bool lock = remembered.mode() == DisplayMappingMode::matchAspect;
        if (applies) {
            // Only a region that differs from the current area counts as an edit. When switching
            // displays, regions merely carried along in the area thus do not overwrite those
            // remembered for the new one.
            if (area.iPadRegion() != current.area.iPadRegion()) iPadRegion = area.iPadRegion();
            if (area.displayRegion() != current.area.displayRegion()) displayRegion = area.displayRegion();
            if (change.lockAspect) lock = *change.lockAspect;
        }
        // Custom survives only while the lock is off. With the lock on no mode is passed, and
        // migrateLegacy() has the regions and the lock to go by.
        std::optional<DisplayMappingMode> keptMode;
        if (remembered.mode() == DisplayMappingMode::custom && !lock) keptMode = DisplayMappingMode::custom;
        // Explicit regions bypass everything worked out above, including the applies test.
        // setAreaMode() and setCustomRegion() use this after checking the target themselves.
        const DisplayMappingRegions regions =
            change.regions ? *change.regions
                           : DisplayMappingRegions::migrateLegacy(iPadRegion, displayRegion, keptMode, lock);
        next.area.setRegions(regions.iPadRegion(), regions.displayRegion());
        next.mode = regions.mode();
        // A turned iPad no longer fits a crop drawn for the other orientation.
        if (change.orientationChanged && applies && pencilMappingMode.get() == PencilMappingMode::absolute &&
            !(dev && next.mode == DisplayMappingMode::matchAspect))
            next.area.setRegions(unitRect, next.area.displayRegion());
    }

    // Taken before the refit, so a change that comes from the refit alone does not count towards
    // resetting the stroke. mappingUnchanged is taken after it and does see the fitted region.
    const bool areaUnchanged = next.area == current.area;
    bool refitted = false;
    if (dev && next.mode == DisplayMappingMode::matchAspect &&
        (change.forceAspectFit || change.orientationChanged || !snapshotUnchanged || !areaUnchanged ||
         current.mode != DisplayMappingMode::matchAspect)) {
        next.area.setRegions(aspectFitIPadRegion(next.target, ipadSize, next.area.displayRegion()),
                             next.area.displayRegion());
        refitted = true;
    }

    const bool mappingUnchanged = next == current;
    // Must be read before connectedDevice is written below. A first device finds it empty and does
    // not restart the session on its own; a device arriving while another is connected does.
    const bool restartSession = !snapshotUnchanged || (change.device && connectedDevice.get());
    const bool resetStroke =
        change.resetPencil || change.orientationChanged || current.target != next.target || !areaUnchanged;

    if (!mappingUnchanged) {
        // A change confined to the snapshot, such as a second display appearing, is published
        // without rewriting the saved settings.
        if (keyOf(next.target) != keyOf(current.target) || next.area != current.area ||
            next.mode != current.mode)
            persistActiveArea(next);
        displayMapping = next;
    }
    if (change.device) connectedDevice = change.device;
    // Without input the mapping is still saved and published, but there is no pipeline to update
    // and no overlay goes out.
    if (!input_) return;

    // Reads the published mapping and device, so it has to follow both writes above.
    const InputPipelineSnapshot pipelineSnapshot = makePipelineSnapshot();
    const bool displaysAppeared = current.snapshot.displays().empty() && !snap.displays().empty();
    // Capturing locals by reference works because onPipelineQueue() waits for the block to finish.
    onPipelineQueue([&](InputPipeline& p) {
        if (restartSession) {
            // Pending radio input is flushed before the new session begins, and the session is
            // told whether the start of a scroll was lost in doing so.
            const bool droppedScrollBegin = flushBluetoothInput(p);
            p.beginSession(snap.displays(), snap.bounds(), snap.primaryID(), droppedScrollBegin);
        } else if (resetStroke) {
            // The pencil may be down while the mapping changes under it. Queued samples are
            // dropped and a fresh pencil-down is demanded, so that a stroke begun under the old
            // mapping does not jump to where the new one would put it.
            if (auto radio = std::dynamic_pointer_cast<BluetoothTransport>(bluetooth_))
                radio->discardPencilInput();
            p.needsFreshPencilDown = true;
            p.resetRelativePencil();
            // The flag is optional: false means the pencil was last, while true and empty both
            // leave the finger's state alone. The stroke is ended with an identity mapping, which
            // keeps its point where it was instead of running it through the new regions.
            if (p.lastInputWasFinger == false) {
                p.cancelPendingMove();
                p.lastMappedPoint.reset();
                p.lastInputWasFinger.reset();
                if (const auto& injector = p.injector())
                    injector->endStrokeMapped([](platform::CGPoint point) { return std::optional(point); });
            }
        }
        if (displaysAppeared) p.blocksRetiredFingerScroll = false;
        // Comes last on either path, so the new settings land on a session or stroke state that
        // has already been reset.
        p.apply(pipelineSnapshot);
    });
    // With no display left the draw clutch cannot stay pressed. The flag is written only if it is
    // set, to avoid announcing a change that is none.
    if (restartSession && snap.displays().empty()) {
        ++drawClutchStatusGeneration;
        if (isDrawClutchPressed.get()) isDrawClutchPressed = false;
    }
    // A refit sends the overlay even if it produced the same region: an iPad that reconnects with
    // the same size leaves the mapping unchanged and still gets its area.
    if (refitted || !mappingUnchanged || change.sendOverlay) sendActiveAreaOverlay();
    if (!snapshotUnchanged) updateTabletProximity();
}

// Called inside onPipelineQueue() by both session restarts. Returns false when the Bluetooth
// transport is not a BluetoothTransport, as there is then nothing to flush.
bool AppCoordinator::flushBluetoothInput(InputPipeline&) {
    auto radio = std::dynamic_pointer_cast<BluetoothTransport>(bluetooth_);
    return radio && radio->flushPendingInput();
}

// An equal snapshot ends here, before any pipeline work. Otherwise the snapshot is handed over, so
// the update works on the one compared here and does not take a second.
void AppCoordinator::refreshDisplays() {
    ActiveDisplaySnapshot snapshot = displaySnapshotProvider();
    if (snapshot == displayMapping.get().snapshot) return;
    MappingChange change;
    change.snapshot = std::move(snapshot);
    updateDisplayMapping(change);
}

ActiveDisplaySnapshot AppCoordinator::liveDisplaySnapshot() const {
    return ActiveDisplaySnapshot::fromSystem(*displays_);
}

// --- Regions -------------------------------------------------------------------------------------------

DisplayMappingRegions AppCoordinator::storedRegions(const std::optional<DisplayKey>& key) const {
    if (!key) return DisplayMappingRegions::full();
    if (key->stable) {
        if (auto found = savedDisplayRegions.find(key->stable->uuidString());
            found != savedDisplayRegions.end())
            return found->second;
    } else if (auto found = sessionDisplayRegions.find(key->session); found != sessionDisplayRegions.end()) {
        return found->second;
    }
    return pendingLegacyRegions.value_or(DisplayMappingRegions::defaultForDisplay());
}

// Finds the largest centred iPad region with the shape of the display region. A full 1600 by 900
// display and a 1200 by 900 iPad in landscape give r = 1.778 / 1.333 = 1.333, so the size is 1 by
// 0.75 at y 0.125. With half the display's width r is 0.667, and the region becomes 0.667 wide at
// full height.
CGRect AppCoordinator::aspectFitIPadRegion(const std::optional<ActiveDisplay>& target,
                                           const std::optional<CGSize>& ipadSize,
                                           const CGRect& displayRegion) const {
    if (!target) return unitRect;
    // Stays in use when the size is missing, zero, negative or not finite; dividing by such a
    // height would spoil the whole region.
    double aspect = defaultIPadAspect;
    if (ipadSize && std::isfinite(ipadSize->width) && ipadSize->width > 0 &&
        std::isfinite(ipadSize->height) && ipadSize->height > 0)
        aspect = ipadSize->width / ipadSize->height;
    // The size is taken as landscape and turned here, so the iPad above counts as 0.75 in
    // portrait.
    if (currentIPadOrientation.get() == IPadOrientation::portrait) aspect = 1 / aspect;
    const CGRect region = validUnitRegion(displayRegion);
    const double r = (region.size.width * target->bounds.size.width) /
                     (region.size.height * target->bounds.size.height) / aspect;
    const CGSize size = r >= 1 ? CGSize{1, 1 / r} : CGSize{r, 1};
    return validUnitRegion(CGRect{{(1 - size.width) * 0.5, (1 - size.height) * 0.5}, size});
}

// Files the regions under the target display and writes the area and the lock flag beside them.
// Without a target it returns at once, so the fallback to full never replaces a remembered region.
void AppCoordinator::persistActiveArea(const DisplayMapping& mapping) {
    if (!mapping.target) return;
    const DisplayMappingRegions regions = mapping.regions();
    const DisplayKey key = DisplayKey::of(*mapping.target);
    if (!key.stable) {
        sessionDisplayRegions.insert_or_assign(key.session, regions);
        // The map is written although this display adds nothing to it. loadDisplayMapping() takes
        // a stored map as the sign that the older settings were already carried over.
        if (pendingLegacyRegions) PreferencesKey::saveDisplayMappingRegions(*defaults_, savedDisplayRegions);
    } else {
        auto [entry, inserted] = savedDisplayRegions.try_emplace(key.stable->uuidString(), regions);
        // try_emplace() leaves an existing entry alone, so a differing one is overwritten here; an
        // equal one costs no write.
        if (inserted || entry->second != regions) {
            entry->second = regions;
            PreferencesKey::saveDisplayMappingRegions(*defaults_, savedDisplayRegions);
        }
    }
    // Cleared once a display has taken the older regions, or further displays without a record
    // would inherit them too.
    pendingLegacyRegions.reset();
    PreferencesKey::saveActiveArea(*defaults_,
                                   mapping.area);  // an area that cannot be encoded writes nothing
    persistBool(PreferencesKey::lockAspect, mapping.mode == DisplayMappingMode::matchAspect);
}

// --- The settings page's operations ---------------------------------------------------------------------

void AppCoordinator::setActiveArea(const ActiveArea& area) {
    MappingChange change;
    change.area = area;
    updateDisplayMapping(change);
}

void AppCoordinator::setLockAspect(bool lock) {
    MappingChange change;
    change.lockAspect = lock;
    updateDisplayMapping(change);
}

// An id that is not in the fresh snapshot leaves the area as it was. The update still runs and
// takes in the new set of displays.
void AppCoordinator::selectDisplay(platform::CGDirectDisplayID displayID) {
    MappingChange change;
    change.snapshot = displaySnapshotProvider();
    ActiveArea area = displayMapping.get().area;
    for (const ActiveDisplay& display : change.snapshot->displays())
        if (display.id == displayID) {
            area.retarget(display);
            break;
        }
    change.area = area;
    updateDisplayMapping(change);
}

// Guards an edit made for one particular display. It returns the fresh snapshot only if the
// mapping is absolute, the target still equals that display, and the area resolves to it among the
// displays present now. Otherwise it applies the fresh snapshot and returns nothing, and the
// callers drop the edit.
std::optional<ActiveDisplaySnapshot> AppCoordinator::snapshotIfTargeting(const ActiveDisplay& display) {
    ActiveDisplaySnapshot fresh = displaySnapshotProvider();
    const DisplayMapping& mapping = displayMapping.get();
    if (pencilMappingMode.get() == PencilMappingMode::absolute && mapping.target == display) {
        ActiveArea area = mapping.area;
        if (area.targetDisplay(fresh) == display) return fresh;
    }
    MappingChange change;
    change.snapshot = std::move(fresh);
    updateDisplayMapping(change);
    return std::nullopt;
}

// Full discards the current regions. The other modes start from them, and for matchAspect the
// update then refits the iPad region to the kept display region.
void AppCoordinator::setAreaMode(DisplayMappingMode mode, const ActiveDisplay& display) {
    auto snap = snapshotIfTargeting(display);
    if (!snap) return;
    const ActiveArea& area = displayMapping.get().area;
    MappingChange change;
    change.snapshot = std::move(snap);
    change.regions = mode == DisplayMappingMode::full
                         ? DisplayMappingRegions::full()
                         : DisplayMappingRegions(area.iPadRegion(), area.displayRegion(), mode);
    updateDisplayMapping(change);
}

// Replaces one region and keeps the other. The mode becomes custom whatever it was, so editing
// under matchAspect also releases the lock.
void AppCoordinator::setCustomRegion(const ActiveDisplay& display, AreaRegion region, const CGRect& rect) {
    auto snap = snapshotIfTargeting(display);
    if (!snap) return;
    ActiveArea area = displayMapping.get().area;
    if (region == AreaRegion::iPadRegion) {
        area.setRegions(rect, area.displayRegion());
    } else {
        area.setRegions(area.iPadRegion(), rect);
    }
    MappingChange change;
    change.snapshot = std::move(snap);
    change.regions =
        DisplayMappingRegions(area.iPadRegion(), area.displayRegion(), DisplayMappingMode::custom);
    updateDisplayMapping(change);
}

// --- The pipeline ----------------------------------------------------------------------------------------

InputPipelineSnapshot AppCoordinator::makePipelineSnapshot() const {
    const DisplayMapping& mapping = displayMapping.get();
    InputPipelineSnapshot snapshot;
    snapshot.activeTransportKind = activeTransportKind.get();
    // Any single inactive reason, or input being stopped, is enough to make the session inactive.
    snapshot.sessionActive = inactiveReasons.empty() && !stoppingInput;
    snapshot.displaySnapshot = mapping.snapshot;
    snapshot.activeArea = mapping.area;
    if (mapping.target) snapshot.displayBounds = mapping.target->bounds;
    if (const auto& device = connectedDevice.get()) snapshot.ipadSize = device->ipadSize;
    snapshot.iPadOrientation = currentIPadOrientation.get();
    snapshot.pencilMappingMode = pencilMappingMode.get();
    snapshot.pencilRelativePointerSpeed = pencilRelativePointerSpeed.get();
    snapshot.fingerRelativePointerSpeed = fingerRelativePointerSpeed.get();
    snapshot.fingerTapEnabled = fingerTapEnabled.get();
    snapshot.fingerScrollEnabled = fingerScrollEnabled.get();
    snapshot.naturalScrolling = naturalScrolling.get();
    snapshot.drawClutchEnabled = drawClutchEnabled.get();
    snapshot.drawClutchKey = drawClutchKey.get();
    snapshot.recordingPencilShortcut = recordingPencilShortcut;
    snapshot.gamma = gamma.get();
    snapshot.activationEnabled = pencilActivationCompatibilityEnabled.get();
    snapshot.shortcuts = pencilShortcuts.get();
    snapshot.foreground = foreground;
    return snapshot;
}

// Hands over the complete settings whichever one changed, so there is no separate path per setting
// to keep in step.
void AppCoordinator::applyPipelineSnapshot() {
    if (!input_) return;
    const InputPipelineSnapshot snapshot = makePipelineSnapshot();
    onPipelineQueue([&snapshot](InputPipeline& p) { p.apply(snapshot); });
}

// Flushes and then begins in the same order as updateDisplayMapping(), but applies no new
// snapshot, for cases where the mapping itself has not changed.
void AppCoordinator::restartInputSession(const std::vector<ActiveDisplay>& displays,
                                         const std::vector<CGRect>& bounds,
                                         platform::CGDirectDisplayID primaryID) {
    onPipelineQueue([&](InputPipeline& p) {
        const bool droppedScrollBegin = flushBluetoothInput(p);
        p.beginSession(displays, bounds, primaryID, droppedScrollBegin);
    });
    if (displays.empty()) {
        ++drawClutchStatusGeneration;
        if (isDrawClutchPressed.get()) isDrawClutchPressed = false;
    }
}

// --- The overlay -------------------------------------------------------------------------------------------

void AppCoordinator::sendActiveAreaOverlay() {
    // The overlay goes out only while input runs, no update is being prepared, a transport is
    // connected and the cursor may be controlled. A call that fails one of these is dropped, not
    // queued, so it has to be made again later.
    if (stoppingInput || isPreparingForUpdate.get()) return;
    const auto kind = activeTransportKind.get();
    if (!kind || !storedState(*kind).isConnected()) return;
    if (!cursorAccess_->hasAccess()) return;
    ActiveAreaOverlay overlay;
    overlay.iPadRegion = NormalizedRect::full;
    overlay.displayRegion = NormalizedRect::full;
    // Relative mode uses no mapped area, so both regions are sent as full and the stored ones stay
    // untouched.
    if (pencilMappingMode.get() != PencilMappingMode::relative) {
        const ActiveArea& area = displayMapping.get().area;
        overlay.iPadRegion = normalized(validUnitRegion(area.iPadRegion()));
        overlay.displayRegion = normalized(validUnitRegion(area.displayRegion()));
    }
    // The injector belongs to the pipeline and is asked on its queue. With both finger settings
    // off the answer would not be used, so the wait is skipped.
    bool canPost = false;
    if (fingerTapEnabled.get() || fingerScrollEnabled.get())
        onPipelineQueue([&](InputPipeline& p) { canPost = p.injector() && p.injector()->canPost(); });
    if (fingerTapEnabled.get() && canPost) overlay.fingerTapEnabled = true;  // never false: left out
    if (fingerScrollEnabled.get() && canPost) overlay.fingerScrollEnabled = true;
    overlay.hostName = macDisplayName();
    overlay.hostPlatform = "mac";
    switch (*kind) {
        case TransportKind::usb:
            usb_->sendActiveArea(overlay);
            break;
        case TransportKind::wifi:
            wifi_->sendActiveArea(overlay);
            break;
        case TransportKind::bluetooth:
            bluetooth_->sendActiveArea(overlay);
            break;
    }
}

// --- Cursor access --------------------------------------------------------------------------------------

void AppCoordinator::handleCursorGrantChanged(double expiry) {
    // grantUntil is pipeline state, so even this single value is written on its queue.
    onPipelineQueue([expiry](InputPipeline& p) { p.grantUntil = expiry; });
}

// The displays have not changed, so the session restarts with the published ones. The cursor grant
// is not a published field; without the announcement at the end, observers would go on showing the
// old access.
void AppCoordinator::handleCursorAccessExpired() {
    const ActiveDisplaySnapshot snapshot = displayMapping.get().snapshot;
    restartInputSession(snapshot.displays(), snapshot.bounds(), snapshot.primaryID());
    sendObjectWillChange();
}

void AppCoordinator::handleCursorAccessRenewed() {
    sendObjectWillChange();
}

}  // namespace quillcast
