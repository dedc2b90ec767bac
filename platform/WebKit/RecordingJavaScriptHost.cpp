/*
 * Turns each engine call into one entry at the end of a shared list, so the order of entries is
 * the order of calls. The two queries scan that list afresh each time, so clearing it resets their
 * answers too.
 */
#include "platform/WebKit/RecordingJavaScriptHost.hpp"

#include <algorithm>

namespace quillcast::platform {

void RecordingJavaScriptHost::load(const URLRequest& request) {
    Call call{Kind::load};
    // Only the URL is kept of the request; a request without one still leaves an entry, with url
    // empty.
    call.url = request.url;
    calls_.push_back(std::move(call));
}

void RecordingJavaScriptHost::reload() {
    calls_.push_back(Call{Kind::reload});
}

void RecordingJavaScriptHost::evaluateJavaScript(const std::string& script, JavaScriptCompletion completion) {
    Call call{Kind::evaluateJavaScript};
    call.script = script;
    // Kept in the entry, not called here, so the caller hears nothing until a test runs it.
    call.completion = std::move(completion);
    calls_.push_back(std::move(call));
}

void RecordingJavaScriptHost::callAsyncJavaScript(const std::string& functionBody,
                                                  const std::map<std::string, JSON>& arguments,
                                                  WKContentWorld world, JavaScriptCompletion completion) {
    Call call{Kind::callAsyncJavaScript};
    // The body shares the script field with evaluateJavaScript; only the kind tells the two apart.
    call.script = functionBody;
    call.arguments = arguments;
    call.world = world;
    call.completion = std::move(completion);
    calls_.push_back(std::move(call));
}

void RecordingJavaScriptHost::pageMouseDown(const NSEvent& event) {
    Call call{Kind::pageMouseDown};
    call.event = event;
    calls_.push_back(std::move(call));
}

std::vector<std::string> RecordingJavaScriptHost::evaluatedScripts() const {
    std::vector<std::string> scripts;
    for (const Call& call : calls_) {
        // Needed because callAsyncJavaScript fills script as well: after evaluating "a" and
        // calling body "b", the result is just "a".
        if (call.kind == Kind::evaluateJavaScript) scripts.push_back(call.script);
    }
    return scripts;
}

std::size_t RecordingJavaScriptHost::count(Kind kind) const {
    return static_cast<std::size_t>(
        std::count_if(calls_.begin(), calls_.end(), [kind](const Call& call) { return call.kind == kind; }));
}

}  // namespace quillcast::platform
