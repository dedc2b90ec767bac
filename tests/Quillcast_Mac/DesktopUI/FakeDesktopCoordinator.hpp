// A coordinator for the settings page's tests: `value` is what it reads, its three observable objects
// send will-change notices when a test calls changed(), and it counts what the bridge asks of it.
#pragma once

#include <optional>

#include "Quillcast_Mac/DesktopUI/DesktopCoordinator.hpp"

namespace quillcast {

class FakeDesktopCoordinator final : public DesktopCoordinator {
  public:
    Reading value;
    int reads = 0;
    int loginRefreshes = 0;
    int inputMonitoringRefreshes = 0;
    int systemServiceStarts = 0;

    platform::ObservableObject self;
    platform::ObservableObject loginItem;
    platform::ObservableObject updates;
    platform::Published<std::optional<TransportKind>> transport{self};

    Reading reading() override {
        ++reads;
        return value;
    }
    platform::ObservableObject& observable() override { return self; }
    platform::ObservableObject& loginItemObservable() override { return loginItem; }
    platform::ObservableObject& updatesObservable() override { return updates; }
    platform::Published<std::optional<TransportKind>>& activeTransportKind() override { return transport; }
    void refreshLoginItemStatus() override { ++loginRefreshes; }
    void refreshInputMonitoringStatus() override { ++inputMonitoringRefreshes; }
    void startSystemServices() override { ++systemServiceStarts; }

    // A will-change notice of the coordinator, as every published write sends.
    void changed() { self.sendObjectWillChange(); }
};

}  // namespace quillcast
