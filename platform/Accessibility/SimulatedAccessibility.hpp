// An accessibility server configured by tests: the trust flag, a tree of elements per process with
// their attributes, scripted hit tests, per-attribute and per-call error codes, and per-application
// latency. A call on an element of an application with latency L takes L seconds of the clock (moved
// through `elapse`, which a test binds to its manual executor), or the element's messaging timeout when
// L is longer, and then answers kAXErrorCannotComplete. Every call is logged with the timeout in effect
// and the uptime at which it started. Thread-safe; `elapse` and the frontmost handler run outside the
// lock.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Accessibility/Accessibility.hpp"

namespace quillcast::platform {

class SimulatedAccessibility final : public Accessibility {
  public:
    enum class CallKind {
        setTimeout,
        elementAtPosition,
        copyAttribute,
        valueCount,
        copyValues,
        pid,
        setAttribute
    };
    struct Call {
        CallKind kind;
        AXUIElement element;
        std::string attribute;  // empty for calls that name none
        float timeout;          // in effect for the call; for setTimeout the value set
        double uptime;          // when the call started
        AXError error;
    };
    struct HitAnswer {
        AXError error = kAXErrorNoValue;
        std::optional<AXUIElement> element;
        double latency = 0;  // seconds the application takes to answer
    };
    using Now = std::function<double()>;
    using Elapse = std::function<void(double seconds)>;

    static constexpr float defaultTimeout = 6.0f;
    static constexpr std::string_view frontmostAttribute = "AXFrontmost";

    // `now` reads the uptime for the log; `elapse` lets time pass for a slow call (none: time is
    // not moved, as on the live executor where it passes by itself).
    explicit SimulatedAccessibility(Now now, Elapse elapse = {});
    // The process's accessibility server on Linux: untrusted, no elements.
    static std::shared_ptr<SimulatedAccessibility> system();

    void setTrusted(bool trusted);
    // A new UI element of process `pid`, with no attributes.
    AXUIElement addElement(std::int32_t pid);
    // A new UI element of process `pid` that becomes its application's "AXFocusedWindow", titled
    // `title` ("AXTitle") when given.
    AXUIElement addFocusedWindow(std::int32_t pid, std::optional<AXAttributeValue> title);
    // Attributes of any element, applications' own included.
    void setAttribute(const AXUIElement& element, const std::string& attribute, AXAttributeValue value);
    void removeAttribute(const AXUIElement& element, const std::string& attribute);
    // Every read of the attribute (its value, count or values) answers `error`.
    void setAttributeError(const AXUIElement& element, const std::string& attribute, AXError error);
    // The attribute's count answers this, whatever its value.
    void setCountAnswer(const AXUIElement& element, const std::string& attribute, AXError error,
                        std::int64_t count);
    // Hit tests answer these in order, then the default answer (no value).
    void scriptHits(std::vector<HitAnswer> answers);
    void setDefaultHit(HitAnswer answer);
    void setLatency(std::int32_t pid, double seconds);
    // Every call of that kind answers `error` and has no effect.
    void setCallError(CallKind kind, AXError error);
    // Runs when "AXFrontmost" is set true on an application element; its answer is the call's.
    void setFrontmostHandler(std::function<AXError(std::int32_t pid)> handler);

    std::vector<Call> calls() const;
    void clearCalls();
    // Applications asked to come to the front, in order.
    std::vector<std::int32_t> frontmostRequests() const;

    bool isProcessTrusted() const override;
    AXError setMessagingTimeout(const AXUIElement& element, float seconds) override;
    AXAnswer<AXUIElement> copyElementAtPosition(const AXUIElement& element, float x, float y) override;
    AXAnswer<AXAttributeValue> copyAttributeValue(const AXUIElement& element,
                                                  std::string_view attribute) override;
    AXAnswer<std::int64_t> attributeValueCount(const AXUIElement& element,
                                               std::string_view attribute) override;
    AXAnswer<AXAttributeValue::Array> copyAttributeValues(const AXUIElement& element,
                                                          std::string_view attribute, std::int64_t index,
                                                          std::int64_t maxValues) override;
    AXAnswer<std::int32_t> pid(const AXUIElement& element) override;
    AXError setAttributeValue(const AXUIElement& element, std::string_view attribute,
                              const AXAttributeValue& value) override;

  private:
    struct Attribute {
        std::optional<AXAttributeValue> value;
        AXError error = kAXErrorSuccess;              // answered by every read when not success
        std::optional<AXAnswer<std::int64_t>> count;  // overrides the count
    };
    struct Node {
        std::int32_t pid = 0;
        std::map<std::string, Attribute, std::less<>> attributes;
    };

    // REQUIRES: mutex_ held.
    float timeoutOf(const AXUIElement& element) const;
    const Attribute* attributeOf(const AXUIElement& element, std::string_view attribute) const;
    bool knows(const AXUIElement& element) const;
    // What one call starts with: how long the application takes, the timeout in effect, the uptime,
    // and the error forced on calls of its kind. REQUIRES: mutex_ held.
    struct Prepared {
        double latency = 0;
        float timeout = 0;
        double uptime = 0;
        std::optional<AXError> forced;
    };
    Prepared prepare(CallKind kind, const AXUIElement& element, double extraLatency) const;

    Now now_;
    Elapse elapse_;
    mutable std::mutex mutex_;
    bool trusted_ = false;
    std::uint64_t nextToken_ = 1;
    std::map<AXUIElement, Node> nodes_;
    std::map<AXUIElement, float> timeouts_;
    std::deque<HitAnswer> hits_;
    HitAnswer defaultHit_;
    std::map<std::int32_t, double> latency_;
    std::map<CallKind, AXError> callErrors_;
    std::function<AXError(std::int32_t)> frontmostHandler_;
    std::vector<Call> calls_;
    std::vector<std::int32_t> frontmostRequests_;
};

}  // namespace quillcast::platform
