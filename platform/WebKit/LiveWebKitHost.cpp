#include "platform/WebKit/LiveWebKitHost.hpp"

#include "platform/AppKit/GtkSession.hpp"

#if QUILLCAST_HAVE_GTK

#include <webkit2/webkit2.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/Dispatch/DispatchQueue.hpp"
#include "platform/Foundation/Files.hpp"
#include "platform/Log/Logger.hpp"
#include "platform/Precondition.hpp"
#include "platform/WebKit/WebExtension/FrameMessageProtocol.hpp"

namespace quillcast::platform {

namespace {

// Also handed to g_quark_from_static_string, which keeps the pointer instead of copying the text,
// so this has to stay a string with static lifetime.
constexpr const char* errorDomain = "WKErrorDomain";
constexpr long unknownError = 1;
constexpr long javaScriptExceptionOccurred = 4;
constexpr long javaScriptResultTypeIsUnsupported = 5;
// The isolated world scripts of the native side run in.
constexpr const char* clientWorldName = "quillcast-client";
// No document the schemes answer may load another into a frame. Frames the page makes itself
// (about:blank, srcdoc) still exist; their messages arrive marked as theirs.
constexpr const char* noFramesPolicy = "frame-src 'none'; child-src 'none'";

// An empty message leaves userInfo without a description. LiveSchemeTask::fail relies on that
// absence to choose its own default text.
NSError makeError(long code, std::string message) {
    NSError error{errorDomain, code, {}};
    if (!message.empty()) error.userInfo.emplace("NSLocalizedDescription", std::move(message));
    return error;
}

// The value as JSON: nothing for undefined; an error for values JSON cannot hold.
std::pair<std::optional<JSON>, std::optional<NSError>> jsonOf(JSCValue* value) {
    // A null value is treated like undefined: neither result nor error, which a completion sees as
    // success without a value.
    if (!value || jsc_value_is_undefined(value)) return {std::nullopt, std::nullopt};
    char* text = jsc_value_to_json(value, 0);
    if (!text) return {std::nullopt, makeError(javaScriptResultTypeIsUnsupported, {})};
    // Parsing with exceptions turned off marks bad text as discarded instead of throwing. That
    // matters because this runs inside a C callback, where an exception must not unwind through
    // GLib frames.
    JSON json = JSON::parse(text, nullptr, false);
    g_free(text);
    if (json.is_discarded()) return {std::nullopt, makeError(javaScriptResultTypeIsUnsupported, {})};
    return {std::move(json), std::nullopt};
}

// The folder holding the web-process extension: `chosen` when given, else $QUILLCAST_WEB_EXTENSIONS_DIR
// when set and not empty, else web-extensions/ beside the executable (the build tree and the installed
// application alike); nothing when the extension is not there.
std::optional<std::string> webExtensionsDirectory(std::optional<std::string> chosen) {
    std::string directory;
    const char* override = std::getenv("QUILLCAST_WEB_EXTENSIONS_DIR");
    // The first source that applies is final. If the chosen or environment directory lacks the
    // extension file, the result is nothing; the later sources are not tried.
    if (chosen) {
        directory = std::move(*chosen);
    } else if (override && override[0]) {
        directory = override;
    } else {
        // The link gives the path of the running binary whatever the working directory is. For a
        // binary at /opt/app/bin/run the folder becomes /opt/app/bin/web-extensions. The string
        // belongs to the caller and is freed once the parent has been taken from it.
        gchar* executable = g_file_read_link("/proc/self/exe", nullptr);
        if (!executable) return std::nullopt;
        directory = Files::parentDirectory(executable) + "/web-extensions";
        g_free(executable);
    }
    const std::string file = directory + "/" + frameMessages::extensionFileName;
    if (!g_file_test(file.c_str(), G_FILE_TEST_IS_REGULAR)) return std::nullopt;
    return directory;
}

// Accepts ASCII letters, digits, underscore and dollar, with no digit in front: "tab1" and "$x"
// pass, "1tab", "a-b" and the empty string do not. callAsyncJavaScript writes argument names into
// script source, so this check is what keeps a name from bringing in other syntax.
bool isIdentifier(const std::string& name) {
    auto head = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
    };
    if (name.empty() || !head(name.front())) return false;
    return std::all_of(name.begin(), name.end(), [&](char c) { return head(c) || (c >= '0' && c <= '9'); });
}

// The platform's identifiers of the engine's own context-menu items; others have none.
std::optional<std::string> menuIdentifier(WebKitContextMenuAction action) {
    struct Known {
        WebKitContextMenuAction action;
        const char* identifier;
    };
    static constexpr std::array<Known, 9> known = {{
        {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, "WKMenuItemIdentifierGoBack"},
        {WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD, "WKMenuItemIdentifierGoForward"},
        {WEBKIT_CONTEXT_MENU_ACTION_STOP, "WKMenuItemIdentifierStop"},
        {WEBKIT_CONTEXT_MENU_ACTION_RELOAD, "WKMenuItemIdentifierReload"},
        {WEBKIT_CONTEXT_MENU_ACTION_COPY, "WKMenuItemIdentifierCopy"},
        {WEBKIT_CONTEXT_MENU_ACTION_CUT, "WKMenuItemIdentifierCut"},
        {WEBKIT_CONTEXT_MENU_ACTION_PASTE, "WKMenuItemIdentifierPaste"},
        {WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, "WKMenuItemIdentifierSelectAll"},
        {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, "WKMenuItemIdentifierOpenLink"},
    }};
    // A linear search suffices for so short a table. Separators and custom items match no entry
    // and so get no identifier.
    for (const auto& entry : known) {
        if (entry.action == action) return std::string(entry.identifier);
    }
    return std::nullopt;
}

// Engine types without a counterpart fall to other, so a value added by a newer engine still maps
// to something.
WKNavigationType navigationTypeOf(WebKitNavigationType type) {
    switch (type) {
        case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED:
            return WKNavigationType::linkActivated;
        case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
            return WKNavigationType::formSubmitted;
        case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD:
            return WKNavigationType::backForward;
        case WEBKIT_NAVIGATION_TYPE_RELOAD:
            return WKNavigationType::reload;
        case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED:
            return WKNavigationType::formResubmitted;
        default:
            return WKNavigationType::other;
    }
}

// One answer to the engine's policy question, given once; dropped unanswered, the navigation is
// refused.
class PolicyAnswer {
  public:
    // Takes its own reference because the delegate may keep the answer and give it after the
    // signal handler has returned, when the engine's reference may be gone.
    explicit PolicyAnswer(WebKitPolicyDecision* decision)
        : decision_(WEBKIT_POLICY_DECISION(g_object_ref(decision))) {}
    // The last copy of the delegate's callback ends here. If an answer was already given, decide
    // does nothing and only the reference is dropped.
    ~PolicyAnswer() {
        decide(WKNavigationActionPolicy::cancel);
        g_object_unref(decision_);
    }
    PolicyAnswer(const PolicyAnswer&) = delete;
    PolicyAnswer& operator=(const PolicyAnswer&) = delete;

