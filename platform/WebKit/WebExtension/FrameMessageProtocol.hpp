// What the live engine's two processes say to each other about script messages. The UI process gives
// the web-process extension the handler names as its initialization data; the extension sends the view
// one user message per postMessage call, with the handler name, the body as JSON text, and the
// posting frame's main-frame flag and URL as the engine knows them. Plain constants, so the extension
// (built apart, without the platform library) and LiveWebKitHost read the same ones.
#pragma once

namespace quillcast::platform::frameMessages {

// The extension's file, in the folder the UI process names to the engine.
inline constexpr const char* extensionFileName = "libquillcast-web-extension.so";
// The initialization data: the handler names.
inline constexpr const char* initializationType = "(as)";
// One script message: (handler name, body JSON, is main frame, frame URL).
inline constexpr const char* messageName = "quillcast.scriptMessage";
inline constexpr const char* messageType = "(ssbs)";

}  // namespace quillcast::platform::frameMessages
