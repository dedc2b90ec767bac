// A coordinator without system services (its pipeline runs inline on the main queue) over an in-memory
// store, simulated displays, a recording USB transport and an injector that counts what the pipeline
// hands it; writes to the store are counted per key.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "Quillcast_Mac/App/AppCoordinator.hpp"
#include "Quillcast_Mac/Input/PreferencesKey.hpp"
#include "platform/CoreGraphics/SimulatedDisplays.hpp"
#include "platform/Dispatch/ManualExecutor.hpp"
#include "tests/Quillcast_Mac/App/CoordinatorDependencies.hpp"
#include "tests/support/FakeBluetoothTransport.hpp"
#include "tests/support/FakeTransport.hpp"
#include "tests/support/QuietInjector.hpp"

namespace quillcast::settingstest {

// Counts snapshots (every apply sets the gamma) and stroke endings; posts nothing.
class CountingInjector final : public testing::QuietInjector {
  public:
    // Goes up on every set, even to the value already held, so it counts applied snapshots rather
    // than changes.
    int gammaSets = 0;
    int strokeEndings = 0;
    bool posts = true;
    float gamma() const override { return gamma_; }
    void setGamma(float g) override {
        gamma_ = g;
        ++gammaSets;
    }
    void endStrokeMapped(const Remap&) override { ++strokeEndings; }
    bool canPost() const override { return posts; }

  private:
    float gamma_ = 1;
};

inline constexpr const char* uuidA = "11111111-2222-3333-4444-555555555555";
inline constexpr const char* uuidB = "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE";

inline platform::SimulatedDisplays::Display display(platform::CGDirectDisplayID id, const char* uuid,
                                                    platform::CGRect bounds) {
    platform::SimulatedDisplays::Display d;
    d.id = id;
    // A string must not be built from a null pointer, so a null uuid leaves the field at its
    // default.
    if (uuid) d.uuid = uuid;
    d.bounds = bounds;
    return d;
}

inline ConnectedDevice iPad(double width = 2048, double height = 1536) {
    ConnectedDevice d;
    d.modelIdentifier = "iPad13,4";
    d.ipadSize = platform::CGSize{width, height};
    return d;
}

// Holds the collaborators outside the coordinator, so a test can change them before make and still
// watch them afterwards.
struct SettingsFixture : ::testing::Test {
    platform::ManualExecutor executor;
    std::shared_ptr<platform::UserDefaults> defaults = std::make_shared<platform::UserDefaults>();
    std::shared_ptr<testing::FakeTransport> usb = testing::FakeTransport::make(TransportKind::usb);
    std::shared_ptr<testing::FakeBluetoothTransport> bluetooth = testing::FakeBluetoothTransport::make();
    std::shared_ptr<platform::SimulatedDisplays> displays =
        std::make_shared<platform::SimulatedDisplays>(std::vector{display(1, uuidA, {0, 0, 1920, 1080})}, 1);
    std::shared_ptr<CountingInjector> injector = std::make_shared<CountingInjector>();
    // Filled by the observers that countWrites adds, so a key not passed to it stays at 0 however
    // often it is written.
    std::map<std::string, int> writes;
    platform::SubscriptionSet watches;
    // Read when make runs; a change after that does not reach a coordinator already built.
    int osMajorVersion = 26;

    // Each call builds a new coordinator over the same store, displays and injector, so a second
    // one starts from what the first one saved and the counters run on across both.
    std::shared_ptr<AppCoordinator> make() {
        auto d = testing::coordinatorDependencies(executor, usb, bluetooth);
        d.injector = injector;
        d.defaults = defaults;
        d.startsSystemServices = false;
        d.osMajorVersion = osMajorVersion;
        d.displays = displays;
        return AppCoordinator::make(std::move(d));
    }

    // Counts every later write of each key.
    void countWrites(std::initializer_list<std::string_view> keys) {
        // The observer owns a copy of the key, since the string views last no longer than the
        // caller's text.
        for (std::string_view key : keys)
            watches += defaults->observe(std::string(key),
                                         [this, k = std::string(key)](const auto&) { ++writes[k]; });
    }
    int writesOf(std::string_view key) { return writes[std::string(key)]; }

    // Reports the connected state first, then the device. A failed assertion ends this helper but
    // not the calling test, which goes on to its next statement.
    void connectUSB(AppCoordinator& coordinator, const ConnectedDevice& device = iPad()) {
        usb->fireState(ConnectionState::connected("iPad"));
        usb->fireDeviceConnected(device);
        ASSERT_EQ(coordinator.activeTransportKind.get(), TransportKind::usb);
    }
};

}  // namespace quillcast::settingstest
