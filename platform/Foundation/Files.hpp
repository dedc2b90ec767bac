// File access for settings, keychain and shortcut files. Every write is atomic: the data goes to a
// temporary file in the same folder, is flushed to disk, and replaces the target by rename, so a crash
// leaves either the old or the new content. Thread-safe (no shared state).
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/types.h>

#include "platform/Foundation/Bytes.hpp"

namespace quillcast::platform {

class FileError : public std::runtime_error {
public:
    enum class Kind { noSuchFile, unreadable, unwritable, corrupt };
    FileError(Kind kind, const std::string& path, const std::string& reason)
        : std::runtime_error(reason + ": " + path), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

namespace Files {

// Reads the whole file. Throws FileError noSuchFile or unreadable.
Bytes read(const std::string& path);
// The same, nothing when the file does not exist.
std::optional<Bytes> readIfPresent(const std::string& path);
// Atomically replaces the file's content; the new file gets `mode`. Throws FileError unwritable.
// `beforeRename`, when set, runs after the temporary file is complete and before the rename (tests use
// it to simulate a crash at that point by throwing).
void writeAtomically(const std::string& path, ByteView data, mode_t mode = 0644,
                     const std::function<void()>* beforeRename = nullptr);
// Creates the folder and its parents with `mode` for folders it creates. Throws FileError unwritable.
void createDirectories(const std::string& path, mode_t mode = 0755);
bool exists(const std::string& path);
void remove(const std::string& path);

// $XDG_CONFIG_HOME (default ~/.config) and $XDG_DATA_HOME (default ~/.local/share), each + "/quillcast".
std::string configDirectory();
std::string applicationSupportDirectory();

}  // namespace Files
}  // namespace quillcast::platform
