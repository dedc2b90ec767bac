// Request URLs for the settings page scheme handler, over a temporary bundle whose page folder holds
// files marked "INSIDE" and links that lead out of it, beside files marked "OUTSIDE" (one in a sibling
// folder named like the page folder plus a suffix). Whatever the text, the task gets either one 404
// failure or a 200 response, the whole file and the finish, and what is served is always an inside
// file. The first byte chooses between the text as it is and the text after "quillcast://ui/".
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "Quillcast_Mac/DesktopUI/DesktopUISchemeHandler.hpp"
#include "platform/Foundation/Files.hpp"
#include "platform/WebKit/RecordingJavaScriptHost.hpp"
#include "platform/WebKit/RecordingURLSchemeTask.hpp"
#include "platform/WebKit/WKWebView.hpp"

using namespace quillcast;
using namespace quillcast::platform;

namespace {

std::string& bundleFolder() {
    static std::string folder;
    return folder;
}

void removeBundle() {
    std::error_code ignored;
    std::filesystem::remove_all(bundleFolder(), ignored);
}

std::string makeBundle() {
    std::string pattern = "/tmp/quillcast-fuzz-desktopui-XXXXXX";
    if (!::mkdtemp(pattern.data())) __builtin_trap();
    bundleFolder() = pattern;
    std::atexit(removeBundle);
    const auto write = [&](const std::string& relative, std::string_view content) {
        const std::string path = pattern + "/" + relative;
        Files::createDirectories(Files::parentDirectory(path));
        Files::writeAtomically(path, viewOf(content));
    };
    write("DesktopUI/index.html", "INSIDE index");
    write("DesktopUI/a/b.js", "INSIDE b");
    write("DesktopUI/%2e%2e/c.css", "INSIDE c");
    write("secret.txt", "OUTSIDE");
    write("DesktopUI-x/s.js", "OUTSIDE");
    if (::symlink("../secret.txt", (pattern + "/DesktopUI/out.js").c_str()) != 0) __builtin_trap();
    if (::symlink("..", (pattern + "/DesktopUI/up").c_str()) != 0) __builtin_trap();
    if (::symlink("a/b.js", (pattern + "/DesktopUI/in.js").c_str()) != 0) __builtin_trap();
    return pattern;
}

struct Fixture {
    DesktopUISchemeHandler handler{Bundle(makeBundle())};
    WKWebView webView{{0, 0, 10, 10},
                      std::make_shared<WKWebViewConfiguration>(),
                      std::make_shared<RecordingJavaScriptHost>()};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Fixture fixture;
    if (size == 0) return 0;
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string text = (data[0] & 1) ? "quillcast://ui/" + rest : rest;

    auto task = RecordingURLSchemeTask::make(text);
    fixture.handler.startURLSchemeTask(fixture.webView, task);
    const auto& answers = task->answers();
    if (task->misused()) __builtin_trap();
    if (answers.size() == 1) {
        const auto* error = std::get_if<NSError>(&answers[0]);
        if (!error || !(*error == DesktopUISchemeHandler::error())) __builtin_trap();
        return 0;
    }
    if (answers.size() != 3) __builtin_trap();
    const auto* response = std::get_if<AnyURLResponse>(&answers[0]);
    const auto* body = std::get_if<Bytes>(&answers[1]);
    if (!response || !body || !std::holds_alternative<RecordingURLSchemeTask::Finished>(answers[2]))
        __builtin_trap();
    const auto* http = std::get_if<HTTPURLResponse>(response);
    if (!http || http->statusCode != 200 || http->value("Content-Length") != std::to_string(body->size())) {
        __builtin_trap();
    }
    if (!stringOf(*body).starts_with("INSIDE")) __builtin_trap();
    return 0;
}
