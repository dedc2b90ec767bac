#include "platform/Security/FileKeychainStore.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "platform/Foundation/Files.hpp"
#include "platform/Log/Logger.hpp"

namespace quillcast::platform {

namespace {

constexpr char versionKey[] = "version";
constexpr char itemsKey[] = "items";
constexpr char dataKey[] = "data";
constexpr char accessibilityKey[] = "accessibility";

struct PlistFree {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using Plist = std::unique_ptr<void, PlistFree>;

bool isType(plist_t node, plist_type type) { return node != nullptr && plist_get_node_type(node) == type; }

// Calls `visit(key, value)` for every entry of a dictionary; stops and returns false when it does.
template <class Visit>
bool forEachEntry(plist_t dict, Visit&& visit) {
    plist_dict_iter iter = nullptr;
    plist_dict_new_iter(dict, &iter);
    if (iter == nullptr) return false;
    bool ok = true;
    while (ok) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(dict, iter, &key, &value);
        if (value == nullptr) {
            std::free(key);
            break;
        }
        ok = key != nullptr && visit(std::string(key), value);
        std::free(key);
    }
    std::free(iter);
    return ok;
}

std::optional<KeychainItem> decodeItem(plist_t node) {
    if (!isType(node, PLIST_DICT)) return std::nullopt;
    plist_t data = plist_dict_get_item(node, dataKey);
    plist_t accessibility = plist_dict_get_item(node, accessibilityKey);
    if (!isType(data, PLIST_DATA) || !isType(accessibility, PLIST_STRING)) return std::nullopt;
    uint64_t nameLength = 0;
    const char* name = plist_get_string_ptr(accessibility, &nameLength);
    auto kind = name ? keychainAccessibilityNamed(std::string_view(name, nameLength)) : std::nullopt;
    if (!kind) return std::nullopt;
    uint64_t length = 0;
    const char* bytes = plist_get_data_ptr(data, &length);
    if (bytes == nullptr && length != 0) return std::nullopt;
    return KeychainItem{SecureBytes(ByteView(reinterpret_cast<const std::uint8_t*>(bytes), length)), *kind};
}

bool hasGroupOrOtherAccess(mode_t mode) { return (mode & 077) != 0; }

}  // namespace

std::optional<FileKeychainStore::Items> FileKeychainStore::decode(ByteView file) {
    if (file.empty() || file.size() > maximumFileByteCount) return std::nullopt;
    plist_t parsed = nullptr;
    plist_from_xml(reinterpret_cast<const char*>(file.data()), static_cast<uint32_t>(file.size()), &parsed);
    Plist root(parsed);
    if (!isType(parsed, PLIST_DICT)) return std::nullopt;
    plist_t version = plist_dict_get_item(parsed, versionKey);
    uint64_t versionValue = 0;
    if (!isType(version, PLIST_UINT)) return std::nullopt;
    plist_get_uint_val(version, &versionValue);
    if (versionValue != formatVersion) return std::nullopt;
    plist_t services = plist_dict_get_item(parsed, itemsKey);
    if (!isType(services, PLIST_DICT)) return std::nullopt;

    Items items;
    bool ok = forEachEntry(services, [&](const std::string& service, plist_t accounts) {
        if (!isType(accounts, PLIST_DICT)) return false;
        return forEachEntry(accounts, [&](const std::string& account, plist_t node) {
            auto item = decodeItem(node);
            // A repeated key would make two items of one name: refuse rather than pick one.
            return item && items.emplace(std::make_pair(service, account), std::move(*item)).second;
        });
    });
    if (!ok) return std::nullopt;
    return items;
}

SecureBytes FileKeychainStore::encode(const Items& items) {
    Plist root(plist_new_dict());
    plist_dict_set_item(root.get(), versionKey, plist_new_uint(formatVersion));
    plist_t services = plist_new_dict();
    plist_dict_set_item(root.get(), itemsKey, services);
    for (const auto& [name, item] : items) {
        plist_t accounts = plist_dict_get_item(services, name.first.c_str());
        if (accounts == nullptr) {
            accounts = plist_new_dict();
            plist_dict_set_item(services, name.first.c_str(), accounts);
        }
        plist_t node = plist_new_dict();
        plist_dict_set_item(node, dataKey, plist_new_data(reinterpret_cast<const char*>(item.data.data()), item.data.size()));
        plist_dict_set_item(node, accessibilityKey, plist_new_string(std::string(keychainAccessibilityName(item.accessibility)).c_str()));
        plist_dict_set_item(accounts, name.second.c_str(), node);
    }
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(root.get(), &xml, &length);
    SecureBytes out(ByteView(reinterpret_cast<const std::uint8_t*>(xml), xml ? length : 0));
    if (xml) {
        OPENSSL_cleanse(xml, length);
        plist_to_xml_free(xml);
    }
    return out;
}

std::string FileKeychainStore::defaultPath() { return Files::applicationSupportDirectory() + "/keychain.plist"; }

FileKeychainStore::FileKeychainStore(std::string path, std::function<void()> beforeRename)
    : path_(std::move(path)), beforeRename_(std::move(beforeRename)) {}

OSStatus FileKeychainStore::refuse(OSStatus status, const char* reason) {
    // Once per store and reason: callers may retry in a loop.
    if (reported_.insert(reason).second)
        diagnosticf("keychain_file_refused reason=%s path=%s", reason, path_.c_str());
    return status;
}

OSStatus FileKeychainStore::secureFolder() {
    auto slash = path_.find_last_of('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path_.substr(0, slash);
    try {
        Files::createDirectories(folder, 0700);
    } catch (const FileError&) {
        return refuse(errSecIO, "folder_unwritable");
    }
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return refuse(errSecIO, "folder_missing");
    if (st.st_uid != ::geteuid()) return refuse(errSecIO, "folder_owned_by_another_user");
    // Our own folder left open by someone (another component's default mode, say): close it.
    if (hasGroupOrOtherAccess(st.st_mode) && ::chmod(folder.c_str(), 0700) != 0) return refuse(errSecIO, "folder_mode");
    return errSecSuccess;
}

FileKeychainStore::Loaded FileKeychainStore::load() {
    if (OSStatus status = secureFolder(); status != errSecSuccess) return {status, {}};
    int fd;
    do {
        // Never follow a link, never block on a pipe put in the file's place.
        fd = ::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (errno == ENOENT) return {errSecSuccess, {}};
        return {refuse(errSecIO, errno == ELOOP ? "symbolic_link" : "unreadable"), {}};
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return {refuse(errSecIO, "unreadable"), {}};
    if (!S_ISREG(st.st_mode)) return {refuse(errSecIO, "not_a_file"), {}};
    if (st.st_uid != ::geteuid()) return {refuse(errSecIO, "owned_by_another_user"), {}};
    if (hasGroupOrOtherAccess(st.st_mode)) return {refuse(errSecIO, "readable_by_others"), {}};
    if (static_cast<std::uint64_t>(st.st_size) > maximumFileByteCount) return {refuse(errSecDecode, "too_large"), {}};

    SecureBytes content(static_cast<std::size_t>(st.st_size));
    std::size_t filled = 0;
    while (filled < content.size()) {
        ssize_t n = ::read(fd, content.data() + filled, content.size() - filled);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return {refuse(errSecIO, "unreadable"), {}};
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    auto items = decode(content.view().first(filled));
    if (!items) return {refuse(errSecDecode, "undecodable"), {}};
    return {errSecSuccess, std::move(*items)};
}

OSStatus FileKeychainStore::save(const Items& items) {
    SecureBytes encoded = encode(items);
    // A name the property list cannot carry (a NUL, say) would come back different and could make
    // the whole file unreadable: check before anything replaces the old file.
    auto check = decode(encoded);
    if (!check || *check != items) return errSecParam;
    try {
        Files::writeAtomically(path_, encoded, 0600, beforeRename_ ? &beforeRename_ : nullptr);
    } catch (const FileError&) {
        return refuse(errSecIO, "unwritable");
    }
    return errSecSuccess;
}

OSStatus FileKeychainStore::add(const std::string& service, const std::string& account, ByteView data,
                                KeychainAccessibility accessibility) {
    std::lock_guard lock(mutex_);
    auto loaded = load();
    if (loaded.status != errSecSuccess) return loaded.status;
    if (!loaded.items.try_emplace({service, account}, KeychainItem{SecureBytes(data), accessibility}).second)
        return errSecDuplicateItem;
    return save(loaded.items);
}

OSStatus FileKeychainStore::update(const std::string& service, const std::string& account, ByteView data) {
    std::lock_guard lock(mutex_);
    auto loaded = load();
    if (loaded.status != errSecSuccess) return loaded.status;
    auto it = loaded.items.find({service, account});
    if (it == loaded.items.end()) return errSecItemNotFound;
    it->second.data = SecureBytes(data);
    return save(loaded.items);
}

KeychainCopyResult FileKeychainStore::copy(const std::string& service, const std::string& account) {
    std::lock_guard lock(mutex_);
    auto loaded = load();
    if (loaded.status != errSecSuccess) return {loaded.status, std::nullopt};
    auto it = loaded.items.find({service, account});
    if (it == loaded.items.end()) return {errSecItemNotFound, std::nullopt};
    return {errSecSuccess, std::move(it->second)};
}

OSStatus FileKeychainStore::remove(const std::string& service, const std::string& account) {
    std::lock_guard lock(mutex_);
    auto loaded = load();
    if (loaded.status != errSecSuccess) return loaded.status;
    if (loaded.items.erase({service, account}) == 0) return errSecItemNotFound;
    return save(loaded.items);
}

}  // namespace quillcast::platform
