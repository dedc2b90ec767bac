/*
 * Makes a central whose delegate hears one state callback, posted to the queue it was given.
 * maker() wraps make() as a factory for code that picks its central at run time.
 */
#include "platform/CoreBluetooth/LiveCentralManager.hpp"

#include "platform/Precondition.hpp"

namespace quillcast::platform {

std::shared_ptr<LiveCentralManager> LiveCentralManager::make(std::weak_ptr<CBCentralManagerDelegate> delegate,
                                                             std::shared_ptr<DispatchQueue> queue) {
    QC_PRECONDITION(queue != nullptr, "a central needs a queue");
    auto central = std::make_shared<LiveCentralManager>(queue);
    central->setDelegate(std::move(delegate));
    std::weak_ptr<LiveCentralManager> weak = central;
    // The block holds only a weak pointer, so a central released before it runs reports nothing.
    queue->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        // The delegate is read when the block runs, not when it is posted.
        if (auto delegate = self->delegate()) delegate->centralManagerDidUpdateState(*self);
    });
    return central;
}

CBCentralManagerMaker LiveCentralManager::maker() {
    return [](std::weak_ptr<CBCentralManagerDelegate> delegate, std::shared_ptr<DispatchQueue> queue) {
        return std::shared_ptr<CBCentralManager>(make(std::move(delegate), std::move(queue)));
    };
}

}  // namespace quillcast::platform
