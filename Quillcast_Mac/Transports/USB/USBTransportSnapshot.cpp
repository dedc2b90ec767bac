// The USB transport's device-list query: one connection straight to the usbmux daemon's socket, the
// ListDevices request, the reply's header and payload read by exact lengths, and the merge of the
// answer into the attachments. Everything runs on the main queue. Every handler and the 1.5 s limit
// hold the transport and the connection weakly and act only while the connection is still
// snapshotConnection, so the late callbacks of a query that ended or was cancelled change nothing.
#include <algorithm>
#include <utility>

#include "Quillcast_Mac/Transports/USB/USBTransport.hpp"

namespace quillcast {

using platform::NWConnectionState;
using platform::NWError;
using platform::UnixStreamConnection;

namespace {

using WeakTransport = std::weak_ptr<USBTransport>;
using WeakConnection = std::weak_ptr<UnixStreamConnection>;

}  // namespace

void USBTransport::refreshMuxSnapshot() {
    cancelSnapshot();  // never two at once; a caller that forgot loses only the older answer
    auto connection = openMux_();
    if (!connection) return;
    snapshotConnection = connection;
    WeakTransport weak = weak_from_this();
    WeakConnection weakConnection = connection;
    connection->setStateHandler([weak, weakConnection](const NWConnectionState& state) {
        auto self = weak.lock();
        auto current = weakConnection.lock();
        if (self && current) self->snapshotStateChanged(*current, state);
    });
    connection->start(mainQueue_);
    snapshotTimeout_ = mainQueue_->asyncAfter(snapshotTimeoutSeconds, [weak, weakConnection] {
        auto self = weak.lock();
        auto current = weakConnection.lock();
        if (self && current) self->snapshotTimedOut(*current);
    });
}

void USBTransport::cancelSnapshot() {
    cancel(snapshotTimeout_);
    if (auto connection = std::exchange(snapshotConnection, nullptr)) {
        connection->setStateHandler({});
        connection->cancel();
    }
    changedDuringSnapshot.clear();
}

void USBTransport::snapshotStateChanged(const UnixStreamConnection& connection,
                                        const NWConnectionState& state) {
    if (&connection != snapshotConnection.get()) return;
    switch (state.kind()) {
        case NWConnectionState::Kind::waiting:
        case NWConnectionState::Kind::failed:
            finishSnapshot(connection, std::nullopt);
            return;
        case NWConnectionState::Kind::ready: {
            WeakTransport weak = weak_from_this();
            auto current = snapshotConnection;
            WeakConnection weakConnection = current;
            current->send(USBMuxDeviceSnapshot::request(),
                          platform::NWSendCompletion::contentProcessed(
                              [weak, weakConnection](const std::optional<NWError>& error) {
                                  auto self = weak.lock();
                                  auto sent = weakConnection.lock();
                                  if (self && sent) self->snapshotSent(sent, error);
                              }));
            return;
        }
        default:
            return;
    }
}

void USBTransport::snapshotSent(const std::shared_ptr<UnixStreamConnection>& connection,
                                const std::optional<NWError>& error) {
    if (connection != snapshotConnection) return;
    if (error) {
        finishSnapshot(*connection, std::nullopt);
        return;
    }
    WeakTransport weak = weak_from_this();
    WeakConnection weakConnection = connection;
    connection->receive(USBMuxDeviceSnapshot::headerSize, USBMuxDeviceSnapshot::headerSize,
                        [weak, weakConnection](Bytes content, bool, const std::optional<NWError>& failure) {
                            auto self = weak.lock();
                            auto received = weakConnection.lock();
                            if (self && received) self->snapshotHeaderReceived(received, content, failure);
                        });
}

void USBTransport::snapshotHeaderReceived(const std::shared_ptr<UnixStreamConnection>& connection,
                                          const Bytes& content, const std::optional<NWError>& error) {
    if (connection != snapshotConnection) return;
    auto length = error ? std::nullopt : USBMuxDeviceSnapshot::parseHeader(content);
    if (!length) {
        finishSnapshot(*connection, std::nullopt);
        return;
    }
    auto payload = std::make_shared<Bytes>();
    payload->reserve(*length);
    receiveSnapshotPayload(connection, std::move(payload), *length);
}

void USBTransport::receiveSnapshotPayload(const std::shared_ptr<UnixStreamConnection>& connection,
                                          std::shared_ptr<Bytes> received, std::size_t expected) {
    // A receive hands back at most maximumChunk bytes, so a long list arrives in several exact pieces.
    const std::size_t piece = std::min(expected - received->size(), UnixStreamConnection::maximumChunk);
    WeakTransport weak = weak_from_this();
    WeakConnection weakConnection = connection;
    connection->receive(piece, piece,
                        [weak, weakConnection, received, expected, piece](
                            Bytes content, bool, const std::optional<NWError>& error) {
                            auto self = weak.lock();
                            auto current = weakConnection.lock();
                            if (!self || !current || current != self->snapshotConnection) return;
                            if (error || content.size() != piece) {
                                self->finishSnapshot(*current, std::nullopt);
                                return;
                            }
                            received->insert(received->end(), content.begin(), content.end());
                            if (received->size() < expected) {
                                self->receiveSnapshotPayload(current, received, expected);
                                return;
                            }
                            self->finishSnapshot(*current, USBMuxDeviceSnapshot::parseDeviceList(*received));
                        });
}

void USBTransport::finishSnapshot(const UnixStreamConnection& connection,
                                  const std::optional<std::vector<USBMuxDeviceSnapshot::Device>>& list) {
    if (&connection != snapshotConnection.get()) return;
    const auto keep = shared_from_this();
    const auto changed = std::exchange(changedDuringSnapshot, {});
    cancelSnapshot();
    if (list) mergeSnapshot(*list, changed);
    if (didStart && !connectingDeviceID && !snapshotConnection)
        reportWiredAttachment(USBWiredAttachment::State::unattached);
}

void USBTransport::snapshotTimedOut(const UnixStreamConnection& connection) {
    if (&connection != snapshotConnection.get()) return;
    const auto keep = shared_from_this();
    cancelSnapshot();
    if (didStart && !connectingDeviceID) reportWiredAttachment(USBWiredAttachment::State::unattached);
}

void USBTransport::mergeSnapshot(const std::vector<USBMuxDeviceSnapshot::Device>& list,
                                 const std::set<DeviceID>& changed) {
    const auto keep = shared_from_this();
    std::vector<const USBMuxDeviceSnapshot::Device*> wired;
    std::set<DeviceID> present = changed;
    for (const auto& device : list) {
        if (!isWiredDevice(device.properties)) continue;
        wired.push_back(&device);
        present.insert(device.id);
    }
    std::vector<DeviceID> stale;
    for (const auto& [id, attachment] : attachments)  // ascending
        if (!present.contains(id)) stale.push_back(id);
    // Each detach and attach calls out: a callback that stops the transport, or starts another query,
    // ends this merge.
    const auto stillMerging = [this] { return observing() && !snapshotConnection; };
    const auto selected = connectingDeviceID;
    for (DeviceID id : stale) {
        if (id == selected) continue;
        handleDetach(id);
        if (!stillMerging()) return;
    }
    if (selected && std::find(stale.begin(), stale.end(), *selected) != stale.end()) {
        handleDetach(*selected);  // selects another remaining device
        if (!stillMerging()) return;
    }
    for (const auto* device : wired) {
        if (changed.contains(device->id)) continue;
        handleAttach(device->id, device->properties);
        if (!stillMerging()) return;
    }
}

}  // namespace quillcast
