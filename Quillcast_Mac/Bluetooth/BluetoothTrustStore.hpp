// The store of the Mac's Bluetooth host identity and its paired iPads: per endpoint one partition
// (the 16-byte local ID the Mac presents in pairing and the trusted iPads with their secrets), kept as
// one JSON document in one keychain item. An endpoint whose item is unreadable, malformed or
// inconsistent is unavailable with its error recorded, while the other may keep working; the lab
// endpoint shares production's host identity and needs it. Every change writes the keychain first
// and replaces the partition in memory only once that write succeeded.
//
// No lock: used on the Bluetooth transport's I/O queue only. Keychain calls block that queue.
// Secrets and peer ids never reach a log line or an exception text; failures carry kinds only.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Quillcast_Mac/Bluetooth/BluetoothTrustPersistence.hpp"
#include "Quillcast_Mac/Bluetooth/BluetoothTrustedPeer.hpp"
#include "Quillcast_Mac/Model/BluetoothDiscoveryKey.hpp"
#include "Quillcast_Mac/Model/BluetoothTrustKey.hpp"
#include "platform/Crypto/SecureBytes.hpp"
#include "platform/Foundation/Bytes.hpp"
#include "platform/Foundation/JSONCodingFwd.hpp"
#include "platform/Foundation/UUID.hpp"
#include "shared/BluetoothEndpoint.hpp"

namespace quillcast {

class BluetoothTrustStore {
  public:
    static constexpr std::size_t localIDSize = 16;

    enum class StoreError {
        invalidData,             // a stored or offered value breaks a size or uniqueness rule
        missingHostIdentity,     // no partition, or the production partition is unavailable
        mismatchedHostIdentity,  // the lab partition's local ID differs from production's
        peerNotFound,            // the peer an operation names is not in the partition
    };

    // The typed failure of a store operation; its text is the case name and carries no stored data.
    class Error : public std::runtime_error {
      public:
        explicit Error(StoreError code);
        StoreError code() const { return code_; }

      private:
        StoreError code_;
    };

    // One trusted iPad as its partition's document holds it:
    //     "peerID"           Base64, 16 bytes
    //     "peripheralID"     UUID text
    //     "name"             text
    //     "secret"           Base64, 32 bytes
    //     "requiresPairing"  Boolean, optional (absent reads as false)
    //     "signingKey"       Base64, optional, 32 bytes when present
    struct StoredPeer {
        Bytes peerID;
        platform::UUID peripheralID;
        std::string name;
        platform::SecureBytes secret;
        std::optional<bool> requiresPairing;
        std::optional<Bytes> signingKey;

        static StoredPeer fromJSON(const platform::JSONDecoder& d);
        platform::JSON toJSON() const;
        friend bool operator==(const StoredPeer&, const StoredPeer&) = default;
    };

    // One partition's document: {"localID": Base64 (16 bytes), "peers": [StoredPeer...]}. Keys in any
    // order; unknown keys are ignored; a missing key or a value of another kind does not decode.
    struct StoreData {
        Bytes localID;
        std::vector<StoredPeer> peers;

        static StoreData fromJSON(const platform::JSONDecoder& d);
        platform::JSON toJSON() const;
        // The size and uniqueness rules: a 16-byte local ID; per peer a 16-byte peer ID, a 32-byte
        // secret and no signing key or a 32-byte one; no two peers with one peer ID.
        bool isValid() const;
        friend bool operator==(const StoreData&, const StoreData&) = default;
    };

    // Makes a new host identity; throws when it cannot.
    using LocalIDMaker = std::function<Bytes()>;

    // The keychain account of an endpoint's partition: "store-v1" or "lab-store-v1".
    static std::string_view account(BluetoothEndpoint endpoint);
    // 16 bytes from the process's secure random source.
    static Bytes makeRandomLocalID();

    // Loads at once. REQUIRES: a persistence.
    explicit BluetoothTrustStore(std::shared_ptr<BluetoothTrustPersistence> persistence,
                                 LocalIDMaker makeLocalID = &makeRandomLocalID);
    BluetoothTrustStore(const BluetoothTrustStore&) = delete;
    BluetoothTrustStore& operator=(const BluetoothTrustStore&) = delete;

