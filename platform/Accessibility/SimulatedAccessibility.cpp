/*
 * Answers Accessibility calls from tables filled by the setters, with one mutex guarding the
 * elements, timeouts, scripted errors and call log. A call that messages an application takes the
 * lock, lets prepare() gather its latency, timeout, start time and forced error, and hands these
 * to message(), which picks the outcome, logs it, unlocks and only then lets the latency pass.
 * setMessagingTimeout() and pid() answer directly under the lock, with no latency and no trust
 * check. The private lookups take no lock themselves, so their callers must already hold it.
 */
#include "platform/Accessibility/SimulatedAccessibility.hpp"

#include <cmath>

#include "platform/Dispatch/DispatchClock.hpp"

namespace quillcast::platform {

// `now_` is called with the mutex held, so it must not call back into this object. An empty
// `elapse_` is allowed: latency then only decides whether a call times out.
SimulatedAccessibility::SimulatedAccessibility(Now now, Elapse elapse)
    : now_(std::move(now)), elapse_(std::move(elapse)) {}

std::shared_ptr<SimulatedAccessibility> SimulatedAccessibility::system() {
    // One instance for the whole process, so elements, errors and logged calls set by one user are
    // seen by the next.
    static const std::shared_ptr<SimulatedAccessibility> server =
        std::make_shared<SimulatedAccessibility>([] { return systemUptime(); });
    return server;
}

void SimulatedAccessibility::setTrusted(bool trusted) {
    std::lock_guard lock(mutex_);
    trusted_ = trusted;
}

AXUIElement SimulatedAccessibility::addElement(std::int32_t pid) {
    std::lock_guard lock(mutex_);
    const AXUIElement element{AXUIElement::Kind::ui, pid, nextToken_++};
    // Inserting the node is what makes knows() accept the new element.
    nodes_[element].pid = pid;
    return element;
}

// Each step locks the mutex for itself, so this method must not hold it, and another thread may
// see the window before its title is set. Without a title, reading it answers
// kAXErrorAttributeUnsupported. A second call for the same pid replaces the focused window, but
// the earlier window stays a known element.
AXUIElement SimulatedAccessibility::addFocusedWindow(std::int32_t pid,
                                                     std::optional<AXAttributeValue> title) {
    const AXUIElement window = addElement(pid);
    setAttribute(AXUIElement::application(pid), std::string(kAXFocusedWindowAttribute), window);
    if (title) setAttribute(window, std::string(kAXTitleAttribute), std::move(*title));
    return window;
}

void SimulatedAccessibility::setAttribute(const AXUIElement& element, const std::string& attribute,
                                          AXAttributeValue value) {
    std::lock_guard lock(mutex_);
    // Creates the node if needed, so an unknown UI element becomes known here. Only the value
    // changes: an error or count set earlier for the attribute stays in force.
    Node& node = nodes_[element];
    node.pid = element.pid;
    node.attributes[attribute].value = std::move(value);
}

// Drops the value, error and count together, while the element itself stays known.
void SimulatedAccessibility::removeAttribute(const AXUIElement& element, const std::string& attribute) {
    std::lock_guard lock(mutex_);
    if (auto it = nodes_.find(element); it != nodes_.end()) it->second.attributes.erase(attribute);
}

// The error hides a stored value without erasing it, and kAXErrorSuccess uncovers it again. An
// entry that has no value then answers kAXErrorNoValue, unlike a missing entry, which is
// unsupported.
void SimulatedAccessibility::setAttributeError(const AXUIElement& element, const std::string& attribute,
                                               AXError error) {
    std::lock_guard lock(mutex_);
    Node& node = nodes_[element];
    node.pid = element.pid;
    node.attributes[attribute].error = error;
}

// Overrides the count alone, so it can disagree with the array: with a count of 5 over two stored
// entries, attributeValueCount() answers 5 and copyAttributeValues() still yields at most two.
void SimulatedAccessibility::setCountAnswer(const AXUIElement& element, const std::string& attribute,
                                            AXError error, std::int64_t count) {
    std::lock_guard lock(mutex_);
    Node& node = nodes_[element];
    node.pid = element.pid;
    node.attributes[attribute].count = AXAnswer<std::int64_t>{error, count};
}

void SimulatedAccessibility::scriptHits(std::vector<HitAnswer> answers) {
    std::lock_guard lock(mutex_);
    // Replaces what is left of an earlier script. Each hit test takes one answer from the front,
    // and the default hit serves once they run out.
    hits_.assign(answers.begin(), answers.end());
}

void SimulatedAccessibility::setDefaultHit(HitAnswer answer) {
    std::lock_guard lock(mutex_);
    defaultHit_ = answer;
}

void SimulatedAccessibility::setLatency(std::int32_t pid, double seconds) {
    std::lock_guard lock(mutex_);
    latency_[pid] = seconds;
}

// kAXErrorSuccess is forced like any other code: a messaging call then skips its lookup and
// returns success with no value.
void SimulatedAccessibility::setCallError(CallKind kind, AXError error) {
    std::lock_guard lock(mutex_);
    callErrors_[kind] = error;
}

void SimulatedAccessibility::setFrontmostHandler(std::function<AXError(std::int32_t pid)> handler) {
    std::lock_guard lock(mutex_);
    frontmostHandler_ = std::move(handler);
}

std::vector<SimulatedAccessibility::Call> SimulatedAccessibility::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

void SimulatedAccessibility::clearCalls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

std::vector<std::int32_t> SimulatedAccessibility::frontmostRequests() const {
    std::lock_guard lock(mutex_);
    return frontmostRequests_;
}

bool SimulatedAccessibility::isProcessTrusted() const {
    std::lock_guard lock(mutex_);
    return trusted_;
}

// The element's own timeout wins, then the system-wide one, then the default. A UI element does
// not inherit from its application: with 2 s set on the application and 1 s system-wide, its
// windows get 1 s.
float SimulatedAccessibility::timeoutOf(const AXUIElement& element) const {
    if (auto it = timeouts_.find(element); it != timeouts_.end()) return it->second;
    if (auto it = timeouts_.find(AXUIElement::systemWide()); it != timeouts_.end()) return it->second;
    return defaultTimeout;
}

// Application and system-wide handles need no node, whatever their pid; only UI elements must have
// been added.
bool SimulatedAccessibility::knows(const AXUIElement& element) const {
    return element.kind != AXUIElement::Kind::ui || nodes_.count(element) != 0;
}

// The pointer leads into `nodes_` and is valid only while the mutex is held. Null means either no
// node or no such attribute.
const SimulatedAccessibility::Attribute* SimulatedAccessibility::attributeOf(
    const AXUIElement& element, std::string_view attribute) const {
    auto node = nodes_.find(element);
    if (node == nodes_.end()) return nullptr;
    auto it = node->second.attributes.find(attribute);
    return it == node->second.attributes.end() ? nullptr : &it->second;
}

SimulatedAccessibility::Prepared SimulatedAccessibility::prepare(CallKind kind, const AXUIElement& element,
                                                                 double extraLatency) const {
    Prepared call;
    call.latency = extraLatency;
    // The system-wide element belongs to no process, so only the hit's own latency counts for it.
    // For others the two add up: 0.25 s for the process and 0.5 s for the hit make 0.75 s.
    if (element.kind != AXUIElement::Kind::systemWide)
        if (auto it = latency_.find(element.pid); it != latency_.end()) call.latency += it->second;
    call.timeout = timeoutOf(element);
    call.uptime = now_();
    if (auto it = callErrors_.find(kind); it != callErrors_.end()) call.forced = it->second;
    return call;
}

namespace {

// Runs one messaging call: the forced error of its kind, an untrusted process, an unknown element and a
// slow application come before `answer`, which computes the reply under the lock.
template <class Answer, class Prepared, class Compute>
Answer message(std::unique_lock<std::mutex>& lock, const std::function<void(double)>& elapse,
               const Prepared& call, bool trusted, bool known, Compute compute,
               const std::function<void(AXError)>& log) {
    Answer result;
    // Stays 0 for forced errors, untrusted processes and unknown elements, which answer without
    // any wait.
    double takes = 0;
    if (call.forced) {
        result.error = *call.forced;
    } else if (!trusted) {
        result.error = kAXErrorAPIDisabled;
    } else if (!known) {
        result.error = kAXErrorInvalidUIElement;
    } else if (call.latency > call.timeout) {
        // `compute` is not run, so a write that times out changes nothing. The caller waits for
        // the timeout, not the full latency: 3 s against a timeout of 1 s takes 1 s. A latency
        // equal to the timeout still gets its answer.
        result.error = kAXErrorCannotComplete;
        takes = call.timeout;
    } else {
        // The reply is fixed before the latency passes, so changes made by other threads during
        // the wait do not show in it.
        result = compute();
        takes = call.latency;
    }
    // The log is guarded by the mutex, so the entry is written before unlocking and is visible
    // while the call is still waiting.
    log(result.error);
    // Waiting without the lock lets other threads, and `elapse` itself, use this object meanwhile.
    lock.unlock();
    if (takes > 0 && elapse) elapse(takes);
    return result;
}

}  // namespace

AXError SimulatedAccessibility::setMessagingTimeout(const AXUIElement& element, float seconds) {
    std::lock_guard lock(mutex_);
    AXError error = kAXErrorSuccess;
    if (auto it = callErrors_.find(CallKind::setTimeout); it != callErrors_.end()) {
        // Written as a negation so that NaN is refused along with negative values.
        error = it->second;
    } else if (!(seconds >= 0)) {
        error = kAXErrorIllegalArgument;
    } else if (!knows(element)) {
        error = kAXErrorInvalidUIElement;
    } else if (seconds == 0) {
        // Later calls fall back to the system-wide timeout, or to the default if the system-wide
        // element is the one reset.
        timeouts_.erase(element);
    } else {
        timeouts_[element] = seconds;
    }
    // Logs the seconds asked for, even when they were refused.
    calls_.push_back({CallKind::setTimeout, element, {}, seconds, now_(), error});
    return error;
}

AXAnswer<AXUIElement> SimulatedAccessibility::copyElementAtPosition(const AXUIElement& element, float,
                                                                    float) {
    std::unique_lock lock(mutex_);
    HitAnswer hit = defaultHit_;
    // The scripted answer is used up even if the call then fails or times out, which keeps the
    // script in step with the calls. The coordinates play no part in the choice.
    if (!hits_.empty()) {
        hit = hits_.front();
        hits_.pop_front();
    }
    const Prepared call = prepare(CallKind::elementAtPosition, element, hit.latency);
    return message<AXAnswer<AXUIElement>>(
        lock, elapse_, call, trusted_, knows(element),
        [&] {
            // A failed hit drops its element; a successful one may still carry none.
            return AXAnswer<AXUIElement>{hit.error,
                                         hit.error == kAXErrorSuccess ? hit.element : std::nullopt};
        },
        [&](AXError error) {
            calls_.push_back({CallKind::elementAtPosition, element, {}, call.timeout, call.uptime, error});
        });
}

AXAnswer<AXAttributeValue> SimulatedAccessibility::copyAttributeValue(const AXUIElement& element,
                                                                      std::string_view attribute) {
    std::unique_lock lock(mutex_);
    const Prepared call = prepare(CallKind::copyAttribute, element, 0);
    return message<AXAnswer<AXAttributeValue>>(
        lock, elapse_, call, trusted_, knows(element),
        [&]() -> AXAnswer<AXAttributeValue> {
            const Attribute* a = attributeOf(element, attribute);
            if (!a) return {kAXErrorAttributeUnsupported, std::nullopt};
            if (a->error != kAXErrorSuccess) return {a->error, std::nullopt};
            if (!a->value) return {kAXErrorNoValue, std::nullopt};
            return {kAXErrorSuccess, a->value};
        },
        [&](AXError error) {
            calls_.push_back(
                {CallKind::copyAttribute, element, std::string(attribute), call.timeout, call.uptime, error});
        });
}

AXAnswer<std::int64_t> SimulatedAccessibility::attributeValueCount(const AXUIElement& element,
                                                                   std::string_view attribute) {
    std::unique_lock lock(mutex_);
    const Prepared call = prepare(CallKind::valueCount, element, 0);
    return message<AXAnswer<std::int64_t>>(
        lock, elapse_, call, trusted_, knows(element),
        [&]() -> AXAnswer<std::int64_t> {
            const Attribute* a = attributeOf(element, attribute);
            if (!a) return {kAXErrorAttributeUnsupported, std::nullopt};
            if (a->error != kAXErrorSuccess) return {a->error, std::nullopt};
            // The override comes before the value checks, so it also works for an attribute with
            // no value or one that is not an array.
            if (a->count) return *a->count;
            if (!a->value) return {kAXErrorNoValue, std::nullopt};
            const auto* array = a->value->array();
            if (!array) return {kAXErrorIllegalArgument, std::nullopt};
            return {kAXErrorSuccess, static_cast<std::int64_t>(array->size())};
        },
        [&](AXError error) {
            calls_.push_back(
                {CallKind::valueCount, element, std::string(attribute), call.timeout, call.uptime, error});
        });
}

AXAnswer<AXAttributeValue::Array> SimulatedAccessibility::copyAttributeValues(const AXUIElement& element,
                                                                              std::string_view attribute,
                                                                              std::int64_t index,
                                                                              std::int64_t maxValues) {
    std::unique_lock lock(mutex_);
    const Prepared call = prepare(CallKind::copyValues, element, 0);
    return message<AXAnswer<AXAttributeValue::Array>>(
        lock, elapse_, call, trusted_, knows(element),
        [&]() -> AXAnswer<AXAttributeValue::Array> {
            const Attribute* a = attributeOf(element, attribute);
            if (!a) return {kAXErrorAttributeUnsupported, std::nullopt};
            if (a->error != kAXErrorSuccess) return {a->error, std::nullopt};
            if (!a->value) return {kAXErrorNoValue, std::nullopt};
            const auto* array = a->value->array();
            if (!array || index < 0 || maxValues < 0) return {kAXErrorIllegalArgument, std::nullopt};
            AXAttributeValue::Array slice;
            // An index past the end gives an empty array and success. With 5 entries, index 3 and
            // a maximum of 10, entries 3 and 4 are returned. Comparing `i - index` avoids the
            // overflow that `index + maxValues` could cause.
            for (std::int64_t i = index;
                 i < static_cast<std::int64_t>(array->size()) && i - index < maxValues; ++i)
                slice.push_back((*array)[static_cast<std::size_t>(i)]);
            return {kAXErrorSuccess, std::move(slice)};
        },
        [&](AXError error) {
            calls_.push_back(
                {CallKind::copyValues, element, std::string(attribute), call.timeout, call.uptime, error});
        });
}

AXAnswer<std::int32_t> SimulatedAccessibility::pid(const AXUIElement& element) {
    std::lock_guard lock(mutex_);
    AXAnswer<std::int32_t> result;
    if (auto it = callErrors_.find(CallKind::pid); it != callErrors_.end()) {
        result.error = it->second;
    } else if (!knows(element)) {
        result.error = kAXErrorInvalidUIElement;
    } else {
        auto node = nodes_.find(element);
        // An application or system-wide handle may have no node, and then its own pid is the
        // answer.
        result = {kAXErrorSuccess, node == nodes_.end() ? element.pid : node->second.pid};
    }
    calls_.push_back({CallKind::pid, element, {}, timeoutOf(element), now_(), result.error});
    return result;
}

AXError SimulatedAccessibility::setAttributeValue(const AXUIElement& element, std::string_view attribute,
                                                  const AXAttributeValue& value) {
    std::unique_lock lock(mutex_);
    const Prepared call = prepare(CallKind::setAttribute, element, 0);
    // Only setting true on an application element counts as a request to come to the front; other
    // writes, including false, are stored as plain attributes.
    const bool frontmost = attribute == frontmostAttribute &&
                           element.kind == AXUIElement::Kind::application && value.boolean() &&
                           *value.boolean();
    std::function<AXError(std::int32_t)> handler;
    auto result = message<AXAnswer<bool>>(
        lock, elapse_, call, trusted_, knows(element),
        [&]() -> AXAnswer<bool> {
            if (frontmost) {
                frontmostRequests_.push_back(element.pid);
                // Copied under the lock but called after message() has released it, so the handler
                // may use this object without deadlock. The request itself is recorded, not stored
                // as an attribute value.
                handler = frontmostHandler_;
            } else {
                Node& node = nodes_[element];
                node.pid = element.pid;
                node.attributes[std::string(attribute)].value = value;
            }
            return {kAXErrorSuccess, true};
        },
        [&](AXError error) {
            calls_.push_back(
                {CallKind::setAttribute, element, std::string(attribute), call.timeout, call.uptime, error});
        });
    // The handler's code becomes the caller's result, while the log keeps the success recorded
    // before it ran.
    if (result.error == kAXErrorSuccess && handler) return handler(element.pid);
    return result.error;
}

}  // namespace quillcast::platform
