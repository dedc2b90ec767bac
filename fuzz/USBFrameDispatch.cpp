// The USB transport's frame dispatch on arbitrary frames from the iPad (Hellos, events, device info,
// USB trust records answered and committed, anything), through the fake channel on the road without a
// pipeline or the input road, in virtual time: never crashes, and every events sample the session takes is a
// record that decodes.
//
// Input: one byte choosing the road (low bit set: the input road), then frames of one type byte, a
// 16-bit little-endian length and that many payload bytes (cut short at the end of the input). A type
// byte of 0xFF advances the clock 2 s instead (time-outs and retries run).
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Quillcast_Mac/Transports/USB/USBTransport.hpp"
#include "platform/Dispatch/ManualExecutor.hpp"
#include "platform/Log/Logger.hpp"
#include "platform/Network/MemoryStreamConnection.hpp"
#include "tests/Quillcast_Mac/Transports/USB/FakeUSBChannel.hpp"
#include "tests/Quillcast_Mac/Transports/USB/RecordingUSBInputStream.hpp"

using namespace quillcast;
using platform::PropertyList;

namespace {

// The device-list query finds no daemon.
std::shared_ptr<platform::UnixStreamConnection> noDaemon() {
    return platform::MemoryStreamConnection::refusing(platform::NWError::posix(ECONNREFUSED));
}

class OneIPadHub final : public USBDeviceHub {
  public:
    std::vector<PropertyList> attachedDeviceTable() const override {
        PropertyList::Dictionary properties{{"ConnectionType", PropertyList("USB")},
                                            {"SerialNumber", PropertyList("FUZZ-1")},
                                            {"ConnectionSpeed", PropertyList(std::int64_t{480'000'000})}};
        return {PropertyList(PropertyList::Dictionary{{"MessageType", PropertyList("Attached")},
                                                      {"DeviceID", PropertyList(std::int64_t{3})},
                                                      {"Properties", PropertyList(properties)}})};
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    if (size == 0) return 0;
    platform::ManualExecutor executor;
    platform::LogCapture quiet;
    std::vector<std::string> dials;
    auto channels = std::make_shared<testing::FakeUSBChannelFactory>(dials);
    channels->outcome = testing::FakeUSBChannelFactory::Outcome::answer;
    auto hub = std::make_shared<OneIPadHub>();
    auto transport =
        USBTransport::make({[hub] { return hub; }, std::make_shared<platform::NotificationCenter>(),
                            std::make_shared<platform::UserDefaults>(), channels, noDaemon});
    std::vector<std::shared_ptr<testing::RecordingUSBInputStream>> streams;
    auto sessionQueue = platform::DispatchQueue::make("fuzz.input-realtime");
    if (data[0] & 1) {
        transport->makeInputStream = [&](USBInputStream::Overflow overflow) {
            streams.push_back(std::make_shared<testing::RecordingUSBInputStream>(sessionQueue, overflow));
            return streams.back();
        };
    }
    std::size_t events = 0;
    transport->onEvent = [&](const PencilEvent&) { ++events; };
    // Trust offers get a valid answer and confirmations are stored, so the whole exchange runs.
    transport->makeTrust = [](const USBTrust::Device& offer) {
        return USBTrust::Host(Bytes(16, 1), Bytes(32, 2), platform::SecureBytes(Bytes(32, 3)), offer.nonce,
                              "Fuzz Mac", "mac");
    };
    transport->commitTrust = [](const USBTrust::Device& device, const USBTrust::Host&) {
        return device.committed;
    };
    transport->start();
    executor.runUntilIdle();

    std::size_t at = 1;
    while (at < size) {
        const std::uint8_t type = data[at++];
        if (type == 0xFF) {
            executor.advance(2);
            continue;
        }
        std::size_t length = 0;
        if (at + 2 <= size) length = data[at] | (std::size_t{data[at + 1]} << 8);
        at = std::min(at + 2, size);
        length = std::min(length, size - at);
        std::optional<Bytes> payload;
        if (length > 0) payload = Bytes(data + at, data + at + length);
        at += length;
        if (auto open = std::static_pointer_cast<testing::FakeUSBChannel>(transport->channel))
            open->deliver(type, std::move(payload));
        executor.runUntilIdle();
    }
    for (const auto& stream : streams)
        for (const auto& sample : stream->samples())
            if (!EventCodec::decode(EventCodec::encode(sample.event))) std::abort();
    transport->stop();
    executor.runUntilIdle();
    (void)events;
    return 0;
}
