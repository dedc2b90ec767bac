// Answers which window and application lie under a pencil-down, and whether that is still so. Every
// operation runs on the main thread.
#pragma once

#include <optional>

#include "Quillcast_Mac/Input/PencilActivationRecords.hpp"

namespace quillcast {

class PencilActivationResolving {
  public:
    using Records = PencilActivationRecords;

    virtual ~PencilActivationResolving() = default;
    // False while a modifier key is held.
    virtual bool modifiersAreClear() = 0;
    // Deliver the down now, refuse it, or hold it for a target.
    virtual Records::TargetResolution resolveTarget(platform::CGPoint point) = 0;
    // The window list around `target`; nothing when it cannot be read or does not show the target.
    virtual std::optional<Records::TargetWindowSnapshot> targetWindowSnapshot(
        const Records::Target& target) = 0;
    // Whether `evidence` still holds for the hold's target, and which application is frontmost.
    virtual Records::WindowVerdict windowEvidence(const Records::Context& context,
                                                  Records::WindowEvidence evidence) = 0;
};

}  // namespace quillcast
