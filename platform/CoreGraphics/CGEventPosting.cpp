#include "platform/CoreGraphics/CGEventPosting.hpp"

#include "platform/CoreGraphics/SimulatedWindowServer.hpp"

namespace quillcast::platform {

SystemCGEventPoster::SystemCGEventPoster(std::shared_ptr<CGWindowServer> server)
    : server_(server ? std::move(server) : SimulatedWindowServer::system()) {}

void SystemCGEventPoster::post(const CGEvent& event) {
    server_->post(CGEventTapLocation::hid, event);
}

void SystemCGEventPoster::post(std::span<const CGEvent> events) {
    for (const CGEvent& event : events) post(event);
}

}  // namespace quillcast::platform
