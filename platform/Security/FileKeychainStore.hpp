// The Linux keychain: every item in one XML property list, by default
// $XDG_DATA_HOME/quillcast/keychain.plist, owner-only (0600) in an owner-only (0700) folder, rewritten
// atomically on every change. Service and account texts are keys inside the file and never become
// paths. A file that others may read or write, that another user owns, or that is not a plain file is
// refused (errSecIO) and left untouched, as is a file that does not decode (errSecDecode). No cache:
// every call reads the file.
//
// Thread-safe within the process, and safe between processes: every call holds an flock on the
// file's folder (exclusive for a change, shared for a read) from its read to its write, so two
// processes never lose each other's update. The folder, not the file, carries the lock because every
// write replaces the file by a rename. Each write first removes the temporaries ("<path>.tmp-...") a
// crashed writer left behind; under the lock no live writer can own one.
//
// File layout:
//   <dict> "version": <integer>1</integer>
//          "items": <dict> service: <dict> account: <dict> "data": <data>, "accessibility": <string>
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "platform/Security/KeychainStore.hpp"

namespace quillcast::platform {

class FileKeychainStore final : public KeychainStore {
  public:
    static constexpr std::size_t maximumFileByteCount = 16 * 1024 * 1024;
    static constexpr std::uint64_t formatVersion = 1;

    using Items = std::map<std::pair<std::string, std::string>, KeychainItem>;

    // Files::applicationSupportDirectory() + "/keychain.plist"; empty (after a diagnostic) when that
    // folder is refused, and a store with an empty path refuses every call (errSecIO).
    static std::string defaultPath();

    // `beforeRename`, when set, runs in every rewrite after the new file is complete and before it
    // replaces the old one (tests throw from it to simulate a crash at that point).
    explicit FileKeychainStore(std::string path = defaultPath(), std::function<void()> beforeRename = {});

    OSStatus add(const std::string& service, const std::string& account, ByteView data,
                 KeychainAccessibility accessibility) override;
    OSStatus update(const std::string& service, const std::string& account, ByteView data) override;
    KeychainCopyResult copy(const std::string& service, const std::string& account) override;
    OSStatus remove(const std::string& service, const std::string& account) override;

    const std::string& path() const { return path_; }

    // The file format: nothing for anything that is not a well-formed keychain file (read through the
    // guarded property-list layer, so hostile nesting or size is refused, not followed).
    static std::optional<Items> decode(ByteView file);
    // Nothing when a name cannot be written as XML (a NUL or another control character than tab,
    // line feed and carriage return).
    static std::optional<SecureBytes> encode(const Items& items);

  private:
    // An open file descriptor, closed (and so any flock on it released) with its owner.
    struct Descriptor {
        int fd = -1;
        Descriptor() = default;
        explicit Descriptor(int fd) : fd(fd) {}
        Descriptor(Descriptor&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
        Descriptor& operator=(Descriptor&&) = delete;
        ~Descriptor();
    };
    struct Loaded {
        OSStatus status;
        Items items;
        Descriptor lock;  // held until the caller's save is done
    };
    // Secures the folder, locks it (`lockOperation`: LOCK_EX or LOCK_SH) and reads the items. Must
    // hold mutex_.
    Loaded load(int lockOperation);
    OSStatus lockFile(int lockOperation, Descriptor& held);
    void removeStaleTemporaries();
    OSStatus save(const Items& items);
    OSStatus refuse(OSStatus status, const char* reason);
    std::string folder() const;
    OSStatus secureFolder();

    std::string path_;
    std::function<void()> beforeRename_;
    std::mutex mutex_;
    std::set<std::string> reported_;
};

}  // namespace quillcast::platform
