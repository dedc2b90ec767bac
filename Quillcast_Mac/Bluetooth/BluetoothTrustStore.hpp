// The store of the Mac's Bluetooth host identity and its paired iPads, one partition per endpoint.
// This form keeps the partitions in memory: the keychain documents, their load rules and the host
// identity are built on it, behind the same operations. Every change is checked first and replaces
// what is held only once it has succeeded. No lock: used on the Bluetooth transport's I/O queue only.
#pragma once

#include <map>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "Quillcast_Mac/Bluetooth/BluetoothDiscoveryKey.hpp"
#include "Quillcast_Mac/Bluetooth/BluetoothTrustKey.hpp"
#include "Quillcast_Mac/Bluetooth/BluetoothTrustedPeer.hpp"
#include "shared/BluetoothEndpoint.hpp"

namespace quillcast {

class BluetoothTrustStore {
  public:
    enum class StoreError { invalidData, missingHostIdentity, mismatchedHostIdentity, peerNotFound };

    // The typed failure of a store operation; its text is the case name and carries no stored data.
    class Error : public std::runtime_error {
      public:
        explicit Error(StoreError code);
        StoreError code() const { return code_; }

      private:
        StoreError code_;
    };

    BluetoothTrustStore() = default;
    BluetoothTrustStore(const BluetoothTrustStore&) = delete;
    BluetoothTrustStore& operator=(const BluetoothTrustStore&) = delete;
    virtual ~BluetoothTrustStore() = default;

    // Loads every endpoint that has no partition yet; never fails.
    virtual void load() {}
    // The endpoint's partition is loaded and has no recorded error.
    virtual bool isAvailable(BluetoothEndpoint endpoint) const;
    // The production partition's peers in stored order, then the lab partition's.
    virtual std::vector<BluetoothTrustedPeer> allPeers() const;
    // Adds `peer`, or replaces the stored peer with its peer id or, when given, the one `replacing`
    // names. Throws Error: invalidData for a peer id that is not 16 bytes, a secret that is not 32 bytes
    // or a signing key that is not 32 bytes; missingHostIdentity for an unavailable endpoint.
    virtual void savePeer(const BluetoothTrustedPeer& peer,
                          const std::optional<BluetoothTrustKey>& replacing);

  private:
    std::map<BluetoothEndpoint, std::vector<BluetoothTrustedPeer>> partitions_{
        {BluetoothEndpoint::production, {}}, {BluetoothEndpoint::lab, {}}};
};

std::string_view caseName(BluetoothTrustStore::StoreError error);

}  // namespace quillcast
