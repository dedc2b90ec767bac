// A JavaScriptHost for tests: it records each call in order and keeps the completions, which a test
// runs (or drops) when it chooses. No script is run.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/WebKit/JavaScriptHost.hpp"

namespace quillcast::platform {

class RecordingJavaScriptHost final : public JavaScriptHost {
  public:
    enum class Kind { load, reload, evaluateJavaScript, callAsyncJavaScript, pageMouseDown };
    struct Call {
        explicit Call(Kind kind) : kind(kind) {}
        Kind kind;
        std::optional<URL> url;  // load
        std::string script;      // evaluateJavaScript: the script; callAsyncJavaScript: the body
        std::map<std::string, JSON> arguments;  // callAsyncJavaScript
        WKContentWorld world = WKContentWorld::page;
        JavaScriptCompletion completion;
        std::optional<NSEvent> event;  // pageMouseDown
    };

    void load(const URLRequest& request) override;
    void reload() override;
    void evaluateJavaScript(const std::string& script, JavaScriptCompletion completion) override;
    void callAsyncJavaScript(const std::string& functionBody, const std::map<std::string, JSON>& arguments,
                             WKContentWorld world, JavaScriptCompletion completion) override;
    void pageMouseDown(const NSEvent& event) override;

    const std::vector<Call>& calls() const { return calls_; }
    // The scripts given to evaluateJavaScript, in order.
    std::vector<std::string> evaluatedScripts() const;
    std::size_t count(Kind kind) const;
    void clear() { calls_.clear(); }

  private:
    std::vector<Call> calls_;
};

}  // namespace quillcast::platform
