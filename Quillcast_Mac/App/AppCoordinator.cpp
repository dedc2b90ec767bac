/*
 * Builds the application's coordinator in two stages, wires the transports and services to it, and
 * starts and stops input. Construction fills gaps in the given collaborators, loads settings,
 * builds the input pipeline, installs callbacks and subscriptions, and starts the system services
 * last. Pencil input takes one of two roads: with realtime on, transports hold the pipeline itself
 * and feed it from their own queues; otherwise their events come through the coordinator. Settings
 * reach the pipeline as whole snapshots applied on its queue. stopInput undoes the running state,
 * and its order matters because transports can report back while they are being stopped.
 */
#include "Quillcast_Mac/App/AppCoordinator.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "Quillcast_Mac/App/TransportRouter.hpp"
#include "Quillcast_Mac/App/UpdaterService.hpp"
#include "Quillcast_Mac/Input/BluetoothEventReplaying.hpp"
#include "Quillcast_Mac/Input/CGEventInjector.hpp"
#include "Quillcast_Mac/Transports/USB/USBTransport.hpp"
#include "platform/AppKit/NSApplication.hpp"
#include "platform/AppKit/SimulatedWorkspace.hpp"
#include "platform/AppKit/SystemNotificationCenters.hpp"
#include "platform/CoreGraphics/CGEventAccess.hpp"
#include "platform/CoreGraphics/SimulatedDisplays.hpp"
#include "platform/CoreGraphics/SimulatedWindowServer.hpp"
#include "platform/Dispatch/Executor.hpp"
#include "platform/Foundation/JSONCoding.hpp"
#include "platform/Foundation/ProcessTable.hpp"
#include "platform/Precondition.hpp"

