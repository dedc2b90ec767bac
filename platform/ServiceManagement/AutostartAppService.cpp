/*
 * Turns starting at login on and off through one desktop entry file. Registration builds the entry
 * text from the executable's path and writes it over whatever is there. Status and removal both
 * read the file back and ask entryIsOurs whether it launches exactly this executable. The file is
 * the only record of the setting, so a change made by the desktop session shows at the next query.
 */
#include "platform/ServiceManagement/AutostartAppService.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/Foundation/Files.hpp"
#include "platform/ServiceManagement/DesktopEntry.hpp"

namespace quillcast::platform {

namespace {

// The entry's bytes when it is a regular file (not reached through a symbolic link) of at most
// maximumEntrySize bytes that can be read; nothing otherwise. Never waits on a FIFO.
std::optional<std::string> readEntry(const std::string& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::nullopt;
    struct FileCloser {
        int fd;
        ~FileCloser() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    // Examines the open descriptor rather than the path, so the file that is checked is also the
    // file that is read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) > AutostartAppService::maximumEntrySize)
        return std::nullopt;
    std::string data;
    char buffer[4096];
    // The bound is inclusive so that a file of exactly 65536 bytes gets one more read, which finds
    // the end and returns the data.
    while (data.size() <= AutostartAppService::maximumEntrySize) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return data;
        data.append(buffer, static_cast<size_t>(n));
    }
    return std::nullopt;  // grew past the limit while being read
}

}  // namespace

// folder_ must stay declared before entryPath_: members are initialised in declaration order, and
// the path is built from folder_ because the parameter has already been moved from.
AutostartAppService::AutostartAppService(std::string autostartFolder, std::optional<std::string> executable)
    : folder_(std::move(autostartFolder)),
      entryPath_(folder_ + "/" + std::string(entryName)),
      executable_(std::move(executable)) {}

std::shared_ptr<AutostartAppService> AutostartAppService::forCurrentProcess() {
    return std::make_shared<AutostartAppService>(defaultAutostartFolder(), currentExecutablePath());
}

std::string AutostartAppService::defaultAutostartFolder() {
    return Files::configHome() + "/autostart";
}

std::optional<std::string> AutostartAppService::currentExecutablePath() {
    static constexpr const char* self = "/proc/self/exe";
    std::string path(256, '\0');
    while (true) {
        ssize_t n = ::readlink(self, path.data(), path.size());
        if (n < 0) return std::nullopt;
        // readlink cuts a long target short without an error and adds no terminator. A result that
        // fills the buffer may be cut, so the buffer doubles, from 256 up to 65536, until the
        // result is shorter than it.
        if (static_cast<size_t>(n) < path.size()) {
            path.resize(static_cast<size_t>(n));
            break;
        }
        if (path.size() >= 65536) return std::nullopt;
        path.resize(path.size() * 2);
    }
    // A deleted or replaced executable still reads as a path (with " (deleted)" after it); only a path
    // that names the running file itself can be started at login.
    struct stat running {
    }, named{};
    // stat through the /proc link reaches the running file even after its name is gone, so
    // matching device and inode numbers show that the path still leads to it.
    if (path.empty() || path.front() != '/' || ::stat(self, &running) != 0 ||
        ::stat(path.c_str(), &named) != 0 || running.st_dev != named.st_dev || running.st_ino != named.st_ino)
        return std::nullopt;
    return path;
}

std::optional<std::string> AutostartAppService::entryText(std::string_view executable) {
    if (executable.empty() || executable.front() != '/') return std::nullopt;
    auto exec = DesktopEntry::execValue(executable);
    if (!exec) return std::nullopt;
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=" +
           std::string(applicationName) +
           "\n"
           "Exec=" +
           *exec +
           "\n"
           "Terminal=false\n";
}

// Compares the decoded Exec argument rather than the text, so /opt/q matches with or without
// quotes. An extra argument makes the entry foreign, and with no known executable no entry is
// ours.
bool AutostartAppService::entryIsOurs(bool allowHidden) const {
    if (!executable_) return false;
    auto bytes = readEntry(entryPath_);
    if (!bytes) return false;
    auto entry = DesktopEntry::decode(*bytes);
    if (!entry || entry->rawValue("Type") != "Application") return false;
    auto exec = entry->rawValue("Exec");
    if (!exec) return false;
    auto arguments = DesktopEntry::execArguments(*exec);
    if (!arguments || arguments->size() != 1 || arguments->front() != *executable_) return false;
    if (allowHidden) return true;
    // Session settings switch an entry off with Hidden, or GNOME's own key, instead of removing it.
    return entry->boolean("Hidden") != true && entry->boolean("X-GNOME-Autostart-enabled") != false;
}

SMAppService::Status AutostartAppService::status() const {
    return entryIsOurs(false) ? Status::enabled : Status::notRegistered;
}

void AutostartAppService::registerService() {
    // The text is built before the disk is touched, so an unusable path leaves the folder and any
    // old entry as they were.
    auto text = executable_ ? entryText(*executable_) : std::nullopt;
    if (!text)
        throw SMAppServiceError(SMAppServiceError::Kind::invalidExecutable,
                                "The application's location cannot be written in an autostart entry.");
    try {
        Files::createDirectories(folder_);
        Files::writeAtomically(entryPath_, viewOf(*text), 0644);
    } catch (const FileError& error) {
        throw SMAppServiceError(
            SMAppServiceError::Kind::writeFailed,
            std::string("The autostart entry could not be written (") + error.what() + ").");
    }
}

void AutostartAppService::unregister(UnregisterCompletion completion) {
    std::optional<SMAppServiceError> failure;
    // Hidden entries are accepted here, so an entry that status reports as not registered can
    // still be removed.
    if (entryIsOurs(true) && ::unlink(entryPath_.c_str()) != 0) {
        // errno is saved before another call can change it. ENOENT means the entry vanished after
        // the check, which is the wanted outcome.
        const int error = errno;
        if (error != ENOENT)
            failure.emplace(SMAppServiceError::Kind::removeFailed,
                            "The autostart entry could not be removed (" + std::string(std::strerror(error)) +
                                ": " + entryPath_ + ").");
    }
    if (completion) completion(std::move(failure));
}

}  // namespace quillcast::platform
