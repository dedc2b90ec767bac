// The pencil pane's native side: saving the shortcut configuration under its revision, recording a
// key chord, listing the running applications, picking an application bundle, and the desktop picture
// behind the display outline.
#include <exception>

#include "Quillcast_Mac/DesktopUI/DesktopUIBridge.hpp"
#include "Quillcast_Mac/DesktopUI/DesktopWallpaper.hpp"
#include "platform/AppKit/NSWindow.hpp"
#include "platform/Dispatch/DispatchQueue.hpp"
#include "platform/Foundation/ApplicationBundle.hpp"
#include "platform/Foundation/FileManager.hpp"
#include "platform/Foundation/JSONCoding.hpp"

namespace quillcast {

namespace {

using platform::JSON;

constexpr std::string_view wallpaperQueueLabel = "com.quillcast.mac.wallpaper";
constexpr std::string_view applicationExtension = ".app";

// Whether the page's revision is the coordinator's, by number equality: 3 and 3.0 match 3; a Boolean,
// a fraction or anything else does not.
bool isRevision(const JSON& value, std::int64_t revision) {
    if (value.is_number_integer()) {
        // Unsigned values are compared as unsigned, after ruling out a negative revision. Read as
        // signed, 2^64 - 1 would turn into -1 and could match a revision of -1.
        if (value.is_number_unsigned())
            return revision >= 0 && value.get<std::uint64_t>() == static_cast<std::uint64_t>(revision);
        return value.get<std::int64_t>() == revision;
    }
    if (value.is_number_float()) return value.get<double>() == static_cast<double>(revision);
    return false;
}

// The display name without one trailing ".app".
std::string applicationName(const std::string& path) {
    // Only one ending is removed: "Tool.app.app" becomes "Tool.app". The comparison is exact, so
    // ".APP" stays.
    std::string name = platform::FileManager::displayName(path);
    if (name.size() >= applicationExtension.size() &&
        name.compare(name.size() - applicationExtension.size(), applicationExtension.size(),
                     applicationExtension) == 0)
        name.erase(name.size() - applicationExtension.size());
    return name;
}

}  // namespace

// --- Saving ------------------------------------------------------------------------------------------------

bool DesktopUIBridge::handleSavePencilShortcuts(const JSON& payload) {
    // The revision is checked before anything is decoded. A page that edited an older
    // configuration is refused and cannot overwrite a newer one.
    const auto revision = payload.find("revision");
    if (revision == payload.end() || !isRevision(*revision, coordinator_->reading().pencilRevision))
        return false;
    const auto config = payload.find("config");
    if (config == payload.end() || !config->is_object()) return false;
    std::optional<PencilShortcuts> shortcuts;
    try {
        // The object is written out as text and decoded again, so it passes the same decoder as
        // any stored JSON text. An invalid shape gives an empty result and a failed write or read
        // throws; both end as false with nothing applied.
        shortcuts = platform::decodeJSONIfValid<PencilShortcuts>(viewOf(platform::dumpJSON(*config)));
    } catch (const std::exception&) {
        return false;  // too deep to read back, or not writable
    }
    if (!shortcuts) return false;
    return coordinator_->applyPencilShortcuts(*shortcuts);
}

// The page's id goes back unchanged, so the page can tell which of its save requests this result
// answers.
void DesktopUIBridge::sendPencilSaved(bool saved, const std::string& id) {
    JSON data = JSON::object();
    data["saved"] = saved;
    data["id"] = id;
    send("pencilSaved", std::move(data));
}

// --- Recording ---------------------------------------------------------------------------------------------

std::shared_ptr<platform::NSWindow> DesktopUIBridge::window() const {
    // Both references are weak, so the bridge keeps neither the view nor the window alive. The
    // result is null as well when the view has moved to another window; otherwise the returned
    // pointer holds the window for the caller's use.
    const auto view = webView_.lock();
    auto window = window_.lock();
    if (!view || !window || view->window() != window.get()) return nullptr;
    return window;
}

void DesktopUIBridge::handleRecordShortcut(const std::string& id) {
    if (id.empty()) return;
    // The recorder gets a weak reference to the bridge and its own copy of the id, so a recording
    // in progress does not keep the bridge alive.
    shortcutRecorder_->start(window(), PencilShortcutRecorder::sendingTo(weak_from_this(), id));
}

// --- Applications ------------------------------------------------------------------------------------------

std::optional<JSON> DesktopUIBridge::runningAppEntry(
    const platform::NSRunningApplication& application) const {
    // The regular policy covers ordinary applications with a Dock icon, which leaves out agents
    // and background helpers.
    if (application.activationPolicy() != platform::NSApplicationActivationPolicy::regular)
        return std::nullopt;
    const std::optional<std::string> bundle = application.bundleIdentifier();
    if (!bundle) return std::nullopt;
    // Quillcast itself is left out of the list. If its own identifier cannot be read, nothing is
    // excluded on that ground.
    const std::optional<std::string> own = info_.string("CFBundleIdentifier");
    if (own && *own == *bundle) return std::nullopt;
    const std::optional<std::string> name = application.localizedName();
    if (!name) return std::nullopt;
    JSON row = JSON::object();
    row["name"] = *name;
    row["macBundle"] = *bundle;
    return row;
}

// The answer is sent even when no application qualifies; the page then gets its id with an empty
// array.
void DesktopUIBridge::handleRunningApps(const std::string& id) {
    JSON apps = JSON::array();
    for (const auto& application : workspace_->runningApplications())
        if (application)
            if (auto row = runningAppEntry(*application)) apps.push_back(std::move(*row));
    JSON data = JSON::object();
    data["id"] = id;
    data["apps"] = std::move(apps);
    send("runningApps", std::move(data));
}

void DesktopUIBridge::handlePickApp(const std::string& id) {
    // The panel is a sheet and needs a window to hang on. Without one the request ends with no
    // message to the page.
    const std::shared_ptr<platform::NSWindow> window = this->window();
    if (!window) return;
    platform::NSOpenPanel::Request request;
    request.allowedContentTypes = {std::string(platform::NSOpenPanel::applicationBundleType)};
    const auto folders =
        platform::FileManager::urls(platform::FileManager::SearchPathDirectory::applicationDirectory,
                                    platform::FileManager::SearchPathDomain::local);
    if (!folders.empty()) request.directoryURL = folders.front();
    const auto panel = openPanel_;  // the completion may release the bridge
    panel->beginSheetModal(request, window,
                           [weak = weak_from_this(), id](platform::NSOpenPanel::ModalResponse response,
                                                         std::optional<platform::URL> url) {
                               sendPickedApp(response, url, weak, id);
                           });
}

// Runs from the panel's completion with only a weak reference, because the bridge may be gone by
// then. A cancelled panel sends nothing. A chosen item without a usable bundle identifier is still
// answered, but with the id alone, and the missing name tells the page that the choice failed.
void DesktopUIBridge::sendPickedApp(platform::NSOpenPanel::ModalResponse response,
                                    const std::optional<platform::URL>& url,
                                    const std::weak_ptr<DesktopUIBridge>& bridge, const std::string& id) {
    if (response != platform::NSOpenPanel::ModalResponse::OK || !url) return;
    JSON data = JSON::object();
    data["id"] = id;
    const auto bundle = platform::ApplicationBundle::open(*url);
    const std::optional<std::string> identifier = bundle ? bundle->bundleIdentifier() : std::nullopt;
    if (identifier && !identifier->empty()) {
        data["name"] = applicationName(url->path());
        data["macBundle"] = *identifier;
    }
    if (const auto self = bridge.lock()) self->send("pickedApp", std::move(data));
}

// --- The desktop picture -----------------------------------------------------------------------------------

std::optional<platform::URL> DesktopUIBridge::allowedDesktopPictureURL(const platform::URL& url) const {
    // A folder list set on the bridge replaces the standard one entirely; the two are not merged.
    return DesktopWallpaper::allowedURL(
        url, desktopPictureFolders_ ? *desktopPictureFolders_ : DesktopWallpaper::standardFolders());
}

void DesktopUIBridge::loadWallpaper(const platform::URL& url, const std::weak_ptr<DesktopUIBridge>& bridge,
                                    const ActiveDisplay& display,
                                    const std::shared_ptr<WallpaperTask>& task) {
    // This strong reference lasts only for the call. The queued blocks capture the weak one, so
    // slow image work does not extend the bridge's life.
    const auto self = bridge.lock();
    if (!self || task->cancelled) return;
    // The queue is created on first use and kept for later pictures.
    if (!self->wallpaperQueue_)
        self->wallpaperQueue_ =
            platform::DispatchQueue::make(std::string(wallpaperQueueLabel), platform::DispatchQoS::utility);
    // The image work touches nothing shared; only its text comes back to the main thread.
    self->wallpaperQueue_->async([url, bridge, display, task] {
        std::string text = wallpaperDataURL(url);
        platform::DispatchQueue::main()->async([text = std::move(text), bridge, display, task]() mutable {
            // Checked again because the task may have been cancelled while the image was being
            // read.
            if (task->cancelled) return;
            const auto self = bridge.lock();
            // The page may have moved to another display in the meantime, and a picture for the
            // old one must not replace the new outline.
            if (!self || self->coordinator_->reading().mappingTarget != display) return;
            // Cleared only if it is still this task; a newer load that has taken its place must
            // stay cancellable.
            if (self->wallpaperTask_ == task) self->wallpaperTask_.reset();
            JSON data = JSON::object();
            data["url"] = std::move(text);
            self->send("wallpaper", std::move(data));
        });
    });
}

}  // namespace quillcast
