// File access for settings, keychain and shortcut files, and the application bundle's resources and
// information property list. Every write is atomic: the data goes to a temporary file in the same
// folder, is flushed to disk, and replaces the target by rename, so a crash leaves either the old or
// the new content. Thread-safe.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/Foundation/Bytes.hpp"
#include "platform/Foundation/PropertyList.hpp"

namespace quillcast::platform {

// noSuchFile: nothing at the path; unreadable: there, but it cannot be read; unwritable: a write or a
// folder creation failed; corrupt: read, but the content is not what the reader expects.
class FileError : public std::runtime_error {
public:
    enum class Kind { noSuchFile, unreadable, unwritable, corrupt };
    FileError(Kind kind, const std::string& path, const std::string& reason, int errorNumber = 0)
        : std::runtime_error(reason + ": " + path), kind_(kind), path_(path), errorNumber_(errorNumber) {}
    Kind kind() const { return kind_; }
    const std::string& path() const { return path_; }
    // The system's error number behind it (ELOOP for a link, say), 0 when there was none.
    int errorNumber() const { return errorNumber_; }

private:
    Kind kind_;
    std::string path_;
    int errorNumber_;
};

// The bundle's information property list: name, versions, legal notice and the update settings.
class BundleInfo {
public:
    static constexpr std::string_view fileName = "Info.plist";

    BundleInfo() = default;
    explicit BundleInfo(PropertyList::Dictionary entries) : entries_(std::move(entries)) {}

    // Reads Info.plist in the given resources folder. Throws FileError noSuchFile, unreadable, or
    // corrupt when it is not a property list whose top level is a dictionary.
    static BundleInfo read(const std::string& resourcesDirectory);
    // The application's, read from Files::resourcesDirectory() once per process; empty (after a
    // diagnostic) when the file is missing or bad.
    static const BundleInfo& main();

    const PropertyList::Dictionary& entries() const { return entries_; }
    const PropertyList* find(std::string_view key) const;
    // The entry when present and a string.
    std::optional<std::string> string(std::string_view key) const;

    std::optional<std::string> name() const { return string("CFBundleName"); }
    std::optional<std::string> shortVersionString() const { return string("CFBundleShortVersionString"); }
    std::optional<std::string> version() const { return string("CFBundleVersion"); }
    std::optional<std::string> copyright() const { return string("NSHumanReadableCopyright"); }

private:
    PropertyList::Dictionary entries_;
};

namespace Files {

// Reads the whole file. Throws FileError noSuchFile or unreadable.
Bytes read(const std::string& path);
// The same, nothing when the file does not exist.
std::optional<Bytes> readIfPresent(const std::string& path);
// Reads the whole file when it is a regular file of at most `maximumByteCount` bytes, reached without
// following a symbolic link as its last component. Throws FileError noSuchFile, or unreadable for a
// folder, a device, a FIFO, a link, a path holding NUL, a larger file or a failed read. Never waits for
// a writer, and never reads more than the cap, so a FIFO or a link to a device at the path cannot hang
// or exhaust the caller.
Bytes readRegularFile(const std::string& path,
                      std::size_t maximumByteCount = std::numeric_limits<std::size_t>::max());
// The same reader for callers that keep the bytes in a buffer of their own (a wiping one, for
// secrets). `inspect`, when set, sees the open file's status before the type and size checks and
// before anything is read; it may throw to refuse the file. `buffer` is asked once for room for the
// file's size. Answers the number of bytes read (fewer when the file shrank meanwhile).
using ReadBuffer = std::function<std::span<std::uint8_t>(std::size_t byteCount)>;
using FileInspection = std::function<void(const struct ::stat& status)>;
std::size_t readRegularFileInto(const std::string& path, std::size_t maximumByteCount, const ReadBuffer& buffer,
                                const FileInspection& inspect = {});
// Atomically replaces the file's content; the new file gets `mode`. Throws FileError unwritable.
// `beforeRename`, when set, runs after the temporary file is complete and before the rename (tests use
// it to simulate a crash at that point by throwing).
void writeAtomically(const std::string& path, ByteView data, mode_t mode = 0644,
                     const std::function<void()>* beforeRename = nullptr);
// Creates the folder and its parents with `mode` for folders it creates. Throws FileError unwritable.
void createDirectories(const std::string& path, mode_t mode = 0755);
// Reads a property list (XML or binary). Throws FileError noSuchFile, unreadable, or corrupt when the
// bytes are not a property list.
PropertyList readPropertyList(const std::string& path);
bool exists(const std::string& path);
void remove(const std::string& path);
// Renames within one file system, replacing `to`. Throws FileError unwritable.
void rename(const std::string& from, const std::string& to);
// Moves `from` to the first of `to`, `to`-2, `to`-3, ... that does not exist yet, never replacing a
// file, and answers the name it took. Throws FileError unwritable when the move fails or every one of
// `attempts` names is taken.
std::string renameToNewName(const std::string& from, const std::string& to, int attempts = 100);
// The folder part of a path ("." when it has none).
std::string parentDirectory(const std::string& path);

// $XDG_CONFIG_HOME (default ~/.config) and $XDG_DATA_HOME (default ~/.local/share), each + "/quillcast".
// A variable that is unset, empty or not an absolute path is ignored; ~ is $HOME when it is an
// absolute path, else the home folder the password database gives the effective user. Throws
// FileError unwritable when no home folder is known, or when the folder, or any part of the way from
// it to quillcast/ that exists, can be written by others or is owned by another user than us and root
// (the shared /tmp, say): settings and secrets are never kept where someone else can plant them.
std::string configDirectory();
std::string applicationSupportDirectory();
// $XDG_CONFIG_HOME (default ~/.config) itself, as configDirectory() finds it but unchecked: the
// desktop session reads its autostart entries there, whoever else can write to it. Throws FileError
// unwritable when no home folder is known.
std::string configHome();

// The bundle's resources folder: $QUILLCAST_RESOURCES_DIR when set and not empty, else resources/
// beside the executable when it holds Info.plist (an installed application), else resources/ of the
// source tree this build came from.
std::string resourcesDirectory();
// The path of resource `name`.`extension` in `subdirectory` of the resources folder (directly in it
// when empty), when that file exists. An empty extension means the name as it is.
std::optional<std::string> resourcePath(std::string_view name, std::string_view extension,
                                        std::string_view subdirectory = {});

}  // namespace Files
}  // namespace quillcast::platform
