// Named threads of our own (the pencil activation's input guard). A thread keeps the whole name it was
// given (`Thread::currentName`); the kernel keeps only 15 bytes on Linux, so it gets a prefix cut at a
// character boundary. `ThreadStarter` is the seam through which code starts such threads; the live one
// gives each thread a timed run loop, the manual one (ManualSpanThreadStarter) one with manual spans.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace quillcast::platform {

namespace Thread {
// Bytes of a thread name the Linux kernel keeps (without the terminating zero).
inline constexpr std::size_t kernelNameLimit = 15;
// The longest prefix of `name` of at most kernelNameLimit bytes that does not split a UTF-8 sequence.
std::string kernelName(std::string_view name);
// The full name of the calling thread when a ThreadStarter started it, else empty.
std::string currentName();
// For thread starters: names the calling thread (full name kept, kernel name set to the prefix).
void setCurrentName(std::string name);
}  // namespace Thread

class ThreadStarter {
  public:
    virtual ~ThreadStarter() = default;
    // Starts `body` on a new detached thread named `name`, whose run loop is installed before the body
    // runs. False when no thread could be started (the body is then released unrun). Thread-safe.
    virtual bool detachNewThread(std::string name, std::function<void()> body) = 0;
};

// std::thread, detached, with a timed run loop.
class LiveThreadStarter final : public ThreadStarter {
  public:
    bool detachNewThread(std::string name, std::function<void()> body) override;
};

}  // namespace quillcast::platform
