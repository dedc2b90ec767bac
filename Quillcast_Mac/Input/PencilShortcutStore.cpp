#include "Quillcast_Mac/Input/PencilShortcutStore.hpp"

#include <exception>

#include "platform/Foundation/Files.hpp"
#include "platform/Log/Logger.hpp"

namespace quillcast {

namespace Files = platform::Files;
using platform::FileError;

namespace {
// Application Support also holds the keychain file, which wants an owner-only folder.
constexpr mode_t folderMode = 0700;
constexpr mode_t fileMode = 0644;

const platform::Logger& log() {
    static const platform::Logger logger("com.quillcast.mac", "settings");
    return logger;
}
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
    Contents contents;
    bool needsSaving = false;
    try {
        contents = decode(Files::readRegularFile(url_, maximumFileByteCount));
    } catch (const FileError& error) {
        if (error.kind() != FileError::Kind::noSuchFile) {
            log().error("pencil_shortcuts_load_failed path=%s reason=%s", url_.c_str(), error.what());
            throw;
        }
        contents.shortcuts = PencilShortcuts::fromLegacyDefaults(defaults, *catalog_);
        needsSaving = true;
    } catch (const std::exception& error) {
        log().error("pencil_shortcuts_load_failed path=%s reason=%s", url_.c_str(), error.what());
        throw;
    }
    // A new or converted file that cannot be written yet (a full disk) does not make the shortcuts
    // unusable: the next save writes them.
    if (contents.convertedFromVersion1 || needsSaving) {
        if (!contents.shortcuts.isValid(*catalog_)) {
            log().error("pencil_shortcuts_load_failed path=%s reason=%s", url_.c_str(),
                        "the converted shortcuts break a rule");
            throw FileError(FileError::Kind::unwritable, url_, "pencil shortcuts are not valid");
        }
        try {
            save(contents.shortcuts);
        } catch (const FileError&) {
            // Logged by save.
        }
    }
    return std::move(contents.shortcuts);
}

void PencilShortcutStore::save(const PencilShortcuts& shortcuts) const {
    if (!shortcuts.isValid(*catalog_))
        throw FileError(FileError::Kind::unwritable, url_, "pencil shortcuts are not valid");
    const Bytes data = platform::encodeJSON(shortcuts, {.prettyPrinted = true});
    try {
        Files::createDirectories(Files::parentDirectory(url_), folderMode);
        Files::writeAtomically(url_, data, fileMode, beforeRename_ ? &beforeRename_ : nullptr);
    } catch (const FileError& error) {
        log().error("pencil_shortcuts_save_failed path=%s reason=%s", url_.c_str(), error.what());
        throw;
    }
}

}  // namespace quillcast
