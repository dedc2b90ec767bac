// A message the settings page posts: whatever the body, the envelope reads only with version 1, a
// string action and an object payload, and the bridge takes it (or drops it) and carries out its
// action without failing. A payload "display" of "main" is replaced by the id the page was given for
// the first display, so the settings and region handlers get past the display lookup.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "Quillcast_Mac/DesktopUI/DesktopUIBridge.hpp"
#include "platform/Dispatch/ManualExecutor.hpp"
#include "platform/Security/SecRandom.hpp"
#include "tests/Quillcast_Mac/DesktopUI/FakeDesktopCoordinator.hpp"

using namespace quillcast;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const platform::JSON body = platform::JSON::parse(text, nullptr, false);
    if (body.is_discarded()) return 0;

    const auto envelope = DesktopUIBridge::Envelope::read(body);
    if (envelope) {
        if (!body.is_object() || !envelope->payload.is_object()) __builtin_trap();
        if (platform::decodeInteger<std::int64_t>(body.at("version")) != 1) __builtin_trap();
        if (body.at("action").get<std::string>() != envelope->action) __builtin_trap();
    }

    platform::ManualExecutor executor;
    DesktopUIBridge::Dependencies d;
    const auto coordinator = std::make_shared<FakeDesktopCoordinator>();
    d.coordinator = coordinator;
    d.random = std::make_shared<platform::SeededSecRandom>(1);
    d.info = platform::BundleInfo();
    d.center = std::make_shared<platform::NotificationCenter>();
    const ActiveDisplay main{7, std::nullopt, {0, 0, 1512, 982}, true, 0};
    coordinator->value.displaySnapshot = ActiveDisplaySnapshot({main}, 7);
    coordinator->value.mappingTarget = main;
    coordinator->targetSnapshot = coordinator->value.displaySnapshot;
    const auto bridge = DesktopUIBridge::make(std::move(d));
    bridge->makeSnapshot();
    platform::JSON message = body;
    if (message.is_object()) {
        const auto payload = message.find("payload");
        if (payload != message.end() && payload->is_object()) {
            const auto display = payload->find("display");
            if (display != payload->end() && *display == "main")
                *display = bridge->displayIDs().front().first;
        }
    }
    bridge->acceptScriptMessage(
        {"quillCast", message, {true, platform::URLRequest{platform::URL::parse(DesktopUIBridge::pageURL)}}});
    executor.advance(1);
    if (bridge->isReady() && !(envelope && envelope->action == "ready")) __builtin_trap();
    return 0;
}
