/*
 * Keeps a table of running applications under their launch pids, plus a separate pointer to the
 * frontmost one, and answers workspace queries from both. Callers receive the same shared
 * application objects the table holds, so a change made through a handle shows in later queries
 * and a handle outlives its removal from the table. The workspace and each application have their
 * own mutex. Where both are needed, the workspace's is taken first, and application code never
 * calls back into the workspace.
 */
#include "platform/AppKit/SimulatedWorkspace.hpp"

namespace quillcast::platform {

SimulatedRunningApplication::SimulatedRunningApplication(std::int32_t pid,
                                                         std::optional<std::string> bundleIdentifier,
                                                         NSApplicationActivationPolicy policy)
    : pid_(pid), bundleIdentifier_(std::move(bundleIdentifier)), policy_(policy) {}

void SimulatedRunningApplication::setTerminated(bool terminated) {
    std::lock_guard lock(mutex_);
    terminated_ = terminated;
}

void SimulatedRunningApplication::setActivationPolicy(NSApplicationActivationPolicy policy) {
    std::lock_guard lock(mutex_);
    policy_ = policy;
}

void SimulatedRunningApplication::setHidden(bool hidden) {
    std::lock_guard lock(mutex_);
    hidden_ = hidden;
}

// Changes only what the object reports; the workspace's table key stays the launch pid. An
// application launched under 5 and set to 7 is still found, terminated or made frontmost with 5,
// while frontmostPID answers 7.
void SimulatedRunningApplication::setProcessIdentifier(std::int32_t pid) {
    std::lock_guard lock(mutex_);
    pid_ = pid;
}

std::int32_t SimulatedRunningApplication::processIdentifier() const {
    std::lock_guard lock(mutex_);
    return pid_;
}

bool SimulatedRunningApplication::isTerminated() const {
    std::lock_guard lock(mutex_);
    return terminated_;
}

NSApplicationActivationPolicy SimulatedRunningApplication::activationPolicy() const {
    std::lock_guard lock(mutex_);
    return policy_;
}

bool SimulatedRunningApplication::isHidden() const {
    std::lock_guard lock(mutex_);
    return hidden_;
}

std::optional<std::string> SimulatedRunningApplication::bundleIdentifier() const {
    std::lock_guard lock(mutex_);
    return bundleIdentifier_;
}

void SimulatedRunningApplication::setLocalizedName(std::optional<std::string> name) {
    std::lock_guard lock(mutex_);
    localizedName_ = std::move(name);
}

std::optional<std::string> SimulatedRunningApplication::localizedName() const {
    std::lock_guard lock(mutex_);
    return localizedName_;
}

// The constructor is private, so std::make_shared could not reach it; hence the explicit new.
std::shared_ptr<SimulatedWorkspace> SimulatedWorkspace::make() {
    return std::shared_ptr<SimulatedWorkspace>(new SimulatedWorkspace());
}

// The static is initialised once, even with concurrent first calls, and every caller shares that
// workspace and whatever was configured in it.
std::shared_ptr<SimulatedWorkspace> SimulatedWorkspace::system() {
    static const std::shared_ptr<SimulatedWorkspace> workspace = make();
    return workspace;
}

std::shared_ptr<SimulatedRunningApplication> SimulatedWorkspace::launch(
    std::int32_t pid, std::optional<std::string> bundleIdentifier, NSApplicationActivationPolicy policy) {
    auto application =
        std::make_shared<SimulatedRunningApplication>(pid, std::move(bundleIdentifier), policy);
    std::shared_ptr<SimulatedRunningApplication> replaced;
    {
        std::lock_guard lock(mutex_);
        // Indexing creates a null slot for an unused pid, so `replaced` stays null on a first
        // launch. On a second launch(42) it takes the old run, and the slot gets the new one.
        auto& slot = applications_[pid];
        replaced = std::move(slot);
        slot = application;
        // A replaced run must not stay frontmost, and the new one does not inherit the place:
        // setFrontmost has to be called again.
        if (frontmost_ && frontmost_ == replaced) frontmost_.reset();
    }
    // Runs after the workspace lock is released, so the old run's mutex is not taken inside it.
    if (replaced) replaced->setTerminated(true);
    return application;
}

// An unknown pid does nothing. The local pointer keeps the application alive after it leaves the
// table, so it can still be marked terminated.
void SimulatedWorkspace::terminate(std::int32_t pid) {
    std::shared_ptr<SimulatedRunningApplication> ended;
    {
        std::lock_guard lock(mutex_);
        auto it = applications_.find(pid);
        if (it == applications_.end()) return;
        ended = std::move(it->second);
        applications_.erase(it);
        if (frontmost_ == ended) frontmost_.reset();
    }
    ended->setTerminated(true);
}

void SimulatedWorkspace::setFrontmost(std::optional<std::int32_t> pid) {
    std::lock_guard lock(mutex_);
    // Clearing first covers both an empty argument and a pid missing from the table: the previous
    // application does not remain frontmost in either case.
    frontmost_.reset();
    if (!pid) return;
    if (auto it = applications_.find(*pid); it != applications_.end()) frontmost_ = it->second;
}

std::optional<std::int32_t> SimulatedWorkspace::frontmostPID() const {
    std::lock_guard lock(mutex_);
    if (!frontmost_) return std::nullopt;
    // Takes the application's mutex while holding the workspace's; taking them in the opposite
    // order elsewhere could deadlock.
    return frontmost_->processIdentifier();
}

std::shared_ptr<NSRunningApplication> SimulatedWorkspace::runningApplication(std::int32_t pid) const {
    std::lock_guard lock(mutex_);
    auto it = applications_.find(pid);
    return it == applications_.end() ? nullptr : it->second;
}

std::shared_ptr<NSRunningApplication> SimulatedWorkspace::frontmostApplication() const {
    std::lock_guard lock(mutex_);
    return frontmost_;
}

// The vector is a snapshot that later launches do not alter, though its elements are the live
// objects. Order follows the launch pids, whatever the applications report now.
std::vector<std::shared_ptr<NSRunningApplication>> SimulatedWorkspace::runningApplications() const {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<NSRunningApplication>> out;
    out.reserve(applications_.size());
    for (const auto& [pid, application] : applications_) out.push_back(application);
    return out;
}

// An empty `url` removes the display's entry, after which desktopImageURL answers none for it.
void SimulatedWorkspace::setDesktopImageURL(CGDirectDisplayID display, std::optional<URL> url) {
    std::lock_guard lock(mutex_);
    if (url)
        desktopImages_.insert_or_assign(display, std::move(*url));
    else
        desktopImages_.erase(display);
}

std::optional<URL> SimulatedWorkspace::desktopImageURL(const NSScreen& screen) const {
    if (!screen.screenNumber) return std::nullopt;
    std::lock_guard lock(mutex_);
    const auto found = desktopImages_.find(*screen.screenNumber);
    if (found == desktopImages_.end()) return std::nullopt;
    return found->second;
}

}  // namespace quillcast::platform
