// The coordinator's settings: reading them from the user defaults at start-up (each through its
// property, so its on-change rule runs once with the initial value as the old one), the rules that
// store a change and hand it to the pipeline, the iPad orientation, the pencil test flag and the
// pencil shortcuts with their legacy mirror. Main thread only.
#include "Quillcast_Mac/App/AppCoordinator.hpp"
#include "Quillcast_Mac/Input/PreferencesKey.hpp"

namespace quillcast {

namespace {

// The built-in action a global binding stands for, when it stands for one.
std::optional<PencilButtonAction> mirroredAction(const PencilBinding& binding) {
    if (binding == PencilBinding::defaultKeyBinding()) return PencilButtonAction::toggleEraser;
    return binding.action;
}

// Stores `value` under `key` unless it equals `old`; true when it stored.
template <class T>
bool storeChange(platform::UserDefaults& defaults, std::string_view key, const T& value, const T& old) {
    if (value == old) return false;
    defaults.set(std::string(key), platform::PropertyList(value));
    return true;
}

PencilBinding bindingFor(PencilButtonAction action) {
    if (action == PencilButtonAction::toggleEraser) return PencilBinding::defaultKeyBinding();
    return PencilBinding::builtin(action);
}

}  // namespace

void AppCoordinator::readSettings() {
    const platform::UserDefaults& store = *defaults_;
    gamma = PreferencesKey::loadGamma(store);
    pencilRelativePointerSpeed = PreferencesKey::loadPencilRelativePointerSpeed(store);
    fingerRelativePointerSpeed = PreferencesKey::loadFingerRelativePointerSpeed(store);
    if (store.string(PreferencesKey::pencilMappingMode))
        pencilMappingMode = PreferencesKey::loadPencilMappingMode(store);
    fingerTapEnabled = PreferencesKey::loadBool(store, PreferencesKey::fingerTapEnabled, false);
    fingerScrollEnabled = PreferencesKey::loadBool(store, PreferencesKey::fingerScrollEnabled, false);
    naturalScrolling = PreferencesKey::loadNaturalScrolling(store);
    currentIPadOrientation = PreferencesKey::loadIPadOrientation(store).value_or(IPadOrientation::landscape);
    drawClutchEnabled = PreferencesKey::loadBool(store, PreferencesKey::drawClutchEnabled, true);
    drawClutchKey = PreferencesKey::loadDrawClutchKey(store).value_or(DrawClutchKey::leftShift);
    hasInputMonitoring = inputMonitoringCheck_();
    markPencilTestDone(PreferencesKey::loadBool(store, PreferencesKey::pencilTestDone, false));
    pencilActivationCompatibilityEnabled =
        PreferencesKey::loadBool(store, PreferencesKey::pencilActivationCompatibilityEnabled, true) &&
        isPencilActivationCompatibilitySupported;
}

// --- On-change rules ----------------------------------------------------------------------------------

void AppCoordinator::didSetPencilMappingMode(PencilMappingMode old) {
    const PencilMappingMode mode = pencilMappingMode.get();
    if (!input_ || mode == old) return;
    defaults_->set(std::string(PreferencesKey::pencilMappingMode),
                   platform::PropertyList(std::string(rawValue(mode))));
    MappingChange change;
    change.forceAspectFit = mode == PencilMappingMode::absolute;
    change.resetPencil = true;
    change.sendOverlay = true;
    updateDisplayMapping(change);
}

void AppCoordinator::didSetPencilRelativePointerSpeed(double old) {
    if (storeChange(*defaults_, PreferencesKey::pencilRelativePointerSpeed, pencilRelativePointerSpeed.get(),
                    old))
        applyPipelineSnapshot();
}

void AppCoordinator::didSetFingerRelativePointerSpeed(double old) {
    if (storeChange(*defaults_, PreferencesKey::fingerRelativePointerSpeed, fingerRelativePointerSpeed.get(),
                    old))
        applyPipelineSnapshot();
}

// The iPad shows the finger switches, so they go into the overlay too.
void AppCoordinator::didSetFingerTapEnabled(bool old) {
    if (!storeChange(*defaults_, PreferencesKey::fingerTapEnabled, fingerTapEnabled.get(), old)) return;
    applyPipelineSnapshot();
    sendActiveAreaOverlay();
}

void AppCoordinator::didSetFingerScrollEnabled(bool old) {
    if (!storeChange(*defaults_, PreferencesKey::fingerScrollEnabled, fingerScrollEnabled.get(), old)) return;
    applyPipelineSnapshot();
    sendActiveAreaOverlay();
}

void AppCoordinator::didSetNaturalScrolling(bool old) {
    if (storeChange(*defaults_, PreferencesKey::naturalScrolling, naturalScrolling.get(), old))
        applyPipelineSnapshot();
}

// --- Operations -----------------------------------------------------------------------------------------

void AppCoordinator::setIPadOrientation(IPadOrientation orientation,
                                        const std::optional<ActiveDisplaySnapshot>& snapshot) {
    if (orientation == currentIPadOrientation.get()) return;
    const auto keep = shared_from_this();  // a subscriber may drop the last reference
    currentIPadOrientation = orientation;
    PreferencesKey::saveIPadOrientation(*defaults_, orientation);
    MappingChange change;
    change.snapshot = snapshot;
    change.orientationChanged = true;
    updateDisplayMapping(change);
}

void AppCoordinator::markPencilTestDone(bool done) {
    const auto store = defaults_;  // a subscriber may release the coordinator
    didCompletePencilTest = done;
    store->set(std::string(PreferencesKey::pencilTestDone), platform::PropertyList(done));
}

void AppCoordinator::markPencilTestIfInputReceived() {
    if (didCompletePencilTest.get()) return;
    bool received = false;
    onPipelineQueue([&](InputPipeline& p) { received = p.receivedInput; });
    if (received) markPencilTestDone(true);  // stored, so a later launch knows the test was done
}

bool AppCoordinator::applyPencilShortcuts(const PencilShortcuts& shortcuts) {
    if (pencilLoadFailed || !shortcuts.isValid()) return false;
    if (pencilStore_) {
        try {
            pencilStore_->save(shortcuts);
        } catch (const std::exception&) {
            return false;
        }
    }
    if (auto action = mirroredAction(shortcuts.squeeze))
        PreferencesKey::saveButtonAction(*defaults_, *action, PreferencesKey::squeezeAction);
    if (auto action = mirroredAction(shortcuts.doubleTap))
        PreferencesKey::saveButtonAction(*defaults_, *action, PreferencesKey::doubleTapAction);
    ++pencilRevision;
    const auto keep = shared_from_this();  // a subscriber may drop the last reference
    pencilShortcuts = shortcuts;
    // The pipeline's copy of the bindings follows at once, and the resolver starts afresh.
    installPencilResolver();
    return true;
}

PencilButtonAction AppCoordinator::squeezeAction() const {
    return mirroredAction(pencilShortcuts.get().squeeze).value_or(PencilButtonAction::disabled);
}

PencilButtonAction AppCoordinator::doubleTapAction() const {
    return mirroredAction(pencilShortcuts.get().doubleTap).value_or(PencilButtonAction::disabled);
}

void AppCoordinator::setSqueezeAction(PencilButtonAction action) {
    PencilShortcuts shortcuts = pencilShortcuts.get();
    shortcuts.squeeze = bindingFor(action);
    applyPencilShortcuts(shortcuts);
}

void AppCoordinator::setDoubleTapAction(PencilButtonAction action) {
    PencilShortcuts shortcuts = pencilShortcuts.get();
    shortcuts.doubleTap = bindingFor(action);
    applyPencilShortcuts(shortcuts);
}

}  // namespace quillcast
