// A posting seam for tests that keeps everything in one timeline: each posted event whole (type,
// location, the fields set and by which setter, flags set or kept, source and creation arguments), and,
// once attached, the window server's creation attempts and warps and every log line, in the order they
// happened. Posts can be handed on to another poster (the window server's, so the cursor follows).
// Thread-safe; attach and detach from one thread.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/CoreGraphics/CGEventPosting.hpp"
#include "platform/CoreGraphics/SimulatedWindowServer.hpp"
#include "platform/Log/Logger.hpp"

namespace quillcast::platform {

class RecordingCGEventPoster final : public CGEventPosting {
  public:
    struct Entry {
        enum class Kind : std::uint8_t { post, warp, creation, log };
        Kind kind = Kind::post;
        CGEvent event;                    // post
        std::size_t sequence = 0;         // post: the call it came in (a sequence shares one number)
        CGPoint point;                    // warp
        CGError error = kCGErrorSuccess;  // warp
        CGEventCreation creation;         // creation: what was asked for
        bool succeeded = true;            // creation
        std::string line;                 // log: the message
    };

    explicit RecordingCGEventPoster(std::shared_ptr<CGEventPosting> forward = nullptr);
    ~RecordingCGEventPoster() override;
    RecordingCGEventPoster(const RecordingCGEventPoster&) = delete;
    RecordingCGEventPoster& operator=(const RecordingCGEventPoster&) = delete;

    void post(const CGEvent& event) override;
    void post(std::span<const CGEvent> events) override;

    // Records `server`'s creation attempts and warps (replacing its observer) until detach.
    void attach(const std::shared_ptr<SimulatedWindowServer>& server);
    // Records every log line and diagnostic until detach (lines still reach the sink installed before).
    void captureLogs();
    void detach();

    std::vector<Entry> timeline() const;
    std::vector<CGEvent> posts() const;
    std::vector<CGEventType> postedTypes() const;
    std::vector<std::string> logLines() const;
    std::size_t creationFailures() const;
    void clear();

  private:
    class Sink;
    void append(Entry entry);

    std::shared_ptr<CGEventPosting> forward_;
    mutable std::mutex mutex_;
    std::vector<Entry> timeline_;
    std::size_t calls_ = 0;
    std::weak_ptr<SimulatedWindowServer> server_;
    std::shared_ptr<Sink> sink_;
    std::shared_ptr<LogSink> previousSink_;
};

}  // namespace quillcast::platform
