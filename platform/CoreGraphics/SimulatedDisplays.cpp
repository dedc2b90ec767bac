/*
 * Answers display queries from a configured list held in memory. Each query after construction
 * takes mutex_ and, when it concerns one display, looks it up with find; an unknown id gets a
 * neutral answer instead of an error. configure swaps the list and the main display together,
 * while the failure switch affects the list query alone.
 */
#include "platform/CoreGraphics/SimulatedDisplays.hpp"

#include <utility>

namespace quillcast::platform {

SimulatedDisplays::SimulatedDisplays(std::vector<Display> displays, CGDirectDisplayID mainDisplay)
    : displays_(std::move(displays)), main_(mainDisplay) {}

// Created on the first call and shared by all callers, so a configuration set through one pointer
// is seen through the others.
std::shared_ptr<SimulatedDisplays> SimulatedDisplays::system() {
    static const std::shared_ptr<SimulatedDisplays> displays = std::make_shared<SimulatedDisplays>();
    return displays;
}

// Both values change under one lock, so no query sees the new list with the old main display in
// between. The main id is not checked against the list, and the failure switch and read count keep
// their values.
void SimulatedDisplays::configure(std::vector<Display> displays, CGDirectDisplayID mainDisplay) {
    std::lock_guard lock(mutex_);
    displays_ = std::move(displays);
    main_ = mainDisplay;
}

void SimulatedDisplays::setListFails(bool fails) {
    std::lock_guard lock(mutex_);
    listFails_ = fails;
}

int SimulatedDisplays::listReads() const {
    std::lock_guard lock(mutex_);
    return listReads_;
}

CGDirectDisplayID SimulatedDisplays::mainDisplayID() const {
    std::lock_guard lock(mutex_);
    return main_;
}

std::optional<std::vector<CGDirectDisplayID>> SimulatedDisplays::activeDisplayList() const {
    std::lock_guard lock(mutex_);
    // Counted before the failure check, so failed reads are included. With no displays configured
    // the answer is an empty list, which differs from the nullopt of a failed read.
    ++listReads_;
    if (listFails_) return std::nullopt;
    std::vector<CGDirectDisplayID> ids;
    ids.reserve(displays_.size());
    for (const Display& d : displays_) ids.push_back(d.id);
    return ids;
}

CGDirectDisplayID SimulatedDisplays::mirrorsDisplay(CGDirectDisplayID display) const {
    std::lock_guard lock(mutex_);
    const Display* d = find(display);
    // An unknown id and a display that mirrors nothing give the same answer.
    return d ? d->mirrors : kCGNullDirectDisplay;
}

bool SimulatedDisplays::isActive(CGDirectDisplayID display) const {
    std::lock_guard lock(mutex_);
    const Display* d = find(display);
    // Unknown ids are inactive, even though a configured display is active by default.
    return d && d->isActive;
}

std::optional<std::string> SimulatedDisplays::uuidString(CGDirectDisplayID display) const {
    std::lock_guard lock(mutex_);
    const Display* d = find(display);
    return d ? d->uuid : std::nullopt;
}

CGRect SimulatedDisplays::bounds(CGDirectDisplayID display) const {
    std::lock_guard lock(mutex_);
    const Display* d = find(display);
    return d ? d->bounds : CGRect::zero();
}

bool SimulatedDisplays::isBuiltin(CGDirectDisplayID display) const {
    std::lock_guard lock(mutex_);
    const Display* d = find(display);
    return d && d->isBuiltin;
}

double SimulatedDisplays::rotation(CGDirectDisplayID display) const {
    std::lock_guard lock(mutex_);
    const Display* d = find(display);
    return d ? d->rotation : 0;
}

// The pointer leads into displays_, so it must be used before the lock is released: configure may
// then destroy the element. When two entries share an id, the second is never found.
const SimulatedDisplays::Display* SimulatedDisplays::find(CGDirectDisplayID display) const {
    for (const Display& d : displays_)
        if (d.id == display) return &d;
    return nullptr;
}

}  // namespace quillcast::platform
