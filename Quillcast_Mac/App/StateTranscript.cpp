#include "Quillcast_Mac/App/StateTranscript.hpp"

#include "platform/Dispatch/DispatchQueue.hpp"
#include "shared/IPadModelDB.hpp"

namespace quillcast {

std::string StateTranscript::deviceLine(const std::optional<ConnectedDevice>& device) {
    if (!device) return "device: none";
    // Connected by Hello, the iPad names its model only in its device info, a moment later.
    if (device->modelIdentifier.empty()) return "device: unidentified";
    return "device: " + IPadModelDB::shortName(device->modelIdentifier) + " (" + device->modelIdentifier +
           ")";
}

void StateTranscript::Cables::changed(const std::shared_ptr<Cables>& self) {
    // A cable whose channel opened names the cable the connection then runs on.
    const auto& rows = coordinator->usbAttachments.get();
    if (!rows.empty() && rows.front().state == USBPhysicalAttachment::State::connecting)
        connectingName = rows.front().name;
    if (scheduled) return;
    scheduled = true;
    std::weak_ptr<Cables> weak = self;
    platform::DispatchQueue::main()->async([weak] {
        if (const auto cables = weak.lock()) cables->write();
    });
}

void StateTranscript::Cables::write() {
    scheduled = false;
    std::vector<std::string> lines;
    if (coordinator->activeTransportKind.get() == TransportKind::usb)
        lines.push_back("cable: " + connectingName.value_or("iPad (USB-C)") + " connected");
    for (const auto& row : coordinator->usbAttachments.get())
        lines.push_back("cable: " + row.name + " " + std::string(USBPhysicalAttachment::rawValue(row.state)));
    if (lines.empty()) lines.push_back("cable: none");
    if (lines == written) return;
    written = lines;
    if (sink)
        for (const auto& line : lines) sink(line);
}

void StateTranscript::cancel() {
    subscriptions_.cancelAll();
    cables_.reset();  // a cable line already scheduled is not written
}

StateTranscript::StateTranscript(AppCoordinator& coordinator, Sink sink)
    : cables_(std::make_shared<Cables>()) {
    cables_->coordinator = &coordinator;
    cables_->sink = sink;
    auto write = [sink](const std::string& line) {
        if (sink) sink(line);
    };
    subscriptions_ += coordinator.state.subscribe(
        [write](const ConnectionState& state) { write("state: " + state.diagnosticDescription()); });
    subscriptions_ += coordinator.activeTransportKind.subscribe(
        [this, write](const std::optional<TransportKind>& kind) {
            write("route: " + (kind ? std::string(caseName(*kind)) : std::string("none")));
            if (cables_) cables_->changed(cables_);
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
        [this](const std::vector<USBPhysicalAttachment>&) {
            if (cables_) cables_->changed(cables_);
        },
        platform::CurrentValue::skip);
    // The lines the transcript starts from: the state (above) and, after this turn, no cable yet.
    cables_->written = {"cable: none"};
}

}  // namespace quillcast
