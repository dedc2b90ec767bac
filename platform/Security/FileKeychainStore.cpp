/*
 * Keeps keychain items by reading and rewriting one whole file per operation. Add, update, copy
 * and remove take the mutex and call load(), which secures the folder, locks it and decodes the
 * file into a map; a change edits that map and hands it to save(). The lock travels inside the
 * loaded result, so it is held until the operation returns, after any save. Failures come back as
 * status codes, and refuse() logs those that concern the file or its folder. Plain buffers that
 * held item data are wiped along the way.
 */
#include "platform/Security/FileKeychainStore.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "platform/Crypto/SecureBytes.hpp"
#include "platform/Foundation/Files.hpp"
#include "platform/Foundation/PropertyList.hpp"
#include "platform/Log/Logger.hpp"

namespace quillcast::platform {

namespace {

// These names are part of the stored format: with one of them changed, files written earlier no
// longer decode.
constexpr char versionKey[] = "version";
constexpr char itemsKey[] = "items";
constexpr char dataKey[] = "data";
constexpr char accessibilityKey[] = "accessibility";

// Property-list values keep their data in plain buffers: wipe every one of ours once the item bytes
// are copied out (or written). The parser's and writer's own working copies inside libplist are freed
// as they are; this code cannot reach them. The values are our own, never const objects, so writing
// through the accessors is sound.
void wipeData(const PropertyList& value) {
    if (const Bytes* data = value.data()) {
        secureWipe(const_cast<Bytes&>(*data));
    } else if (const auto* members = value.dictionary()) {
        for (const auto& [key, member] : *members) wipeData(member);
    } else if (const auto* items = value.array()) {
        for (const auto& item : *items) wipeData(item);
    }
}

// Wipes the tree on every way out of the scope, exceptions included. It holds a reference, so it
// must be declared after the value it watches: locals are destroyed in reverse order, and the wipe
// then runs while the tree still exists.
struct DataWiper {
    const std::optional<PropertyList>& value;
    ~DataWiper() {
        if (value) wipeData(*value);
    }
};

// Nothing when a member is missing, has the wrong type or names an unknown accessibility. decode()
// then refuses the whole file; skipping the item instead would let the next save erase it for
// good.
std::optional<KeychainItem> decodeItem(const PropertyList& node) {
    const PropertyList* data = node.find(dataKey);
    const PropertyList* accessibility = node.find(accessibilityKey);
    if (!data || !data->data() || !accessibility || !accessibility->string()) return std::nullopt;
    auto kind = keychainAccessibilityNamed(*accessibility->string());
    if (!kind) return std::nullopt;
    return KeychainItem{SecureBytes(ByteView(*data->data())), *kind};
}

// The mask keeps the six group and other bits: 0600 gives 0 and passes, while 0640 leaves 040 and
// counts as open.
bool hasGroupOrOtherAccess(mode_t mode) {
    return (mode & 077) != 0;
}

}  // namespace

std::optional<FileKeychainStore::Items> FileKeychainStore::decode(ByteView file) {
    if (file.empty() || file.size() > maximumFileByteCount) return std::nullopt;
    // The file is XML; a binary property list was never one.
    if (stringOf(file.first(std::min<std::size_t>(file.size(), 6))) == "bplist") return std::nullopt;
    std::optional<PropertyList> root = PropertyList::decode(file);
    DataWiper wiper{root};
    if (!root) return std::nullopt;
    const PropertyList* version = root->find(versionKey);
    if (!version || version->integer() != static_cast<std::int64_t>(formatVersion)) return std::nullopt;
    const PropertyList* services = root->find(itemsKey);
    if (!services || !services->dictionary()) return std::nullopt;

    Items items;
    for (const auto& [service, accounts] : *services->dictionary()) {
        if (!accounts.dictionary()) return std::nullopt;
        for (const auto& [account, node] : *accounts.dictionary()) {
            auto item = decodeItem(node);
            if (!item) return std::nullopt;
            items.emplace(std::make_pair(service, account), std::move(*item));
        }
    }
    return items;
}

// Turns the flat map into the nested layout of the file: the keys (mail, ann) and (mail, bob)
// become one mail dictionary with the members ann and bob.
std::optional<SecureBytes> FileKeychainStore::encode(const Items& items) {
    std::map<std::string, PropertyList::Dictionary> accountsByService;
    for (const auto& [name, item] : items) {
        PropertyList::Dictionary node;
        node.emplace(dataKey, Bytes(item.data.view().begin(), item.data.view().end()));
        node.emplace(accessibilityKey, std::string(keychainAccessibilityName(item.accessibility)));
        accountsByService[name.first].emplace(name.second, std::move(node));
    }
    PropertyList::Dictionary services;
    for (auto& [service, accounts] : accountsByService) services.emplace(service, std::move(accounts));
    PropertyList::Dictionary members;
    members.emplace(versionKey, formatVersion);
    members.emplace(itemsKey, std::move(services));
    // Held in an optional because that is what DataWiper takes; the tree has plain copies of the
    // item data.
    std::optional<PropertyList> root(std::in_place, std::move(members));
    DataWiper wiper{root};
    try {
        Bytes xml = root->encodeXML();
        SecureBytes out{ByteView(xml)};
        // The XML text carries the item data too, so this buffer is wiped once its copy is in
        // SecureBytes.
        secureWipe(xml);
        return out;
    } catch (const PropertyListError&) {
        return std::nullopt;  // a name with NUL or a control character
    }
}

std::string FileKeychainStore::defaultPath() {
    try {
        return Files::applicationSupportDirectory() + "/keychain.plist";
    } catch (const FileError& error) {
        diagnosticf("keychain_file_refused reason=no_private_folder detail=%s", error.what());
        return {};
    }
}

FileKeychainStore::FileKeychainStore(std::string path, std::function<void()> beforeRename)
    : path_(std::move(path)), beforeRename_(std::move(beforeRename)) {}

// Hands the status back unchanged so that callers can return it directly. REQUIRES: mutex_ held,
// as it guards reported_.
OSStatus FileKeychainStore::refuse(OSStatus status, const char* reason) {
    // Once per store and reason: callers may retry in a loop.
    if (reported_.insert(reason).second)
        diagnosticf("keychain_file_refused reason=%s path=%s", reason, path_.c_str());
    return status;
}

// The part before the last slash: data/k.plist gives data, k.plist gives the current folder, and
// /k.plist gives the root rather than an empty string.
std::string FileKeychainStore::folder() const {
    auto slash = path_.find_last_of('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path_.substr(0, slash);
}

// Runs before the lock is taken, because the folder must exist to be opened for locking. The mode
// is checked even after createDirectories, since a folder that was already there may have another
// one, and ownership is checked before the mode is changed.
OSStatus FileKeychainStore::secureFolder() {
    if (path_.empty()) return refuse(errSecIO, "no_private_folder");
    const std::string folder = this->folder();
    try {
        Files::createDirectories(folder, 0700);
    } catch (const FileError&) {
        return refuse(errSecIO, "folder_unwritable");
    }
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return refuse(errSecIO, "folder_missing");
    if (st.st_uid != ::geteuid()) return refuse(errSecIO, "folder_owned_by_another_user");
    // Our own folder left open by someone (another component's default mode, say): close it.
    if (hasGroupOrOtherAccess(st.st_mode) && ::chmod(folder.c_str(), 0700) != 0)
        return refuse(errSecIO, "folder_mode");
    return errSecSuccess;
}

// A moved-from descriptor holds -1, so the file is closed, and its lock released, once.
FileKeychainStore::Descriptor::~Descriptor() {
    if (fd >= 0) ::close(fd);
}

// Waits while another process holds a conflicting lock, as no LOCK_NB is given. The descriptor
// goes into held before locking, so it is closed even when flock fails. O_NOFOLLOW refuses a
// folder path whose last component is a symbolic link.
OSStatus FileKeychainStore::lockFile(int lockOperation, Descriptor& held) {
    do {
        held.fd = ::open(folder().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (held.fd < 0 && errno == EINTR);
    if (held.fd < 0) return refuse(errSecIO, "folder_missing");
    int locked;
    do {
        locked = ::flock(held.fd, lockOperation);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) return refuse(errSecIO, "lock_unavailable");
    return errSecSuccess;
}

FileKeychainStore::Loaded FileKeychainStore::load(int lockOperation) {
    Loaded result{errSecSuccess, {}, {}};
    if ((result.status = secureFolder()) != errSecSuccess) return result;
    if ((result.status = lockFile(lockOperation, result.lock)) != errSecSuccess) return result;
    // The explicit move is needed: result is captured by reference, so it would not be moved
    // implicitly, and its lock cannot be copied.
    auto fail = [&](OSStatus status, const char* reason) {
        result.status = refuse(status, reason);
        return std::move(result);
    };
    // A refusal found on the open file's status, before anything is read.
    struct Refusal {
        OSStatus status;
        const char* reason;
    };
    SecureBytes content;
    std::size_t filled = 0;
    try {
        filled = Files::readRegularFileInto(
            path_, maximumFileByteCount,
            [&](std::size_t size) {
                // The file's bytes go straight into a SecureBytes buffer, with no plain copy made
                // here.
                content = SecureBytes(size);
                return std::span<std::uint8_t>(content.data(), content.size());
            },
            [](const struct stat& st) {
                if (!S_ISREG(st.st_mode)) throw Refusal{errSecIO, "not_a_file"};
                if (st.st_uid != ::geteuid()) throw Refusal{errSecIO, "owned_by_another_user"};
                if (hasGroupOrOtherAccess(st.st_mode)) throw Refusal{errSecIO, "readable_by_others"};
                if (static_cast<std::uint64_t>(st.st_size) > maximumFileByteCount)
                    throw Refusal{errSecDecode, "too_large"};
            });
    } catch (const Refusal& refusal) {
        return fail(refusal.status, refusal.reason);
    } catch (const FileError& error) {
        // No file yet means an empty store, not an error, so the first add can create it. The
        // result still carries the lock.
        if (error.kind() == FileError::Kind::noSuchFile && error.errorNumber() == ENOENT) return result;
        return fail(errSecIO, error.errorNumber() == ELOOP ? "symbolic_link" : "unreadable");
    }
    // Only the bytes actually read are decoded, not the whole buffer.
    auto items = decode(content.view().first(filled));
    if (!items) return fail(errSecDecode, "undecodable");
    result.items = std::move(*items);
    return result;
}

OSStatus FileKeychainStore::save(const Items& items) {
    // A name the property list cannot carry (a NUL, say) is refused, and one that would come back
    // different could make the whole file unreadable: check before anything replaces the old file.
    auto encoded = encode(items);
    // A bad name is the caller's mistake and not a fault of the file, so this status is returned
    // without a log line.
    if (!encoded) return errSecParam;
    // Reads the new text back and compares it with the items, so nothing that would decode
    // differently is ever put in place of the old file.
    auto check = decode(*encoded);
    if (!check || *check != items) return errSecParam;
    removeStaleTemporaries();
    try {
        Files::writeAtomically(path_, *encoded, 0600, beforeRename_ ? &beforeRename_ : nullptr);
    } catch (const FileError&) {
        return refuse(errSecIO, "unwritable");
    }
    return errSecSuccess;
}

// REQUIRES: the exclusive lock held, so every temporary found is a dead writer's.
void FileKeychainStore::removeStaleTemporaries() {
    // For keychain.plist the prefix is keychain.plist.tmp-, which the keychain file itself does
    // not match.
    const std::string prefix = std::filesystem::path(path_).filename().string() + ".tmp-";
    std::error_code error;
    // Cleaning up is best effort: with an error_code a folder that cannot be listed ends the loop
    // instead of throwing, and the save goes on.
    std::filesystem::directory_iterator entries(folder(), error);
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        const std::string name = entries->path().filename().string();
        if (name.starts_with(prefix)) ::unlink(entries->path().c_str());
    }
}

OSStatus FileKeychainStore::add(const std::string& service, const std::string& account, ByteView data,
                                KeychainAccessibility accessibility) {
    // Taken before the folder lock and released after it, since loaded is destroyed first.
    std::lock_guard lock(mutex_);
    auto loaded = load(LOCK_EX);
    if (loaded.status != errSecSuccess) return loaded.status;
    // try_emplace leaves an existing item as it was, and the duplicate is reported before save, so
    // the file is not rewritten.
    if (!loaded.items.try_emplace({service, account}, KeychainItem{SecureBytes(data), accessibility}).second)
        return errSecDuplicateItem;
    return save(loaded.items);
}

OSStatus FileKeychainStore::update(const std::string& service, const std::string& account, ByteView data) {
    std::lock_guard lock(mutex_);
    auto loaded = load(LOCK_EX);
    if (loaded.status != errSecSuccess) return loaded.status;
    auto it = loaded.items.find({service, account});
    if (it == loaded.items.end()) return errSecItemNotFound;
    // Replaces the data alone; the item keeps the accessibility it was added with.
    it->second.data = SecureBytes(data);
    return save(loaded.items);
}

KeychainCopyResult FileKeychainStore::copy(const std::string& service, const std::string& account) {
    std::lock_guard lock(mutex_);
    // A shared lock lets several processes read at once while keeping writers out.
    auto loaded = load(LOCK_SH);
    if (loaded.status != errSecSuccess) return {loaded.status, std::nullopt};
    auto it = loaded.items.find({service, account});
    if (it == loaded.items.end()) return {errSecItemNotFound, std::nullopt};
    return {errSecSuccess, std::move(it->second)};
}

OSStatus FileKeychainStore::remove(const std::string& service, const std::string& account) {
    std::lock_guard lock(mutex_);
    auto loaded = load(LOCK_EX);
    if (loaded.status != errSecSuccess) return loaded.status;
    // An unknown item returns without a rewrite. Removing the last one still saves, which leaves a
    // file with no items rather than no file.
    if (loaded.items.erase({service, account}) == 0) return errSecItemNotFound;
    return save(loaded.items);
}

}  // namespace quillcast::platform
