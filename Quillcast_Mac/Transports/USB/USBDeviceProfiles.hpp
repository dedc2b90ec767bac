// What the Mac remembers per cable, keyed by a hash of the iPad's serial number (the number itself is
// never stored): a short model name and the iPad's wireless trust identity, one profile per endpoint.
// The cable rows show the name before the iPad's app answers; forgetting a paired iPad removes its key.
// Kept in the user defaults as JSON data under "Quillcast.usbDeviceProfiles.v1"; every change is
// written back at once. A value owned by the USB transport and used on the main thread.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Quillcast_Mac/Model/BluetoothTrustKey.hpp"
#include "platform/Foundation/JSONCoding.hpp"
#include "platform/Foundation/UserDefaults.hpp"
#include "shared/BluetoothEndpoint.hpp"

namespace quillcast {

class USBDeviceProfiles {
  public:
    static constexpr std::string_view storageKey = "Quillcast.usbDeviceProfiles.v1";

    struct Profile {
        std::string name;
        std::optional<BluetoothEndpoint> endpoint;
        std::optional<Bytes> peerID;

        // The endpoint with the peer id, only when both are present and the id has exactly 16 bytes.
        std::optional<BluetoothTrustKey> trustKey() const;

        // {"name": text, "endpoint": "production" | "lab", "peerID": base64}; the last two optional.
        static Profile fromJSON(const platform::JSONDecoder& d);
        platform::JSON toJSON() const;

        friend bool operator==(const Profile&, const Profile&) = default;
    };
    using ProfileMap = std::map<std::string, std::vector<Profile>>;

    struct Lookup {
        std::optional<std::string> name;
        std::optional<BluetoothTrustKey> trustKey;
        friend bool operator==(const Lookup&, const Lookup&) = default;
    };

    // An empty set bound to no store: lookups answer nothing, changes are kept but written nowhere.
    USBDeviceProfiles() = default;

    // Reads the stored map; absent or not of the stored form reads as empty (the store keeps the bytes
    // until the next change overwrites them).
    static USBDeviceProfiles load(std::shared_ptr<platform::UserDefaults> defaults);

    // The name when every profile of the cable agrees on it; the trust key when the cable has exactly
    // one profile (a cable known under both endpoints names none). Neither without a hash or profile.
    Lookup lookup(const std::optional<std::string>& serialHash) const;

    // Remembers what the iPad on this cable said about itself: the short name of `modelText` and, when
    // given, its trust key (replacing the profile of that endpoint and any name-only one). Without a
    // key a name-only profile is kept only for a cable that has none yet, and never the bare "iPad".
    // Writes the store only when the cable's list changed; nothing at all without a hash.
    void record(const std::optional<std::string>& serialHash, std::string_view modelText,
                const std::optional<BluetoothTrustKey>& key);

    // Drops every profile whose trust key is `key` (and the cables left without one); writes only
    // when something was dropped.
    void removeTrust(const BluetoothTrustKey& key);

    const ProfileMap& profiles() const { return profiles_; }

  private:
    void write() const;

    std::shared_ptr<platform::UserDefaults> defaults_;
    ProfileMap profiles_;
};

}  // namespace quillcast
