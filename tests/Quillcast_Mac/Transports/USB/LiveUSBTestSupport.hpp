// A fixture for the USB transport on the live executor against the fake usbmux daemon, over real
// sockets: the real hub, channels and transport on the live main queue, which the test thread runs
// (onMain, runUntil). The states the transport reports are kept in order.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Quillcast_Mac/Transports/USB/USBMuxHub.hpp"
#include "Quillcast_Mac/Transports/USB/USBTransport.hpp"
#include "platform/Dispatch/LiveExecutor.hpp"
#include "tests/Quillcast_Mac/Transports/LiveMainQueue.hpp"
#include "tests/peer/FakeUSBMuxDaemon.hpp"

namespace quillcast::testing {

class LiveUSBTransportTest : public ::testing::Test {
  protected:
    ~LiveUSBTransportTest() override { stopTransport(); }

    // Stops and releases the transport and the hub, then runs what they queued. A fixture whose
    // callbacks write its own members calls it from its destructor, before those members go.
    void stopTransport() {
        if (std::exchange(stopped_, true)) return;
        onMain([this] {
            if (transport) transport->stop();
            if (hub) hub->stop();
            transport.reset();
            hub.reset();
        });
        // The main queue runs only while this thread runs it: let the closes and cancels that the stop
        // queued (each holding its channel or dial, and so the queue) finish.
        executor.runMainUntil(platform::DispatchTime::now() + 0.2);
    }

    // Runs `work` on the main queue, with this thread running it.
    void onMain(const std::function<void()>& work) { runOnMain(executor, work); }
    // Runs the main queue until `holds` (read between runs, on this thread) or 10 s pass.
    bool runUntil(const std::function<bool()>& holds) { return runMainUntil(executor, holds); }
    bool reached(const std::string& state) const {
        return std::find(states.begin(), states.end(), state) != states.end();
    }

    // The hub and the transport over the daemon, started on the main queue; `setUp` runs just before
    // the start (callbacks, the input road).
    void startTransport(const std::function<void()>& setUp = {}) {
        onMain([&] {
            hub = USBMuxHub::make({daemon.opener(), executor.mainQueue(), center, {"Quillcast", "1"}});
            hub->start();
            transport = USBTransport::make({[hub = hub] { return USBDeviceHub::over(hub); }, center,
                                            std::make_shared<platform::UserDefaults>(),
                                            USBChannelFactory::live(hub), daemon.opener()});
            transport->onState = [this](const ConnectionState& state) {
                states.push_back(state.diagnosticDescription());
            };
            if (setUp) setUp();
            transport->start();
        });
    }

    peer::FakeUSBMuxDaemon daemon;
    platform::LiveExecutor executor;
    std::shared_ptr<platform::NotificationCenter> center = std::make_shared<platform::NotificationCenter>();
    std::shared_ptr<USBMuxHub> hub;
    std::shared_ptr<USBTransport> transport;
    std::vector<std::string> states;

  private:
    bool stopped_ = false;
};

}  // namespace quillcast::testing
