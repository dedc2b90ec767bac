// The copy of the settings that the coordinator hands the input pipeline with every change: which
// transport's input counts and whether its session is active, the displays and the active area, the
// iPad's size and orientation, the mapping mode and speeds, the finger gestures and draw clutch, the
// pressure gamma, pencil activation, the shortcut bindings and the frontmost application. The real-time
// path reads nothing else of the coordinator. A plain value.
#pragma once

#include <optional>

#include "Quillcast_Mac/Input/ActiveArea.hpp"
#include "Quillcast_Mac/Input/ActiveDisplaySnapshot.hpp"
#include "Quillcast_Mac/Input/DrawClutchKey.hpp"
#include "Quillcast_Mac/Input/IPadOrientation.hpp"
#include "Quillcast_Mac/Input/PencilActivationRecords.hpp"
#include "Quillcast_Mac/Input/PencilMappingMode.hpp"
#include "Quillcast_Mac/Input/PencilShortcuts.hpp"
#include "Quillcast_Mac/Model/TransportKind.hpp"
#include "platform/CoreGraphics/CGGeometry.hpp"

namespace quillcast {

struct InputPipelineSnapshot {
    // The size relative mapping and finger scroll assume while the iPad's is unknown (points, landscape).
    static constexpr platform::CGSize unknownIPadSize{1133, 744};

    std::optional<TransportKind> activeTransportKind;  // only its samples are admitted
    bool sessionActive = false;                        // nothing is admitted while false
    ActiveDisplaySnapshot displaySnapshot;             // no display: nothing is mapped
    ActiveArea activeArea = ActiveArea::defaultFor(platform::kCGNullDirectDisplay);
    std::optional<platform::CGRect> displayBounds;  // the target display, for absolute mapping
    std::optional<platform::CGSize> ipadSize;       // points, landscape
    IPadOrientation iPadOrientation = IPadOrientation::landscape;
    PencilMappingMode pencilMappingMode = PencilMappingMode::absolute;
    double pencilRelativePointerSpeed = 1.0;
    double fingerRelativePointerSpeed = 1.0;
    bool fingerTapEnabled = false;
    bool fingerScrollEnabled = false;
    bool naturalScrolling = true;
    bool drawClutchEnabled = true;
    DrawClutchKey drawClutchKey = DrawClutchKey::leftShift;
    bool recordingPencilShortcut = false;
    float gamma = 1.0f;
    bool activationEnabled = false;
    PencilShortcuts shortcuts;
    std::optional<PencilActivationRecords::ApplicationIdentity> foreground;

    friend bool operator==(const InputPipelineSnapshot&, const InputPipelineSnapshot&) = default;
};

}  // namespace quillcast
