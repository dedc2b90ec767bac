// The state of a Bonjour browser or a listener: setup (made, not started), waiting(error) (cannot run
// yet, may recover), ready (browsing or accepting), failed(error) (stopped; cancel it and make a new
// one), cancelled (terminal; nothing follows). A plain value.
#pragma once

#include <optional>
#include <string>

#include "platform/Network/NWError.hpp"

namespace quillcast::platform {

class NWServiceState {
  public:
    enum class Kind { setup, waiting, ready, failed, cancelled };

    static NWServiceState setup() { return NWServiceState(Kind::setup, std::nullopt); }
    static NWServiceState waiting(NWError error) { return NWServiceState(Kind::waiting, std::move(error)); }
    static NWServiceState ready() { return NWServiceState(Kind::ready, std::nullopt); }
    static NWServiceState failed(NWError error) { return NWServiceState(Kind::failed, std::move(error)); }
    static NWServiceState cancelled() { return NWServiceState(Kind::cancelled, std::nullopt); }

    Kind kind() const { return kind_; }
    // The error of waiting and failed; none for the other states.
    const std::optional<NWError>& error() const { return error_; }

    std::string description() const;

    friend bool operator==(const NWServiceState& a, const NWServiceState& b) {
        return a.kind_ == b.kind_ && a.error_ == b.error_;
    }

  private:
    NWServiceState(Kind kind, std::optional<NWError> error) : kind_(kind), error_(std::move(error)) {}
    Kind kind_;
    std::optional<NWError> error_;
};

}  // namespace quillcast::platform
