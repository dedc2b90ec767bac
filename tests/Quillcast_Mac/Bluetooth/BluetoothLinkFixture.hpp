// A started Bluetooth transport on the manual executor with one paired iPad ("Studio iPad", peer 1,
// peripheral 1) in its trust store and its device on the simulated radio, recording the states,
// endpoints, will-connect calls and manual events it publishes and the log lines it writes.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/CoreBluetooth/SimulatedCentralManager.hpp"
#include "platform/Log/Logger.hpp"
#include "tests/Quillcast_Mac/Bluetooth/BluetoothTrustFixture.hpp"
#include "tests/peer/BluetoothPeer.hpp"

namespace quillcast::testing {

struct BluetoothLinkFixture : BluetoothTrustFixture {
    static inline const BluetoothDiscoveryKey ipadKey{BluetoothEndpoint::production, peripheralNumber(1)};

    platform::LogCapture logCapture;
    BluetoothPeer ipad{radio, peripheralNumber(1)};
    std::vector<ConnectionState> states;
    std::vector<std::optional<BluetoothEndpoint>> endpoints;
    std::vector<BluetoothAvailability> availabilities;
    std::vector<std::pair<ManualAttempt, ManualConnectionEvent>> manualEvents;
    int willConnects = 0;
    ManualAttempt attempt{platform::UUID::random(), ipadKey, "Studio iPad", TransportKind::bluetooth};

    // Builds, starts and lets the central report the radio on (which runs the reconnect decision); then
    // runs the decision once more, which changes nothing.
    void startTransport(bool withPeer = true) {
        if (withPeer) keep({storedPeer(1, "Studio iPad", 1)});
        build();
        transport->onState = [this](const ConnectionState& state) { states.push_back(state); };
        transport->onEndpointChanged = [this](const auto& endpoint) { endpoints.push_back(endpoint); };
        transport->onAvailabilityChanged = [this](BluetoothAvailability a) { availabilities.push_back(a); };
        transport->onManualEvent = [this](const ManualAttempt& attempt, const ManualConnectionEvent& event) {
            manualEvents.emplace_back(attempt, event);
        };
        transport->onWillConnect = [this] { ++willConnects; };
        transport->start();
        executor.advance(radio->stateReportDelay);
        onIO([this] { transport->reconnectIfNeeded(); });
    }

    std::shared_ptr<platform::SimulatedCentralManager> central() const { return radio->latestCentral(); }
    std::shared_ptr<platform::CBPeripheral> peripheralObject(const platform::UUID& id) {
        auto found = transport->manager->retrievePeripherals({id});
        return found.empty() ? nullptr : found.front();
    }

    // An advertisement of the key's peripheral `age` seconds ago, as the advertisement handling stores it.
    void seen(const BluetoothDiscoveryKey& key, double age = 0) {
        transport->seenPeripherals[key] = {peripheralObject(key.peripheralID), "Studio iPad", -50,
                                           transport->uptime() - age,          false,         std::nullopt};
    }

    // The user's connection to the iPad, waiting for its peripheral for 15 s.
    void setManual(std::optional<BluetoothTrustedPeer> trusted = std::nullopt) {
        BluetoothTransport::ManualConnection manual{attempt, ipadKey, std::move(trusted)};
        manual.expiresAt = transport->uptime() + 15;
        onIO([&] { transport->setManualConnection(manual); });
    }

    // The paired iPad's advertisement `age` seconds ago with its hint and a route to this Mac.
    void advertised(double age = 0, std::uint32_t wake = 1) {
        seen(ipadKey, age);
        transport->seenPeripherals[ipadKey].wirelessHint = "W0101";
        transport->seenPeripherals[ipadKey].route = WirelessDiscovery::Route{false, hostText, wake};
    }

    BluetoothTrustedPeer pairedPeer() { return *store->peer(trustKey(1)); }

    std::size_t calls(const std::string& fragment) const {
        const auto& log = radio->callLog();
        return static_cast<std::size_t>(std::count_if(log.begin(), log.end(), [&](const std::string& line) {
            return line.find(fragment) != std::string::npos;
        }));
    }
    // "<event> attempt=<generation><rest>", as the transport logs it (built by append).
    static std::string attemptLine(std::string_view event, std::uint64_t generation, std::string_view rest) {
        std::string line(event);
        line.append(" attempt=").append(std::to_string(generation)).append(rest);
        return line;
    }
    std::size_t logged(const std::string& fragment) const {
        const auto messages = logCapture.messages();
        return static_cast<std::size_t>(std::count_if(messages.begin(), messages.end(), [&](const auto& m) {
            return m.find(fragment) != std::string::npos;
        }));
    }
};

}  // namespace quillcast::testing
