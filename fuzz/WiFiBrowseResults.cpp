// Browse result sets from the network, as the Wi-Fi transport reconciles them: the input is a run of
// reports, each a scope byte and TXT records in the DNS wire form (a length byte, then the record).
// Malformed records are skipped, nothing throws, and after every report the device table holds only
// 16-byte ids, the published list is ordered and as long as the table, and the routes handed to
// Bluetooth are exactly those the listed devices carry.
#include <cstdlib>
#include <memory>
#include <vector>

#include "Quillcast_Mac/Transports/WiFi/WiFiTransport.hpp"
#include "platform/Dispatch/ManualExecutor.hpp"
#include "platform/Network/FakeNetwork.hpp"
#include "tests/support/FakeWiFiBluetooth.hpp"

using namespace quillcast;

namespace {

class Browser final : public WiFiBrowser {
  public:
    void setStateUpdateHandler(StateHandler handler) override { state = std::move(handler); }
    void setBrowseResultsChangedHandler(ResultsHandler handler) override { results = std::move(handler); }
    void start(std::shared_ptr<platform::DispatchQueue>) override {}
    void cancel() override {}
    StateHandler state;
    ResultsHandler results;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    platform::ManualExecutor executor;
    platform::FakeNetwork network(executor);
    auto bluetooth = testing::FakeWiFiBluetooth::make();
    std::vector<std::shared_ptr<Browser>> browsers;
    WiFiTransport::Environment environment;
    environment.bluetooth = bluetooth;
    environment.makeBrowser = [&](const std::string&, bool) {
        browsers.push_back(std::make_shared<Browser>());
        return browsers.back();
    };
    auto transport = WiFiTransport::make(std::move(environment));
    std::vector<WiFiDevice> published;
    transport->onDevices = [&](const std::vector<WiFiDevice>& list) { published = list; };
    transport->mayStartAutomatic = [] { return false; };
    transport->start();
    executor.advance(2);  // the peer-to-peer window opens

    std::size_t at = 0;
    while (at < size) {
        const std::uint8_t scope = data[at++];
        std::vector<WiFiBrowser::Result> results;
        while (at < size && data[at] != 0) {
            const std::size_t declared = data[at++];
            const std::size_t length = std::min(declared, size - at);
            const auto txt = platform::NWTXTRecord::decode(ByteView(data + at, length));
            at += length;
            results.push_back(
                {platform::NWEndpoint::service("QC-" + std::to_string(results.size()), "_quillcast._udp"),
                 txt});
        }
        if (at < size) ++at;  // the report's end
        if (browsers.empty()) break;
        auto& browser = browsers[scope % browsers.size()];
        if (scope & 0x80) {
            if (browser->state)
                browser->state(WiFiBrowser::State::failed(platform::NWError::posix(ENETDOWN)));
        } else if (browser->results) {
            browser->results(results, {});
        }
        executor.advance((scope & 0x40) ? 3.0 : 0.0);

        if (published.size() != transport->devices.size()) std::abort();
        for (std::size_t i = 1; i < published.size(); ++i)
            if (WiFiTransport::orderedBefore(published[i], published[i - 1])) std::abort();
        std::size_t routed = 0;
        for (const auto& [key, device] : transport->devices) {
            if (key.peerID.size() != 16 || key.peerID != device.service.id) std::abort();
            routed += device.service.route.has_value();
        }
        if (!bluetooth->routeUpdates.empty() && bluetooth->routeUpdates.back().size() != routed) std::abort();
    }
    transport->stop();
    return 0;
}
