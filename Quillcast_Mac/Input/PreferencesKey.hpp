// The user-defaults keys of the input settings and of the settings window, and typed accessors that
// read a value with its default, clamp or validation and write it back. Called by the application shell
// on the main thread; keeps no state of its own (the store is thread-safe). No accessor throws:
// unreadable stored values read as the key's default or as nothing, and the next save overwrites them.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "Quillcast_Mac/Input/ActiveArea.hpp"
#include "Quillcast_Mac/Input/DisplayMappingRegions.hpp"
#include "Quillcast_Mac/Input/DrawClutchKey.hpp"
#include "Quillcast_Mac/Input/IPadOrientation.hpp"
#include "Quillcast_Mac/Input/PencilButtonAction.hpp"
#include "Quillcast_Mac/Input/PencilMappingMode.hpp"
#include "platform/Foundation/UserDefaults.hpp"

namespace quillcast {

// Display UUID text (canonical upper case) to that display's mapping record.
using DisplayMappingRegionsMap = std::map<std::string, DisplayMappingRegions>;

struct PreferencesKey {
    PreferencesKey() = delete;

    // Numbers, read through loadDouble: 1.0 when absent or unreadable.
    static constexpr std::string_view pencilRelativePointerSpeed = "Quillcast.pencilRelativePointerSpeed";
    static constexpr std::string_view fingerRelativePointerSpeed = "Quillcast.fingerRelativePointerSpeed";
    static constexpr std::string_view gamma = "Quillcast.gamma";

    // Raw-value strings. The mapping mode reads as absolute unless it is "relative"; the others read as
    // none when absent or unrecognised (the shell then starts with landscape and leftShift).
    static constexpr std::string_view pencilMappingMode = "Quillcast.pencilMappingMode";
    static constexpr std::string_view iPadOrientation = "Quillcast.iPadOrientation";
    static constexpr std::string_view drawClutchKey = "Quillcast.drawClutchKey";
    static constexpr std::string_view squeezeAction = "Quillcast.squeezeAction";
    static constexpr std::string_view doubleTapAction = "Quillcast.doubleTapAction";

    // Booleans, false when absent.
    static constexpr std::string_view fingerTapEnabled = "Quillcast.fingerTapEnabled";
    static constexpr std::string_view fingerScrollEnabled = "Quillcast.fingerScrollEnabled";
    static constexpr std::string_view pencilTestDone = "Quillcast.pencilTestDone";
    static constexpr std::string_view initialSetupPresented = "Quillcast.initialSetupPresented";
    static constexpr std::string_view lockAspect = "Quillcast.lockAspect";
    // Set once the update component has migrated its own preferences.
    static constexpr std::string_view updatePreferencesMigrated = "Quillcast.updatePreferencesMigrated";

    // Booleans, true when absent.
    static constexpr std::string_view naturalScrolling = "Quillcast.naturalScrolling";
    static constexpr std::string_view drawClutchEnabled = "Quillcast.drawClutchEnabled";
    static constexpr std::string_view pencilActivationCompatibilityEnabled =
        "Quillcast.pencilActivationCompatibilityEnabled";
    static constexpr std::string_view automaticUpdateChecks = "Quillcast.automaticUpdateChecks";

    // JSON data, none when absent or undecodable.
    static constexpr std::string_view activeArea = "Quillcast.activeArea";
    static constexpr std::string_view displayMappingRegions = "Quillcast.displayMappingRegions";

    static constexpr double gammaLowerBound = 0.5;
    static constexpr double gammaUpperBound = 2.0;
    static constexpr double defaultGamma = 1.0;
    static constexpr double speedLowerBound = 0.5;
    static constexpr double speedUpperBound = 3.0;
    static constexpr double defaultSpeed = 1.0;

    // The stored number (integer or real) clamped to lower ... upper; the default when the key is
    // absent, not a number, NaN or infinite.
    static double loadDouble(const platform::UserDefaults& defaults, std::string_view key, double lower,
                             double upper, double defaultValue);
    // "Quillcast.gamma" through loadDouble, narrowed to single precision.
    static float loadGamma(const platform::UserDefaults& defaults);
    static double loadPencilRelativePointerSpeed(const platform::UserDefaults& defaults);
    static double loadFingerRelativePointerSpeed(const platform::UserDefaults& defaults);

    // A Boolean key: `defaultValue` when absent, the stored Boolean when there is one, false for a
    // value of another kind.
    static bool loadBool(const platform::UserDefaults& defaults, std::string_view key, bool defaultValue);
    // "Quillcast.naturalScrolling": the stored Boolean, else true (also for a value of another kind).
    static bool loadNaturalScrolling(const platform::UserDefaults& defaults);
    // relative only for the exact text "relative".
    static PencilMappingMode loadPencilMappingMode(const platform::UserDefaults& defaults);

    // The active area decoded from the JSON data under "Quillcast.activeArea"; nothing when absent,
    // not data or undecodable.
    static std::optional<ActiveArea> loadActiveArea(const platform::UserDefaults& defaults);
    // Writes the area's JSON as data; writes nothing when it cannot be encoded.
    static void saveActiveArea(platform::UserDefaults& defaults, const ActiveArea& area);

    // The whole map from "Quillcast.displayMappingRegions"; nothing when absent, not data, or when any
    // member fails to decode.
    static std::optional<DisplayMappingRegionsMap> loadDisplayMappingRegions(
        const platform::UserDefaults& defaults);
    // Writes the whole map as one JSON object (data); writes nothing when it cannot be encoded.
    static void saveDisplayMappingRegions(platform::UserDefaults& defaults,
                                          const DisplayMappingRegionsMap& map);

    // Exactly "landscape" or "portrait"; nothing otherwise.
    static std::optional<IPadOrientation> loadIPadOrientation(const platform::UserDefaults& defaults);
    static void saveIPadOrientation(platform::UserDefaults& defaults, IPadOrientation orientation);

    // The key whose raw value is stored; nothing when absent or unrecognised.
    static std::optional<DrawClutchKey> loadDrawClutchKey(const platform::UserDefaults& defaults);

    // The action whose raw value is stored under `key`; nothing when absent or unrecognised.
    static std::optional<PencilButtonAction> loadButtonAction(const platform::UserDefaults& defaults,
                                                              std::string_view key);
    static std::optional<PencilButtonAction> loadSqueezeAction(const platform::UserDefaults& defaults);
    static void saveButtonAction(platform::UserDefaults& defaults, PencilButtonAction action,
                                 std::string_view key);
};

}  // namespace quillcast