    void decide(WKNavigationActionPolicy policy) {
        // The first answer wins. The flag is set before the engine is told, so a second call, or
        // the destructor's cancel, has no effect.
        if (std::exchange(decided_, true)) return;
        if (policy == WKNavigationActionPolicy::allow) {
            webkit_policy_decision_use(decision_);
        } else {
            webkit_policy_decision_ignore(decision_);
        }
    }

  private:
    WebKitPolicyDecision* decision_;
    bool decided_ = false;
};

// A request of a registered scheme. The answer is gathered and handed to the engine at the finish;
// once the host is gone answers are dropped.
class LiveSchemeTask final : public WKURLSchemeTask {
  public:
    // The engine's request is referenced for the life of the task, since a handler may keep the
    // task and answer long after onSchemeRequest has returned.
    LiveSchemeTask(WebKitURISchemeRequest* request, std::weak_ptr<LiveWebKitHost> host)
        : engineRequest_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))), host_(std::move(host)) {
        request_.url = URL::parse(webkit_uri_scheme_request_get_uri(request));
    }
    ~LiveSchemeTask() override {
        // A task no one answered fails, so the engine does not wait for it.
        if (stage_ != Stage::ended) fail(makeError(unknownError, "The request was not answered."));
        g_object_unref(engineRequest_);
    }

    const URLRequest& request() const override { return request_; }

    // Opens the answer. The stages run from waiting to responded to ended, and the preconditions
    // on each call enforce that order: one response, then any number of data chunks, then one
    // finish. A failure may come at either of the first two stages.
    void didReceiveResponse(const AnyURLResponse& response) override {
        QC_PRECONDITION(stage_ == Stage::waiting, "a scheme task answered twice");
        response_ = response;
        stage_ = Stage::responded;
    }
    void didReceiveData(ByteView data) override {
        QC_PRECONDITION(stage_ == Stage::responded, "scheme task data outside a response");
        body_.insert(body_.end(), data.begin(), data.end());
    }
    void didFinish() override {
        QC_PRECONDITION(stage_ == Stage::responded, "a scheme task finished outside a response");
        // Marked as ended before the host check, so the destructor does not fail a request that
        // was finished, nor one whose answer is dropped because the host has gone.
        stage_ = Stage::ended;
        if (host_.expired()) return;
        // g_bytes_new copies the body, so the stream the engine reads from does not depend on this
        // task staying alive.
        GBytes* bytes = g_bytes_new(body_.data(), body_.size());
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        WebKitURISchemeResponse* response =
            webkit_uri_scheme_response_new(stream, static_cast<gint64>(body_.size()));
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        std::optional<std::string> contentType;
        if (const auto* http = std::get_if<HTTPURLResponse>(&*response_)) {
            webkit_uri_scheme_response_set_status(response, static_cast<guint>(http->statusCode), nullptr);
            // Appending instead of replacing keeps repeated header fields as separate entries.
            for (const auto& [name, value] : http->headerFields)
                soup_message_headers_append(headers, name.c_str(), value.c_str());
            // The type is also set on the response object below, because the engine takes the MIME
            // type from there.
            contentType = http->value("Content-Type");
        } else if (const auto* plain = std::get_if<URLResponse>(&*response_)) {
            contentType = plain->mimeType;
            // A plain response carries type and encoding apart, so they are joined here:
            // "text/html" with "utf-8" becomes "text/html; charset=utf-8". An encoding without a
            // MIME type is ignored.
            if (contentType && plain->textEncodingName)
                contentType->append("; charset=").append(*plain->textEncodingName);
        }
        // Added beside any policy the handler sent itself. Browsers enforce several policies
        // together, so the handler's own header can tighten this one but not loosen it.
        soup_message_headers_append(headers, "Content-Security-Policy", noFramesPolicy);
        if (contentType) webkit_uri_scheme_response_set_content_type(response, contentType->c_str());
        webkit_uri_scheme_response_set_http_headers(response, headers);  // takes them
        webkit_uri_scheme_request_finish_with_response(engineRequest_, response);
        g_object_unref(response);
        g_object_unref(stream);
        g_bytes_unref(bytes);
    }
    void didFailWithError(const NSError& error) override {
        QC_PRECONDITION(stage_ != Stage::ended, "a scheme task answered after its end");
        stage_ = Stage::ended;
        if (!host_.expired()) fail(error);
    }

  private:
    enum class Stage { waiting, responded, ended };

    // Reports the failure to the engine without looking at the host, which is why didFailWithError
    // checks it first while the destructor calls this directly. The error code is passed through,
    // and an error without a description reads "The request failed."
    void fail(const NSError& error) {
        stage_ = Stage::ended;
        auto description = error.userInfo.find("NSLocalizedDescription");
        GError* failure = g_error_new_literal(
            g_quark_from_static_string(errorDomain), static_cast<gint>(error.code),
            description == error.userInfo.end() ? "The request failed." : description->second.c_str());
        webkit_uri_scheme_request_finish_error(engineRequest_, failure);
        g_error_free(failure);
    }

    WebKitURISchemeRequest* engineRequest_;
    std::weak_ptr<LiveWebKitHost> host_;
    URLRequest request_;
    Stage stage_ = Stage::waiting;
    std::optional<AnyURLResponse> response_;
    Bytes body_;
};

