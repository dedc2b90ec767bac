/*
 * Builds the initiating end of a wireless link and wires its callbacks to public counters, lists
 * and switches that a test reads or sets. The constructor only prepares connection and link;
 * nothing moves until start(). Input callbacks write to a shared, mutex-guarded record, while the
 * others touch the host's own members without a lock and so depend on running on the main queue.
 */
#include "tests/peer/WiFiHost.hpp"

#include "platform/Dispatch/DispatchQueue.hpp"
#include "shared/FrameType.hpp"
#include "shared/Hello.hpp"
#include "shared/WirelessDiscovery.hpp"
#include "tests/peer/WiFiFixtures.hpp"

namespace quillcast {

WiFiHost::WiFiHost(WirelessIdentity identity, AppleKeychainStore random, platform::NWEndpoint endpoint,
                   WirelessIdentity::ID expected, std::string serviceType) {
    connection_ = platform::NWConnection::make(std::move(endpoint), WirelessDiscovery::parameters(true));
    link_ = WirelessLink::make(connection_, std::move(identity), serviceType, expected, false, random);
    WirelessLink& link = *link_;
    // These closures hold the shared record rather than `this`, so a callback on the link's queue
    // never reaches into the host and the record lives as long as a closure does.
    link.inputReceiver = WirelessLink::InputReceiver{
        .hello =
            [input = input] {
                std::lock_guard lock(input->mutex);
                ++input->hellos;
            },
        .sample =
            [input = input](const PencilEvent& event, const WirelessLink::Arrival& arrival) {
                std::lock_guard lock(input->mutex);
                input->samples.push_back({event, arrival});
            },
        .end =
            [input = input] {
                std::lock_guard lock(input->mutex);
                ++input->ends;
            },
    };
    // The closures below run on the main queue while this host exists (the destructor cancels).
    link.lookup = [this](ByteView id) {
        ++lookupCount;
        return WiFiFixtures::findTrust(trusts, id);
    };
    link.persist = [this](ByteView id, const WirelessTrust& trust) {
        // Thrown before anything is stored, so a refused persist leaves both `trusts` and
        // `persistCount` as they were.
        if (failPersist) throw std::runtime_error("the keychain refused the item");
        WiFiFixtures::storeTrust(trusts, id, trust);
        ++persistCount;
    };
    // The link owns this closure, so a strong pointer to the link would form a cycle and keep it
    // alive. `answer` is read when the prompt arrives; changing it later doesn't affect an answer
    // already queued.
    link.onPrompt = [this, weak = std::weak_ptr<WirelessLink>(link_)](const WirelessLink::Prompt& prompt) {
        prompts.push_back(prompt);
        if (answer == PromptAnswer::none) return;
        platform::DispatchQueue::main()->async(
            [weak, id = prompt.id, accept = answer == PromptAnswer::accept] {
                if (auto l = weak.lock()) l->answerPrompt(id, accept);
            });
    };
    link.onReady = [this] {
        ++readyCount;
        Hello hello;  // a host's Hello: side mac, no size
        hello.side = Side::mac;
        link_->send(rawValue(FrameType::hello), hello.encode(), WirelessLink::Lane::reliable);
    };
    link.onFrame = [this](std::uint8_t type, const Bytes& body, WirelessLink::Lane lane) {
        frames.push_back({type, body, lane});
        // release() may have emptied `link_`; a nullopt is still pushed, so entry i here belongs
        // to frames[i].
        frameUptimes.push_back(link_ ? link_->lastFrameUptime() : std::nullopt);
    };
    link.onAccessDenied = [this](const platform::NWError& error) {
        accessIssues.push_back(error.domain() == platform::NWError::Domain::dns ? "localNetwork"
                                                                                : "firewall");
    };
    link.onRTT = [this](double ms) { roundTrips.push_back(ms); };
    link.onPeerClose = [this] { ++peerCloseCount; };
    link.onEnd = [this] { ++endCount; };
}

WiFiHost::~WiFiHost() {
    if (!link_) return;
    // Cleared before cancel(), so an end reported from here on cannot count into a host being
    // destroyed.
    link_->onEnd = nullptr;
    link_->cancel();
}

std::size_t WiFiHost::sampleCount() const {
    std::lock_guard lock(input->mutex);
    return input->samples.size();
}

std::vector<WiFiHost::Sample> WiFiHost::samples() const {
    std::lock_guard lock(input->mutex);
    // The copy is made while the lock is held, so the caller can walk it as the link's queue adds
    // more.
    return input->samples;
}

}  // namespace quillcast
