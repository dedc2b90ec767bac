// The engine behind a WKWebView: it loads and reloads the page, runs scripts in it, and receives the
// clicks the view passes to the page. The live form drives a real engine; RecordingJavaScriptHost records
// calls for tests. Main thread only; completions run later on the main thread, or never when the
// page goes away first, so a completion must not assume its caller is still alive.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "platform/AppKit/NSEvent.hpp"
#include "platform/Foundation/JSONCoding.hpp"
#include "platform/Foundation/NSError.hpp"
#include "platform/Foundation/URLResponse.hpp"

namespace quillcast::platform {

// Where a script runs: among the page's own scripts, or in the isolated world of the native side.
enum class WKContentWorld { page, defaultClient };

// The script's result (absent for undefined) or its error.
using JavaScriptCompletion = std::function<void(std::optional<JSON> result, std::optional<NSError> error)>;

class JavaScriptHost {
  public:
    virtual ~JavaScriptHost() = default;

    virtual void load(const URLRequest& request) = 0;
    virtual void reload() = 0;
    // Runs `script` as a program in the page world. An empty completion means the result is not wanted.
    virtual void evaluateJavaScript(const std::string& script, JavaScriptCompletion completion) = 0;
    // Runs `functionBody` as the body of an async function whose parameters are the argument names,
    // bound to the argument values (JSON, never spliced into the source).
    virtual void callAsyncJavaScript(const std::string& functionBody,
                                     const std::map<std::string, JSON>& arguments, WKContentWorld world,
                                     JavaScriptCompletion completion) = 0;
    // A click the view did not take for itself, for the page.
    virtual void pageMouseDown(const NSEvent& event) = 0;
};

}  // namespace quillcast::platform