// A script's completion on its way back: dropped once the host is gone.
struct PendingScript {
    std::weak_ptr<LiveWebKitHost> host;
    JavaScriptCompletion completion;
};

}  // namespace

struct LiveWebKitHost::Engine {
    std::shared_ptr<WKWebViewConfiguration> configuration;
    WebKitWebContext* context = nullptr;
    WebKitWebView* webView = nullptr;
    // Shared by the script calls and snapshots, and cancelled once, when the engine goes. Their
    // callbacks still run after that, with a cancelled error.
    GCancellable* cancellable = g_cancellable_new();
    std::weak_ptr<WKWebView> view;
    std::weak_ptr<LiveWebKitHost> host;
    // The handler names given to the web-process extension; messages under other names are dropped.
    std::vector<std::string> messageNames;

    // The order counts: the handler names are read before the extension is set up, because they
    // are sent to it, and the extension is set on the context before the view exists, because a
    // web process picks it up when it starts. Names registered with the controller later are not
    // in this list, so messages under them are dropped.
    Engine(std::shared_ptr<WKWebViewConfiguration> config, std::optional<std::string> extensionsDirectory)
        : configuration(std::move(config)) {
        context = configuration->websiteDataStore == WKWebsiteDataStore::nonPersistent
                      ? webkit_web_context_new_ephemeral()
                      : webkit_web_context_new();
        messageNames = configuration->userContentController->scriptMessageHandlerNames();
        loadFrameMessageExtension(std::move(extensionsDirectory));
        // A new widget starts with a floating reference. Sinking it makes the engine an owner, so
        // the view survives being removed from a container and is released in the destructor.
        webView = WEBKIT_WEB_VIEW(
            g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr)));
        WebKitSettings* settings = webkit_web_view_get_settings(webView);
        webkit_settings_set_enable_developer_extras(settings, FALSE);
        webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
        webkit_settings_set_enable_fullscreen(settings, configuration->elementFullscreenEnabled);
        g_signal_connect(webView, "decide-policy", G_CALLBACK(&Engine::onDecidePolicy), this);
        g_signal_connect(webView, "context-menu", G_CALLBACK(&Engine::onContextMenu), this);
        g_signal_connect(webView, "web-process-terminated", G_CALLBACK(&Engine::onProcessTerminated), this);
        g_signal_connect(webView, "button-press-event", G_CALLBACK(&Engine::onButtonPress), this);
        g_signal_connect(webView, "button-release-event", G_CALLBACK(&Engine::onButtonRelease), this);
        g_signal_connect(webView, "motion-notify-event", G_CALLBACK(&Engine::onMotion), this);
        g_signal_connect(webView, "user-message-received", G_CALLBACK(&Engine::onUserMessage), this);
    }

    // Pending calls are cancelled first, then the handlers are disconnected so that signals raised
    // while the widget is being destroyed cannot reach this object. The context is released after
    // the view that uses it.
    ~Engine() {
        g_cancellable_cancel(cancellable);
        g_signal_handlers_disconnect_by_data(webView, this);
        gtk_widget_destroy(GTK_WIDGET(webView));
        g_object_unref(webView);
        g_object_unref(context);
        g_object_unref(cancellable);
    }

    // The schemes answer through their handlers; user data is the host, held weakly.
    void registerSchemes() {
        // Runs after make has stored the host, because each scheme receives its own copy of that
        // weak pointer. The view is looked up per request instead, so it can be attached later,
        // but before the first load.
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
        for (const auto& scheme : configuration->urlSchemes()) {
            // Registered as secure, the scheme does not count as mixed content in a secure page;
            // registered for CORS, it can be the target of cross-origin requests.
            webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
            webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
            // The engine owns the heap copy of the weak pointer and frees it through the last
            // argument when the registration ends, which may be after the host is gone.
            webkit_web_context_register_uri_scheme(
                context, scheme.c_str(), &Engine::onSchemeRequest, new std::weak_ptr<LiveWebKitHost>(host),
                [](gpointer data) { delete static_cast<std::weak_ptr<LiveWebKitHost>*>(data); });
        }
    }

    static void onSchemeRequest(WebKitURISchemeRequest* request, gpointer data) {
        auto weakHost = *static_cast<std::weak_ptr<LiveWebKitHost>*>(data);
        // Created before anything is looked up, so that each early way out still answers the
        // engine: the task's destructor fails the request. The strong host and view taken below
        // stay alive until the handler's start call returns.
        auto task = std::make_shared<LiveSchemeTask>(request, weakHost);
        auto host = weakHost.lock();
        auto view = host ? host->engine_->view.lock() : nullptr;
        auto handler = host ? host->engine_->configuration->urlSchemeHandler(
                                  webkit_uri_scheme_request_get_scheme(request))
                            : nullptr;
        if (!view || !handler) return;  // the task fails as it goes
        handler->startURLSchemeTask(*view, task);
    }

    // Script messages come from the web-process extension, which alone knows the frame that posted
    // each one. Without it the engine registers no handler, so the page posts nothing that arrives.
    void loadFrameMessageExtension(std::optional<std::string> chosen) {
        const auto directory = webExtensionsDirectory(std::move(chosen));
        if (!directory) {
            // The flag is shared by all engines in the process, so the error is logged once
            // however many views are made.
            static std::once_flag logged;
            std::call_once(logged, [] {
                static const Logger log("com.quillcast.mac", "settings");
                log.error("The web-process extension %s is missing: the settings page's messages are refused",
                          frameMessages::extensionFileName);
            });
            return;
        }
        webkit_web_context_set_web_extensions_directory(context, directory->c_str());
        // The names travel as an array of strings inside the initialization value, whose type is
        // defined in the shared protocol header. The web process unpacks it by the same
        // definition.
        GVariantBuilder names;
        g_variant_builder_init(&names, G_VARIANT_TYPE("as"));
        for (const auto& name : messageNames) g_variant_builder_add(&names, "s", name.c_str());
        webkit_web_context_set_web_extensions_initialization_user_data(
            context, g_variant_new(frameMessages::initializationType, &names));  // takes the floating value
    }

    static gboolean onUserMessage(WebKitWebView*, WebKitUserMessage* userMessage, gpointer data) {
        auto& engine = *static_cast<Engine*>(data);
        // Returning FALSE leaves a message with another name to other handlers; TRUE claims it,
        // even when it is then dropped.
        if (g_strcmp0(webkit_user_message_get_name(userMessage), frameMessages::messageName) != 0)
            return FALSE;
        GVariant* parameters = webkit_user_message_get_parameters(userMessage);
        if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(frameMessages::messageType)))
            return TRUE;  // ours, but not a message: dropped
        const char* name = nullptr;
        const char* body = nullptr;
        gboolean isMainFrame = FALSE;
        const char* frameURL = nullptr;
        // The format has to stay in step with frameMessages::messageType, which the check above
        // compares against; a mismatch is a programming error in GLib. The strings point into the
        // message, so they are valid only during this handler.
        g_variant_get(parameters, "(&s&sb&s)", &name, &body, &isMainFrame, &frameURL);  // borrowed
        const bool registered = std::find(engine.messageNames.begin(), engine.messageNames.end(), name) !=
                                engine.messageNames.end();
        if (registered) {
            JSON json = JSON::parse(body, nullptr, false);
            // A body that is not valid JSON is still delivered, as null, so a handler has to
            // expect null as well as the shapes it knows.
            WKScriptMessage message{name, json.is_discarded() ? JSON(nullptr) : std::move(json), {}};
            message.frameInfo.isMainFrame = isMainFrame;
            message.frameInfo.request.url = URL::parse(frameURL);
            auto controller = engine.configuration->userContentController;  // a handler may replace it
            controller->post(message);
        }
        return TRUE;
    }

    static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) {
        // Responses are left to the engine's default handling. The return matters for what follows
        // too, since the cast to a navigation decision holds only for the other two decision
        // types.
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
        auto& engine = *static_cast<Engine*>(data);
        auto view = engine.view.lock();
        auto delegate = view ? view->navigationDelegate() : nullptr;
        WebKitNavigationAction* navigation = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        if (!delegate) {
            // Without a delegate the page may navigate itself, but opens no window.
            if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
                webkit_policy_decision_ignore(decision);
            return type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
        }
        WKNavigationAction action;
        action.request.url =
            URL::parse(webkit_uri_request_get_uri(webkit_navigation_action_get_request(navigation)));
        action.navigationType = navigationTypeOf(webkit_navigation_action_get_navigation_type(navigation));
        action.targetsMainFrame = type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION;
        // Shared because std::function needs a copyable callback. The delegate may answer at once,
        // later, or never; in the last case the decision is refused when the final copy goes.
        auto answer = std::make_shared<PolicyAnswer>(decision);
        delegate->decidePolicyForNavigationAction(
            *view, action, [answer](WKNavigationActionPolicy policy) { answer->decide(policy); });
        return TRUE;
    }

    // Builds an NSMenu that mirrors the engine's menu, lets the view edit it in willOpenMenu, and
    // carries the removals back. The transfer goes one way: entries the view adds or retitles do
    // not change what the engine shows.
    static gboolean onContextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent* event,
                                  WebKitHitTestResult*, gpointer data) {
        auto& engine = *static_cast<Engine*>(data);
        // No inspector, whatever the settings say.
        std::vector<WebKitContextMenuItem*> items;
        // The items are copied out first because removing one changes the list being walked.
        for (GList* entry = webkit_context_menu_get_items(menu); entry; entry = entry->next)
            items.push_back(WEBKIT_CONTEXT_MENU_ITEM(entry->data));
        std::vector<std::shared_ptr<NSMenuItem>> shown;
        NSMenu model;
        for (auto* item : items) {
            const auto action = webkit_context_menu_item_get_stock_action(item);
            if (action == WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT) {
                webkit_context_menu_remove(menu, item);
                continue;
            }
            auto entry = std::make_shared<NSMenuItem>();
            entry->isSeparator = webkit_context_menu_item_is_separator(item);
            entry->identifier = menuIdentifier(action);
            // The title is the identifier, not the label the user sees, and it is empty for items
            // without one. Code in willOpenMenu should match on the identifier.
            entry->title = entry->identifier.value_or(std::string());
            model.addItem(entry);
            shown.push_back(entry);
        }
        if (auto view = engine.view.lock()) {
            NSEvent click;
            click.type = NSEventType::rightMouseDown;
            gdouble x = 0, y = 0;
            if (event && gdk_event_get_coords(event, &x, &y)) {
                const int height = gtk_widget_get_allocated_height(GTK_WIDGET(engine.webView));
                // GTK measures y downward from the top and window locations run upward from the
                // bottom, so y is flipped: in a widget 600 high, a click at y 40 becomes 560.
                // Without coordinates the location keeps its default.
                click.locationInWindow = CGPoint{x, static_cast<double>(height) - y};
            }
            view->willOpenMenu(model, click);
        }
        std::size_t index = 0;
        for (auto* item : items) {
            if (webkit_context_menu_item_get_stock_action(item) == WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT)
                continue;
            const auto& entry = shown[index++];
            const auto& kept = model.items();
            if (std::find(kept.begin(), kept.end(), entry) == kept.end())
                webkit_context_menu_remove(menu, item);
        }
        return webkit_context_menu_get_n_items(menu) == 0;  // nothing left: no menu
    }

    // --- Clicks on the view's own areas (window drags and zooms) never reach the page. A press there
    // starts a drag only once the mouse has moved past the desktop's drag threshold, so a double
    // click still arrives whole.
    struct PendingPress {
        double rootX = 0, rootY = 0;
        NSEvent event;
    };
    std::optional<PendingPress> pendingPress;

    // The click as the view sees it, when the view takes it for itself.
    std::optional<NSEvent> viewClick(double x, double y, int clicks) {
        auto shown = view.lock();
        if (!shown) return std::nullopt;
        const CGPoint point{shown->bounds().minX() + x, shown->bounds().minY() + y};  // flipped: y down
        NSView* superview = shown->superview();
        const CGPoint inSuperview = superview ? superview->convertPointFromView(point, shown.get()) : point;
        if (shown->hitTest(inSuperview) != shown.get()) return std::nullopt;
        NSEvent event;
        event.type = NSEventType::leftMouseDown;
        event.clickCount = clicks;
        event.locationInWindow = shown->window() ? shown->convertPointToView(point, nullptr) : point;
        return event;
    }

    static gboolean onButtonPress(GtkWidget*, GdkEventButton* press, gpointer data) {
        auto& engine = *static_cast<Engine*>(data);
        // GDK sends a plain press before each double-press event, so the second press of a double
        // click has just stored a new pending press. Clearing it here keeps later motion from
        // starting a drag on top of the double click.
        engine.pendingPress.reset();
        if (press->button != 1) return FALSE;
        const int clicks = press->type == GDK_2BUTTON_PRESS ? 2 : press->type == GDK_3BUTTON_PRESS ? 3 : 1;
        auto event = engine.viewClick(press->x, press->y, clicks);
        if (!event) return FALSE;
        // A single press is held back and swallowed; onMotion may deliver it later. A double or
        // triple click goes to the view at once with its count.
        if (clicks == 1) {
            engine.pendingPress = PendingPress{press->x_root, press->y_root, *event};
        } else if (auto shown = engine.view.lock()) {
            shown->mouseDown(*event);  // may release the host
        }
        return TRUE;
    }

    // Claims the release when the press was held back and no drag began, so the page does not see
    // a release without its press.
    static gboolean onButtonRelease(GtkWidget*, GdkEventButton*, gpointer data) {
        auto& engine = *static_cast<Engine*>(data);
        const bool taken = engine.pendingPress.has_value();
        engine.pendingPress.reset();
        return taken;
    }

    static gboolean onMotion(GtkWidget* widget, GdkEventMotion* motion, gpointer data) {
        auto& engine = *static_cast<Engine*>(data);
        if (!engine.pendingPress) return FALSE;
        // The button is no longer down although no release was seen here, so the press is stale
        // and is forgotten.
        if (!(motion->state & GDK_BUTTON1_MASK)) {
            engine.pendingPress.reset();
            return FALSE;
        }
        // Root coordinates are used, so the distance does not depend on where the widget sits.
        // Comparing squares avoids a root: with a threshold of 8 the limit is 64, so a move of 5
        // and 5 (50) keeps waiting and a move of 6 and 6 (72) starts the drag.
        gint threshold = 8;
        g_object_get(gtk_widget_get_settings(widget), "gtk-dnd-drag-threshold", &threshold, nullptr);
        const double dx = motion->x_root - engine.pendingPress->rootX;
        const double dy = motion->y_root - engine.pendingPress->rootY;
        if (dx * dx + dy * dy < static_cast<double>(threshold) * threshold) return TRUE;
        // Copied out before the reset destroys the original. The press is also cleared before
        // mouseDown, so one press starts at most one drag and nothing in the engine is touched
        // after a call that may destroy it.
        const NSEvent event = engine.pendingPress->event;
        engine.pendingPress.reset();
        if (auto shown = engine.view.lock()) shown->mouseDown(event);  // may release the host
        return TRUE;
    }

    static void onProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
        auto& engine = *static_cast<Engine*>(data);
        auto view = engine.view.lock();
        if (!view) return;
        if (auto delegate = view->navigationDelegate()) delegate->webContentProcessDidTerminate(*view);
    }

    // Hands start a heap-allocated PendingScript as a raw pointer. start must pass it to exactly
    // one engine call, whose callback ends in onScriptFinished and frees it. start runs before
    // this returns, so callers can capture their locals by reference.
    void run(JavaScriptCompletion completion, const std::function<void(gpointer)>& start) {
        start(new PendingScript{host, std::move(completion)});
    }

    // Static and without access to an Engine, because it may run after the engine is destroyed;
    // what it needs is in the PendingScript. The matching finish function is called even if nobody
    // wants the result, since that is what collects the value or the error.
    static void onScriptFinished(GObject* source, GAsyncResult* result, gpointer data, bool asyncCall) {
        std::unique_ptr<PendingScript> pending(static_cast<PendingScript*>(data));
        GError* failure = nullptr;
        JSCValue* value =
            asyncCall ? webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result,
                                                                              &failure)
                      : webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &failure);
        std::optional<JSON> json;
        std::optional<NSError> error;
        if (value) {
            std::tie(json, error) = jsonOf(value);
            g_object_unref(value);
        } else {
            // Each failure without a value gets this one code, whether the script threw or the
            // engine could not run it; the message tells them apart.
            error = makeError(javaScriptExceptionOccurred, failure ? failure->message : "");
        }
        // Worked out before the error is freed. A cancelled call means the engine is being torn
        // down, so its completion is dropped without an error.
        const bool cancelled = failure && g_error_matches(failure, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        if (failure) g_error_free(failure);
        if (cancelled || pending->host.expired() || !pending->completion) return;
        pending->completion(std::move(json), std::move(error));
    }
};

