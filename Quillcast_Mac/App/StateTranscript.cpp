#include "Quillcast_Mac/App/StateTranscript.hpp"

namespace quillcast {

std::string StateTranscript::deviceLine(const std::optional<ConnectedDevice>& device) {
    if (!device) return "device: none";
    // Connected by Hello, the iPad names its model only in its device info, a moment later.
    if (device->modelIdentifier.empty()) return "device: unidentified";
    return "device: " + device->modelIdentifier;
}

StateTranscript::StateTranscript(AppCoordinator& coordinator, Sink sink) : sink_(std::move(sink)) {
    auto write = [this](const std::string& line) {
        if (sink_) sink_(line);
    };
    subscriptions_ += coordinator.state.subscribe(
        [write](const ConnectionState& state) { write("state: " + state.diagnosticDescription()); });
    subscriptions_ += coordinator.activeTransportKind.subscribe(
        [write](const std::optional<TransportKind>& kind) {
            write("route: " + (kind ? std::string(caseName(*kind)) : std::string("none")));
        },
        platform::CurrentValue::skip);
    subscriptions_ += coordinator.connectedDevice.subscribe(
        [write](const std::optional<ConnectedDevice>& device) { write(deviceLine(device)); },
        platform::CurrentValue::skip);
    subscriptions_ += coordinator.connectionIssue.subscribe(
        [write](const std::optional<ConnectionIssue>& issue) {
            write("issue: " + (issue ? std::string(caseName(issue->transport)) + ": " + issue->message
                                     : std::string("none")));
        },
        platform::CurrentValue::skip);
    subscriptions_ += coordinator.usbAttachments.subscribe(
        [write](const std::vector<USBPhysicalAttachment>& rows) {
            if (rows.empty()) write("cable: none");
            for (const auto& row : rows)
                write("cable: " + row.name + " " + std::string(USBPhysicalAttachment::rawValue(row.state)));
        },
        platform::CurrentValue::skip);
}

}  // namespace quillcast
