#include "Quillcast_Mac/Input/LivePencilActivationRequester.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "Quillcast_Mac/Input/PencilActivationWork.hpp"
#include "platform/Accessibility/Accessibility.hpp"
#include "platform/Dispatch/DispatchClock.hpp"
#include "platform/Dispatch/DispatchQueue.hpp"
#include "platform/Precondition.hpp"

namespace quillcast {

using platform::AXAttributeValue;
using platform::CGRect;
using Requester = LivePencilActivationRequester;
using Records = PencilActivationRecords;
using Evidence = Records::WindowEvidence;

namespace {

constexpr platform::AXError success = platform::kAXErrorSuccess;
constexpr platform::AXError cannotComplete = platform::kAXErrorCannotComplete;
constexpr platform::AXError attributeUnsupported = platform::kAXErrorAttributeUnsupported;
constexpr platform::AXError notImplemented = platform::kAXErrorNotImplemented;
constexpr platform::AXError noValue = platform::kAXErrorNoValue;

// Roles whose children the sheet walk may leave unopened below its depth, when the window cannot
// report sheets.
constexpr std::string_view containerRoles[] = {"AXGroup", "AXWebArea"};

// What the sheet walk saw.
enum class Walk { clear = 0, stoppedAtContainers = 1, failed = 2 };

// The Accessibility steps of one attempt or re-check, on the requester's queue.
class Steps {
  public:
    Steps(const Requester::Accessibility& ax, const PencilActivationWork& work, double deadline,
          std::int32_t pid, CGRect bounds)
        : ax_(ax), work_(work), deadline_(deadline), pid_(pid), bounds_(bounds) {}

    double timeLeft() const { return deadline_ - platform::systemUptime(); }

    // Before every call other than getPID: not cancelled, time left, the timeout set.
    bool gate(const Requester::Element& element) const {
        const double uptime = platform::systemUptime();
        if (work_.isCancelled()) return false;
        const float left = static_cast<float>(deadline_ - uptime);
        if (!(left > 0)) return false;
        return ax_.setTimeout(element, std::min(left, Requester::callTimeoutLimit)) == success;
    }

    bool cancelled() const { return work_.isCancelled(); }

    bool ownedByTarget(const Requester::Element& element) const {
        auto pid = ax_.getPID(element);
        return pid.error == success && pid.value == pid_;
    }

    std::optional<std::string> text(const Requester::Element& element, std::string_view attribute) const {
        if (!gate(element)) return std::nullopt;
        auto answer = ax_.copyAttribute(element, attribute);
        if (answer.error != success || !answer.value || !answer.value->text()) return std::nullopt;
        return *answer.value->text();
    }

    std::optional<bool> boolean(const Requester::Element& element, std::string_view attribute) const {
        if (!gate(element)) return std::nullopt;
        auto answer = ax_.copyAttribute(element, attribute);
        if (answer.error != success || !answer.value || !answer.value->boolean()) return std::nullopt;
        return *answer.value->boolean();
    }

    std::optional<Requester::Element> element(const Requester::Element& element,
                                              std::string_view attribute) const {
        if (!gate(element)) return std::nullopt;
        auto answer = ax_.copyAttribute(element, attribute);
        if (answer.error != success || !answer.value || !answer.value->element()) return std::nullopt;
        return *answer.value->element();
    }

    std::optional<CGRect> windowFrame(const Requester::Element& window) const {
        if (!gate(window)) return std::nullopt;
        auto position = ax_.copyAttribute(window, "AXPosition");
        if (position.error != success || !position.value || !position.value->point()) return std::nullopt;
        if (!gate(window)) return std::nullopt;
        auto size = ax_.copyAttribute(window, "AXSize");
        if (size.error != success || !size.value || !size.value->size()) return std::nullopt;
        const platform::CGPoint p = *position.value->point();
        const platform::CGSize s = *size.value->size();
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(s.width) ||
            !std::isfinite(s.height) || !(s.width > 0) || !(s.height > 0))
            return std::nullopt;
        return CGRect{p, s};
    }

    bool isStandardWindow(const Requester::Element& window) const {
        return text(window, "AXRole") == "AXWindow" && text(window, "AXSubrole") == "AXStandardWindow" &&
               boolean(window, "AXMinimized") == false && boolean(window, "AXModal") == false;
    }