LiveWebKitHost::LiveWebKitHost(std::unique_ptr<Engine> engine) : engine_(std::move(engine)) {}

// Defaulted here, not in the header, because destroying the unique_ptr needs the full definition
// of Engine.
LiveWebKitHost::~LiveWebKitHost() = default;

// Returns null when no GTK session is running, so callers have to check. Setup takes two steps
// because a weak pointer to the host exists only once a shared_ptr owns it; registering the
// schemes before storing it would give them an empty pointer, and their requests would fail.
std::shared_ptr<LiveWebKitHost> LiveWebKitHost::make(std::shared_ptr<WKWebViewConfiguration> configuration,
                                                     std::optional<std::string> webExtensionsDirectory) {
    QC_PRECONDITION(configuration != nullptr, "a web view needs a configuration");
    if (!GtkSession::isRunning()) return nullptr;
    std::shared_ptr<LiveWebKitHost> host(new LiveWebKitHost(
        std::make_unique<Engine>(std::move(configuration), std::move(webExtensionsDirectory))));
    host->engine_->host = host;
    host->engine_->registerSchemes();
    return host;
}

// The view is held weakly, so the host does not keep it alive. Until this is called, or after the
// view is gone, scheme requests fail, clicks go to the page, and navigation follows the rules for
// a missing delegate.
void LiveWebKitHost::attach(const std::shared_ptr<WKWebView>& view) {
    engine_->view = view;
}

