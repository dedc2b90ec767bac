// The coordinator's convenience initializer: the application's own collaborators.
#include "Quillcast_Mac/App/AppCoordinator.hpp"
#include "Quillcast_Mac/Bluetooth/BluetoothTransport.hpp"
#include "Quillcast_Mac/Transports/USBChannelFactory.hpp"
#include "Quillcast_Mac/Transports/USBTransport.hpp"
#include "platform/Foundation/OperatingSystemVersion.hpp"

namespace quillcast {

std::shared_ptr<AppCoordinator> AppCoordinator::makeDefault() {
    Dependencies d;
    d.defaults = platform::UserDefaults::standard();
    USBTransport::Environment usb;
    usb.channels = USBChannelFactory::live();
    d.usb = USBTransport::make(std::move(usb));
    d.bluetooth = BluetoothTransport::make();
    d.notificationCenter = platform::NotificationCenter::defaultCenter();
    d.pencilStore.emplace(PencilShortcutStore::defaultURL());
    d.osMajorVersion = platform::OperatingSystemVersion::current().majorVersion;
    return make(std::move(d));
}

}  // namespace quillcast
