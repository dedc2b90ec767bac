/*
 * Turns the state shown on the settings page into JSON text. The make functions translate
 * application values into the words the page reads, each toJSON writes one object under fixed
 * keys, and DesktopSnapshot gathers those objects so that encoded can produce a single string.
 * Nothing is cached or shared between calls, so a result reflects only the values held at that
 * moment. The key and status strings are the contract with the reader: changing one here means
 * changing it there too.
 */
#include "Quillcast_Mac/DesktopUI/DesktopSnapshot.hpp"

#include "Quillcast_Mac/Input/DrawClutchKey.hpp"
#include "Quillcast_Mac/Input/PencilButtonAction.hpp"
#include "platform/Foundation/JSONCoding.hpp"
#include "platform/Foundation/OperatingSystemVersion.hpp"

namespace quillcast {

using platform::JSON;
using platform::JSONEncoder;

// Sets two flags from the arguments, one from the running system and three lists from fixed
// tables. The other members, such as wifi and updates, keep the defaults their type declares.
DesktopCapabilities DesktopCapabilities::make(bool activationSupported, bool deviceControlSupported) {
    DesktopCapabilities out;
    out.activation = activationSupported;
    out.deviceControl = deviceControlSupported;
    // Asked of the system at run time, so the same build can answer differently on two Macs: 27.2
    // gives false, 27.3 gives true.
    out.protectionOverride = platform::OperatingSystemVersion::current().isAtLeast(27, 3);
    // The gestures keep the table's order and carry raw values. A new action added to the table is
    // offered automatically unless it is excluded here as toggleEraser is.
    for (PencilButtonAction action : allPencilButtonActions)
        if (action != PencilButtonAction::toggleEraser) out.gestures.emplace_back(rawValue(action));
    // Unlike the gestures, the draw keys are passed on without exception.
    for (DrawClutchKey key : allDrawClutchKeys) out.drawKeys.emplace_back(rawValue(key));
    // U+2318 PLACE OF INTEREST SIGN, U+21E7 UPWARDS WHITE ARROW, U+2212 MINUS SIGN.
    out.shortcuts = {{"undo", "\u2318Z"},   {"redo", "\u21E7\u2318Z"}, {"brushLarger", "]"},
                     {"brushSmaller", "["}, {"zoomIn", "\u2318+"},     {"zoomOut", "\u2318\u2212"}};
    return out;
}

JSON DesktopCapabilities::toJSON() const {
    return JSONEncoder()
        .set("accessibility", accessibility)
        .set("inputMonitoring", inputMonitoring)
        .set("bluetoothSettings", bluetoothSettings)
        .set("wifi", wifi)
        .set("mobileHotspot5GHz", mobileHotspot5GHz)
        .set("launchAtLogin", launchAtLogin)
        .set("updates", updates)
        .set("automaticUpdates", automaticUpdates)
        .set("activation", activation)
        .set("deviceControl", deviceControl)
        .set("protectionOverride", protectionOverride)
        .set("commandKey", commandKey)
        .set("gestures", gestures)
        .set("drawKeys", drawKeys)
        .set("shortcuts", shortcuts)
        .take();
}

// The key "activation" also occurs among the capabilities. The two do not collide because the
// snapshot nests them under "settings" and "capabilities".
JSON DesktopSettings::toJSON() const {
    return JSONEncoder()
        .set("pencilMappingMode", pencilMappingMode)
        .set("orientation", orientation)
        .set("areaMode", areaMode)
        .set("display", display)
        .set("iPadRegion", iPadRegion)
        .set("displayRegion", displayRegion)
        .set("gamma", gamma)
        .set("pencilSpeed", pencilSpeed)
        .set("fingerSpeed", fingerSpeed)
        .set("drawKey", drawKey)
        .set("pencilShortcuts", pencilShortcuts)
        .set("pencilRevision", pencilRevision)
        .set("pencilLoadFailed", pencilLoadFailed)
        .set("tap", tap)
        .set("scroll", scroll)
        .set("naturalScroll", naturalScroll)
        .set("clutch", clutch)
        .set("activation", activation)
        .set("login", login)
        .set("automatic", automatic)
        .take();
}

JSON DesktopUSBDevice::toJSON() const {
    return JSONEncoder().set("id", id).set("name", name).set("state", state).take();
}

JSON DesktopDevice::toJSON() const {
    return JSONEncoder()
        .set("id", id)
        .set("name", name)
        .set("lab", lab)
        .set("paired", paired)
        .set("available", available)
        .set("weakSignal", weakSignal)
        .set("repair", repair)
        .set("pending", pending)
        .set("busy", busy)
        .set("wired", wired)
        .set("transport", transport)
        .set("wiredState", wiredState)
        .set("canConnect", canConnect)
        .set("canForget", canForget)
        .set("current", current)
        .take();
}

// The code is written in readable form, so the rule that a pairing code is shown but never logged
// extends to this object and to any text encoded from it.
JSON DesktopPairing::toJSON() const {
    return JSONEncoder()
        .set("id", id)
        .set("name", name)
        .set("code", code)
        .set("expires", expires)
        .set("confirmed", confirmed)
        .set("lab", lab)
        .take();
}

JSON DesktopConnection::toJSON() const {
    return JSONEncoder()
        .set("setupComplete", setupComplete)
        .set("connected", connected)
        .set("busy", busy)
        .set("blocked", blocked)
        .set("canRescan", canRescan)
        .set("lab", lab)
        .set("model", model)
        .set("availability", availability)
        .set("transport", transport)
        .set("speed", speed)
        .set("battery", battery)
        .set("charging", charging)
        .set("generation", generation)
        .set("canForget", canForget)
        .set("usbAttached", usbAttached)
        .set("devices", devices)
        .set("pairing", pairing)
        .set("issue", issue)
        .set("connecting", connecting)
        .take();
}

JSON DesktopDisplay::toJSON() const {
    return JSONEncoder()
        .set("id", id)
        .set("name", name)
        .set("width", width)
        .set("height", height)
        .set("x", x)
        .set("y", y)
        .set("builtIn", builtIn)
        .set("primary", primary)
        .take();
}

// Reduces the checker's state to a phase and one text. Only available and failed pass the state's
// text on; the other phases send an empty value.
DesktopUpdate DesktopUpdate::make(const UpdateChecker::State& state) {
    using Kind = UpdateChecker::State::Kind;
    switch (state.kind) {
        case Kind::idle:
            return {"idle", ""};
        case Kind::checking:
            return {"checking", ""};
        case Kind::current:
            return {"current", ""};
        // Both kinds share one phase here, so a reader that must tell a running download from a
        // finished one needs DesktopUpdateState, which keeps them apart.
        case Kind::downloading:
        case Kind::readyToInstall:
            return {"progress", ""};
        case Kind::installing:
            return {"installing", ""};
        case Kind::available:
            return {"available", state.text};
        case Kind::failed:
            return {"failed", state.text};
    }
    // Reached only if kind holds none of the listed values; without it the function would run off
    // its end, which is undefined. Leaving out a default case lets the compiler warn when a new
    // kind is not handled.
    return {"idle", ""};
}

JSON DesktopUpdate::toJSON() const {
    return JSONEncoder().set("phase", phase).set("value", value).take();
}

// A finer view of the same checker state, with its own vocabulary: current becomes "upToDate" and
// failed becomes "error", where DesktopUpdate says "current" and "failed".
DesktopUpdateState DesktopUpdateState::make(const UpdateChecker::State& state,
                                            const std::optional<std::string>& availableVersion,
                                            bool automaticallyChecks, bool canCheckForUpdates) {
    using Kind = UpdateChecker::State::Kind;
    DesktopUpdateState out;
    out.automaticallyChecks = automaticallyChecks;
    out.canCheckForUpdates = canCheckForUpdates;
    // Copied whatever the kind is, so a known version stays present while downloading or after a
    // failure. It comes from the argument, never from the state's text.
    out.availableVersion = availableVersion;
    switch (state.kind) {
        case Kind::idle:
            out.status = "idle";
            break;
        case Kind::checking:
            out.status = "checking";
            break;
        case Kind::current:
            out.status = "upToDate";
            break;
        case Kind::available:
            out.status = "available";
            break;
        case Kind::downloading:
            out.status = "downloading";
            break;
        case Kind::readyToInstall:
            out.status = "readyToInstall";
            break;
        // Installing has no status word of its own: it gives "checking" with installing set to
        // true, while a real check leaves that flag alone. A reader has to look at the flag before
        // trusting the status.
        case Kind::installing:
            out.status = "checking";
            out.installing = true;
            break;
        // The only kind that fills errorMessage, so a message never accompanies another status.
        case Kind::failed:
            out.status = "error";
            out.errorMessage = state.text;
            break;
    }
    return out;
}

JSON DesktopUpdateState::toJSON() const {
    return JSONEncoder()
        .set("status", status)
        .set("supported", supported)
        .set("automaticallyChecks", automaticallyChecks)
        .set("canCheckForUpdates", canCheckForUpdates)
        .set("availableVersion", availableVersion)
        .set("errorMessage", errorMessage)
        .set("installing", installing)
        .take();
}

// "update" and "updateState" describe one checker in two vocabularies, so both should be made from
// the same state. For readyToInstall the first says "progress" and the second "readyToInstall";
// mixing two moments would make the page contradict itself.
JSON DesktopSnapshot::toJSON() const {
    return JSONEncoder()
        .set("version", version)
        .set("pencilCatalog", pencilCatalog)
        .set("preferredLanguages", preferredLanguages)
        .set("appVersion", appVersion)
        .set("build", build)
        .set("copyright", copyright)
        .set("website", website)
        .set("capabilities", capabilities)
        .set("settings", settings)
        .set("connection", connection)
        .set("displays", displays)
        .set("tabletModel", tabletModel)
        .set("aspect", aspect)
        .set("bezel", bezel)
        .set("radius", radius)
        .set("accessibility", accessibility)
        .set("monitoring", monitoring)
        .set("restart", restart)
        .set("requestedMonitoring", requestedMonitoring)
        .set("activationAccess", activationAccess)
        .set("update", update)
        .set("updateState", updateState)
        .set("canCheck", canCheck)
        .set("loginBusy", loginBusy)
        .set("loginApproval", loginApproval)
        .set("loginError", loginError)
        .take();
}

// Encodes the whole tree anew on each call, so a caller that needs the text more than once should
// keep it.
std::string DesktopSnapshot::encoded() const {
    return platform::encodeJSONString(*this);
}

}  // namespace quillcast
