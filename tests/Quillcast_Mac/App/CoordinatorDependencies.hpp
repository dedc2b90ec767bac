// The collaborators every coordinator under test starts from: the transports given, the clock (the
// manual executor's), fresh defaults and notification centres, and cursor access and input monitoring
// granted. A test replaces what it watches (the injector, the displays, the Wi-Fi environment, ...).
#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "Quillcast_Mac/App/AppCoordinator.hpp"
#include "platform/Dispatch/ManualExecutor.hpp"

namespace quillcast::testing {

inline AppCoordinator::Dependencies coordinatorDependencies(
    std::function<double()> clock, std::shared_ptr<Transport> usb,
    std::shared_ptr<BluetoothTransportPort> bluetooth) {
    AppCoordinator::Dependencies d;
    d.defaults = std::make_shared<platform::UserDefaults>();
    d.usb = std::move(usb);
    d.bluetooth = std::move(bluetooth);
    d.postAccessCheck = [] { return true; };
    d.clock = std::move(clock);
    d.notificationCenter = std::make_shared<platform::NotificationCenter>();
    d.workspaceCenter = std::make_shared<platform::NotificationCenter>();
    d.distributedCenter = std::make_shared<platform::NotificationCenter>();
    d.inputMonitoringCheck = [] { return true; };
    return d;
}

inline AppCoordinator::Dependencies coordinatorDependencies(
    const platform::ManualExecutor& executor, std::shared_ptr<Transport> usb,
    std::shared_ptr<BluetoothTransportPort> bluetooth) {
    return coordinatorDependencies([&executor] { return executor.now(); }, std::move(usb),
                                   std::move(bluetooth));
}

}  // namespace quillcast::testing
