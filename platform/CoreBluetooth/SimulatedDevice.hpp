// One peripheral in the air of a SimulatedRadio: what it advertises and how often, its GATT services,
// and how it answers each request (latency, success, an error, or never), all switchable by tests. The
// peer side acts through it: notify() sends a value to every subscribed central, disconnect() drops
// the links, and the hooks report the centrals' writes and subscriptions (on the radio's queue).
// Behaviour is read when a request arrives, so a change applies to the next request.
// Use from the test thread only, like the radio.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/CoreBluetooth/CBAdvertisementData.hpp"
#include "platform/CoreBluetooth/CBCharacteristic.hpp"
#include "platform/CoreBluetooth/CBError.hpp"
#include "platform/CoreBluetooth/CBUUID.hpp"
#include "platform/Foundation/Bytes.hpp"
#include "platform/Foundation/UUID.hpp"

namespace quillcast::platform {

class SimulatedPeripheral;
class SimulatedRadio;

class SimulatedDevice : public std::enable_shared_from_this<SimulatedDevice> {
  public:
    struct CharacteristicSpec {
        CBUUID uuid;
        CBCharacteristicProperties properties;
        // When set, the characteristic claims to belong to the service at this index instead of its own.
        std::optional<std::size_t> reportedServiceIndex;
    };
    struct ServiceSpec {
        CBUUID uuid;
        std::vector<CharacteristicSpec> characteristics;
    };

    // How a request is answered.
    enum class Reply { ok, error, never };
    // How a subscription request is answered: on, an error, no error but still off, or not at all.
    enum class NotifyReply { ok, error, staysOff, none };

    struct Behaviour {
        double connectLatency = 0.05;
        Reply connectReply = Reply::ok;
        CBError connectError = CBError::central(CBErrorCode::connectionFailed);
        // A cancel ends in a disconnect callback after the latency, or (false) in nothing at all.
        double cancelLatency = 0.02;
        bool cancelDisconnects = true;

        double discoveryLatency = 0.02;
        Reply serviceDiscoveryReply = Reply::ok;
        CBError serviceDiscoveryError = CBError::att(CBATTErrorCode::unlikelyError);
        bool ignoresServiceFilter = false;  // report every service, asked for or not
        Reply characteristicDiscoveryReply = Reply::ok;
        CBError characteristicDiscoveryError = CBError::att(CBATTErrorCode::unlikelyError);
        bool ignoresCharacteristicFilter = false;

        double notifyLatency = 0.02;
        // After the connection event that carried a write with response.
        double writeResponseLatency = 0.0;

        // Writes without response may be this long: mtu - 3 bytes. Writes with response: 512 bytes.
        std::size_t mtu = 185;
        // Writes without response the link takes per connection event; more are dropped.
        std::size_t writePacketsPerEvent = 4;
        // Notifications delivered per connection event; the rest wait for the next one.
        std::size_t notificationsPerEvent = 6;
        double connectionInterval = 0.015;
        // Each event comes up to this much later than its slot. REQUIRES: below the interval.
        double connectionJitter = 0.0;
    };

    struct WriteRequest {
        CBUUID service;
        CBUUID characteristic;
        Bytes value;
        CBCharacteristicWriteType type;
    };
    using WriteHook = std::function<void(const WriteRequest&)>;
    using SubscriptionHook =
        std::function<void(const CBUUID& service, const CBUUID& characteristic, bool on)>;

    SimulatedDevice(std::weak_ptr<SimulatedRadio> radio, UUID identifier);
    SimulatedDevice(const SimulatedDevice&) = delete;
    SimulatedDevice& operator=(const SimulatedDevice&) = delete;

    Behaviour& behaviour() { return behaviour_; }
    const Behaviour& behaviour() const { return behaviour_; }
    void setNotifyReply(const CBUUID& characteristic, NotifyReply reply,
                        CBError error = CBError::att(CBATTErrorCode::insufficientEncryption));
    // Writes with response to the characteristic complete, fail with the error (an ATT code, say) or
    // never complete. A failed or unanswered write does not reach the write hook.
    void setWriteReply(const CBUUID& characteristic, Reply reply,
                       CBError error = CBError::att(CBATTErrorCode::unlikelyError));

    // --- Identity and advertising ------------------------------------------------------------------
    const UUID& identifier() const { return identifier_; }
    // The device appears under a new identifier (a new peripheral object for every central); its links
    // drop with a disconnect callback.
    void changeIdentifier(const UUID& identifier);
    const std::optional<std::string>& name() const { return name_; }
    void setName(std::optional<std::string> name) { name_ = std::move(name); }

