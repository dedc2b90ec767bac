// The pencil shortcut file as the store reads it: whatever the bytes, decoding fails with a decoding
// error or a corrupt-file error, or gives a valid version 2 value (or the conversion of a version 1
// file), which writes and reads back as itself. The catalog is a small one the fuzzer can satisfy.
#include <cstddef>
#include <cstdint>

#include "Quillcast_Mac/Input/PencilShortcutStore.hpp"
#include "platform/Foundation/Files.hpp"

using namespace quillcast;

namespace {
const PencilShortcutStore& store() {
    static const PencilShortcutStore instance = [] {
        PencilScenario required;
        required.id = "a";
        required.name = "A";
        required.macBundle = {"a"};
        return PencilShortcutStore("/nonexistent/pencil-shortcuts.json", PencilCatalog{{required}, {}});
    }();
    return instance;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    PencilShortcutStore::Contents contents;
    try {
        contents = store().decode(ByteView(data, size));
    } catch (const platform::JSONDecodingError&) {
        return 0;
    } catch (const platform::FileError& error) {
        if (error.kind() != platform::FileError::Kind::corrupt) __builtin_trap();
        return 0;
    }
    const PencilShortcuts& shortcuts = contents.shortcuts;
    if (shortcuts.version != PencilShortcuts::currentVersion) __builtin_trap();
    const bool valid = shortcuts.isValid(store().catalog());
    if (!contents.convertedFromVersion1 && !valid) __builtin_trap();
    if (!valid) return 0;
    const Bytes written = platform::encodeJSON(shortcuts, {.prettyPrinted = true});
    const PencilShortcutStore::Contents again = store().decode(written);
    if (again.convertedFromVersion1 || !(again.shortcuts == shortcuts)) __builtin_trap();
    return 0;
}
