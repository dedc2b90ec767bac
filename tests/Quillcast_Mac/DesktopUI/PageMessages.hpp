// What the bridge tests play as the page: the message envelope it posts, and the events it received
// through the recording engine (each call of the receive function, in order).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/Foundation/JSONCoding.hpp"
#include "platform/WebKit/RecordingJavaScriptHost.hpp"

namespace quillcast::testing {

struct PageEvent {
    std::string name;
    platform::JSON data;
};

// {"version": 1, "action", "payload"}.
inline platform::JSON pageMessage(std::string_view action, platform::JSON payload) {
    platform::JSON body = platform::JSON::object();
    body["version"] = 1;
    body["action"] = std::string(action);
    body["payload"] = std::move(payload);
    return body;
}

// The events sent since the last call; the engine's record is cleared.
inline std::vector<PageEvent> takePageEvents(platform::RecordingJavaScriptHost& host) {
    std::vector<PageEvent> events;
    for (const auto& call : host.calls())
        if (call.kind == platform::RecordingJavaScriptHost::Kind::callAsyncJavaScript)
            events.push_back({call.arguments.at("event").get<std::string>(), call.arguments.at("data")});
    host.clear();
    return events;
}

}  // namespace quillcast::testing