namespace quillcast {

namespace {

template <class F>
void invokeCopy(const std::function<F>& callback, auto&&... arguments) {
    if (!callback) return;
    auto copy = callback;
    copy(std::forward<decltype(arguments)>(arguments)...);
}

// Where the cursor is now: the location of a fresh event from the window server.
RelativePointerMapper::CursorPosition liveCursorPosition() {
    return []() -> std::optional<platform::CGPoint> {
        auto event = platform::SimulatedWindowServer::system()->createEvent(nullptr);
        // Without an event there is no location to read, so the mapper is told that the position
        // is unknown instead of being given a false origin.
        if (!event) return std::nullopt;
        return event->location();
    };
}

}  // namespace

// Construction has two stages because weak_from_this() yields a usable pointer only once a
// shared_ptr owns the object, and initialize() hands such pointers to its callbacks. The
// constructor receives a copy of the dependencies, so the struct is still whole when initialize()
// moves its members out.
std::shared_ptr<AppCoordinator> AppCoordinator::make(Dependencies dependencies) {
    QC_PRECONDITION(dependencies.usb && dependencies.bluetooth,
                    "the coordinator needs its USB and Bluetooth transports");
    auto coordinator = std::make_shared<AppCoordinator>(Private{}, dependencies);
    coordinator->initialize(dependencies);
    return coordinator;
}

// B1: the fields' first values, realtime and the user defaults.
AppCoordinator::AppCoordinator(Private, Dependencies dependencies)
    : realtime(dependencies.startsSystemServices || dependencies.forceRealtime),
      startsSystemServices(dependencies.startsSystemServices),
      defaults_(dependencies.defaults ? dependencies.defaults : platform::UserDefaults::standard()) {}

AppCoordinator::~AppCoordinator() = default;

// Runs once, from make(). The steps depend on each other: the clock is set before the cursor
// monitor and the pipeline copy it, settings are read before the first snapshot is made from them,
// and the pipeline exists before callbacks can deliver input to it. Members of d are moved out
// along the way, so a later step must use the coordinator's own field.
void AppCoordinator::initialize(Dependencies& d) {
    // B2: legacy pause keys, then the Bluetooth transport's route records.
    for (std::string_view key : legacyPauseKeys) defaults_->remove(key);
    usb_ = std::move(d.usb);
    bluetooth_ = std::move(d.bluetooth);
    bluetoothControls_ = CoordinatorBluetooth::of(bluetooth_);
    // The route defaults are set on the transport's I/O queue. A caller already on that queue sets
    // them directly instead of submitting work to the queue it is occupying.
    if (bluetooth_->isOnIOQueue()) {
        bluetooth_->setRouteDefaults(defaults_);
    } else {
        bluetooth_->runOnIOQueue([&] { bluetooth_->setRouteDefaults(defaults_); });
    }

    // B3: pencil shortcuts; an unreadable file falls back to the older settings.
    pencilStore_ = std::move(d.pencilStore);
    // Having no store and failing to load both end with the legacy settings, but only the failure
    // sets pencilLoadFailed, so later code can tell the two cases apart.
    if (!pencilStore_) {
        pencilShortcuts = PencilShortcuts::fromLegacyDefaults(*defaults_);
    } else {
        try {
            pencilShortcuts = pencilStore_->load(*defaults_);
        } catch (const std::exception&) {
            pencilShortcuts = PencilShortcuts::fromLegacyDefaults(*defaults_);
            pencilLoadFailed = true;
        }
    }

    // B4: the last tablet; absent when missing or undecodable.
    if (auto data = defaults_->data(mappingTabletKey))
        lastMappingTablet = platform::decodeJSONIfValid<MappingTablet>(*data);

    // B5: services.
    keychain_ = std::move(d.keychain);
    wifi_ = d.wifi ? WiFiTransport::make(std::move(*d.wifi)) : WiFiTransport::make();
    clock_ = d.clock ? std::move(d.clock) : [] { return platform::Executor::current().clock().uptime(); };
    auto postAccess = d.postAccessCheck ? std::move(d.postAccessCheck)
                                        : [] { return platform::CGPreflightPostEventAccess(); };
    cursorAccess_ = CursorAccessMonitor::make(postAccess, clock_, std::move(d.refresh));
    // Filled in before withDefaults() completes the empty members, so that permissions share the
    // coordinator's defaults store unless the caller gave another.
    if (!d.permissions.defaults) d.permissions.defaults = defaults_;  // permissions
    permissions_ = std::move(d.permissions).withDefaults();
    inputMonitoringCheck_ = d.inputMonitoringCheck ? std::move(d.inputMonitoringCheck)
                                                   : [] { return platform::CGPreflightListenEventAccess(); };
    // With the minimum at 27, the default osMajorVersion of 26 gives false, and 27 or later gives
    // true.
    isPencilActivationCompatibilitySupported = d.osMajorVersion >= pencilActivationMinimumMajorVersion;
    center_ = d.notificationCenter ? std::move(d.notificationCenter)
                                   : platform::NotificationCenter::defaultCenter();
    workspaceCenter_ =
        d.workspaceCenter ? std::move(d.workspaceCenter) : platform::workspaceNotificationCenter();
    distributedCenter_ =
        d.distributedCenter ? std::move(d.distributedCenter) : platform::distributedNotificationCenter();
    makeUpdateService_ = d.makeUpdateService ? std::move(d.makeUpdateService) : [] {
        return std::shared_ptr<UpdateServicing>(UpdaterService::makeDefault());
    };
    loginItemService_ = std::move(d.loginItemService);
    displays_ = d.displays ? std::move(d.displays) : platform::SimulatedDisplays::system();
    // This closure holds a plain this, unlike the callbacks installed on other objects. That works
    // because the coordinator owns it; a copy kept elsewhere must not outlive the coordinator.
    displaySnapshotProvider = [this] { return liveDisplaySnapshot(); };
    // Session interruptions and input wiring.
    workspace_ = d.workspace ? std::move(d.workspace) : platform::SimulatedWorkspace::system();
    processes_ = d.processes ? std::move(d.processes) : std::make_shared<platform::LiveProcessTable>();
    // Captures the two shared pointers by value and not the coordinator, so the resolver, which is
    // a member, does not keep its own owner alive.
    pencilResolver.frontmost = [workspace = workspace_, processes = processes_] {
        return PencilShortcutResolver::defaultFrontmost(*workspace, *processes);
    };

    // B6: the display mapping; B7: the other settings.
    loadDisplayMapping();
    // Read before the pipeline exists and before subscribe(): the on-change rules have no pipeline
    // to update yet, and the loaded values are not written straight back to the defaults.
    readSettings();

    // B8: the input queue.
    inputQueue_ = realtime ? platform::DispatchQueue::make(std::string(inputQueueLabel),
                                                           platform::DispatchQoS::userInteractive)
                           : platform::DispatchQueue::main();

    // B9 and B10.
    makePipeline(d);

    wireServices();
    // Follows the wiring and the loading of settings, so a change made from here on is one to be
    // stored.
    subscribe();
    // B14: the pencil resolver and the keyboard clutch (input wiring).
    installPencilResolver();
    makeKeyboardClutchMonitor(d);
    updateKeyboardClutchMonitor(drawClutchEnabled.get(), drawClutchKey.get());
    // B15.
    if (startsSystemServices) startSystemServices();
}

// B9: the pipeline with the first snapshot; B10: real-time input reaches it from the transports' own
// queues.
void AppCoordinator::makePipeline(Dependencies& d) {
    injector_ = d.injector ? std::move(d.injector) : makeDefaultInjector();
    // The finger pointer and the relative pencil get separate mappers by default, so movement
    // tracked for one does not disturb the other.
    auto pointerMapper = d.pointerMapper ? std::move(d.pointerMapper)
                                         : std::make_shared<RelativePointerMapper>(liveCursorPosition());
    auto pencilMapper = d.pencilMapper ? std::move(d.pencilMapper)
                                       : std::make_shared<RelativePointerMapper>(liveCursorPosition());
    const InputPipelineSnapshot first = makePipelineSnapshot();
    auto pipeline =
        InputPipeline::make(inputQueue_, injector_, std::move(pointerMapper), std::move(pencilMapper),
                            std::move(d.clutchKeyState), bluetooth_->eventReplayer(), first, clock_);
    // The injector has no input queue yet (that comes with real-time input below), so these run here.
    auto* cgInjector = dynamic_cast<CGEventInjector*>(injector_.get());
    // Null for an injector of another type, which then goes without the admission check, the
    // sample recorder and the input queue.
    if (cgInjector) {
        cgInjector->setInputAdmitted(pipeline->makeInputAdmission());
        cgInjector->setOnPointerSample(pipeline->makePostedSampleRecorder());
    }
    if (auto replayer = bluetooth_->eventReplayer())
        replayer->setAcceptsContactPacing(pipeline->makeContactPacingCheck());
    injector_->setPencilActivationCompatibilityEnabled(first.activationEnabled);
    // Must precede the next call, since onPipelineQueue() does nothing while input_ is empty. The
    // block may capture first by reference because it has finished by the time that call returns.
    input_ = pipeline;
    onPipelineQueue([&first](InputPipeline& p) { p.apply(first); });

    // The transports get the pipeline only after the first snapshot has been applied, so the
    // earliest event is already handled with the loaded settings. Without realtime they are left
    // unattached and report through onEvent instead.
    if (realtime) {
        if (cgInjector) cgInjector->setInputQueue(inputQueue_);
        if (auto wired = std::dynamic_pointer_cast<USBTransport>(usb_)) wired->input = input_;
        wifi_->input = input_;
        bluetooth_->attach(input_);
    }
}

// The closures hold the coordinator weakly because it owns the objects that store them; a strong
// pointer would form a cycle and the coordinator would never be destroyed. Once it is gone, a late
// callback does nothing.
void AppCoordinator::wireServices() {
    const std::weak_ptr<AppCoordinator> weak = weak_from_this();
    // B11: the cursor-access grant.
    cursorAccess_->onGrantChanged = [weak](double expiry) {
        if (auto self = weak.lock()) self->handleCursorGrantChanged(expiry);
    };
    cursorAccess_->onDenied = [weak] {
        if (auto self = weak.lock()) self->handleCursorAccessDenied();
    };
    cursorAccess_->onExpired = [weak] {
        if (auto self = weak.lock()) self->handleCursorAccessExpired();
    };
    cursorAccess_->onRenewed = [weak] {
        if (auto self = weak.lock()) self->handleCursorAccessRenewed();
    };

    // B12: the transports, in the order USB, Bluetooth, Wi-Fi, then the services around them.
    wireTransportCallbacks(*usb_, TransportKind::usb);
    wireTransportCallbacks(*bluetooth_, TransportKind::bluetooth);
    wireTransportCallbacks(*wifi_, TransportKind::wifi);
    wifi_->onRTT = [weak](double milliseconds) {
        if (auto self = weak.lock()) self->handleRoundTrip(TransportKind::wifi, milliseconds);
    };
    bluetooth_->onRTT = [weak](double milliseconds) {
        if (auto self = weak.lock()) self->handleRoundTrip(TransportKind::bluetooth, milliseconds);
    };
    wireArbitration();
    if (auto wired = std::dynamic_pointer_cast<USBTransport>(usb_)) {
        wired->setDefaults(defaults_);
        wired->onPhysicalAttachments = [weak](const std::vector<USBPhysicalAttachment>& rows) {
            auto self = weak.lock();
            // Assigned only when the rows differ, so a repeated report of the same attachments
            // does not notify observers again.
            if (self && self->usbAttachments.get() != rows) self->usbAttachments = rows;
        };
    }
    wireDeviceLists();
    wireManualConnections();
    wireTrust();
}

void AppCoordinator::wireTransportCallbacks(Transport& transport, TransportKind kind) {
    const std::weak_ptr<AppCoordinator> weak = weak_from_this();
    transport.onState = [weak, kind](const ConnectionState& state) {
        auto self = weak.lock();
        // State reports are dropped while an update is being prepared but, unlike the device
        // reports below, not for stoppingInput. A state report during an ordinary stop therefore
        // still reaches handleTransportState(), and stopInput() has to clear the stored states
        // after stopping the transports.
        if (!self || self->isPreparingForUpdate.get()) return;
        self->handleTransportState(kind, state);
    };
    // In realtime mode makePipeline() has already connected the transports to the pipeline, so
    // onEvent stays unset and events do not pass through the coordinator as well.
    if (!realtime) {
        transport.onEvent = [weak, kind](const PencilEvent& event) {
            if (auto self = weak.lock()) self->handleTransportEvent(kind, event);
        };
    }
    transport.onDeviceConnected = [weak, kind](const ConnectedDevice& device) {
        auto self = weak.lock();
        // A device reported in the middle of a stop or an update is ignored, so it cannot bring
        // back a connection that is being torn down.
        if (!self || self->isPreparingForUpdate.get() || self->stoppingInput) return;
        self->handleDeviceConnected(kind, device);
    };
    transport.onDeviceInfo = [weak, kind](const DeviceInfo& info) {
        auto self = weak.lock();
        if (!self || self->isPreparingForUpdate.get() || self->stoppingInput) return;
        self->handleDeviceInfo(kind, info);
    };
}

// Adds five subscriptions, or ten with the system services: gamma, the screen parameters and three
// settings, plus five system notices. The setting subscriptions skip the current value, so
// subscribing itself stores nothing.
void AppCoordinator::subscribe() {
    const std::weak_ptr<AppCoordinator> weak = weak_from_this();
    // 1: gamma is stored as a Double; this one holds the defaults, not the coordinator.
    cancellables_ += gamma.subscribe(
        [store = defaults_](float value) {
            // Widening is exact: 2.2f is stored as about 2.20000005, and narrowing that back gives
            // the same float.
            store->set(std::string(gammaKey), platform::PropertyList(static_cast<double>(value)));
        },
        platform::CurrentValue::skip);
    // 2: screen parameters.
    auto refresh = [weak](const platform::Notification&) {
        if (auto self = weak.lock()) self->refreshDisplays();
    };
    cancellables_ += center_->addObserver(
        std::string(platform::applicationDidChangeScreenParametersNotification), nullptr, nullptr, refresh);
    // 3: only with the system services.
    if (startsSystemServices) {
        auto main = platform::DispatchQueue::main();
        // Permissions: the cursor grant renewed on activation and on an accessibility change.
        auto renew = [weak](Activation activation) {
            return [weak, activation](const platform::Notification&) {
                if (auto self = weak.lock()) self->renewCursorAccessOnActivation(activation);
            };
        };
        cancellables_ +=
            distributedCenter_->addObserver(std::string(platform::accessibilityAPINotification), nullptr,
                                            main, renew(Activation::accessibilityChanged));
        cancellables_ +=
            center_->addObserver(std::string(platform::NSApplication::didBecomeActiveNotification), nullptr,
                                 main, renew(Activation::applicationBecameActive));
        cancellables_ +=
            workspaceCenter_->addObserver(std::string(platform::workspaceDidActivateApplicationNotification),
                                          nullptr, nullptr, [weak](const platform::Notification&) {
                                              if (auto self = weak.lock()) self->trackFrontmostApplication();
                                          });
        cancellables_ += workspaceCenter_->addObserver(
            std::string(platform::workspaceScreensDidSleepNotification), nullptr, main, refresh);
        cancellables_ += workspaceCenter_->addObserver(
            std::string(platform::workspaceScreensDidWakeNotification), nullptr, main, refresh);
    }
    // 4 to 6: the clutch and activation settings are stored on change.
    cancellables_ += drawClutchEnabled.subscribe(
        [weak](bool value) {
            if (auto self = weak.lock()) self->persistDrawClutchEnabled(value);
        },
        platform::CurrentValue::skip);
    cancellables_ += drawClutchKey.subscribe(
        [weak](DrawClutchKey key) {
            if (auto self = weak.lock()) self->persistDrawClutchKey(key);
        },
        platform::CurrentValue::skip);
    cancellables_ += pencilActivationCompatibilityEnabled.subscribe(
        [weak](bool value) {
            if (auto self = weak.lock()) self->persistPencilActivationCompatibility(value);
        },
        platform::CurrentValue::skip);
}

void AppCoordinator::persistBool(std::string_view key, bool value) {
    defaults_->set(std::string(key), platform::PropertyList(value));
}

const std::shared_ptr<UpdateChecker>& AppCoordinator::updateChecker() {
    if (!updateChecker_) {
        auto checker = std::make_shared<UpdateChecker>(defaults_, makeUpdateService_);
        const std::weak_ptr<AppCoordinator> weak = weak_from_this();
        // Answers false only when the coordinator is gone. A repeated request still answers true
        // but does not stop input a second time.
        checker->prepareForInstallation = [weak] {
            auto self = weak.lock();
            if (!self) return false;
            if (!self->isPreparingForUpdate.get()) {
                // Set before stopInput(), so that the transports' state and device reports during
                // the stop are dropped and a call to startSystemServices() returns early.
                self->isPreparingForUpdate = true;
                self->stopInput();
            }
            return true;
        };
        checker->resumeAfterCancelledInstallation = [weak] {
            auto self = weak.lock();
            // A cancellation with no preparation behind it must not restart services, so it is
            // ignored.
            if (!self || !self->isPreparingForUpdate.get()) return;
            // Cleared first, because startSystemServices() refuses to run while the flag is set,
            // and the clutch monitor stays stopped for the same reason.
            self->isPreparingForUpdate = false;
            self->updateKeyboardClutchMonitor(self->drawClutchEnabled.get(), self->drawClutchKey.get());
            self->startSystemServices();
        };
        updateChecker_ = std::move(checker);
    }
    return updateChecker_;
}

const std::shared_ptr<LaunchAtLoginManager>& AppCoordinator::launchAtLogin() {
    if (!launchAtLogin_) {
        // The system's login item is looked up at first use, and only when none was supplied.
        if (!loginItemService_) loginItemService_ = platform::SMAppService::mainApp();
        launchAtLogin_ =
            std::make_shared<LaunchAtLoginManager>(loginItemService_, platform::DispatchQueue::main());
    }
    return launchAtLogin_;
}

// --- Start-up ---------------------------------------------------------------------------------------

void AppCoordinator::startSystemServices() {
    if (!startsSystemServices || isPreparingForUpdate.get()) return;
    installSessionObservers();
    if (cursorAccess_->hasAccess()) {
        removeAccessibilityObserver();
        usb_->start();
        bluetooth_->start();
        wifi_->start();
        return;
    }
    listUSBAttachmentsWithoutStarting();
    state = ConnectionState::error(std::string(permissionRequiredMessage));
    installAccessibilityObserver();
}

void AppCoordinator::listUSBAttachmentsWithoutStarting() {
    auto wired = std::dynamic_pointer_cast<USBTransport>(usb_);
    // A USB collaborator of another type, or one that declines to observe attachments, leaves the
    // list as it is.
    if (!wired || !wired->observeAttachments()) return;
    wired->hub();
    wired->loadAttachedDevices();
    wired->refreshMuxSnapshot();
}

void AppCoordinator::handleCursorAccessDenied() {
    // Comes first, because stopInput() removes the accessibility observer and finishes by
    // publishing a disconnected state. In the reverse order the permission error would be
    // overwritten and nothing would be listening for the grant.
    stopInput();
    state = ConnectionState::error(std::string(permissionRequiredMessage));
    installAccessibilityObserver();
}

// --- Shutdown ---------------------------------------------------------------------------------------

void AppCoordinator::stopInput() {
    // Stopping a transport can lead back here through its callbacks. The nested call returns at
    // once and leaves the outer one to finish.
    if (stoppingInput) return;
    stoppingInput = true;
    ++stopInputCount;
    const auto keep = shared_from_this();  // a transport's report may drop the last outside reference
    // Makes interruptions already queued stale: one queued under generation 4 finds 5 on the main
    // queue and is dropped.
    ++observerGeneration;
    sessionObservers_.cancelAll();
    stopWirelessSummary();
    cursorAccess_->invalidate();
    finishManualAttempt();
    resetPencilResolverCache();
    removeAccessibilityObserver();
    applyPipelineSnapshot();
    resetPipelineForStop();
    ++drawClutchStatusGeneration;
    // Published only when it changes, so stopping with the clutch already released notifies
    // nobody.
    if (isDrawClutchPressed.get()) isDrawClutchPressed = false;
    if (keyboardClutchMonitor) keyboardClutchMonitor->stop();
    usb_->stop();
    wifi_->stop();
    bluetooth_->stop();
    exitUSBDeferral("stopped");
    transportStates.clear();
    transportDevices.clear();
    activeTransportKind = std::nullopt;
    connectedDevice = std::nullopt;
    // A second snapshot, because the route, states and devices have been cleared since the first.
    // It is still taken with stoppingInput set.
    applyPipelineSnapshot();
    // Written after the transports have stopped, so it replaces whatever state they published on
    // the way down.
    state = ConnectionState::disconnected();
    stoppingInput = false;
}

// --- Pipeline ---------------------------------------------------------------------------------------

void AppCoordinator::onPipelineQueue(const std::function<void(InputPipeline&)>& block) {
    if (!input_) return;
    InputPipeline& pipeline = *input_;
    if (realtime && !inputQueue_->isCurrent()) {
        inputQueue_->sync([&] { block(pipeline); });
    } else {
        block(pipeline);
    }
}

}  // namespace quillcast
