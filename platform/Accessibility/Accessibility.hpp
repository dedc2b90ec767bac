// The Accessibility API: whether this process is trusted, and the calls on elements. Calls on an
// application's elements are messages to that application: each waits at most the element's messaging
// timeout and answers kAXErrorCannotComplete when the application did not answer in time. Linux has no
// accessibility server: code runs against `SimulatedAccessibility`. Implementations are thread-safe;
// calls block their caller for as long as the application takes.
#pragma once

#include <string_view>

#include "platform/Accessibility/AXUIElement.hpp"

namespace quillcast::platform {

class Accessibility {
  public:
    virtual ~Accessibility() = default;

    // AXIsProcessTrusted.
    virtual bool isProcessTrusted() const = 0;
    // AXUIElementSetMessagingTimeout: 0 restores the default; a negative value is an illegal argument.
    // On the system-wide element it sets the timeout of every element without one of its own.
    virtual AXError setMessagingTimeout(const AXUIElement& element, float seconds) = 0;
    // AXUIElementCopyElementAtPosition: the deepest element at a point (display coordinates).
    virtual AXAnswer<AXUIElement> copyElementAtPosition(const AXUIElement& element, float x, float y) = 0;
    // AXUIElementCopyAttributeValue.
    virtual AXAnswer<AXAttributeValue> copyAttributeValue(const AXUIElement& element,
                                                          std::string_view attribute) = 0;
    // AXUIElementGetAttributeValueCount.
    virtual AXAnswer<std::int64_t> attributeValueCount(const AXUIElement& element,
                                                       std::string_view attribute) = 0;
    // AXUIElementCopyAttributeValues: at most `maxValues` entries of an array attribute from `index`.
    virtual AXAnswer<AXAttributeValue::Array> copyAttributeValues(const AXUIElement& element,
                                                                  std::string_view attribute,
                                                                  std::int64_t index,
                                                                  std::int64_t maxValues) = 0;
    // AXUIElementGetPid: answered locally, without messaging the application.
    virtual AXAnswer<std::int32_t> pid(const AXUIElement& element) = 0;
    // AXUIElementSetAttributeValue.
    virtual AXError setAttributeValue(const AXUIElement& element, std::string_view attribute,
                                      const AXAttributeValue& value) = 0;
};

}  // namespace quillcast::platform
