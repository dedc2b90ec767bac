// Small helpers shared by the Wi-Fi transport's source files: calling a callback through a copy,
// cancelling a work item, and running a body on the Bluetooth side's queue. Main thread.
#pragma once

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "Quillcast_Mac/Transports/WiFi/WiFiTransport.hpp"
#include "platform/Dispatch/DispatchWorkItem.hpp"

namespace quillcast {

namespace wifisupport {

// Calls a callback through a copy: it may replace itself or release the transport while it runs.
template <class Callback, class... Args>
void call(const Callback& callback, Args&&... args) {
    if (!callback) return;
    Callback copy = callback;
    copy(std::forward<Args>(args)...);
}

inline void cancelItem(std::shared_ptr<platform::DispatchWorkItem>& item) {
    if (!item) return;
    item->cancel();
    item.reset();
}

}  // namespace wifisupport

template <class Body>
auto WiFiTransport::onBluetooth(Body body) -> decltype(body(std::declval<WiFiBluetoothPort&>())) {
    using Result = decltype(body(std::declval<WiFiBluetoothPort&>()));
    WiFiBluetoothPort& side = *bluetooth;
    if (side.isOnIOQueue()) return body(side);
    if constexpr (std::is_void_v<Result>) {
        side.runOnIOQueue([&] { body(side); });
    } else {
        std::optional<Result> result;
        side.runOnIOQueue([&] { result.emplace(body(side)); });
        // A queue that no longer runs anything (at exit) answers with the empty value.
        return result ? std::move(*result) : Result{};
    }
}

}  // namespace quillcast
