// The peripheral object one SimulatedCentralManager holds for one identifier, and the link to the
// device behind it. A link runs connection events (every connection interval, plus a fixed
// pseudo-random jitter per event) only while it has work: at each event the writes sent since the last
// one reach the device in order, the without-response budget refills (with the ready signal when it had
// run out), and up to a set number of notifications are delivered, at one instant, as a burst. Every
// callback is checked on delivery against the link it was made for, so nothing of an ended link
// arrives after the end. Use on the central's queue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/CoreBluetooth/CBPeripheral.hpp"
#include "platform/Dispatch/DispatchQueue.hpp"

namespace quillcast::platform {

class SimulatedCentralManager;
class SimulatedDevice;
class SimulatedRadio;

class SimulatedPeripheral final : public CBPeripheral,
                                  public std::enable_shared_from_this<SimulatedPeripheral> {
  public:
    static constexpr std::size_t maximumWriteWithResponseLength = 512;
    static constexpr std::size_t attHeaderLength = 3;

    SimulatedPeripheral(std::weak_ptr<SimulatedCentralManager> central, std::weak_ptr<SimulatedRadio> radio,
                        std::shared_ptr<DispatchQueue> queue, UUID identifier);

    UUID identifier() const override { return identifier_; }
    std::optional<std::string> name() const override;
    CBPeripheralState state() const override { return state_; }
    const std::optional<std::vector<std::shared_ptr<CBService>>>& services() const override {
        return services_;
    }
    void discoverServices(std::optional<std::vector<CBUUID>> serviceUUIDs) override;
    void discoverCharacteristics(std::optional<std::vector<CBUUID>> characteristicUUIDs,
                                 const std::shared_ptr<CBService>& service) override;
    void setNotifyValue(bool enabled, const std::shared_ptr<CBCharacteristic>& characteristic) override;
    void writeValue(Bytes value, const std::shared_ptr<CBCharacteristic>& characteristic,
                    CBCharacteristicWriteType type) override;
    std::size_t maximumWriteValueLength(CBCharacteristicWriteType type) const override;
    bool canSendWriteWithoutResponse() const override;

  private:
    friend class SimulatedCentralManager;
    friend class SimulatedDevice;

    struct CharacteristicEntry {
        std::size_t specIndex;
        std::shared_ptr<CBCharacteristic> object;
    };
    struct ServiceEntry {
        std::size_t specIndex;
        std::shared_ptr<CBService> object;
        std::vector<CharacteristicEntry> characteristics;
    };
    struct Notification {
        std::shared_ptr<CBCharacteristic> characteristic;
        Bytes value;
    };
    struct Write {
        std::shared_ptr<CBCharacteristic> characteristic;
        CBUUID service;
        Bytes value;
        CBCharacteristicWriteType type;
    };

    // Central side.
    void beginConnect();
    // Starts the attempt of a pending connect unless one is under way or the device is out of reach.
    void attemptConnect();
    void beginCancel();
    // Ends the link at once without a callback (radio off, central released).
    void dropLink();
    // Device side.
    void remoteDisconnect(std::optional<CBError> error);
    bool enqueueNotification(const CBUUID& service, const CBUUID& characteristic, Bytes value);
    void invalidate(const CBUUID& service);
    bool isSubscribed(const CBUUID& service, const CBUUID& characteristic) const;
    void setWritesStalled(bool stalled);

    void endLink();
    std::shared_ptr<SimulatedDevice> device() const;
    ServiceEntry* entryFor(const CBService* service);
    // The entry and characteristic entry for an object handed out on this link, or null.
    std::pair<ServiceEntry*, CharacteristicEntry*> entryFor(const CBCharacteristic* characteristic);
    ServiceEntry& serviceEntry(std::size_t specIndex);
    void scheduleEvent();
    std::uint64_t eventTime(std::uint64_t index) const;
    void runEvent();
    bool hasEventWork() const;

    // Runs `body` after `delay` on the central's queue if this link is still the one it was posted on
    // and the central is alive.
    void post(double delay, std::function<void(SimulatedPeripheral&, SimulatedCentralManager&)> body);
    // Logs the callback and calls the peripheral delegate if there is one.
    void deliver(const std::string& what, const std::function<void(CBPeripheralDelegate&)>& call);
    void log(const std::string& what) const;

    std::weak_ptr<SimulatedCentralManager> central_;
    std::weak_ptr<SimulatedRadio> radio_;
    std::shared_ptr<DispatchQueue> queue_;
    UUID identifier_;
    CBPeripheralState state_ = CBPeripheralState::disconnected;
    // Changes whenever a link starts or ends; callbacks of another epoch are dropped.
    std::uint64_t epoch_ = 0;
    std::uint64_t linkSerial_ = 0;
    std::uint64_t anchorNs_ = 0;
    std::optional<std::vector<std::shared_ptr<CBService>>> services_;
    std::vector<ServiceEntry> entries_;
    std::deque<Notification> downlink_;
    std::deque<Write> uplink_;
    std::size_t queuedWithoutResponse_ = 0;
    bool owesReadiness_ = false;
    bool eventScheduled_ = false;
    bool connectAttemptInFlight_ = false;
    std::uint64_t lastEventIndex_ = 0;
};

}  // namespace quillcast::platform
