/*
 * Turns a cable's serial hash into a list of remembered profiles and keeps that list in step with
 * the user defaults. load fills the map once, lookup reads only the map, and record and
 * removeTrust change the map first and then call write, which stores the whole map again.
 */
#include "Quillcast_Mac/Transports/USB/USBDeviceProfiles.hpp"

#include <algorithm>

#include "shared/IPadModelDB.hpp"

namespace quillcast {

namespace {

constexpr std::size_t peerIDByteCount = 16;

}  // namespace

std::optional<BluetoothTrustKey> USBDeviceProfiles::Profile::trustKey() const {
    // fromJSON does not check the id's length, so a stored id of 15 bytes is caught only here and
    // its profile counts as having no key.
    if (!endpoint || !peerID || peerID->size() != peerIDByteCount) return std::nullopt;
    return BluetoothTrustKey{*endpoint, *peerID};
}

USBDeviceProfiles::Profile USBDeviceProfiles::Profile::fromJSON(const platform::JSONDecoder& d) {
    return {d.require<std::string>("name"), d.optional<BluetoothEndpoint>("endpoint"),
            d.optional<Bytes>("peerID")};
}

platform::JSON USBDeviceProfiles::Profile::toJSON() const {
    return platform::JSONEncoder().set("name", name).set("endpoint", endpoint).set("peerID", peerID).take();
}

USBDeviceProfiles USBDeviceProfiles::load(std::shared_ptr<platform::UserDefaults> defaults) {
    USBDeviceProfiles loaded;
    loaded.defaults_ = std::move(defaults);
    if (!loaded.defaults_) return loaded;
    if (auto data = loaded.defaults_->data(storageKey)) {
        if (auto map = platform::decodeJSONIfValid<ProfileMap>(*data)) loaded.profiles_ = std::move(*map);
    }
    return loaded;
}

USBDeviceProfiles::Lookup USBDeviceProfiles::lookup(const std::optional<std::string>& serialHash) const {
    if (!serialHash) return {};
    auto found = profiles_.find(*serialHash);
    if (found == profiles_.end() || found->second.empty()) return {};
    const auto& list = found->second;
    Lookup result;
    const std::string& first = list.front().name;
    // Two profiles both named "iPad Air" give the name but no key; "iPad Air" and "iPad Pro" give
    // neither.
    if (std::all_of(list.begin(), list.end(), [&](const Profile& p) { return p.name == first; }))
        result.name = first;
    if (list.size() == 1) result.trustKey = list.front().trustKey();
    return result;
}

void USBDeviceProfiles::record(const std::optional<std::string>& serialHash, std::string_view modelText,
                               const std::optional<BluetoothTrustKey>& key) {
    if (!serialHash) return;
    std::string name = IPadModelDB::shortName(modelText);
    auto found = profiles_.find(*serialHash);
    std::vector<Profile> list = found == profiles_.end() ? std::vector<Profile>{} : found->second;
    // Past this line a call without a key has an empty list, so the erase below finds nothing and
    // one name-only profile is added.
    if (!key && (!list.empty() || name == "iPad")) return;

    // A key for the lab endpoint leaves a production profile in place; the cable then has two, and
    // lookup stops offering a key.
    std::erase_if(list,
                  [&](const Profile& p) { return !p.endpoint || (key && *p.endpoint == key->endpoint); });
    if (key)
        list.push_back({std::move(name), key->endpoint, key->peerID});
    else
        list.push_back({std::move(name), std::nullopt, std::nullopt});

    // Recording the same name and key again for a cable with one profile rebuilds an equal list
    // and leaves the store alone.
    if (found != profiles_.end() && found->second == list) return;
    profiles_[*serialHash] = std::move(list);
    write();
}

void USBDeviceProfiles::removeTrust(const BluetoothTrustKey& key) {
    bool changed = false;
    for (auto it = profiles_.begin(); it != profiles_.end();) {
        // A profile without a key compares as an empty optional and never equals `key`, so
        // name-only profiles stay.
        auto removed = std::erase_if(it->second, [&](const Profile& p) { return p.trustKey() == key; });
        changed = changed || removed > 0;
        if (removed > 0 && it->second.empty())
            it = profiles_.erase(it);
        else
            ++it;
    }
    if (changed) write();
}

void USBDeviceProfiles::write() const {
    if (!defaults_) return;
    defaults_->set(std::string(storageKey), platform::PropertyList(platform::encodeJSON(profiles_)));
}

}  // namespace quillcast