    // The window of a hit element, when it is a standard window of the target with the target's frame.
    std::optional<Requester::Element> windowOfHit(const Requester::Element& hit) const {
        if (!ownedByTarget(hit)) return std::nullopt;
        auto role = text(hit, "AXRole");
        if (!role || role->empty() || *role == "AXSheet") return std::nullopt;
        Requester::Element window = hit;
        if (*role != "AXWindow") {
            auto w = element(hit, "AXWindow");
            if (!w) return std::nullopt;
            auto top = element(hit, "AXTopLevelUIElement");
            if (!top || !(*top == *w)) return std::nullopt;  // inside a sheet, drawer or popover
            window = *w;
        }
        if (!ownedByTarget(window) || !isStandardWindow(window)) return std::nullopt;
        auto frame = windowFrame(window);
        if (!frame || !(*frame == bounds_)) return std::nullopt;
        return window;
    }

    // The window's "AXSheets" count after a gate: whether the window cannot report sheets, or nothing
    // when it reports one (or answers otherwise).
    std::optional<bool> sheetsUnsupported(const Requester::Element& window) const {
        if (!gate(window)) return std::nullopt;
        auto count = ax_.countAttributeValues(window, "AXSheets");
        if (count.error == noValue) return false;
        if (count.error == attributeUnsupported) return true;
        if (count.error == success && count.value == 0) return false;
        return std::nullopt;
    }

    Walk walkForSheets(const Requester::Element& root, bool sheetsUnsupported) const {
        struct Entry {
            Requester::Element element;
            int depth;
        };
        std::vector<Entry> queue{{root, 0}};
        std::vector<Requester::Element> visited{root};
        bool stoppedAtContainers = false;
        for (std::size_t i = 0; i < queue.size(); ++i) {
            const Entry entry = queue[i];
            std::string role;
            if (entry.depth > 0) {
                if (!ownedByTarget(entry.element)) return Walk::failed;
                auto r = text(entry.element, "AXRole");
                if (!r || r->empty() || *r == "AXSheet") return Walk::failed;
                role = *r;
            }
            const bool isButton = role == "AXButton";
            if (!gate(entry.element)) return Walk::failed;
            auto count = ax_.countAttributeValues(entry.element, "AXChildren");
            if (count.error == noValue || count.error == attributeUnsupported) {
                if (isButton) continue;
                return Walk::failed;
            }
            if (count.error != success || !count.value || *count.value < 0) return Walk::failed;
            const std::int64_t n = *count.value;
            if (n == 0) continue;
            if (entry.depth > Requester::maximumExpandedDepth) {
                const bool container = std::find(std::begin(containerRoles), std::end(containerRoles),
                                                 role) != std::end(containerRoles);
                if (!sheetsUnsupported || !container) return Walk::failed;
                stoppedAtContainers = true;
                continue;
            }
            if (n > Requester::maximumWalkElements - static_cast<std::int64_t>(queue.size()))
                return Walk::failed;
            if (!gate(entry.element)) return Walk::failed;
            auto children = ax_.copyAttributeValues(entry.element, "AXChildren", 0, n + 1);
            if (children.error != success || !children.value ||
                static_cast<std::int64_t>(children.value->size()) != n)
                return Walk::failed;
            for (const AXAttributeValue& child : *children.value) {
                const Requester::Element* element = child.element();
                if (!element) return Walk::failed;
                if (std::find(visited.begin(), visited.end(), *element) != visited.end()) return Walk::failed;
                visited.push_back(*element);
                queue.push_back({*element, entry.depth + 1});
            }
        }
        return stoppedAtContainers ? Walk::stoppedAtContainers : Walk::clear;
    }

    // The only window of the application with the target's frame, standard and without sheets.
    std::optional<Requester::Element> windowFromList(const Requester::Element& app) const {
        if (!gate(app)) return std::nullopt;
        auto windows = ax_.copyAttributeValues(app, "AXWindows", 0, Requester::maximumWindows + 1);
        if (windows.error != success || !windows.value ||
            static_cast<std::int64_t>(windows.value->size()) > Requester::maximumWindows)
            return std::nullopt;
        for (const AXAttributeValue& value : *windows.value)
            if (!value.element()) return std::nullopt;
        std::optional<Requester::Element> match;
        for (const AXAttributeValue& value : *windows.value) {
            const Requester::Element& window = *value.element();
            if (!ownedByTarget(window)) return std::nullopt;
            auto frame = windowFrame(window);
            if (!frame) return std::nullopt;
            if (!(*frame == bounds_)) continue;
            if (match) return std::nullopt;  // the frame names two windows
            match = window;
        }
        if (!match || !isStandardWindow(*match) || !sheetsUnsupported(*match) ||
            walkForSheets(*match, false) != Walk::clear)
            return std::nullopt;
        return match;
    }

    // Standard, the target's frame, no sheets reported, and a walk that did not fail.
    bool passesBusyCheck(const Requester::Element& window) const {
        if (!isStandardWindow(window)) return false;
        auto frame = windowFrame(window);
        if (!frame || !(*frame == bounds_)) return false;
        auto unsupported = sheetsUnsupported(window);
        return unsupported && walkForSheets(window, *unsupported) != Walk::failed;
    }

