// The Mac's side of a Wi-Fi link as the Wi-Fi transport sets it up, for tests, benchmarks and fuzzers:
// a connection to the iPad's endpoint with the discovery parameters, an initiator WirelessLink expecting
// the iPad's id, and every closure the transport sets (trust lookup and persist, input receiver,
// prompt, ready with the host's Hello, frames, access issues, round trips, end), each recording what
// it saw. The input receiver runs on the link's queue and records under a lock; the rest runs on the
// main queue. Use it from the thread that runs the main queue.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shared/AppleKeychainStore.hpp"
#include "shared/PencilEvent.hpp"
#include "shared/WirelessLink.hpp"

namespace quillcast {

class WiFiHost {
  public:
    enum class PromptAnswer { accept, decline, none };

    struct Sample {
        PencilEvent event;
        WirelessLink::Arrival arrival;
    };
    // What the input receiver saw, on the link's queue.
    struct Input {
        std::mutex mutex;
        std::size_t hellos = 0;
        std::vector<Sample> samples;
        std::size_t ends = 0;
    };
    struct Frame {
        std::uint8_t type;
        Bytes body;
        WirelessLink::Lane lane;
        friend bool operator==(const Frame&, const Frame&) = default;
    };

    // The Mac's link to `endpoint`, created and configured but not started (clear the link's
    // inputReceiver before start to see every frame through onFrame). Throws the random source's error.
    WiFiHost(WirelessIdentity identity, AppleKeychainStore random, platform::NWEndpoint endpoint,
             WirelessIdentity::ID expected, std::string serviceType = "_quillcast._udp");
    // Cancels the link when it still runs.
    ~WiFiHost();
    WiFiHost(const WiFiHost&) = delete;
    WiFiHost& operator=(const WiFiHost&) = delete;

    const std::shared_ptr<WirelessLink>& link() const { return link_; }
    const std::shared_ptr<platform::NWConnection>& connection() const { return connection_; }
    void start() { link_->start(); }
    // Drops the link's last reference here (a creator that ended it first).
    void release() { link_.reset(); }

    // --- The transport's stores and choices ---------------------------------------------------
    std::map<WirelessIdentity::ID, WirelessTrust> trusts;  // WiFiFixtures::Trusts
    std::size_t lookupCount = 0;
    std::size_t persistCount = 0;
    bool failPersist = false;
    PromptAnswer answer = PromptAnswer::accept;

    // --- What the closures saw ----------------------------------------------------------------
    std::shared_ptr<Input> input = std::make_shared<Input>();
    std::vector<WirelessLink::Prompt> prompts;
    std::size_t readyCount = 0;
    std::vector<Frame> frames;
    std::vector<std::optional<double>> frameUptimes;
    std::vector<std::string> accessIssues;  // "localNetwork" or "firewall"
    std::vector<double> roundTrips;
    std::size_t endCount = 0;
    std::size_t peerCloseCount = 0;

    std::size_t sampleCount() const;
    std::vector<Sample> samples() const;

  private:
    std::shared_ptr<platform::NWConnection> connection_;
    std::shared_ptr<WirelessLink> link_;
};

}  // namespace quillcast
