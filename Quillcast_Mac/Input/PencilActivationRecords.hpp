// The values pencil activation passes between its core, its resolver, its requester and the injector:
// who an application run is, what window a held pencil-down is for, what the screen looked like, and
// the phase a hold is in. They are nested in this base of PencilActivationCompatibility (so they read
// PencilActivationCompatibility::Context and so on) and live apart from it so that the protocols the
// core is built on can name them. Plain values, equal field by field.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/CoreGraphics/CGGeometry.hpp"
#include "platform/Foundation/UUID.hpp"

namespace quillcast {

namespace platform {
class ProcessTable;
}

struct PencilActivationRecords {
    // One run of one application: a reused pid has another start time, so it never matches.
    struct ApplicationIdentity {
        std::int32_t pid = 0;
        std::uint64_t startSeconds = 0;
        std::uint64_t startMicroseconds = 0;

        // The identity of the process `pid` from the process table: nothing for a pid of 0 or less, a
        // process that is not there, a start time of 0 s, or microseconds outside [0, 1000000).
        static std::optional<ApplicationIdentity> ofProcess(const platform::ProcessTable& processes,
                                                            std::int32_t pid);

        friend bool operator==(const ApplicationIdentity&, const ApplicationIdentity&) = default;
    };

    // This process and the state id of the injector's event source: what the input guard lets pass.
    struct SourceIdentity {
        std::int32_t pid = 0;
        std::int64_t stateID = 0;
        friend bool operator==(const SourceIdentity&, const SourceIdentity&) = default;
    };

    struct Display {
        std::uint32_t id = 0;
        platform::CGRect bounds;
        double rotation = 0;
        friend bool operator==(const Display&, const Display&) = default;
    };

    // The window under the pencil and the application that owns it.
    struct Target {
        std::uint32_t windowID = 0;
        ApplicationIdentity application;
        platform::CGRect bounds;
        std::vector<Display> displays;
        friend bool operator==(const Target&, const Target&) = default;
    };

    // The system's input event counters when the down was held; any other input moves one.
    struct InputStamp {
        std::vector<std::uint32_t> counters;
        friend bool operator==(const InputStamp&, const InputStamp&) = default;
    };

    // The window list around the target when the down was held.
    struct TargetWindowSnapshot {
        std::set<std::uint32_t> onscreenWindowIDs;
        std::set<std::uint32_t> onscreenWindowIDsAboveTarget;
        std::set<std::uint32_t> crossPIDIntersectingAboveTargetIDs;
        bool hasSamePIDBlockingAboveTarget = false;
        bool hasCrossPIDElevatedBlockingAboveTarget = false;
        bool hasUniqueWindowFrame = false;
        friend bool operator==(const TargetWindowSnapshot&, const TargetWindowSnapshot&) = default;
    };

    // One hold: what is held, for whom, and what was true when it began.
    struct Context {
        platform::UUID token;
        platform::CGPoint point;
        Target target;
        ApplicationIdentity originalForeground;  // frontmost application at the down
        InputStamp input;
        bool hadUniqueWindowFrame = false;
        std::optional<TargetWindowSnapshot> targetWindowSnapshot;
        friend bool operator==(const Context&, const Context&) = default;
    };

    enum class Phase : std::uint8_t {
        pending = 0,
        requested = 1,
        waitingForeground = 2,
        delivered = 3,
        dropped = 4,
        cancelled = 5,
    };

    struct State {
        Context context;
        Phase phase = Phase::pending;
        std::optional<std::string> reason;
        friend bool operator==(const State&, const State&) = default;
    };

    // How the requester proved that the element under the pencil belongs to the target window.
    enum class WindowEvidence : std::uint8_t { pointHit = 0, pointHitBusyRecheck = 1, windowList = 2 };
    // The two moments at which the caller's admission is asked.
    enum class Checkpoint : std::uint8_t { beforeActivation = 0, beforeDown = 1 };
    // The resolver's answer when evidence is re-checked.
    enum class WindowVerdict : std::uint8_t { originalFrontmost = 0, targetFrontmost = 1, mismatch = 2 };

    // What the resolver says about a pencil-down.
    struct TargetResolution {
        enum class Kind : std::uint8_t { deliverNow, refused, hold };
        struct Hold {
            Target target;
            ApplicationIdentity foreground;
            InputStamp input;
            friend bool operator==(const Hold&, const Hold&) = default;
        };
        Kind kind = Kind::refused;
        std::optional<Hold> hold;  // present exactly when kind is hold

        static TargetResolution deliverNow() { return {Kind::deliverNow, std::nullopt}; }
        static TargetResolution refused() { return {Kind::refused, std::nullopt}; }
        static TargetResolution held(Hold hold) { return {Kind::hold, std::move(hold)}; }
        friend bool operator==(const TargetResolution&, const TargetResolution&) = default;
    };

    // The caller's question whether the input is still wanted.
    using Admitted = std::function<bool()>;
    // Asked by a deliver closure right before it posts: may the held down still go out?
    using DeliverCheckpoint = std::function<bool()>;
    // Posts one held event (the down with a checkpoint, a buffered move without one); answers whether
    // it was posted. Main thread.
    using Deliver = std::function<bool(const DeliverCheckpoint& checkpoint)>;
    // The requester's re-check of its evidence, given to the core when a request completes; it answers
    // its callback once, later, on the main thread (nothing when the evidence no longer holds).
    using WindowCheckCallback = std::function<void(std::optional<WindowEvidence>)>;
    using CheckWindow = std::function<void(WindowCheckCallback callback)>;
};

}  // namespace quillcast
