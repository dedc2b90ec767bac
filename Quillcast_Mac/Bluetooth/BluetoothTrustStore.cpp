/*
 * Keeps the trusted Bluetooth peers of each endpoint in memory, backed by one JSON document per
 * endpoint in the persistence. Loading puts each endpoint either into the partitions or into the
 * errors, and the lab endpoint is usable only beside a production partition with the same local
 * ID. Lookups read memory alone. A change builds a new peer list, and replacePeers writes it to
 * storage before memory takes it over, so a failed write leaves the loaded state as it was.
 */
#include "Quillcast_Mac/Bluetooth/BluetoothTrustStore.hpp"

#include <algorithm>
#include <utility>

#include "platform/Crypto/SecureBytesCoding.hpp"
#include "platform/Foundation/JSONCoding.hpp"
#include "platform/Precondition.hpp"

namespace quillcast {

using StoreError = BluetoothTrustStore::StoreError;

// The name becomes the text of the thrown Error. The return after the switch covers a value
// outside the enumeration.
std::string_view caseName(StoreError error) {
    switch (error) {
        case StoreError::invalidData:
            return "invalidData";
        case StoreError::missingHostIdentity:
            return "missingHostIdentity";
        case StoreError::mismatchedHostIdentity:
            return "mismatchedHostIdentity";
        case StoreError::peerNotFound:
            return "peerNotFound";
    }
    return "invalidData";
}

BluetoothTrustStore::Error::Error(StoreError code)
    : std::runtime_error(std::string(caseName(code))), code_(code) {}

namespace {

// Wraps a code so that loading can record it like a caught storage exception; partition() later
// rethrows either kind in the same way.
std::exception_ptr storeError(StoreError code) {
    return std::make_exception_ptr(BluetoothTrustStore::Error(code));
}

// Shared by the check of a loaded document and by savePeer, so nothing is saved that a later load
// would refuse for its sizes. An absent signing key passes, while one of the wrong size fails.
bool hasValidSizes(ByteView peerID, ByteView secret, const std::optional<Bytes>& signingKey) {
    return peerID.size() == BluetoothTrustedPeer::peerIDSize &&
           secret.size() == BluetoothTrustedPeer::secretSize &&
           (!signingKey || signingKey->size() == BluetoothTrustedPeer::signingKeySize);
}

// The stored form does not name its endpoint, so the caller supplies it. An absent requiresPairing
// becomes false here.
BluetoothTrustedPeer trustedPeer(BluetoothEndpoint endpoint, const BluetoothTrustStore::StoredPeer& stored) {
    return {endpoint,         stored.peerID, stored.peripheralID,
            stored.name,      stored.secret, stored.requiresPairing == true,
            stored.signingKey};
}

// A partition's document on its way to or from the keychain: the parsed or built value and its text,
// both holding the secrets' Base64, wiped when it goes.
struct WipedDocument {
    platform::JSON value;
    std::string text;
    WipedDocument() = default;
    WipedDocument(const WipedDocument&) = delete;
    WipedDocument& operator=(const WipedDocument&) = delete;
    // Runs during unwinding too, so the secrets are wiped when decoding or writing throws. Copying
    // is deleted so that no second document is made by accident.
    ~WipedDocument() {
        platform::secureWipe(value);
        platform::secureWipe(text.data(), text.size());
    }
};

// Compares lengths as well as bytes, so an id that is only the beginning of another does not
// match.
bool samePeerID(ByteView a, ByteView b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace

// --- Documents ---------------------------------------------------------------------------------------

BluetoothTrustStore::StoredPeer BluetoothTrustStore::StoredPeer::fromJSON(const platform::JSONDecoder& d) {
    // The values are positional and must follow the order of the struct's members. The last two
    // are optional, so a document without them still decodes, and the keys must stay the same as
    // in toJSON or stored peers no longer load.
    return {d.require<Bytes>("peerID"),          d.require<platform::UUID>("peripheralID"),
            d.require<std::string>("name"),      d.require<platform::SecureBytes>("secret"),
            d.optional<bool>("requiresPairing"), d.optional<Bytes>("signingKey")};
}

platform::JSON BluetoothTrustStore::StoredPeer::toJSON() const {
    return platform::JSONEncoder()
        .set("peerID", peerID)
        .set("peripheralID", peripheralID)
        .set("name", name)
        .set("secret", secret)
        .set("requiresPairing", requiresPairing)
        .set("signingKey", signingKey)
        .take();
}

BluetoothTrustStore::StoreData BluetoothTrustStore::StoreData::fromJSON(const platform::JSONDecoder& d) {
    return {d.require<Bytes>("localID"), d.require<std::vector<StoredPeer>>("peers")};
}

platform::JSON BluetoothTrustStore::StoreData::toJSON() const {
    return platform::JSONEncoder().set("localID", localID).set("peers", peers).take();
}

// One bad peer makes the whole partition invalid; it is not dropped on its own. An empty peer list
// is valid as long as the local ID has the right size.
bool BluetoothTrustStore::StoreData::isValid() const {
    if (localID.size() != localIDSize) return false;
    // A handful of peers: a pairwise check is enough, and every peer id has the same size.
    for (std::size_t i = 0; i < peers.size(); ++i) {
        if (!hasValidSizes(peers[i].peerID, peers[i].secret, peers[i].signingKey)) return false;
        // Compares each peer with the earlier ones only, so each pair is seen once: for three
        // peers the pairs are 1-0, 2-0 and 2-1.
        for (std::size_t j = 0; j < i; ++j)
            if (peers[j].peerID == peers[i].peerID) return false;
    }
    return true;
}

std::ostream& operator<<(std::ostream& out, const BluetoothTrustStore::StoredPeer& peer) {
    // Ids, secrets and signing keys are printed as sizes, so their bytes stay out of logs. The
    // name and the peripheral ID appear in full.
    out << "StoredPeer(peerID: " << peer.peerID.size()
        << " bytes, peripheralID: " << peer.peripheralID.uuidString() << ", name: \"" << peer.name
        << "\", secret: " << peer.secret.size() << " bytes, requiresPairing: ";
    if (peer.requiresPairing)
        out << (*peer.requiresPairing ? "true" : "false");
    else
        out << "absent";
    out << ", signingKey: ";
    if (peer.signingKey)
        out << peer.signingKey->size() << " bytes";
    else
        out << "absent";
    return out << ")";
}

std::ostream& operator<<(std::ostream& out, const BluetoothTrustStore::StoreData& data) {
    out << "StoreData(localID: " << data.localID.size() << " bytes, peers: [";
    for (std::size_t i = 0; i < data.peers.size(); ++i) out << (i ? ", " : "") << data.peers[i];
    return out << "])";
}

// --- Construction and loading --------------------------------------------------------------------------

std::string_view BluetoothTrustStore::account(BluetoothEndpoint endpoint) {
    // These names find the stored items. Under a changed name the old item is no longer found, and
    // if neither account finds one, load() takes it for a first use and makes a new identity.
    return endpoint == BluetoothEndpoint::lab ? "lab-store-v1" : "store-v1";
}

Bytes BluetoothTrustStore::makeRandomLocalID() {
    platform::SecureBytes bytes = AppleKeychainStore::live().randomBytes(localIDSize);
    return Bytes(bytes.view().begin(), bytes.view().end());
}

BluetoothTrustStore::BluetoothTrustStore(std::shared_ptr<BluetoothTrustPersistence> persistence,
                                         LocalIDMaker makeLocalID)
    : persistence_(std::move(persistence)), makeLocalID_(std::move(makeLocalID)) {
    // Both are needed before load() runs: it reads through the persistence and may call the maker.
    // Storage failures during loading are recorded per endpoint, not thrown, so the store can be
    // constructed and still be unavailable.
    QC_PRECONDITION(persistence_ != nullptr, "the Bluetooth trust store needs a persistence");
    QC_PRECONDITION(static_cast<bool>(makeLocalID_), "the Bluetooth trust store needs a local-ID maker");
    load();
}

// Ends in one of three ways: the partition is in the copy, an error is recorded, or neither, which
// means the account has no item. load() depends on telling that third case from a failure.
void BluetoothTrustStore::loadEndpoint(BluetoothEndpoint endpoint, Partitions& copy) {
    // Forgets the result of an earlier attempt; otherwise a read that now succeeds would still
    // count as failed.
    errors_.erase(endpoint);
    std::optional<platform::SecureBytes> item;
    try {
        item = persistence_->read(std::string(account(endpoint)));
    } catch (...) {
        record(endpoint, std::current_exception());
        return;
    }
    if (!item) return;
    StoreData data;
    try {
        // Lives only inside the try block, so the parsed secrets are wiped as soon as the data is
        // decoded or decoding throws.
        WipedDocument document;
        document.value = platform::parseJSON(item->view());
        data = platform::JSONDecoder(document.value).decode<StoreData>();
    } catch (...) {
        record(endpoint, std::current_exception());
        return;
    }
    if (!data.isValid()) {
        record(endpoint, storeError(StoreError::invalidData));
        return;
    }
    copy[endpoint] = std::move(data);
}

// Runs only when neither account has an item and no read failed. After a failed read it could
// write a new identity over a stored one and lose its peers.
void BluetoothTrustStore::createHostIdentity(Partitions& copy) {
    constexpr BluetoothEndpoint production = BluetoothEndpoint::production;
    Bytes localID;
    try {
        localID = makeLocalID_();
    } catch (...) {
        record(production, std::current_exception());
        return;
    }
    if (localID.size() != localIDSize) {
        record(production, storeError(StoreError::invalidData));
        return;
    }
    try {
        // Saved before it enters the copy, so an identity that could not be stored is never used.
        // On failure the copy stays empty, and load() then marks the lab endpoint as missing its
        // host identity.
        save(localID, {}, production);
    } catch (...) {
        record(production, std::current_exception());
        return;
    }
    copy[production] = StoreData{std::move(localID), {}};
}

void BluetoothTrustStore::load() {
    constexpr BluetoothEndpoint production = BluetoothEndpoint::production;
    constexpr BluetoothEndpoint lab = BluetoothEndpoint::lab;
    // Works on a copy, so a partition is published only after the checks below. Endpoints loaded
    // earlier are already in the copy and are not read again, so a repeated load retries just the
    // ones that failed.
    Partitions copy = partitions_;
    for (BluetoothEndpoint endpoint : allBluetoothEndpoints)
        if (!copy.contains(endpoint)) loadEndpoint(endpoint, copy);

    // Nothing stored for either account: this Mac's first use.
    if (copy.empty() && errors_.empty()) createHostIdentity(copy);

    auto productionPartition = copy.find(production);
    if (productionPartition != copy.end() && !errors_.contains(production)) {
        const StoreData& P = productionPartition->second;
        partitions_[production] = P;
        auto labPartition = copy.find(lab);
        if (labPartition != copy.end()) {
            // Both endpoints must carry the same local ID. A different one shuts out the lab
            // partition alone; production, published just above, stays usable.
            if (labPartition->second.localID == P.localID)
                partitions_[lab] = labPartition->second;
            else
                record(lab, storeError(StoreError::mismatchedHostIdentity));
        } else if (!errors_.contains(lab)) {
            // Held in memory only; its item is written by the first change to it.
            partitions_[lab] = StoreData{P.localID, {}};
        }
        return;
    }
    // Reached when production is not usable, and then lab is not published even if it was read
    // well. Errors already recorded are kept: if reading production fails and lab loads,
    // production keeps its read error and lab gets missingHostIdentity.
    for (BluetoothEndpoint endpoint : allBluetoothEndpoints)
        if (!errors_.contains(endpoint)) record(endpoint, storeError(StoreError::missingHostIdentity));
}

// --- Reading -------------------------------------------------------------------------------------------

void BluetoothTrustStore::save(const Bytes& localID, const std::vector<StoredPeer>& peers,
                               BluetoothEndpoint endpoint) {
    // Declared first so that it outlives the write, which is given a view into its text, and is
    // wiped afterwards even if the write throws.
    WipedDocument document;
    document.value = platform::toJSONValue(StoreData{localID, peers});
    document.text = platform::dumpJSON(document.value);
    persistence_->write(viewOf(document.text), std::string(account(endpoint)));
}

const BluetoothTrustStore::StoreData& BluetoothTrustStore::partition(BluetoothEndpoint endpoint) const {
    // The recorded error is rethrown as it was, so the caller sees the original storage or
    // decoding failure. The returned reference points into the map, and its contents change once
    // replacePeers stores a new partition.
    if (auto found = errors_.find(endpoint); found != errors_.end()) std::rethrow_exception(found->second);
    auto found = partitions_.find(endpoint);
    if (found == partitions_.end()) throw Error(StoreError::missingHostIdentity);
    return found->second;
}

bool BluetoothTrustStore::isAvailable(BluetoothEndpoint endpoint) const {
    // The same two conditions under which partition() returns instead of throwing.
    return !errors_.contains(endpoint) && partitions_.contains(endpoint);
}

std::optional<Bytes> BluetoothTrustStore::localID(BluetoothEndpoint endpoint) const {
    if (!isAvailable(endpoint)) return std::nullopt;
    return partitions_.at(endpoint).localID;
}

std::exception_ptr BluetoothTrustStore::error(BluetoothEndpoint endpoint) const {
    auto found = errors_.find(endpoint);
    return found == errors_.end() ? nullptr : found->second;
}

std::vector<BluetoothTrustedPeer> BluetoothTrustStore::allPeers() const {
    std::vector<BluetoothTrustedPeer> peers;
    for (BluetoothEndpoint endpoint : allBluetoothEndpoints) {
        auto found = partitions_.find(endpoint);
        // An endpoint that did not load adds nothing and does not throw, so an empty result can
        // also mean an unavailable store; isAvailable or error tells the two apart.
        if (found == partitions_.end()) continue;
        for (const StoredPeer& stored : found->second.peers) peers.push_back(trustedPeer(endpoint, stored));
    }
    return peers;
}

std::optional<BluetoothTrustedPeer> BluetoothTrustStore::peer(BluetoothEndpoint endpoint,
                                                              ByteView peerID) const {
    auto found = partitions_.find(endpoint);
    if (found == partitions_.end()) return std::nullopt;
    for (const StoredPeer& stored : found->second.peers)
        if (samePeerID(stored.peerID, peerID)) return trustedPeer(endpoint, stored);
    return std::nullopt;
}

// Can return several peers, because only the peer id has to be unique within a partition and two
// peers may share a peripheral ID.
std::vector<BluetoothTrustedPeer> BluetoothTrustStore::peers(const BluetoothDiscoveryKey& key) const {
    std::vector<BluetoothTrustedPeer> matching;
    auto found = partitions_.find(key.endpoint);
    if (found == partitions_.end()) return matching;
    for (const StoredPeer& stored : found->second.peers)
        if (stored.peripheralID == key.peripheralID) matching.push_back(trustedPeer(key.endpoint, stored));
    return matching;
}

// --- Changes -------------------------------------------------------------------------------------------

void BluetoothTrustStore::replacePeers(BluetoothEndpoint endpoint, std::vector<StoredPeer> peers) {
    // Throws for an endpoint that did not load, which keeps a change from overwriting an item that
    // could not be read. The local ID is carried over, so a change to the peers never alters the
    // identity.
    const Bytes localID = partition(endpoint).localID;
    // Storage comes first: if this throws, the line below is not reached and memory still matches
    // the last successful save.
    save(localID, peers, endpoint);
    partitions_[endpoint] = StoreData{localID, std::move(peers)};
}

void BluetoothTrustStore::savePeer(const BluetoothTrustedPeer& peer,
                                   const std::optional<BluetoothTrustKey>& replacing) {
    if (!hasValidSizes(peer.peerID, peer.secret, peer.signingKey)) throw Error(StoreError::invalidData);
    const StoreData& current = partition(peer.endpoint);
    if (replacing) {
        // The peer to be replaced must be on the same endpoint, hold the old id and sit on the
        // same peripheral as the new one. Otherwise the call fails before anything is changed.
        bool stored =
            replacing->endpoint == peer.endpoint &&
            std::any_of(current.peers.begin(), current.peers.end(), [&](const StoredPeer& s) {
                return samePeerID(s.peerID, replacing->peerID) && s.peripheralID == peer.peripheralID;
            });
        if (!stored) throw Error(StoreError::peerNotFound);
    }
    // Decides which stored peers the new one displaces. The test that the new signing key is
    // present matters: two absent keys compare equal, so without it saving a peer with no key
    // would drop every other peer with none. For example, with peers 1 and 2 on peripheral X and
    // only 1 requiring pairing, saving peer 3 on X with no key and no replacement drops 1 and
    // keeps 2.
    auto supersedes = [&](const StoredPeer& s) {
        return samePeerID(s.peerID, peer.peerID) || (replacing && samePeerID(s.peerID, replacing->peerID)) ||
               (peer.signingKey && s.signingKey == peer.signingKey) ||
               (s.requiresPairing == true && s.peripheralID == peer.peripheralID);
    };
    std::vector<StoredPeer> peers;
    // Room for all current peers and the new one, the largest list that can result.
    peers.reserve(current.peers.size() + 1);
    std::copy_if(current.peers.begin(), current.peers.end(), std::back_inserter(peers),
                 [&](const StoredPeer& s) { return !supersedes(s); });
    // A fresh pairing never requires pairing.
    peers.push_back({peer.peerID, peer.peripheralID, peer.name, peer.secret, std::nullopt, peer.signingKey});
    replacePeers(peer.endpoint, std::move(peers));
}

void BluetoothTrustStore::removePeer(BluetoothEndpoint endpoint, ByteView peerID) {
    const StoreData& current = partition(endpoint);
    std::vector<StoredPeer> peers;
    std::copy_if(current.peers.begin(), current.peers.end(), std::back_inserter(peers),
                 [&](const StoredPeer& s) { return !samePeerID(s.peerID, peerID); });
    // Removing an unknown peer is not an error and writes nothing. An unavailable partition still
    // throws, from the lookup above.
    if (peers.size() == current.peers.size()) return;
    replacePeers(endpoint, std::move(peers));
}

void BluetoothTrustStore::changePeer(BluetoothEndpoint endpoint, ByteView peerID,
                                     const std::function<bool(StoredPeer&)>& change) {
    // A copy of the list, so the edit reaches memory only through replacePeers and is discarded if
    // the save fails.
    std::vector<StoredPeer> peers = partition(endpoint).peers;
    auto found = std::find_if(peers.begin(), peers.end(),
                              [&](const StoredPeer& s) { return samePeerID(s.peerID, peerID); });
    if (found == peers.end()) throw Error(StoreError::peerNotFound);
    // The callback returns whether it changed anything; false skips the write to storage.
    if (!change(*found)) return;
    replacePeers(endpoint, std::move(peers));
}

void BluetoothTrustStore::updatePeripheral(BluetoothEndpoint endpoint, ByteView peerID,
                                           const platform::UUID& peripheral) {
    changePeer(endpoint, peerID, [&](StoredPeer& peer) {
        // Setting the identifier the peer already has costs no write. The secret and the pairing
        // flag are left alone in either case.
        if (peer.peripheralID == peripheral) return false;
        peer.peripheralID = peripheral;
        return true;
    });
}

void BluetoothTrustStore::markRequiresPairing(BluetoothEndpoint endpoint, ByteView peerID) {
    changePeer(endpoint, peerID, [](StoredPeer& peer) {
        // An absent flag and a stored false both go on to be set; only a stored true skips the
        // write. The flag goes away when savePeer puts a fresh entry in the peer's place.
        if (peer.requiresPairing == true) return false;
        peer.requiresPairing = true;
        return true;
    });
}

}  // namespace quillcast