    // Loads every endpoint that has no partition yet, makes the host identity when the keychain holds
    // nothing at all, and applies the host-identity rules. Never fails: problems go to the endpoint's
    // error. An available partition is never read again.
    void load();

    // Writes one partition's document under the endpoint's account. Throws the encoding's or the
    // persistence's error.
    void save(const Bytes& localID, const std::vector<StoredPeer>& peers, BluetoothEndpoint endpoint);

    // The endpoint's partition; throws its recorded error, else Error(missingHostIdentity) without one.
    const StoreData& partition(BluetoothEndpoint endpoint) const;
    // A partition and no recorded error.
    bool isAvailable(BluetoothEndpoint endpoint) const;
    // The partition's local ID when the endpoint is available.
    std::optional<Bytes> localID(BluetoothEndpoint endpoint) const;
    // Why the endpoint is unavailable; null when it has no recorded error.
    std::exception_ptr error(BluetoothEndpoint endpoint) const;
    bool hasErrors() const { return !errors_.empty(); }
    // How many partitions are loaded.
    std::size_t partitionCount() const { return partitions_.size(); }

    // The production partition's peers in stored order, then the lab partition's.
    std::vector<BluetoothTrustedPeer> allPeers() const;
    // The first of allPeers with that endpoint and peer ID.
    std::optional<BluetoothTrustedPeer> peer(BluetoothEndpoint endpoint, ByteView peerID) const;
    std::optional<BluetoothTrustedPeer> peer(const BluetoothTrustKey& key) const {
        return peer(key.endpoint, key.peerID);
    }
    // Those of allPeers paired through the key's peripheral, in that order.
    std::vector<BluetoothTrustedPeer> peers(const BluetoothDiscoveryKey& key) const;

    // Each mutation fails with the endpoint's recorded error or missingHostIdentity when the endpoint
    // is unavailable, or with the keychain's error, and then changes nothing.
    //
    // Adds `peer`, removing every stored peer it supersedes: one with its peer ID; the one `replacing`
    // names; one with its signing key; one on its peripheral that requires pairing. invalidData for a
    // peer ID, secret or signing key of the wrong size; peerNotFound when `replacing` names another
    // endpoint or a peer not stored under the new peer's peripheral.
    void savePeer(const BluetoothTrustedPeer& peer, const std::optional<BluetoothTrustKey>& replacing);
    // Removes every stored peer with the peer ID; nothing is written when there is none.
    void removePeer(BluetoothEndpoint endpoint, ByteView peerID);
    // Records the peer's new peripheral; peerNotFound for an unknown peer ID.
    void updatePeripheral(BluetoothEndpoint endpoint, ByteView peerID, const platform::UUID& peripheral);
    // Marks the peer as having to pair again; peerNotFound for an unknown peer ID.
    void markRequiresPairing(BluetoothEndpoint endpoint, ByteView peerID);

  private:
    using Partitions = std::map<BluetoothEndpoint, StoreData>;

    // Reads, decodes and validates one endpoint's item into `copy`; a failure is recorded instead.
    void loadEndpoint(BluetoothEndpoint endpoint, Partitions& copy);
    void createHostIdentity(Partitions& copy);
    void record(BluetoothEndpoint endpoint, std::exception_ptr error) {
        errors_[endpoint] = std::move(error);
    }
    // Saves `peers` as the endpoint's partition and, once written, holds them.
    void replacePeers(BluetoothEndpoint endpoint, std::vector<StoredPeer> peers);
    // Runs `change` on the first stored peer with the peer ID (peerNotFound without one) and saves
    // the partition when it reports a change.
    void changePeer(BluetoothEndpoint endpoint, ByteView peerID,
                    const std::function<bool(StoredPeer&)>& change);

    const std::shared_ptr<BluetoothTrustPersistence> persistence_;
    const LocalIDMaker makeLocalID_;
    Partitions partitions_;
    std::map<BluetoothEndpoint, std::exception_ptr> errors_;
};

std::string_view caseName(BluetoothTrustStore::StoreError error);

// Kinds and sizes only: no secret, peer ID or local ID bytes.
std::ostream& operator<<(std::ostream& out, const BluetoothTrustStore::StoredPeer& peer);
std::ostream& operator<<(std::ostream& out, const BluetoothTrustStore::StoreData& data);

}  // namespace quillcast
