// The live hub of the USB transport: the USB channel package's shared usbmux hub.
#include "Quillcast_Mac/Transports/USBMuxHub.hpp"
#include "Quillcast_Mac/Transports/USBTransport.hpp"

namespace quillcast {

namespace {

class SharedMuxHub final : public USBDeviceHub {
  public:
    std::vector<platform::PropertyList> attachedDeviceTable() const override {
        std::vector<platform::PropertyList> table;
        for (const auto& [id, entry] : USBMuxHub::shared()->attachedDevices()) table.emplace_back(entry);
        return table;
    }
};

}  // namespace

std::shared_ptr<USBDeviceHub> USBDeviceHub::shared() {
    static const std::shared_ptr<USBDeviceHub> hub = [] {
        USBMuxHub::shared();  // made and listening from now on
        return std::make_shared<SharedMuxHub>();
    }();
    return hub;
}

}  // namespace quillcast
