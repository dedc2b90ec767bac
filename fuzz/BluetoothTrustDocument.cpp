// The Bluetooth trust store's partition reader on arbitrary keychain bytes, as the production item and
// as the lab item beside a good production one: a bad document makes only its own endpoint unavailable;
// whatever loads keeps the size and uniqueness rules and survives a round trip and a change.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>

#include "Quillcast_Mac/Bluetooth/BluetoothTrustStore.hpp"
#include "platform/Foundation/JSONCoding.hpp"

namespace {

using namespace quillcast;

const Bytes hostID(16, 0x42);

void checkLoaded(const BluetoothTrustStore& store) {
    std::set<std::pair<BluetoothEndpoint, Bytes>> ids;
    for (const BluetoothTrustedPeer& peer : store.allPeers()) {
        if (!store.isAvailable(peer.endpoint)) std::abort();
        if (peer.peerID.size() != 16 || peer.secret.size() != 32) std::abort();
        if (peer.signingKey && peer.signingKey->size() != 32) std::abort();
        if (!ids.insert({peer.endpoint, peer.peerID}).second) std::abort();
    }
    for (BluetoothEndpoint endpoint : allBluetoothEndpoints) {
        if (store.isAvailable(endpoint) == static_cast<bool>(store.error(endpoint))) std::abort();
        if (store.isAvailable(endpoint) && store.localID(endpoint)->size() != 16) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    ByteView bytes(data, size);
    if (auto document = platform::decodeJSONIfValid<BluetoothTrustStore::StoreData>(bytes)) {
        if (platform::decodeJSON<BluetoothTrustStore::StoreData>(platform::encodeJSON(*document)) !=
            *document)
            std::abort();
    }

    auto asProduction = std::make_shared<MemoryBluetoothTrustPersistence>();
    asProduction->put("store-v1", bytes);
    BluetoothTrustStore production(asProduction, [] { return hostID; });
    checkLoaded(production);
    if (asProduction->writes != 0) std::abort();  // a keychain with an item gets no new identity
    if (production.isAvailable(BluetoothEndpoint::production)) {
        production.savePeer({BluetoothEndpoint::production,
                             Bytes(16, 1),
                             {},
                             "Fuzz",
                             platform::SecureBytes(Bytes(32, 2)),
                             false,
                             {}},
                            std::nullopt);
        checkLoaded(production);
    } else if (production.isAvailable(BluetoothEndpoint::lab)) {
        std::abort();
    }

    auto asLab = std::make_shared<MemoryBluetoothTrustPersistence>();
    asLab->put("store-v1", platform::encodeJSON(BluetoothTrustStore::StoreData{hostID, {}}));
    asLab->put("lab-store-v1", bytes);
    BluetoothTrustStore lab(asLab, [] { return hostID; });
    checkLoaded(lab);
    if (!lab.isAvailable(BluetoothEndpoint::production)) std::abort();
    return 0;
}