// Borrowed: the engine keeps its reference and destroys the widget with the host, so a caller must
// not release it or use it beyond the host's life.
void* LiveWebKitHost::gtkWidget() const {
    return engine_->webView;
}

// Captures the visible part of the page and writes it to path. The completion receives false if
// either the capture or the writing fails, and is not called once the host is gone. The callback
// keeps its own copy of the path, as it runs after this method has returned.
void LiveWebKitHost::snapshotPNG(const std::string& path, std::function<void(bool)> completion) {
    struct Pending {
        std::weak_ptr<LiveWebKitHost> host;
        std::string path;
        std::function<void(bool)> completion;
    };
    webkit_web_view_get_snapshot(
        engine_->webView, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, engine_->cancellable,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
            GError* failure = nullptr;
            cairo_surface_t* surface =
                webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &failure);
            bool written = false;
            if (surface) {
                written = cairo_surface_write_to_png(surface, pending->path.c_str()) == CAIRO_STATUS_SUCCESS;
                cairo_surface_destroy(surface);
            }
            if (failure) g_error_free(failure);
            // Checked after the writing, so the file can exist even though the completion was
            // dropped.
            if (pending->host.expired() || !pending->completion) return;
            pending->completion(written);
        },
        new Pending{engine_->host, path, std::move(completion)});
}

