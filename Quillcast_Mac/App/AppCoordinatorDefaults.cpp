// The coordinator's convenience initializer: the application's own collaborators.
#include "Quillcast_Mac/App/AppCoordinator.hpp"
#include "Quillcast_Mac/Bluetooth/BluetoothTransport.hpp"
#include "Quillcast_Mac/Bluetooth/BluetoothTransportWiFi.hpp"
#include "Quillcast_Mac/Input/CGEventInjector.hpp"
#include "Quillcast_Mac/Input/KeyboardClutchMonitor.hpp"
#include "Quillcast_Mac/Input/PencilActivationCompatibility.hpp"
#include "Quillcast_Mac/Transports/USB/USBChannelFactory.hpp"
#include "Quillcast_Mac/Transports/USB/USBTransport.hpp"
#include "platform/CoreGraphics/SimulatedWindowServer.hpp"
#include "platform/Foundation/Files.hpp"
#include "platform/Foundation/OperatingSystemVersion.hpp"
#include "platform/Log/Logger.hpp"

namespace quillcast {

std::shared_ptr<EventInjector> AppCoordinator::makeDefaultInjector(
    std::shared_ptr<platform::CGEventPosting> poster) {
    CGEventInjector::Environment environment;
    environment.eventPoster = std::move(poster);
    environment.makeActivation = [](PencilActivationCompatibility::Admission admission,
                                    PencilActivationCompatibility::StateChanged changed) {
        return PencilActivationCompatibility::makeLive(std::move(admission), std::move(changed));
    };
    return CGEventInjector::make(CGEventInjector::applicationDeviceID, std::move(environment));
}

std::shared_ptr<AppCoordinator> AppCoordinator::makeDefaultWith(std::shared_ptr<EventInjector> injector) {
    Dependencies d;
    d.injector = injector ? std::move(injector) : makeDefaultInjector();
    d.defaults = platform::UserDefaults::standard();
    USBTransport::Environment usb;
    usb.channels = USBChannelFactory::live();
    d.usb = USBTransport::make(std::move(usb));
    auto bluetooth = BluetoothTransport::make();
    d.wifi = WiFiTransport::liveEnvironment(BluetoothTransportWiFi::make(bluetooth));
    d.bluetooth = std::move(bluetooth);
    d.notificationCenter = platform::NotificationCenter::defaultCenter();
    // Whether the clutch key is physically down, for the pipeline's finger clutch.
    d.clutchKeyState = KeyboardClutchMonitor::physicalKeyProbe(platform::SimulatedWindowServer::system());
    try {
        d.pencilStore.emplace(PencilShortcutStore::defaultURL());
    } catch (const platform::FileError& error) {
        // No private folder for the file: the shortcuts live in the settings for this session.
        static const platform::Logger logger("com.quillcast.mac", "settings");
        logger.error("pencil_shortcuts_location_refused reason=%s", error.what());
    }
    d.osMajorVersion = platform::OperatingSystemVersion::current().majorVersion;
    return make(std::move(d));
}

}  // namespace quillcast
