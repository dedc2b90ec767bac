// The web-process half of the live engine's script messages. WebKitGTK's UI process is told nothing
// of the frame a script message comes from, so the engine registers no message handler of its own;
// this extension, loaded into every web process of the app's web context, gives each frame's page
// world its own `window.webkit.messageHandlers.<name>.postMessage`, a native function bound to that
// frame when its window object is made. A call sends the view the handler name, the body as JSON and
// the frame's main-frame flag and URL, read here from the engine and never from the page: a script
// can replace the functions of its own frame, but a call through a sub-frame's function always
// reports that sub-frame.
//
// Built apart from the platform library and without sanitizers: it runs inside the engine's own
// process, which is not instrumented.
#include <webkit2/webkit-web-extension.h>

#include <string>
#include <vector>

#include "platform/WebKit/WebExtension/FrameMessageProtocol.hpp"

namespace {

namespace protocol = quillcast::platform::frameMessages;

// The handler names the UI process registered; set once, when the process loads the extension.
std::vector<std::string>& handlerNames() {
    static auto* names = new std::vector<std::string>();  // the process's lifetime
    return *names;
}

// One frame's postMessage for one handler name. The page and the frame are held weakly: a function
// kept past its frame posts nothing.
struct Binding {
    GWeakRef page;
    GWeakRef frame;
    bool isMainFrame;
    std::string name;

    Binding(WebKitWebPage* webPage, WebKitFrame* webFrame, std::string handler)
        : isMainFrame(webkit_frame_is_main_frame(webFrame)), name(std::move(handler)) {
        g_weak_ref_init(&page, webPage);
        g_weak_ref_init(&frame, webFrame);
    }
    ~Binding() {
        g_weak_ref_clear(&page);
        g_weak_ref_clear(&frame);
    }
    Binding(const Binding&) = delete;
    Binding& operator=(const Binding&) = delete;
};

void postMessage(JSCValue* body, gpointer data) {
    const auto& binding = *static_cast<Binding*>(data);
    // The body as JSON; undefined posts null. A body JSON cannot hold (a cycle, a BigInt) leaves the
    // exception to the caller and posts nothing.
    char* json = nullptr;
    if (body && !jsc_value_is_undefined(body)) {
        json = jsc_value_to_json(body, 0);
        if (!json) return;
    }
    auto* page = static_cast<WebKitWebPage*>(g_weak_ref_get(const_cast<GWeakRef*>(&binding.page)));
    auto* frame = static_cast<WebKitFrame*>(g_weak_ref_get(const_cast<GWeakRef*>(&binding.frame)));
    if (page && frame) {
        const char* uri = webkit_frame_get_uri(frame);
        GVariant* parameters =
            g_variant_new(protocol::messageType, binding.name.c_str(), json ? json : "null",
                          binding.isMainFrame ? TRUE : FALSE, uri ? uri : "");
        // The message is floating: sending takes it.
        webkit_web_page_send_message_to_view(page, webkit_user_message_new(protocol::messageName, parameters),
                                             nullptr, nullptr, nullptr);
    }
    if (frame) g_object_unref(frame);
    if (page) g_object_unref(page);
    g_free(json);
}

// A fixed, read-only member, as the engine's own objects have.
void defineMember(JSCValue* object, const char* name, JSCValue* value) {
    jsc_value_object_define_property_data(object, name, JSC_VALUE_PROPERTY_ENUMERABLE, value);
    g_object_unref(value);
}

void onWindowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    JSCValue* global = jsc_context_get_global_object(context);
    if (!jsc_value_object_has_property(global, "webkit")) {
        JSCValue* handlers = jsc_value_new_object(context, nullptr, nullptr);
        for (const auto& name : handlerNames()) {
            JSCValue* handler = jsc_value_new_object(context, nullptr, nullptr);
            defineMember(handler, "postMessage",
                         jsc_value_new_function(
                             context, "postMessage", G_CALLBACK(postMessage), new Binding(page, frame, name),
                             [](gpointer data) { delete static_cast<Binding*>(data); }, G_TYPE_NONE, 1,
                             JSC_TYPE_VALUE));
            defineMember(handlers, name.c_str(), handler);
        }
        JSCValue* namespaceObject = jsc_value_new_object(context, nullptr, nullptr);
        defineMember(namespaceObject, "messageHandlers", handlers);
        defineMember(global, "webkit", namespaceObject);
    }
    g_object_unref(global);
    g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension*,
                                                                               const GVariant* userData) {
    auto* data = const_cast<GVariant*>(userData);
    if (data && g_variant_is_of_type(data, G_VARIANT_TYPE(protocol::initializationType))) {
        GVariantIter* names = nullptr;
        g_variant_get(data, protocol::initializationType, &names);
        const char* name = nullptr;
        while (g_variant_iter_next(names, "&s", &name)) handlerNames().emplace_back(name);
        g_variant_iter_free(names);
    }
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(onWindowObjectCleared), nullptr);
}
