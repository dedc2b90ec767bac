#include "platform/Foundation/Files.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "platform/Log/Logger.hpp"

namespace quillcast::platform {

const PropertyList* BundleInfo::find(std::string_view key) const {
    auto found = entries_.find(key);
    return found == entries_.end() ? nullptr : &found->second;
}

std::optional<std::string> BundleInfo::string(std::string_view key) const {
    auto* entry = find(key);
    if (!entry || !entry->string()) return std::nullopt;
    return *entry->string();
}

BundleInfo BundleInfo::read(const std::string& resourcesDirectory) {
    std::string path = resourcesDirectory + "/" + std::string(fileName);
    PropertyList list = Files::readPropertyList(path);
    if (!list.dictionary()) throw FileError(FileError::Kind::corrupt, path, "not a dictionary");
    return BundleInfo(*list.dictionary());
}

const BundleInfo& BundleInfo::main() {
    static const BundleInfo info = [] {
        try {
            return read(Files::resourcesDirectory());
        } catch (const FileError& error) {
            diagnostic(std::string("bundle information unavailable (") + error.what() + ")");
            return BundleInfo();
        }
    }();
    return info;
}

}  // namespace quillcast::platform

namespace quillcast::platform::Files {

namespace {

std::string errnoText() { return std::strerror(errno); }

// A folder another user could have made or may change: writable by others, or owned by someone but
// us and root.
bool openToOthers(const struct stat& st) {
    return (st.st_mode & S_IWOTH) != 0 || (st.st_uid != ::geteuid() && st.st_uid != 0);
}

// The user's folder for settings or data: `variable` when it holds an absolute path, else `fallback`
// below the home folder ($HOME when absolute, else the password database's entry of the effective
// user). `root` is where the user's own part of the way starts.
struct UserFolder {
    std::string root;
    std::string below;
};

UserFolder userFolder(const char* variable, const char* fallback) {
    const char* value = std::getenv(variable);
    std::string root;
    std::string below;
    if (value && value[0] == '/') {
        root = value;
    } else {
        const char* home = std::getenv("HOME");
        if (home && home[0] == '/') {
            root = home;
        } else {
            std::vector<char> buffer(16384);
            passwd entry {};
            passwd* found = nullptr;
            if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
                found->pw_dir && found->pw_dir[0] == '/')
                root = found->pw_dir;
        }
        if (root.empty())
            throw FileError(FileError::Kind::unwritable, variable,
                            "no home folder: set HOME or " + std::string(variable));
        below = fallback;
    }
    return {root, below};
}

// userFolder() + "/quillcast", refused when the root, or what is already there of the way from it,
// is open to others: nobody else may have made or be able to swap a folder that holds our settings.
std::string homeSubdirectory(const char* variable, const char* fallback) {
    const auto [root, below] = userFolder(variable, fallback);
    const std::string folder = root + below + "/quillcast";
    // The first folder of the way that is there, then every one below it that is there too.
    std::string existing = root;
    struct stat st {};
    while (::stat(existing.c_str(), &st) != 0 && existing != "/") existing = parentDirectory(existing);
    for (std::string step = existing;;) {
        if (::stat(step.c_str(), &st) != 0) break;
        if (openToOthers(st))
            throw FileError(FileError::Kind::unwritable, step,
                            "refusing to keep settings or secrets in a folder others can write to; set HOME or " +
                                std::string(variable) + " to a folder of your own");
        if (step.size() >= folder.size()) break;
        const auto next = folder.find('/', step.size() + 1);
        step = next == std::string::npos ? folder : folder.substr(0, next);
    }
    return folder;
}

// Reads from `fd` to its end and closes it.
Bytes readToEnd(int fd, const std::string& path) {
    Bytes data;
    std::uint8_t buffer[65536];
    while (true) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            std::string reason = errnoText();
            ::close(fd);
            throw FileError(FileError::Kind::unreadable, path, "cannot read (" + reason + ")");
        }
        if (n == 0) break;
        data.insert(data.end(), buffer, buffer + n);
    }
    ::close(fd);
    return data;
}

int openForReading(const std::string& path, int flags) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | flags);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

std::optional<Bytes> readIfPresent(const std::string& path) {
    const int fd = openForReading(path, 0);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return std::nullopt;  // ENOTDIR: a folder on the way is a file
        throw FileError(FileError::Kind::unreadable, path, "cannot open (" + errnoText() + ")");
    }
    return readToEnd(fd, path);
}

