// The keychain file reader on arbitrary bytes: it must refuse or decode without crashing, and what it
// decodes must survive a write and a second read unchanged (or, for a name XML cannot carry, be
// refused by the writer).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/Security/FileKeychainStore.hpp"

using quillcast::ByteView;
using quillcast::platform::FileKeychainStore;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto items = FileKeychainStore::decode(ByteView(data, size));
    if (!items) return 0;
    auto encoded = FileKeychainStore::encode(*items);
    if (!encoded) return 0;
    auto again = FileKeychainStore::decode(*encoded);
    if (!again || *again != *items) std::abort();
    return 0;
}
