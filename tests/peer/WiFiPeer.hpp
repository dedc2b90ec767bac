// The simulated iPad's Wi-Fi side: a UDP listener advertised through WirelessDiscovery in the current
// network stack's Bonjour registry (the fake network's, or the live process-wide one), answering each
// host with a responder WirelessLink. It keeps its own trusts by host id, pairs (accepting, declining
// or leaving the prompt to the test) or resumes, sends its Hello and device info once ready, paces
// samples on the lanes they belong to, and misbehaves on demand. Everything runs on the main queue
// (the listener's queue too); use it from the thread that runs the main queue.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Network/NWListener.hpp"
#include "shared/AppleKeychainStore.hpp"
#include "shared/DeviceInfo.hpp"
#include "shared/Hello.hpp"
#include "shared/PencilEvent.hpp"
#include "shared/WirelessDiscovery.hpp"
#include "shared/WirelessLink.hpp"

namespace quillcast {

class WiFiPeer {
  public:
    enum class PromptAnswer { accept, decline, none };

    struct Options {
        std::string serviceType = "_quillcast._udp";
        std::string model = "iPad13,4";
        std::optional<WirelessDiscovery::Route> route;
        PromptAnswer answer = PromptAnswer::accept;
        bool greet = true;  // Hello and device info as soon as the link is ready
        Hello hello = defaultHello();
        DeviceInfo deviceInfo = defaultDeviceInfo();
    };

    static Hello defaultHello();            // an iPad of 1180 x 820 points
    static DeviceInfo defaultDeviceInfo();  // "iPad13,4", 256 GB, 26.0, 80 %, charging

    struct Frame {
        std::uint8_t type;
        Bytes body;
        WirelessLink::Lane lane;
        friend bool operator==(const Frame&, const Frame&) = default;
    };

    // Throws the listener's NWError. `random` feeds the responder links' ephemeral keys and nonces.
    WiFiPeer(WirelessIdentity identity, AppleKeychainStore random, Options options);
    WiFiPeer(WirelessIdentity identity, AppleKeychainStore random) : WiFiPeer(identity, random, Options{}) {}
    // Cancels the listener and the current link.
    ~WiFiPeer();
    WiFiPeer(const WiFiPeer&) = delete;
    WiFiPeer& operator=(const WiFiPeer&) = delete;

    const WirelessIdentity& identity() const { return identity_; }
    Options& options() { return options_; }
    // The advertised service as a connection endpoint.
    platform::NWEndpoint endpoint() const;
    std::optional<std::uint16_t> port() const { return listener_->port(); }
    // The listener is ready and its service published.
    bool isListening() const { return listener_->state().kind() == platform::NWServiceState::Kind::ready; }

    // --- What the iPad keeps and saw -----------------------------------------------------------
    std::map<WirelessIdentity::ID, WirelessTrust> trusts;  // WiFiFixtures::Trusts
    std::size_t persistCount = 0;
    std::vector<WirelessLink::Prompt> prompts;
    std::vector<Frame> frames;
    std::size_t readyCount = 0;
    std::size_t endCount = 0;
    std::size_t peerCloseCount = 0;
    std::size_t connectionCount = 0;
    std::vector<double> roundTrips;

    // The link of the newest host; none before the first one.
    const std::shared_ptr<WirelessLink>& link() const { return link_; }
    const std::shared_ptr<platform::NWConnection>& connection() const { return connection_; }

    // --- Behaviour ----------------------------------------------------------------------------
    // Answers the pending prompt; false when there is none or the link refused the answer.
    bool answerPrompt(bool accept);
    // One frame on the current link; an events frame carries one encoded event.
    void send(std::uint8_t type, ByteView body, WirelessLink::Lane lane);
    void sendSample(const PencilEvent& event);
    // Moves and finger scrolls on latest, every other kind on edge, one every `interval` seconds.
    void sendSamples(std::vector<PencilEvent> events, double interval);
    // A bare datagram on the current connection, past the link (bad, oversize or replayed bytes).
    void sendRaw(ByteView datagram);
    // Goes quiet: the link is cancelled, which puts nothing on the wire once established.
    void goSilent();
    void close();
    void closeNow();

    static WirelessLink::Lane laneOf(const PencilEvent& event);

  private:
    void accept(std::shared_ptr<platform::NWConnection> connection);
    void paceNext();

    WirelessIdentity identity_;
    AppleKeychainStore random_;
    Options options_;
    std::shared_ptr<platform::NWListener> listener_;
    std::shared_ptr<WirelessLink> link_;
    std::shared_ptr<platform::NWConnection> connection_;
    std::vector<PencilEvent> pacing_;
    std::size_t paced_ = 0;
    double interval_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quillcast
