// A recording Transport for coordinator tests: it keeps every call in order (and each overlay sent),
// does nothing else, and lets the test fire its four callbacks as a real transport would. An optional
// hook runs inside each call, after it is recorded, to model a transport that reports at once (the USB
// transport reports discovering inside start) or that re-enters its caller.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string_view>
#include <vector>

#include "Quillcast_Mac/Transports/Transport.hpp"

namespace quillcast::testing {

class FakeTransport final : public Transport {
  public:
    enum class Call { start, stop, sendActiveArea, suspend, resume };

    explicit FakeTransport(TransportKind kind) : FakeTransport(kind, standardPriority(kind)) {}
    FakeTransport(TransportKind kind, int priority) : Transport(kind, priority) {}

    static std::shared_ptr<FakeTransport> make(TransportKind kind) {
        return std::make_shared<FakeTransport>(kind);
    }
    static std::shared_ptr<FakeTransport> make(TransportKind kind, int priority) {
        return std::make_shared<FakeTransport>(kind, priority);
    }

    std::vector<Call> calls;
    std::vector<ActiveAreaOverlay> sentAreas;
    std::function<void(Call)> whenCalled;

    void start() override { record(Call::start); }
    void stop() override { record(Call::stop); }
    void sendActiveArea(const ActiveAreaOverlay& overlay) override {
        sentAreas.push_back(overlay);
        record(Call::sendActiveArea);
    }
    void suspend() override { record(Call::suspend); }
    void resume() override { record(Call::resume); }

    // Fire the callbacks as the transport would; nothing when the callback is unset. The transport may
    // be released by the callback: the caller must hold a reference if it uses the fake afterwards.
    void fireState(const ConnectionState& state) { reportState(state); }
    void fireEvent(const PencilEvent& event) { reportEvent(event); }
    void fireDeviceConnected(const ConnectedDevice& device) { reportDeviceConnected(device); }
    void fireDeviceInfo(const DeviceInfo& info) { reportDeviceInfo(info); }

  private:
    void record(Call call) {
        calls.push_back(call);
        if (whenCalled) {
            auto hook = whenCalled;  // the hook may replace itself
            hook(call);
        }
    }
};

inline std::string_view callName(FakeTransport::Call call) {
    switch (call) {
        case FakeTransport::Call::start:
            return "start";
        case FakeTransport::Call::stop:
            return "stop";
        case FakeTransport::Call::sendActiveArea:
            return "sendActiveArea";
        case FakeTransport::Call::suspend:
            return "suspend";
        case FakeTransport::Call::resume:
            return "resume";
    }
    return "?";
}

inline void PrintTo(FakeTransport::Call call, std::ostream* os) {
    *os << callName(call);
}

}  // namespace quillcast::testing