std::size_t readRegularFileInto(const std::string& path, std::size_t maximumByteCount, const ReadBuffer& buffer,
                                const FileInspection& inspect) {
    if (path.find('\0') != std::string::npos)
        throw FileError(FileError::Kind::unreadable, path, "not a file name");
    // Non-blocking, so that opening a FIFO cannot wait for a writer; the type check follows on the
    // open descriptor, so what is checked is what is read.
    const int fd = openForReading(path, O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR)
            throw FileError(FileError::Kind::noSuchFile, path, "no such file", error);
        throw FileError(FileError::Kind::unreadable, path,
                        error == ELOOP ? "a symbolic link" : "cannot open (" + errnoText() + ")", error);
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    const auto readFailed = [&path] {
        const int error = errno;
        return FileError(FileError::Kind::unreadable, path, "cannot read (" + errnoText() + ")", error);
    };
    if (::fstat(fd, &st) != 0) throw readFailed();
    if (inspect) inspect(st);
    if (!S_ISREG(st.st_mode)) throw FileError(FileError::Kind::unreadable, path, "not a regular file");
    if (static_cast<std::uint64_t>(st.st_size) > maximumByteCount)
        throw FileError(FileError::Kind::unreadable, path, "too large");
    const int status = ::fcntl(fd, F_GETFL);
    if (status >= 0) ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    const std::span<std::uint8_t> room = buffer(static_cast<std::size_t>(st.st_size));
    std::size_t filled = 0;
    while (filled < room.size()) {
        const ssize_t n = ::read(fd, room.data() + filled, room.size() - filled);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw readFailed();
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    return filled;
}

Bytes readRegularFile(const std::string& path, std::size_t maximumByteCount) {
    Bytes data;
    const std::size_t count = readRegularFileInto(path, maximumByteCount, [&](std::size_t size) {
        data.resize(size);
        return std::span<std::uint8_t>(data);
    });
    data.resize(count);
    return data;
}

Bytes read(const std::string& path) {
    auto data = readIfPresent(path);
    if (!data) throw FileError(FileError::Kind::noSuchFile, path, "no such file");
    return std::move(*data);
}

void writeAtomically(const std::string& path, ByteView data, mode_t mode, const std::function<void()>* beforeRename) {
    std::random_device random;
    std::string temp = path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(random());
    int fd;
    do {
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throw FileError(FileError::Kind::unwritable, path, "cannot create (" + errnoText() + ")");
    auto fail = [&](const char* what) {
        std::string reason = errnoText();
        ::close(fd);
        ::unlink(temp.c_str());
        throw FileError(FileError::Kind::unwritable, path, std::string(what) + " (" + reason + ")");
    };
    if (::fchmod(fd, mode) != 0) fail("cannot set mode");
    size_t written = 0;
    while (written < data.size()) {
        ssize_t n = ::write(fd, data.data() + written, data.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail("cannot write");
        written += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0) fail("cannot flush");
    ::close(fd);
    if (beforeRename && *beforeRename) {
        try {
            (*beforeRename)();
        } catch (...) {
            ::unlink(temp.c_str());
            throw;
        }
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        std::string reason = errnoText();
        ::unlink(temp.c_str());
        throw FileError(FileError::Kind::unwritable, path, "cannot replace (" + reason + ")");
    }
    // The rename is durable only once the folder is flushed too.
    int dir = ::open(parentDirectory(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

void createDirectories(const std::string& path, mode_t mode) {
    if (path.empty()) return;
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) throw FileError(FileError::Kind::unwritable, path, "not a folder");
        return;
    }
    std::string parent = parentDirectory(path);
    if (parent != path) createDirectories(parent, mode);
    if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST)
        throw FileError(FileError::Kind::unwritable, path, "cannot create folder (" + errnoText() + ")");
}

PropertyList readPropertyList(const std::string& path) {
    Bytes bytes = read(path);
    auto list = PropertyList::decode(bytes);
    if (!list) throw FileError(FileError::Kind::corrupt, path, "not a property list");
    return std::move(*list);
}

std::string parentDirectory(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

void rename(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0)
        throw FileError(FileError::Kind::unwritable, from, "cannot rename (" + errnoText() + ")");
}

std::string renameToNewName(const std::string& from, const std::string& to, int attempts) {
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        const std::string name = attempt == 1 ? to : to + "-" + std::to_string(attempt);
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0) return name;
        if (errno == EEXIST) continue;
        if (errno != EINVAL && errno != ENOSYS)
            throw FileError(FileError::Kind::unwritable, from, "cannot rename (" + errnoText() + ")", errno);
        // A file system without the no-replace rename: a new link fails when the name is taken.
        if (::link(from.c_str(), name.c_str()) == 0) {
            ::unlink(from.c_str());
            return name;
        }
        if (errno != EEXIST)
            throw FileError(FileError::Kind::unwritable, from, "cannot rename (" + errnoText() + ")", errno);
    }
    throw FileError(FileError::Kind::unwritable, from, "every name for the copy is taken");
}

bool exists(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0;
}

void remove(const std::string& path) { ::unlink(path.c_str()); }

std::string configDirectory() { return homeSubdirectory("XDG_CONFIG_HOME", "/.config"); }
std::string configHome() {
    const auto [root, below] = userFolder("XDG_CONFIG_HOME", "/.config");
    return root + below;
}
std::string applicationSupportDirectory() { return homeSubdirectory("XDG_DATA_HOME", "/.local/share"); }

std::string resourcesDirectory() {
    const char* override = std::getenv("QUILLCAST_RESOURCES_DIR");
    if (override && override[0]) return override;
    // An installed application keeps its resources beside it.
    char executable[4096];
    const ssize_t length = ::readlink("/proc/self/exe", executable, sizeof executable - 1);
    if (length > 0) {
        const std::string beside =
            parentDirectory(std::string(executable, static_cast<std::size_t>(length))) + "/resources";
        struct stat st{};
        if (::stat((beside + "/Info.plist").c_str(), &st) == 0 && S_ISREG(st.st_mode)) return beside;
    }
    return std::string(QUILLCAST_SOURCE_DIR) + "/resources";
}

std::optional<std::string> resourcePath(std::string_view name, std::string_view extension, std::string_view subdirectory) {
    std::string path = resourcesDirectory();
    if (!subdirectory.empty()) path.append("/").append(subdirectory);
    path.append("/").append(name);
    if (!extension.empty()) path.append(".").append(extension);
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return path;
}

}  // namespace quillcast::platform::Files
