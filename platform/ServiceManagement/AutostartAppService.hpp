// The Linux login item: an XDG autostart entry, "com.quillcast.mac.desktop" in the autostart folder
// ($XDG_CONFIG_HOME/autostart, by default ~/.config/autostart), which the desktop session runs at
// login. The application starts at login while that entry is ours (a desktop entry of type
// Application whose Exec runs exactly our executable) and not hidden; anything else there, unreadable
// or written by someone else, reads as not registered and is replaced only by a registration.
// Requires approval and not found never occur here. Holds no state of its own; any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ServiceManagement/SMAppService.hpp"

namespace quillcast::platform {

class AutostartAppService final : public SMAppService {
  public:
    static constexpr std::string_view entryName = "com.quillcast.mac.desktop";
    static constexpr std::string_view applicationName = "Quillcast";
    // A larger file at our name is not ours, and is not read.
    static constexpr std::size_t maximumEntrySize = 64 * 1024;

    // The entry in `autostartFolder` that starts `executable` (an absolute path; nothing when the
    // executable is unknown, which makes registration fail).
    AutostartAppService(std::string autostartFolder, std::optional<std::string> executable);
    // The default autostart folder and this process's executable.
    static std::shared_ptr<AutostartAppService> forCurrentProcess();

    // $XDG_CONFIG_HOME/autostart, read now.
    static std::string defaultAutostartFolder();
    // The target of /proc/self/exe, when it still names the running file (not when it was deleted or
    // replaced since the start).
    static std::optional<std::string> currentExecutablePath();
    // The entry that starts `executable`; nothing when its path cannot be written in an Exec line.
    static std::optional<std::string> entryText(std::string_view executable);

    const std::string& entryPath() const { return entryPath_; }
    const std::optional<std::string>& executable() const { return executable_; }

    Status status() const override;
    // Writes our entry atomically, replacing whatever is at its name, creating the folder when needed.
    // Throws SMAppServiceError invalidExecutable or writeFailed.
    void registerService() override;
    // Removes our entry; succeeds when there is none. An entry that is not ours is left in place.
    // Completes before it returns; the error is removeFailed.
    void unregister(UnregisterCompletion completion) override;

  private:
    bool entryIsOurs(bool allowHidden) const;

    std::string folder_;
    std::string entryPath_;
    std::optional<std::string> executable_;
};

}  // namespace quillcast::platform
