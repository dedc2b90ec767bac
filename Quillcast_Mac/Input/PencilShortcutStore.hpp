// Loads and saves the pencil shortcut file "pencil-shortcuts.json" in the Application Support folder:
// migrates a version 1 file and, when there is no file, the older per-gesture settings; writes only
// valid values, pretty-printed with sorted keys, atomically. Holds only the file's location (and the
// catalog the file is checked against). Called on the main thread.
//
// Failures, as the application shell tells them apart (FileError kinds stand for the Cocoa codes),
// each also logged as one error line naming the file and the reason:
// - a read failure other than a missing file: that FileError (unreadable); only a regular file of at
//   most `maximumFileByteCount` bytes, not reached through a symbolic link, is read;
// - bytes that do not decode (not JSON, wrong kinds, missing keys, unknown raw values): the
//   JSONDecodingError;
// - a decodable file that breaks a rule (also versions 0 and 3 and above): FileError corrupt (259);
// - saving an invalid value: FileError unwritable (512), nothing written;
// - the folder or the write failing: FileError unwritable; the old file stays whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "Quillcast_Mac/Input/PencilCatalog.hpp"
#include "Quillcast_Mac/Input/PencilShortcuts.hpp"
#include "platform/Foundation/Bytes.hpp"
#include "platform/Foundation/JSONCoding.hpp"
#include "platform/Foundation/UserDefaults.hpp"

namespace quillcast {

class PencilShortcutStore {
  public:
    static constexpr std::string_view fileName = "pencil-shortcuts.json";
    static constexpr std::size_t maximumFileByteCount = 4 * 1024 * 1024;

    // The one key read before the rest, to pick the file format.
    struct Header {
        std::int64_t version = 0;
        static Header fromJSON(const platform::JSONDecoder& decoder);
    };

    // What the bytes of a file hold: a valid version 2 value, or the conversion of a version 1 file
    // (not yet checked; load saves it, and saving checks it).
    struct Contents {
        PencilShortcuts shortcuts;
        bool convertedFromVersion1 = false;
    };

    // A store at `url`, checking files against the packaged catalog, or against `catalog`.
    explicit PencilShortcutStore(std::string url);
    PencilShortcutStore(std::string url, PencilCatalog catalog);

    // Files::applicationSupportDirectory() + "/pencil-shortcuts.json".
    static std::string defaultURL();

    const std::string& url() const { return url_; }
    const PencilCatalog& catalog() const { return *catalog_; }

    // The stored shortcuts, always valid. A missing file is built from the older settings in `defaults`
    // and saved; a version 1 file is converted and saved over the old one. When that save fails (a
    // full disk), it is logged and the shortcuts are answered all the same: the next save tries again.
    // Throws as listed above.
    PencilShortcuts load(const platform::UserDefaults& defaults) const;
    // Writes the shortcuts when they are valid. Throws as listed above.
    void save(const PencilShortcuts& shortcuts) const;

    // Decodes file bytes without touching the file. Throws JSONDecodingError, or FileError corrupt for
    // a version 2 form that breaks a rule.
    Contents decode(ByteView bytes) const;

    // Test hook: runs after the temporary file is complete and before it replaces the old one; throwing
    // from it simulates a crash there.
    void setBeforeRenameHookForTesting(std::function<void()> hook) { beforeRename_ = std::move(hook); }

  private:
    std::string url_;
    std::shared_ptr<const PencilCatalog> catalog_;
    std::function<void()> beforeRename_;
};

}  // namespace quillcast