    platform::AXAnswer<Requester::Element> hitTest(const Requester::Element& systemWide,
                                                   platform::CGPoint point) const {
        return ax_.copyElementAtPosition(systemWide, static_cast<float>(point.x),
                                         static_cast<float>(point.y));
    }

  private:
    const Requester::Accessibility& ax_;
    const PencilActivationWork& work_;
    double deadline_;
    std::int32_t pid_;
    CGRect bounds_;
};

}  // namespace

// What a re-check needs from the attempt that succeeded.
struct Requester::Recheck {
    Accessibility accessibility;
    Evidence evidence;
    double deadline;
    std::shared_ptr<PencilActivationWork> work;
    Element systemWide;
    Records::Context context;
    Element window;
    std::int32_t pid;
    bool firstHitBusy;
    bool walkStoppedAtContainers;
};

namespace {

std::optional<Evidence> recheck(const Requester::Accessibility& ax, const PencilActivationWork& work,
                                const Records::Context& context, double deadline,
                                const Requester::Element& systemWide, const Requester::Element& window,
                                Evidence kept, bool firstHitBusy, bool walkStoppedAtContainers) {
    if (!ax.isTrusted()) return std::nullopt;
    const Steps steps(ax, work, deadline, context.target.application.pid, context.target.bounds);
    if (kept == Evidence::windowList) {
        if (!steps.isStandardWindow(window)) return std::nullopt;
        auto frame = steps.windowFrame(window);
        if (!frame || !(*frame == context.target.bounds) || !steps.sheetsUnsupported(window) ||
            steps.walkForSheets(window, false) != Walk::clear)
            return std::nullopt;
        return Evidence::windowList;
    }
    if (!steps.gate(systemWide)) return std::nullopt;
    auto hit = steps.hitTest(systemWide, context.point);
    const bool busyNow = hit.error == cannotComplete;
    if (busyNow) {
        if (steps.passesBusyCheck(window)) return Evidence::pointHitBusyRecheck;
        if (!(steps.timeLeft() > Requester::recheckSecondHitMargin) || !steps.gate(systemWide))
            return std::nullopt;
        hit = steps.hitTest(systemWide, context.point);
        if (hit.error == cannotComplete)
            return steps.passesBusyCheck(window) ? std::optional(Evidence::pointHitBusyRecheck)
                                                 : std::nullopt;
    }
    if (hit.error != success || !hit.value) return std::nullopt;
    auto hitWindow = steps.windowOfHit(*hit.value);
    if (!hitWindow || !(*hitWindow == window)) return std::nullopt;
    if (firstHitBusy || busyNow) {
        auto unsupported = steps.sheetsUnsupported(window);
        if (!unsupported) return std::nullopt;
        const Walk walk = steps.walkForSheets(window, *unsupported);
        if (walk == Walk::failed) return std::nullopt;
        return walk == Walk::stoppedAtContainers || walkStoppedAtContainers ? Evidence::pointHitBusyRecheck
                                                                            : Evidence::pointHit;
    }
    if (!steps.sheetsUnsupported(window)) return std::nullopt;
    return Evidence::pointHit;
}

}  // namespace

Requester::Accessibility Requester::Accessibility::live(std::shared_ptr<platform::Accessibility> server) {
    QC_PRECONDITION(server, "the live requester needs an accessibility server");
    Accessibility a;
    a.isTrusted = [server] { return server->isProcessTrusted(); };
    a.setTimeout = [server](const Element& e, float seconds) {
        return server->setMessagingTimeout(e, seconds);
    };
    a.copyElementAtPosition = [server](const Element& e, float x, float y) {
        return server->copyElementAtPosition(e, x, y);
    };
    a.copyAttribute = [server](const Element& e, std::string_view name) {
        return server->copyAttributeValue(e, name);
    };
    a.countAttributeValues = [server](const Element& e, std::string_view name) {
        return server->attributeValueCount(e, name);
    };
    a.copyAttributeValues = [server](const Element& e, std::string_view name, std::int64_t index,
                                     std::int64_t maxCount) {
        return server->copyAttributeValues(e, name, index, maxCount);
    };
    a.getPID = [server](const Element& e) { return server->pid(e); };
    a.setFrontmost = [server](const Element& e) { return server->setAttributeValue(e, "AXFrontmost", true); };
    return a;
}

std::shared_ptr<Requester> Requester::make(Accessibility accessibility) {
    return std::shared_ptr<Requester>(new Requester(std::move(accessibility)));
}

