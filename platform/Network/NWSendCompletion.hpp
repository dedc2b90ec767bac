// How the sender of bytes on a connection hears about them: idempotent (not at all; the bytes may be
// sent again or dropped without report) or contentProcessed (the handler runs once on the connection's
// queue when the bytes have left, or could not: with the error, or with none on success). Shared by
// every connection kind.
#pragma once

#include <functional>
#include <optional>
#include <utility>

#include "platform/Network/NWError.hpp"

namespace quillcast::platform {

class NWSendCompletion {
  public:
    using Handler = std::function<void(const std::optional<NWError>&)>;

    static NWSendCompletion idempotent() { return NWSendCompletion(nullptr); }
    static NWSendCompletion contentProcessed(Handler handler) { return NWSendCompletion(std::move(handler)); }

    bool isIdempotent() const { return !handler_; }
    // The handler, or an empty function for idempotent sends. Connections call it once.
    const Handler& handler() const { return handler_; }

  private:
    explicit NWSendCompletion(Handler handler) : handler_(std::move(handler)) {}
    Handler handler_;
};

}  // namespace quillcast::platform
