#include "Quillcast_Mac/Input/PreferencesKey.hpp"

#include <algorithm>
#include <cmath>

#include "platform/Foundation/JSONCoding.hpp"

namespace quillcast {

using platform::UserDefaults;

namespace {

// A raw-value enumeration stored as a string: nothing when absent, not a string, or unknown.
template <class E>
std::optional<E> loadRawValue(const UserDefaults& defaults, std::string_view key,
                              std::optional<E> (*fromRaw)(std::string_view)) {
    const auto text = defaults.string(key);
    return text ? fromRaw(*text) : std::nullopt;
}

// A JSON record stored as data: nothing when absent, not data, or undecodable.
template <class T>
std::optional<T> loadJSONData(const UserDefaults& defaults, std::string_view key) {
    const auto data = defaults.data(key);
    return data ? platform::decodeJSONIfValid<T>(*data) : std::nullopt;
}

// Writes a JSON record as data; an encoding failure leaves the stored value as it was.
template <class T>
void saveJSONData(UserDefaults& defaults, std::string_view key, const T& value) {
    Bytes json;
    try {
        json = platform::encodeJSON(value);
    } catch (const platform::JSONEncodingError&) {
        return;
    }
    defaults.set(std::string(key), platform::PropertyList(std::move(json)));
}

}  // namespace

double PreferencesKey::loadDouble(const UserDefaults& defaults, std::string_view key, double lower,
                                  double upper, double defaultValue) {
    const auto value = defaults.number(key);
    if (!value || !std::isfinite(*value)) return defaultValue;
    return std::min(upper, std::max(lower, *value));
}

float PreferencesKey::loadGamma(const UserDefaults& defaults) {
    return static_cast<float>(loadDouble(defaults, gamma, gammaLowerBound, gammaUpperBound, defaultGamma));
}

double PreferencesKey::loadPencilRelativePointerSpeed(const UserDefaults& defaults) {
    return loadDouble(defaults, pencilRelativePointerSpeed, speedLowerBound, speedUpperBound, defaultSpeed);
}

double PreferencesKey::loadFingerRelativePointerSpeed(const UserDefaults& defaults) {
    return loadDouble(defaults, fingerRelativePointerSpeed, speedLowerBound, speedUpperBound, defaultSpeed);
}

bool PreferencesKey::loadBool(const UserDefaults& defaults, std::string_view key, bool defaultValue) {
    if (!defaults.contains(key)) return defaultValue;
    return defaults.boolean(key).value_or(false);
}

bool PreferencesKey::loadNaturalScrolling(const UserDefaults& defaults) {
    return defaults.boolean(naturalScrolling).value_or(true);
}

PencilMappingMode PreferencesKey::loadPencilMappingMode(const UserDefaults& defaults) {
    return defaults.string(pencilMappingMode) == rawValue(PencilMappingMode::relative)
               ? PencilMappingMode::relative
               : PencilMappingMode::absolute;
}

std::optional<ActiveArea> PreferencesKey::loadActiveArea(const UserDefaults& defaults) {
    return loadJSONData<ActiveArea>(defaults, activeArea);
}

void PreferencesKey::saveActiveArea(UserDefaults& defaults, const ActiveArea& area) {
    saveJSONData(defaults, activeArea, area);
}

std::optional<DisplayMappingRegionsMap> PreferencesKey::loadDisplayMappingRegions(
    const UserDefaults& defaults) {
    return loadJSONData<DisplayMappingRegionsMap>(defaults, displayMappingRegions);
}

void PreferencesKey::saveDisplayMappingRegions(UserDefaults& defaults, const DisplayMappingRegionsMap& map) {
    saveJSONData(defaults, displayMappingRegions, map);
}

std::optional<IPadOrientation> PreferencesKey::loadIPadOrientation(const UserDefaults& defaults) {
    return loadRawValue<IPadOrientation>(defaults, iPadOrientation, &iPadOrientationFromRaw);
}

void PreferencesKey::saveIPadOrientation(UserDefaults& defaults, IPadOrientation orientation) {
    defaults.set(std::string(iPadOrientation), platform::PropertyList(std::string(rawValue(orientation))));
}

std::optional<DrawClutchKey> PreferencesKey::loadDrawClutchKey(const UserDefaults& defaults) {
    return loadRawValue<DrawClutchKey>(defaults, drawClutchKey, &drawClutchKeyFromRaw);
}

std::optional<PencilButtonAction> PreferencesKey::loadButtonAction(const UserDefaults& defaults,
                                                                   std::string_view key) {
    return loadRawValue<PencilButtonAction>(defaults, key, &pencilButtonActionFromRaw);
}

std::optional<PencilButtonAction> PreferencesKey::loadSqueezeAction(const UserDefaults& defaults) {
    return loadButtonAction(defaults, squeezeAction);
}

void PreferencesKey::saveButtonAction(UserDefaults& defaults, PencilButtonAction action,
                                      std::string_view key) {
    defaults.set(std::string(key), platform::PropertyList(std::string(rawValue(action))));
}

}  // namespace quillcast
