// The general pasteboard as the settings page's copy action uses it: cleared, then given one plain
// text. The recording form keeps what it was given and hands nothing to the desktop. Main thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quillcast::platform {

class NSPasteboard {
  public:
    // The standard plain-text type.
    static constexpr std::string_view stringType = "public.utf8-plain-text";

    virtual ~NSPasteboard() = default;
    virtual void clearContents() = 0;
    virtual void setString(const std::string& text, std::string_view type) = 0;
};

class RecordingPasteboard final : public NSPasteboard {
  public:
    void clearContents() override {
        ++clears;
        text.reset();
        type.clear();
    }
    void setString(const std::string& value, std::string_view valueType) override {
        text = value;
        type = std::string(valueType);
    }

    int clears = 0;
    std::optional<std::string> text;
    std::string type;
};

}  // namespace quillcast::platform