// A request without a URL is ignored silently. Only the URL is passed on; anything else the
// request holds does not reach the engine.
void LiveWebKitHost::load(const URLRequest& request) {
    if (!request.url) return;
    webkit_web_view_load_uri(engine_->webView, request.url->absoluteString().c_str());
}

void LiveWebKitHost::reload() {
    webkit_web_view_reload(engine_->webView);
}

void LiveWebKitHost::evaluateJavaScript(const std::string& script, JavaScriptCompletion completion) {
    // The length is passed explicitly, so the script need not end at a null character. The null
    // world name selects the page's own world.
    engine_->run(std::move(completion), [&](gpointer pending) {
        webkit_web_view_evaluate_javascript(
            engine_->webView, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
            engine_->cancellable,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                Engine::onScriptFinished(source, result, data, false);
            },
            pending);
    });
}

void LiveWebKitHost::callAsyncJavaScript(const std::string& functionBody,
                                         const std::map<std::string, JSON>& arguments, WKContentWorld world,
                                         JavaScriptCompletion completion) {
    // Each argument crosses as its JSON text and is parsed back first, so every JSON value (null
    // included) arrives exactly and nothing is spliced into the source.
    std::string body;
    // Collects the values as strings, while the prologue in body turns each parameter back into
    // its value. With count = 3 and the body "return count + 1;", the engine receives count as the
    // text "3" and runs "count=JSON.parse(count);return count + 1;", which gives 4.
    GVariantBuilder values;
    g_variant_builder_init(&values, G_VARIANT_TYPE("a{sv}"));
    for (const auto& [name, value] : arguments) {
        if (!isIdentifier(name)) {
            // The builder has to be cleared by hand on this path because it never reaches
            // g_variant_builder_end, which would otherwise release its contents.
            g_variant_builder_clear(&values);
            // Queued instead of called directly, so the completion runs after this method has
            // returned, as it does when the engine answers.
            DispatchQueue::main()->async([completion = std::move(completion)] {
                if (completion)
                    completion(std::nullopt,
                               makeError(unknownError, "An argument name is not an identifier."));
            });
            return;
        }
        // Invalid UTF-8 is replaced instead of throwing, which also meets g_variant_new_string's
        // need for valid UTF-8. A null character inside a string is written as an escape, so c_str
        // does not cut the text short.
        const std::string text = value.dump(-1, ' ', false, JSON::error_handler_t::replace);
        g_variant_builder_add(&values, "{sv}", name.c_str(), g_variant_new_string(text.c_str()));
        body.append(name).append("=JSON.parse(").append(name).append(");");
    }
    // The prologue contains no line break, so line numbers in script errors still match those of
    // functionBody; only columns on its first line shift.
    body.append(functionBody);
    GVariant* parameters = g_variant_builder_end(&values);
    // A null name means the page's own world. The named world shares the document with the page
    // but not its script variables.
    const char* worldName = world == WKContentWorld::defaultClient ? clientWorldName : nullptr;
    engine_->run(std::move(completion), [&](gpointer pending) {
        webkit_web_view_call_async_javascript_function(
            engine_->webView, body.data(), static_cast<gssize>(body.size()), parameters, worldName, nullptr,
            engine_->cancellable,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                Engine::onScriptFinished(source, result, data, true);
            },
            pending);
    });
}

