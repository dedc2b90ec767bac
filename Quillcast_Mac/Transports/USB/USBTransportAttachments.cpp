// The cable rows: every attached iPad but the connected one, the selected iPad first, then by id.
#include <string>
#include <vector>

#include "Quillcast_Mac/Transports/USB/USBTransport.hpp"

namespace quillcast {

void USBTransport::publishPhysicalAttachments() {
    if (!onPhysicalAttachments) return;
    std::vector<DeviceID> ids;
    ids.reserve(attachments.size() + 1);
    if (connectingDeviceID) ids.push_back(*connectingDeviceID);
    for (const auto& [id, attachment] : attachments) {  // the map keeps ids ascending
        if (id != connectingDeviceID) ids.push_back(id);
    }
    std::vector<USBPhysicalAttachment> rows;
    rows.reserve(ids.size());
    for (DeviceID id : ids) {
        if (auto row = physicalAttachment(id)) rows.push_back(std::move(*row));
    }
    auto callback = onPhysicalAttachments;  // may replace itself or release the transport
    callback(rows);
}

std::optional<USBPhysicalAttachment> USBTransport::physicalAttachment(DeviceID id) const {
    using State = USBPhysicalAttachment::State;
    const bool current = connectingDeviceID == id;
    auto found = attachments.find(id);
    if (found == attachments.end()) return std::nullopt;
    if (current && channel && receivedHello) return std::nullopt;  // the connection stands for it
    const Attachment& attachment = found->second;
    auto profile = profiles().lookup(attachment.serialHash);

    std::string name = attachment.model ? *attachment.model : profile.name ? *profile.name : "iPad";
    if (name == "iPad") name = "iPad (USB-C)";
    State state = State::waitingForApp;
    if (current && userDisconnected)
        state = State::disconnected;
    else if (!didStart && isPausedCable(id))
        state = State::disconnected;  // before start a paused cable shows as paused, unselected
    else if (current && channel)
        state = State::connecting;
    auto trust = current && deviceKey ? deviceKey : profile.trustKey;
    return USBPhysicalAttachment{attachment.token, std::move(name), std::move(trust), state};
}

}  // namespace quillcast
