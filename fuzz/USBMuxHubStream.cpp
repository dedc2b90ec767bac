// The hub's connection fed arbitrary daemon bytes after its Listen: packets of any shape, broadcasts
// with missing or mistyped keys, unknown tags. Nothing crashes, hangs or grows without bound; a
// malformed packet ends the connection and the hub forgets its devices.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "Quillcast_Mac/Transports/USB/USBMuxHub.hpp"
#include "platform/Dispatch/ManualExecutor.hpp"
#include "platform/Network/MemoryStreamConnection.hpp"

using namespace quillcast;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    platform::ManualExecutor executor;
    std::shared_ptr<platform::MemoryStreamConnection> daemon;
    auto hub = USBMuxHub::make(
        USBMuxHub::Environment{[&]() -> std::shared_ptr<platform::UnixStreamConnection> {
                                   auto [client, end] = platform::MemoryStreamConnection::makePair();
                                   end->start(executor.mainQueue());
                                   daemon = end;
                                   return client;
                               },
                               executor.mainQueue(), std::make_shared<platform::NotificationCenter>(),
                               USBMuxClientIdentity{"Quillcast", "1"}});
    hub->start();
    executor.runUntilIdle();
    // Pieces of at most 64 bytes, so a packet spans several reads.
    for (std::size_t at = 0; at < size; at += 64) {
        std::size_t n = std::min<std::size_t>(64, size - at);
        daemon->send(Bytes(data + at, data + at + n), platform::NWSendCompletion::idempotent());
        executor.runUntilIdle();
    }
    if (!hub->isListening() && !hub->attachedDevices().empty()) std::abort();
    hub->stop();
    executor.runUntilIdle();
    return 0;
}
