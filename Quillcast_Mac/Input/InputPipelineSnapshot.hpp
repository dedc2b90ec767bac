// The copy of the settings the coordinator hands the input pipeline: which transport's input counts,
// whether its session is active, and the pressure, clutch and activation settings. The display
// mapping fields (display snapshot, active area, bounds, iPad size and orientation, speeds, gestures,
// shortcuts, foreground) join it with the display mapping. A plain value.
#pragma once

#include <optional>

#include "Quillcast_Mac/App/TransportKind.hpp"
#include "Quillcast_Mac/Input/DrawClutchKey.hpp"

namespace quillcast {

struct InputPipelineSnapshot {
    std::optional<TransportKind> activeTransportKind;
    bool sessionActive = false;
    bool drawClutchEnabled = true;
    DrawClutchKey drawClutchKey = DrawClutchKey::leftShift;
    bool recordingPencilShortcut = false;
    float gamma = 1.0f;
    bool activationEnabled = false;

    friend bool operator==(const InputPipelineSnapshot&, const InputPipelineSnapshot&) = default;
};

}  // namespace quillcast
