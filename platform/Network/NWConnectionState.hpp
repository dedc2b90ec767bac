// The state of a network connection, as its state handler receives it: setup (made, not started),
// preparing (started, finding a path), waiting(error) (no usable path yet; it may still become ready),
// ready (data may flow), failed(error) (terminal until cancelled), cancelled (terminal; nothing follows).
// Shared by every connection kind (UDP, Unix stream). A plain value.
#pragma once

#include <optional>
#include <string>

#include "platform/Network/NWError.hpp"

namespace quillcast::platform {

class NWConnectionState {
  public:
    enum class Kind { setup, preparing, waiting, ready, failed, cancelled };

    static NWConnectionState setup() { return NWConnectionState(Kind::setup, std::nullopt); }
    static NWConnectionState preparing() { return NWConnectionState(Kind::preparing, std::nullopt); }
    static NWConnectionState waiting(NWError error) {
        return NWConnectionState(Kind::waiting, std::move(error));
    }
    static NWConnectionState ready() { return NWConnectionState(Kind::ready, std::nullopt); }
    static NWConnectionState failed(NWError error) {
        return NWConnectionState(Kind::failed, std::move(error));
    }
    static NWConnectionState cancelled() { return NWConnectionState(Kind::cancelled, std::nullopt); }

    Kind kind() const { return kind_; }
    // The error of waiting and failed; none for the other states.
    const std::optional<NWError>& error() const { return error_; }

    bool isReady() const { return kind_ == Kind::ready; }
    // failed and cancelled: the connection will not carry data again.
    bool isTerminal() const { return kind_ == Kind::failed || kind_ == Kind::cancelled; }

    // "setup", "preparing", "waiting(POSIX error 13: Permission denied)", "ready", "failed(...)",
    // "cancelled".
    std::string description() const;

    friend bool operator==(const NWConnectionState& a, const NWConnectionState& b) {
        return a.kind_ == b.kind_ && a.error_ == b.error_;
    }

  private:
    NWConnectionState(Kind kind, std::optional<NWError> error) : kind_(kind), error_(std::move(error)) {}

    Kind kind_;
    std::optional<NWError> error_;
};

}  // namespace quillcast::platform
