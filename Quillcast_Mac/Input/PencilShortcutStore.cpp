#include "Quillcast_Mac/Input/PencilShortcutStore.hpp"

#include "platform/Foundation/Files.hpp"

namespace quillcast {

namespace Files = platform::Files;
using platform::FileError;

namespace {
// Application Support also holds the keychain file, which wants an owner-only folder.
constexpr mode_t folderMode = 0700;
constexpr mode_t fileMode = 0644;
}  // namespace

PencilShortcutStore::Header PencilShortcutStore::Header::fromJSON(const platform::JSONDecoder& decoder) {
    return {decoder.require<std::int64_t>("version")};
}

PencilShortcutStore::PencilShortcutStore(std::string url)
    : url_(std::move(url)),
      // The packaged catalog lives for the whole process: share it without copying.
      catalog_(std::shared_ptr<const PencilCatalog>(), &PencilCatalog::shared()) {}

PencilShortcutStore::PencilShortcutStore(std::string url, PencilCatalog catalog)
    : url_(std::move(url)), catalog_(std::make_shared<const PencilCatalog>(std::move(catalog))) {}

std::string PencilShortcutStore::defaultURL() {
    return Files::applicationSupportDirectory() + "/" + std::string(fileName);
}

PencilShortcutStore::Contents PencilShortcutStore::decode(ByteView bytes) const {
    const platform::JSON json = platform::parseJSON(bytes);
    const platform::JSONDecoder decoder(json);
    if (decoder.decode<Header>().version == 1)
        return {PencilShortcuts::migrateV1(decoder.decode<PencilShortcutsV1>()), true};
    PencilShortcuts shortcuts = decoder.decode<PencilShortcuts>();
    if (!shortcuts.isValid(*catalog_))
        throw FileError(FileError::Kind::corrupt, url_, "pencil shortcuts break a rule");
    return {std::move(shortcuts), false};
}

PencilShortcuts PencilShortcutStore::load(const platform::UserDefaults& defaults) const {
    auto bytes = Files::readIfPresent(url_);
    if (!bytes) {
        PencilShortcuts shortcuts = PencilShortcuts::fromLegacyDefaults(defaults, *catalog_);
        save(shortcuts);
        return shortcuts;
    }
    Contents contents = decode(*bytes);
    if (contents.convertedFromVersion1) save(contents.shortcuts);
    return std::move(contents.shortcuts);
}

void PencilShortcutStore::save(const PencilShortcuts& shortcuts) const {
    if (!shortcuts.isValid(*catalog_))
        throw FileError(FileError::Kind::unwritable, url_, "pencil shortcuts are not valid");
    const Bytes data = platform::encodeJSON(shortcuts, {.prettyPrinted = true});
    Files::createDirectories(Files::parentDirectory(url_), folderMode);
    Files::writeAtomically(url_, data, fileMode, beforeRename_ ? &beforeRename_ : nullptr);
}

}  // namespace quillcast
