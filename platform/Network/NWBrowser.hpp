// A Bonjour browser for one service type: after `start` it reports its state and, whenever the set
// of services changes, the whole current result set (endpoint and TXT record each) with the changes.
// It browses the Bonjour registry of the network stack it was made on (the simulated registry), or,
// on the live stack with QUILLCAST_BONJOUR=avahi, the LAN through the Avahi daemon. Thread-safe; handlers run
// on the browser's queue. After `cancel` only the cancelled state follows, and the handlers are released.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Dispatch/DispatchQueue.hpp"
#include "platform/Network/BonjourRegistry.hpp"
#include "platform/Network/NWEndpoint.hpp"
#include "platform/Network/NWParameters.hpp"
#include "platform/Network/NWServiceState.hpp"
#include "platform/Network/NWTXTRecord.hpp"
#include "platform/Network/StateSlot.hpp"

namespace quillcast::platform {

class NWBrowser : public std::enable_shared_from_this<NWBrowser> {
  public:
    using State = NWServiceState;
    struct Descriptor {
        std::string type;                   // "_quillcast._udp"
        std::optional<std::string> domain;  // none: the default domain
        bool includeTXTRecord = true;
        friend bool operator==(const Descriptor&, const Descriptor&) = default;
    };
    struct Result {
        NWEndpoint endpoint;                   // a service endpoint
        std::optional<NWTXTRecord> txtRecord;  // the Bonjour metadata, when asked for
        friend bool operator==(const Result&, const Result&) = default;
    };
    struct Change {
        enum class Kind { added, removed, changed };
        Kind kind;
        Result result;  // the new result; for removed, the one that went
    };
    using StateHandler = std::function<void(const State&)>;
    using ResultsHandler =
        std::function<void(const std::vector<Result>& results, const std::vector<Change>& changes)>;

    // Results from elsewhere than the registry (Avahi on the LAN). Thread-safe.
    class Source {
      public:
        virtual ~Source() = default;
        // Starts browsing: `changed` is posted to `queue` after every change, until the handle is
        // released. None when browsing cannot start.
        virtual std::shared_ptr<void> observe(std::shared_ptr<DispatchQueue> queue,
                                              std::function<void()> changed) = 0;
        virtual std::vector<Result> results() const = 0;
        // Browsing stopped for good (the daemon went away); the browser then fails.
        virtual bool failed() const { return false; }
    };

    // A browser on the current thread's network stack.
    static std::shared_ptr<NWBrowser> make(Descriptor descriptor, NWParameters parameters);
    NWBrowser(Descriptor descriptor, NWParameters parameters, std::shared_ptr<BonjourRegistry> registry);
    NWBrowser(Descriptor descriptor, NWParameters parameters, std::shared_ptr<Source> source);
    NWBrowser(const NWBrowser&) = delete;
    NWBrowser& operator=(const NWBrowser&) = delete;

    const Descriptor& descriptor() const { return descriptor_; }
    const NWParameters& parameters() const { return parameters_; }
    State state() const;
    // The last result set reported.
    std::vector<Result> browseResults() const;

    void setStateUpdateHandler(StateHandler handler);
    void setBrowseResultsChangedHandler(ResultsHandler handler);
    // Starts once: ready, then a first report when services are already published (unless the
    // registry scripted other states for this type).
    void start(std::shared_ptr<DispatchQueue> queue);
    void cancel();

  private:
    void report(const State& state);
    void refresh();

    const Descriptor descriptor_;
    const NWParameters parameters_;
    const std::shared_ptr<BonjourRegistry> registry_;  // or
    const std::shared_ptr<Source> source_;

    mutable std::mutex mutex_;
    std::shared_ptr<DispatchQueue> queue_;
    bool started_ = false;
    bool cancelled_ = false;
    StateSlot<State> slot_{mutex_, cancelled_};
    bool browsing_ = false;
    ResultsHandler resultsHandler_;
    std::vector<Result> results_;
    std::shared_ptr<void> observation_;
};

}  // namespace quillcast::platform
