// usbmux device entries from the daemon (the hub's table, attach notifications, the device list), on
// arbitrary property-list bytes: every entry either parses as a wired device or is dropped, and the
// USB transport takes any table of them through start, attach handling and stop without failing.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "Quillcast_Mac/Transports/USB/USBMuxDeviceSnapshot.hpp"
#include "Quillcast_Mac/Transports/USB/USBTransport.hpp"
#include "platform/Dispatch/ManualExecutor.hpp"
#include "platform/Network/MemoryStreamConnection.hpp"

using namespace quillcast;
using platform::PropertyList;

namespace {

// The device-list query finds no daemon.
std::shared_ptr<platform::UnixStreamConnection> noDaemon() {
    return platform::MemoryStreamConnection::refusing(platform::NWError::posix(ECONNREFUSED));
}

class TableHub final : public USBDeviceHub {
  public:
    std::vector<PropertyList> table;
    std::vector<PropertyList> attachedDeviceTable() const override { return table; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    static platform::ManualExecutor executor;
    auto decoded = PropertyList::decode(ByteView(data, size));
    if (!decoded) return 0;

    auto hub = std::make_shared<TableHub>();
    if (auto* list = decoded->find("DeviceList"); list && list->array())
        hub->table = *list->array();
    else if (decoded->array())
        hub->table = *decoded->array();
    else
        hub->table = {*decoded};

    for (const auto& entry : hub->table) {
        auto device = USBMuxDeviceSnapshot::Device::parse(entry);
        if (!device) continue;
        if (!USBTransport::isWiredDevice(device->properties)) std::abort();
        if (auto hash = USBTransport::serialHash(device->properties); hash && hash->size() != 44)
            std::abort();
    }

    auto transport =
        USBTransport::make({[hub] { return hub; }, std::make_shared<platform::NotificationCenter>(),
                            std::make_shared<platform::UserDefaults>(), nullptr, noDaemon});
    std::size_t rows = 0;
    transport->onPhysicalAttachments = [&](const std::vector<USBPhysicalAttachment>& list) {
        rows = list.size();
    };
    transport->start();
    if (rows != transport->attachments.size()) std::abort();  // nothing connected, so every cable is a row
    executor.advance(10);                                     // the recovery poll, when nothing was selected
    transport->stop();
    return 0;
}
