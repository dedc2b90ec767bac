// The settings page's whole visible state, pushed to the page as one JSON object in the event
// "stateSnapshot", and every record nested in it. Plain values, only ever encoded: each record writes
// the members listed, optionals left out when absent (never null), enumerations as their case names and
// 64-bit counters as decimal texts; the text is written with sorted keys, so the same state always gives
// the same bytes. A non-finite number anywhere makes the encoding throw JSONEncodingError; an invalid
// UTF-8 text from an iPad is written with replacement characters.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Quillcast_Mac/App/UpdateChecker.hpp"
#include "Quillcast_Mac/Input/PencilCatalog.hpp"
#include "Quillcast_Mac/Input/PencilShortcuts.hpp"
#include "platform/Foundation/JSONCodingFwd.hpp"
#include "shared/NormalizedRect.hpp"

namespace quillcast {

struct DesktopCapabilities {
    bool accessibility = true;
    bool inputMonitoring = true;
    bool bluetoothSettings = true;
    bool wifi = true;
    bool mobileHotspot5GHz = false;
    bool launchAtLogin = true;
    bool updates = true;
    bool automaticUpdates = true;
    bool activation = false;
    bool deviceControl = false;
    bool protectionOverride = false;
    bool commandKey = true;
    std::vector<std::string> gestures;             // pencil button action names
    std::vector<std::string> drawKeys;             // draw-clutch key names
    std::map<std::string, std::string> shortcuts;  // action name to its key-chord label

    // The switches for this Mac: activation and device control as given; protection override from
    // macOS 27.3 (the emulated version); every button action but "toggleEraser"; every draw key.
    static DesktopCapabilities make(bool activationSupported, bool deviceControlSupported);

    platform::JSON toJSON() const;
    friend bool operator==(const DesktopCapabilities&, const DesktopCapabilities&) = default;
};

struct DesktopSettings {
    std::string pencilMappingMode;  // "absolute" or "relative"
    std::string orientation;        // "landscape" or "portrait"
    std::string areaMode;           // "full", "matchAspect" or "custom"
    std::optional<std::string> display;
    NormalizedRect iPadRegion;
    NormalizedRect displayRegion;
    float gamma = 1.0f;
    double pencilSpeed = 1.0;
    double fingerSpeed = 1.0;
    std::string drawKey;
    PencilShortcuts pencilShortcuts;
    std::int64_t pencilRevision = 0;
    bool pencilLoadFailed = false;
    bool tap = false;
    bool scroll = false;
    bool naturalScroll = false;
    bool clutch = false;
    bool activation = false;
    bool login = false;
    bool automatic = false;

    platform::JSON toJSON() const;
    friend bool operator==(const DesktopSettings&, const DesktopSettings&) = default;
};

struct DesktopUSBDevice {
    std::string id;  // the attachment's token as upper-case UUID text
    std::string name;
    std::string state;  // "waitingForApp", "connecting" or "disconnected"

    platform::JSON toJSON() const;
    friend bool operator==(const DesktopUSBDevice&, const DesktopUSBDevice&) = default;
};

struct DesktopDevice {
    std::string id;
    std::string name;
    bool lab = false;
    bool paired = false;
    bool available = false;
    bool weakSignal = false;
    bool repair = false;
    bool pending = false;
    bool busy = false;
    bool wired = false;
    std::optional<std::string> transport;
    std::optional<std::string> wiredState;
    std::optional<bool> canConnect;
    std::optional<bool> canForget;
    std::optional<bool> current;

    platform::JSON toJSON() const;
    friend bool operator==(const DesktopDevice&, const DesktopDevice&) = default;
};

struct DesktopPairing {
    std::string id;
    std::string name;
    std::string code;
    double expires = 0;  // milliseconds since 1970-01-01 UTC
    bool confirmed = false;
    bool lab = false;

    platform::JSON toJSON() const;
    friend bool operator==(const DesktopPairing&, const DesktopPairing&) = default;
};

struct DesktopConnection {
    bool setupComplete = false;
    bool connected = false;
    bool busy = false;
    bool blocked = false;
    bool canRescan = false;
    bool lab = false;
    std::string model;
    std::string availability;
    std::optional<std::string> transport;
    std::optional<std::string> speed;
    std::optional<std::int64_t> battery;
    bool charging = false;
    // Decimal digits of an unsigned 64-bit number: the page's numbers would lose the low bits.
    std::optional<std::string> generation;
    bool canForget = false;
    std::optional<DesktopUSBDevice> usbAttached;
    std::vector<DesktopDevice> devices;
    std::optional<DesktopPairing> pairing;
    std::optional<std::string> issue;
    bool connecting = false;

    platform::JSON toJSON() const;
    friend bool operator==(const DesktopConnection&, const DesktopConnection&) = default;
};

struct DesktopDisplay {
    std::string id;
    std::string name;
    std::int64_t width = 0;   // pixels
    std::int64_t height = 0;  // pixels
    double x = 0;             // origin in the global desktop space, points
    double y = 0;
    bool builtIn = false;
    bool primary = false;

    platform::JSON toJSON() const;
    friend bool operator==(const DesktopDisplay&, const DesktopDisplay&) = default;
};

struct DesktopUpdate {
    std::string phase;  // "idle", "checking", "current", "progress", "installing", "available", "failed"
    std::string value;  // the version for "available", the failure text for "failed", else ""

    static DesktopUpdate make(const UpdateChecker::State& state);

    platform::JSON toJSON() const;
    friend bool operator==(const DesktopUpdate&, const DesktopUpdate&) = default;
};

struct DesktopUpdateState {
    std::string
        status;  // "idle", "checking", "upToDate", "available", "downloading", "readyToInstall", "error"
    bool supported = true;  // false in a build without an update key
    bool automaticallyChecks = false;
    bool canCheckForUpdates = false;
    std::optional<std::string> availableVersion;
    // The page's "downloadProgress" member is never written: the updater reports no progress to show.
    std::optional<std::string> errorMessage;
    bool installing = false;

    // An installation reads as "checking" with `installing` set; a failure as "error" with its text.
    static DesktopUpdateState make(const UpdateChecker::State& state,
                                   const std::optional<std::string>& availableVersion,
                                   bool automaticallyChecks, bool canCheckForUpdates);

    platform::JSON toJSON() const;
    friend bool operator==(const DesktopUpdateState&, const DesktopUpdateState&) = default;
};

struct DesktopSnapshot {
    static constexpr std::int64_t formatVersion = 1;

    std::int64_t version = formatVersion;
    PencilCatalog pencilCatalog;
    std::vector<std::string> preferredLanguages;
    std::string appVersion;
    std::string build;
    std::optional<std::string> copyright;
    std::string website;
    DesktopCapabilities capabilities;
    DesktopSettings settings;
    DesktopConnection connection;
    std::vector<DesktopDisplay> displays;
    std::string tabletModel;
    double aspect = 0;
    double bezel = 0;
    double radius = 0;
    bool accessibility = false;
    bool monitoring = false;
    bool restart = false;
    bool requestedMonitoring = false;
    bool activationAccess = false;
    DesktopUpdate update;
    DesktopUpdateState updateState;
    bool canCheck = false;
    bool loginBusy = false;
    bool loginApproval = false;
    std::optional<std::string> loginError;

    platform::JSON toJSON() const;
    // The sorted-key text the page receives. Throws JSONEncodingError for a non-finite number.
    std::string encoded() const;
    friend bool operator==(const DesktopSnapshot&, const DesktopSnapshot&) = default;
};

}  // namespace quillcast
