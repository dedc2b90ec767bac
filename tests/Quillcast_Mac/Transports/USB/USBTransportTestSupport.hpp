// Fakes and a fixture for the USB transport in virtual time: a hub whose table the test edits and whose
// attach and detach notifications are posted on the main queue, as the channel package posts them; a
// stand-in for the channel package (FakeUSBChannel.hpp); and one ordered log of everything the transport
// reported and dialled.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Quillcast_Mac/Transports/USB/USBMuxHub.hpp"
#include "Quillcast_Mac/Transports/USB/USBTransport.hpp"
#include "platform/Dispatch/ManualExecutor.hpp"
#include "platform/Log/Logger.hpp"
#include "platform/Network/MemoryStreamConnection.hpp"
#include "tests/Quillcast_Mac/Transports/USB/FakeUSBChannel.hpp"

namespace quillcast::testing {

using DeviceID = USBTransport::DeviceID;
using Dictionary = platform::PropertyList::Dictionary;
using platform::PropertyList;

// A device's usbmux properties.
inline Dictionary usbProperties(std::optional<std::string> serial = std::nullopt,
                                std::optional<std::int64_t> speed = std::nullopt) {
    Dictionary properties{{"ConnectionType", PropertyList("USB")}};
    if (serial) properties.emplace("SerialNumber", PropertyList(*serial));
    if (speed) properties.emplace("ConnectionSpeed", PropertyList(*speed));
    return properties;
}

class FakeUSBDeviceHub final : public USBDeviceHub {
  public:
    explicit FakeUSBDeviceHub(std::shared_ptr<platform::NotificationCenter> center)
        : center_(std::move(center)) {}

    // Table entries in the order the test added them (the hub promises no order).
    std::vector<PropertyList> table;
    // The uptime of every read of the table.
    mutable std::vector<double> reads;

    std::vector<PropertyList> attachedDeviceTable() const override {
        reads.push_back(platform::DispatchQueue::main()->executor().clock().uptime());
        return table;
    }

    static Dictionary entry(DeviceID id, const Dictionary& properties) {
        return {{"MessageType", PropertyList("Attached")},
                {"DeviceID", PropertyList(id)},
                {"Properties", PropertyList(properties)}};
    }

    // Into the table only, with no notification (as a device the hub knew before anyone observed).
    void list(DeviceID id, const Dictionary& properties = usbProperties()) {
        table.emplace_back(entry(id, properties));
    }
    // Into the table, and the attach notification queued on the main queue.
    void plug(DeviceID id, const Dictionary& properties = usbProperties()) {
        forget(id);
        list(id, properties);
        postLater(USBMuxHub::deviceAttachedNotification, entry(id, properties));
    }
    // Out of the table, and the detach notification queued on the main queue.
    void unplug(DeviceID id) {
        forget(id);
        postLater(USBMuxHub::deviceDetachedNotification,
                  {{"MessageType", PropertyList("Detached")}, {"DeviceID", PropertyList(id)}});
    }
    // Any user info, as a hostile or broken daemon might send it.
    void postLater(const char* name, const Dictionary& userInfo) {
        platform::Notification::UserInfo info;
        for (const auto& [key, value] : userInfo) info.emplace(key, value);
        auto center = center_;
        platform::DispatchQueue::main()->async(
            [center, name = std::string(name), info] { center->post(name, nullptr, info); });
    }

  private:
    void forget(DeviceID id) {
        std::erase_if(table, [&](const PropertyList& e) { return e.find("DeviceID")->integer() == id; });
    }
    std::shared_ptr<platform::NotificationCenter> center_;
};

// The usbmux daemon's side of the transport's device-list queries, in memory: each query gets one end of
// a fresh pair, and the daemon's end is kept (started on the main queue) for the test to read the
// request from and answer on. Silent until answered; with `refusal` set each query's socket refuses.
class FakeMuxQueries {
  public:
    std::optional<platform::NWError> refusal;
    std::vector<std::shared_ptr<platform::MemoryStreamConnection>> daemonEnds;

    // What each query sent, as the daemon's end read it.
    std::vector<std::shared_ptr<Bytes>> received;

    std::shared_ptr<platform::UnixStreamConnection> open() {
        if (refusal) return platform::MemoryStreamConnection::refusing(*refusal);
        auto [client, daemon] = platform::MemoryStreamConnection::makePair();
        daemon->start(platform::DispatchQueue::main());
        daemonEnds.push_back(daemon);
        received.push_back(std::make_shared<Bytes>());
        read(daemon, received.back());
        return client;
    }
    Bytes request() const { return received.empty() ? Bytes{} : *received.back(); }
    // Sends `reply` to the latest query in pieces of at most `piece` bytes.
    void answer(ByteView reply, std::size_t piece = SIZE_MAX) {
        auto end = daemonEnds.back();
        for (std::size_t at = 0; at < reply.size(); at += piece) {
            auto part = reply.subspan(at, std::min(piece, reply.size() - at));
            end->send(Bytes(part.begin(), part.end()), platform::NWSendCompletion::idempotent());
        }
    }

