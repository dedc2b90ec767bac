// What the USB transport's input road needs of a dial's input session: the gate between one channel
// and the input pipeline, which holds the samples that arrive while the iPad's Hello is checked, then
// replays them once the connection is confirmed, or drops them when it closes. beginValidation,
// confirm and close may be called from any thread and take effect on queue() in the order they and the
// samples were queued; receive must be called on queue().
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/Dispatch/DispatchQueue.hpp"
#include "shared/PencilEvent.hpp"

namespace quillcast {

class USBInputStream {
  public:
    // One decoded sample with the instant its frame arrived, read once per frame.
    struct Sample {
        PencilEvent event;
        double time = 0;                         // seconds of system uptime
        std::optional<double> ip;                // absent over USB
        std::optional<std::uint64_t> arrivalUS;  // the same instant in microseconds
        friend bool operator==(const Sample&, const Sample&) = default;
    };
    // Called on queue() when too many samples arrived before the confirmation; the session is closed.
    using Overflow = std::function<void(const USBInputStream&)>;

    virtual ~USBInputStream() = default;
    // The serial queue receive runs on.
    virtual const std::shared_ptr<platform::DispatchQueue>& queue() const = 0;
    // The iPad's Hello arrived: samples from now on are held until confirm or close.
    virtual void beginValidation() = 0;
    // The Hello was accepted: the held samples are replayed in order and later ones go straight through.
    virtual void confirm() = 0;
    // The connection ended: held samples are dropped, and so is everything received later. Idempotent.
    virtual void close() = 0;
    // REQUIRES: on queue().
    virtual void receive(const Sample& sample) = 0;
};

}  // namespace quillcast
