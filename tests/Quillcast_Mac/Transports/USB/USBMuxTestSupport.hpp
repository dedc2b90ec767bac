// The daemon's side of an in-memory usbmux connection, driven by hand on the manual executor: it reads
// the client's request packets and writes whatever bytes a test wants back.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Quillcast_Mac/Transports/USB/USBMuxHub.hpp"
#include "Quillcast_Mac/Transports/USB/USBMuxPacket.hpp"
#include "platform/Dispatch/ManualExecutor.hpp"
#include "platform/Network/MemoryStreamConnection.hpp"
#include "tests/peer/FakeUSBMuxDaemon.hpp"

namespace quillcast::testing {

using Dictionary = platform::PropertyList::Dictionary;
using platform::PropertyList;

class ManualDaemonEnd {
  public:
    explicit ManualDaemonEnd(platform::ManualExecutor& executor) : executor_(executor) {}

    // A fresh client-side end; the daemon side is kept here (the latest one is `current()`).
    std::shared_ptr<platform::UnixStreamConnection> open() {
        auto [client, daemon] = platform::MemoryStreamConnection::makePair();
        daemon->start(executor_.mainQueue());
        ends_.push_back(daemon);
        readers_.emplace_back();
        return client;
    }
    std::size_t opened() const { return ends_.size(); }
    platform::MemoryStreamConnection& current() { return *ends_.back(); }

    // Every whole request the client sent on the latest connection so far.
    std::vector<USBMuxPacket> requests() {
        executor_.runUntilIdle();
        auto& end = *ends_.back();
        auto& reader = readers_.back();
        std::vector<USBMuxPacket> out;
        while (end.pendingInbound() > 0 && !reader.hasFailed()) {
            std::size_t n = std::min(reader.wanted(), end.pendingInbound());
            Bytes chunk;
            end.receive(
                n, n, [&](Bytes c, bool, const std::optional<platform::NWError>&) { chunk = std::move(c); });
            executor_.runUntilIdle();
            auto step = reader.feed(chunk);
            if (auto* packet = std::get_if<USBMuxPacket>(&step)) out.push_back(std::move(*packet));
        }
        all_.insert(all_.end(), out.begin(), out.end());
        return out;
    }
    void write(ByteView bytes) {
        ends_.back()->send(Bytes(bytes.begin(), bytes.end()), platform::NWSendCompletion::idempotent());
        executor_.runUntilIdle();
    }
    void reply(std::uint32_t tag, std::optional<std::int64_t> number) {
        Dictionary result{{"MessageType", PropertyList("Result")}};
        if (number) result["Number"] = PropertyList(*number);
        write(peer::FakeUSBMuxDaemon::packet(tag, result));
    }
    void broadcast(const Dictionary& message) { write(peer::FakeUSBMuxDaemon::packet(0, message)); }
    void close() {
        ends_.back()->cancel();
        executor_.runUntilIdle();
    }

  private:
    platform::ManualExecutor& executor_;
    std::vector<std::shared_ptr<platform::MemoryStreamConnection>> ends_;
    std::vector<USBMuxPacketReader> readers_;
    std::vector<USBMuxPacket> all_;
};

inline Dictionary attached(std::int64_t id) {
    return Dictionary{
        {"MessageType", PropertyList("Attached")},
        {"DeviceID", PropertyList(id)},
        {"Properties", PropertyList(Dictionary{{"SerialNumber", PropertyList("S" + std::to_string(id))}})}};
}

}  // namespace quillcast::testing