    const CBAdvertisementData& advertisement() const { return advertisement_; }
    void setAdvertisement(CBAdvertisementData data) { advertisement_ = std::move(data); }
    int rssi() const { return rssi_; }
    void setRSSI(int rssi) { rssi_ = rssi; }
    double advertisingInterval() const { return advertisingInterval_; }
    // REQUIRES: positive.
    void setAdvertisingInterval(double seconds);
    // Advertises now and then every interval until stopped.
    void startAdvertising();
    void stopAdvertising();
    bool isAdvertising() const { return advertising_; }
    // One advertisement now, advertising or not.
    void advertiseOnce();
    bool isInRange() const { return inRange_; }
    // Out of range: no advertisements reach a central, connects stay pending (and go on once it is back
    // in range), and open links drop with a connection time-out.
    void setInRange(bool inRange);

    // --- GATT ----------------------------------------------------------------------------------------
    const std::vector<ServiceSpec>& services() const { return services_; }
    // Takes effect for the next discovery; objects already handed out stay until invalidated.
    void setServices(std::vector<ServiceSpec> services) { services_ = std::move(services); }
    // Tells every connected central that the services with this UUID are gone; it drops their objects.
    void invalidateServices(const CBUUID& service);

    // --- Peer actions ------------------------------------------------------------------------------
    // Sends a value to every central subscribed to the characteristic; it arrives at a later connection
    // event. Answers how many links took it; a value for a link that is not subscribed is dropped and
    // counted.
    std::size_t notify(const CBUUID& service, const CBUUID& characteristic, Bytes value);
    // Drops every link; each central gets a disconnect callback with the error.
    void disconnect(std::optional<CBError> error = CBError::central(CBErrorCode::peripheralDisconnected));
    // While stalled, the links take no writes without response (canSendWriteWithoutResponse is false,
    // writes are dropped and counted); the ready signal comes at the first connection event after.
    void setWritesStalled(bool stalled);
    bool writesStalled() const { return writesStalled_; }
    void setWriteHook(WriteHook hook) { writeHook_ = std::move(hook); }
    void setSubscriptionHook(SubscriptionHook hook) { subscriptionHook_ = std::move(hook); }

    std::size_t linkCount() const;
    // True when some connected central has notifications of the characteristic on.
    bool isSubscribed(const CBUUID& service, const CBUUID& characteristic) const;
    // Values notified while not subscribed (or unsubscribed before delivery).
    std::size_t droppedNotifications() const { return droppedNotifications_; }
    // Writes without response sent while not allowed, too long, or to a characteristic without the
    // property.
    std::size_t droppedWrites() const { return droppedWrites_; }

  private:
    friend class SimulatedPeripheral;
    friend class SimulatedRadio;

    struct NotifyRule {
        NotifyReply reply;
        CBError error;
    };
    struct WriteRule {
        Reply reply;
        CBError error;
    };

    void advertisingTick(std::uint64_t epoch);
    void addLink(const std::shared_ptr<SimulatedPeripheral>& link);
    void removeLink(const SimulatedPeripheral* link);
    std::vector<std::shared_ptr<SimulatedPeripheral>> links() const;
    NotifyRule notifyRule(const CBUUID& characteristic) const;
    WriteRule writeRule(const CBUUID& characteristic) const;
    // On the radio's queue.
    void deliverWrite(WriteRequest request);
    void deliverSubscription(const CBUUID& service, const CBUUID& characteristic, bool on);

    std::weak_ptr<SimulatedRadio> radio_;
    UUID identifier_;
    std::optional<std::string> name_;
    Behaviour behaviour_;
    std::map<CBUUID, NotifyRule> notifyRules_;
    std::map<CBUUID, WriteRule> writeRules_;
    CBAdvertisementData advertisement_;
    int rssi_ = -55;
    double advertisingInterval_ = 0.1;
    bool advertising_ = false;
    std::uint64_t advertisingEpoch_ = 0;
    bool inRange_ = true;
    bool writesStalled_ = false;
    std::vector<ServiceSpec> services_;
    std::vector<std::weak_ptr<SimulatedPeripheral>> links_;
    WriteHook writeHook_;
    SubscriptionHook subscriptionHook_;
    std::size_t droppedNotifications_ = 0;
    std::size_t droppedWrites_ = 0;
};

}  // namespace quillcast::platform