  private:
    static void read(const std::shared_ptr<platform::MemoryStreamConnection>& end,
                     std::shared_ptr<Bytes> into) {
        std::weak_ptr<platform::MemoryStreamConnection> weak = end;
        end->receive(1, 4096,
                     [weak, into](Bytes content, bool done, const std::optional<platform::NWError>& error) {
                         into->insert(into->end(), content.begin(), content.end());
                         if (auto again = weak.lock(); again && !done && !error) read(again, into);
                     });
    }
};

inline std::string describe(const USBWirelessHold& hold) {
    if (hold.kind() == USBWirelessHold::Kind::inactive) return "hold inactive";
    if (!hold.key()) return "hold paused";
    return "hold paused " + std::string(rawValue(hold.key()->endpoint));
}

inline std::string describe(const USBPhysicalAttachment& row) {
    return row.name + " " + std::string(USBPhysicalAttachment::rawValue(row.state)) +
           (row.trust ? " trusted" : "");
}

class USBTransportTest : public ::testing::Test {
  protected:
    USBTransportTest() { makeTransport(); }

    // A fresh transport over the same hub, store and log (the app started again).
    void makeTransport() {
        channels = std::make_shared<FakeUSBChannelFactory>(log);
        transport = USBTransport::make(
            {[hub = hub] { return hub; }, center, defaults, channels, [mux = mux] { return mux->open(); }});
        transport->onState = [this](const ConnectionState& state) {
            log.push_back("state " + state.diagnosticDescription());
        };
        transport->onWiredAttachment = [this](const USBWiredAttachment& report) {
            log.push_back("wired " + std::string(USBWiredAttachment::rawValue(report.state)));
            wiredReports.push_back(report);
        };
        transport->onWirelessSuppression = [this](const USBWirelessHold& hold) {
            log.push_back(describe(hold));
            holds.push_back(hold);
        };
        transport->onDetach = [this] { log.push_back("detach"); };
        transport->onPhysicalAttachments = [this](const std::vector<USBPhysicalAttachment>& list) {
            rows.push_back(list);
        };
    }

    // The log lines that start with one of the prefixes, in order.
    std::vector<std::string> logged(std::initializer_list<std::string_view> prefixes) const {
        std::vector<std::string> out;
        for (const auto& line : log)
            if (std::any_of(prefixes.begin(), prefixes.end(),
                            [&](std::string_view p) { return line.starts_with(p); }))
                out.push_back(line);
        return out;
    }
    std::vector<std::string> connects() const { return logged({"connect"}); }

    // Reads relative to `since`.
    std::vector<double> readsSince(double since) const {
        std::vector<double> out;
        for (double t : hub->reads) out.push_back(t - since);
        return out;
    }

    std::vector<std::string> lastRows() const {
        std::vector<std::string> out;
        if (!rows.empty())
            for (const auto& row : rows.back()) out.push_back(describe(row));
        return out;
    }

    // An open channel on the transport: the one open, the dial under way answered, or else a channel put in
    // place as a successful dial leaves it.
    std::shared_ptr<FakeUSBChannel> openChannel() {
        if (transport->channel) return open();
        if (auto dialled = pending()) {
            dialled->answer();
            executor.runUntilIdle();
            return dialled;
        }
        auto made = std::static_pointer_cast<FakeUSBChannel>(
            channels->makeChannel(platform::DispatchQueue::main(), transport));
        made->open();
        transport->channel = made;
        return made;
    }
    // The channel being dialled, or the open one.
    std::shared_ptr<FakeUSBChannel> pending() const {
        return std::static_pointer_cast<FakeUSBChannel>(transport->pendingChannel);
    }
    std::shared_ptr<FakeUSBChannel> open() const {
        return std::static_pointer_cast<FakeUSBChannel>(transport->channel);
    }

    void storePausedCable(DeviceID id, std::optional<std::string> serialHash = std::nullopt,
                          std::optional<BluetoothTrustKey> key = std::nullopt) {
        Dictionary record{{"id", PropertyList(id)}};
        if (serialHash) record.emplace("serialHash", PropertyList(*serialHash));
        if (key) {
            record.emplace("peerID", PropertyList(key->peerID));
            record.emplace("endpoint", PropertyList(std::string(rawValue(key->endpoint))));
        }
        defaults->set(std::string(USBTransport::pausedCableDefaultsKey), PropertyList(record));
    }
    bool hasPausedCableRecord() const { return defaults->contains(USBTransport::pausedCableDefaultsKey); }

    static BluetoothTrustKey trustKey(BluetoothEndpoint endpoint, std::uint8_t fill) {
        return {endpoint, Bytes(16, fill)};
    }

    platform::ManualExecutor executor;
    platform::LogCapture capture;
    std::shared_ptr<platform::NotificationCenter> center = std::make_shared<platform::NotificationCenter>();
    std::shared_ptr<platform::UserDefaults> defaults = std::make_shared<platform::UserDefaults>();
    std::shared_ptr<FakeUSBDeviceHub> hub = std::make_shared<FakeUSBDeviceHub>(center);
    std::shared_ptr<FakeMuxQueries> mux = std::make_shared<FakeMuxQueries>();
    std::vector<std::string> log;
    std::vector<USBWiredAttachment> wiredReports;
    std::vector<USBWirelessHold> holds;
    std::vector<std::vector<USBPhysicalAttachment>> rows;
    std::shared_ptr<FakeUSBChannelFactory> channels;
    std::shared_ptr<USBTransport> transport;
};

}  // namespace quillcast::testing