// The host and the view share one configuration object. The host comes first because the view's
// constructor needs it, and attach then gives the host its way back to the view. Null without a
// GTK session.
std::shared_ptr<WKWebView> makeLiveWKWebView(CGRect frame,
                                             std::shared_ptr<WKWebViewConfiguration> configuration) {
    auto host = LiveWebKitHost::make(configuration);
    if (!host) return nullptr;
    auto view = std::make_shared<WKWebView>(frame, std::move(configuration), host);
    host->attach(view);
    return view;
}

}  // namespace quillcast::platform

#else

namespace quillcast::platform {

// Empty, but it must be defined so that the unique_ptr member can be destroyed. Since make returns
// null in this build, callers take the same path as when no GTK session is running.
struct LiveWebKitHost::Engine {};

LiveWebKitHost::LiveWebKitHost(std::unique_ptr<Engine> engine) : engine_(std::move(engine)) {}
LiveWebKitHost::~LiveWebKitHost() = default;
std::shared_ptr<LiveWebKitHost> LiveWebKitHost::make(std::shared_ptr<WKWebViewConfiguration>,
                                                     std::optional<std::string>) {
    return nullptr;
}
void LiveWebKitHost::attach(const std::shared_ptr<WKWebView>&) {}
void* LiveWebKitHost::gtkWidget() const {
    return nullptr;
}
void LiveWebKitHost::snapshotPNG(const std::string&, std::function<void(bool)> completion) {
    // Reports failure at once, before returning, unlike the live form, which answers later.
    if (completion) completion(false);
}
void LiveWebKitHost::load(const URLRequest&) {}
void LiveWebKitHost::reload() {}
// The completion is discarded without being called, here and in callAsyncJavaScript, so nothing
// may wait on it.
void LiveWebKitHost::evaluateJavaScript(const std::string&, JavaScriptCompletion) {}
void LiveWebKitHost::callAsyncJavaScript(const std::string&, const std::map<std::string, JSON>&,
                                         WKContentWorld, JavaScriptCompletion) {}
std::shared_ptr<WKWebView> makeLiveWKWebView(CGRect, std::shared_ptr<WKWebViewConfiguration>) {
    return nullptr;
}

}  // namespace quillcast::platform

#endif