Requester::LivePencilActivationRequester(Accessibility accessibility)
    : accessibility_(std::move(accessibility)),
      queue_(platform::DispatchQueue::make(queueLabel, platform::DispatchQoS::userInitiated)),
      mainQueue_(platform::DispatchQueue::main()) {
    const Accessibility& a = accessibility_;
    QC_PRECONDITION(a.isTrusted && a.setTimeout && a.copyElementAtPosition && a.copyAttribute &&
                        a.countAttributeValues && a.copyAttributeValues && a.getPID && a.setFrontmost,
                    "the requester needs all eight accessibility calls");
}

std::shared_ptr<PencilActivationCancellation> Requester::request(const Records::Context& context,
                                                                 double deadline,
                                                                 RequestCheckpoint checkpoint,
                                                                 Completion completion) {
    if (busy_) return nullptr;
    busy_ = true;
    auto work = PencilActivationWork::make();
    queue_->async([weak = weak_from_this(), context, deadline, ax = accessibility_,
                   checkpoint = std::move(checkpoint), completion = std::move(completion), work,
                   mainQueue = mainQueue_]() mutable {
        std::shared_ptr<const Recheck> kept;
        [&] {
            const std::int32_t pid = context.target.application.pid;
            const Element systemWide = Element::systemWide();
            if (!ax.isTrusted()) return;
            const Element app = Element::application(pid);
            const Steps steps(ax, *work, deadline, pid, context.target.bounds);

            if (!steps.gate(systemWide)) return;
            auto hit = steps.hitTest(systemWide, context.point);
            const bool firstHitBusy = hit.error == cannotComplete;
            std::optional<Evidence> evidence;
            std::optional<Element> window;
            bool walkStopped = false;
            if (firstHitBusy) {
                if (context.hadUniqueWindowFrame && (window = steps.windowFromList(app))) {
                    evidence = Evidence::windowList;
                } else {
                    if (!(steps.timeLeft() > secondHitMargin) || !steps.gate(systemWide)) return;
                    hit = steps.hitTest(systemWide, context.point);
                }
            }
            if (!evidence) {
                if (hit.error == notImplemented) {
                    if (!context.hadUniqueWindowFrame || !(window = steps.windowFromList(app))) return;
                    evidence = Evidence::windowList;
                } else {
                    if (hit.error != success || !hit.value || !(window = steps.windowOfHit(*hit.value)))
                        return;
                    evidence = Evidence::pointHit;
                    if (firstHitBusy) {
                        auto unsupported = steps.sheetsUnsupported(*window);
                        if (!unsupported) return;
                        const Walk walk = steps.walkForSheets(*window, *unsupported);
                        if (walk == Walk::failed) return;
                        walkStopped = walk == Walk::stoppedAtContainers;
                        if (walkStopped) evidence = Evidence::pointHitBusyRecheck;
                    }
                }
            }
            if (!steps.gate(app) || steps.cancelled()) return;
            bool agreed = false;
            mainQueue->sync([&] { agreed = checkpoint && checkpoint(*evidence); });
            if (!agreed) return;
            if (!steps.gate(app) || ax.setFrontmost(app) != success) return;
            kept = std::make_shared<const Recheck>(Recheck{ax, *evidence, deadline, work, systemWide, context,
                                                           *window, pid, firstHitBusy, walkStopped});
        }();
        checkpoint = nullptr;
        mainQueue->async([weak, completion = std::move(completion), kept, mainQueue] {
            auto self = weak.lock();
            if (!self) {
                completion(nullptr);
                return;
            }
            self->busy_ = false;
            self.reset();  // the completion may release the last owner
            completion(kept ? checkClosure(weak, kept, mainQueue) : Records::CheckWindow{});
        });
    });
    return work;
}

Records::CheckWindow Requester::checkClosure(std::weak_ptr<Requester> requester,
                                             std::shared_ptr<const Recheck> state,
                                             std::shared_ptr<platform::DispatchQueue> mainQueue) {
    return [requester = std::move(requester), state = std::move(state),
            mainQueue = std::move(mainQueue)](Records::WindowCheckCallback callback) {
        auto self = requester.lock();
        if (!self || self->busy_ || state->work->isCancelled()) {
            callback(std::nullopt);
            return;
        }
        self->busy_ = true;
        self->queue_->async([requester, state, mainQueue, callback = std::move(callback)]() mutable {
            const std::optional<Evidence> evidence = recheck(
                state->accessibility, *state->work, state->context, state->deadline, state->systemWide,
                state->window, state->evidence, state->firstHitBusy, state->walkStoppedAtContainers);
            mainQueue->async([requester, callback = std::move(callback), evidence] {
                if (auto self = requester.lock()) self->busy_ = false;
                callback(evidence);
            });
        });
    };
}

}  // namespace quillcast
