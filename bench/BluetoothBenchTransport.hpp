// The Bluetooth benchmarks' transport: on the executor's queues with an empty in-memory trust store and
// a simulated central, attached to the pipeline with its input mailbox enabled.
#pragma once

#include <memory>
#include <string>

#include "Quillcast_Mac/Bluetooth/BluetoothTransport.hpp"
#include "Quillcast_Mac/Bluetooth/BluetoothTrustPersistence.hpp"
#include "platform/CoreBluetooth/SimulatedRadio.hpp"
#include "platform/Dispatch/Executor.hpp"

namespace quillcast::bench {

inline std::shared_ptr<BluetoothTransport> makeBluetoothTransport(
    platform::Executor& executor, const std::shared_ptr<BluetoothInputPipeline>& pipeline) {
    BluetoothTransport::Environment environment;
    environment.trustStore =
        std::make_shared<BluetoothTrustStore>(std::make_shared<MemoryBluetoothTrustPersistence>());
    environment.ioQueue = executor.makeQueue(std::string(BluetoothTransport::ioQueueLabel),
                                             platform::DispatchQoS::userInitiated);
    environment.makeCentral = platform::SimulatedRadio::make()->maker();
    environment.defaults = std::make_shared<platform::UserDefaults>();
    environment.random = std::make_shared<platform::SeededSecRandom>(1);
    auto transport = BluetoothTransport::make(std::move(environment));
    transport->attach(pipeline);
    transport->realtimeInputMailbox->setEnabled(true);
    return transport;
}

}  // namespace quillcast::bench
