// The live hub of the USB transport: a usbmux hub of the channel package, the shared one by default.
#include "Quillcast_Mac/Transports/USB/USBMuxHub.hpp"
#include "Quillcast_Mac/Transports/USB/USBTransport.hpp"

namespace quillcast {

namespace {

class MuxDeviceHub final : public USBDeviceHub {
  public:
    explicit MuxDeviceHub(std::shared_ptr<USBMuxHub> hub) : hub_(std::move(hub)) {}

    std::vector<platform::PropertyList> attachedDeviceTable() const override {
        std::vector<platform::PropertyList> table;
        for (const auto& [id, entry] : hub_->attachedDevices()) table.emplace_back(entry);
        return table;
    }

  private:
    std::shared_ptr<USBMuxHub> hub_;
};

}  // namespace

std::shared_ptr<USBDeviceHub> USBDeviceHub::over(std::shared_ptr<USBMuxHub> hub) {
    return std::make_shared<MuxDeviceHub>(std::move(hub));
}

std::shared_ptr<USBDeviceHub> USBDeviceHub::shared() {
    static const std::shared_ptr<USBDeviceHub> hub = over(USBMuxHub::shared());  // listening from now on
    return hub;
}

}  // namespace quillcast
