/*
 * Starts detached threads and names them twice: the whole name in a thread-local string, a
 * shortened one through pthread.
 */
#include "platform/Foundation/Thread.hpp"

#include <pthread.h>

#include <system_error>
#include <thread>

#include "platform/Foundation/RunLoop.hpp"

namespace quillcast::platform {

namespace {
thread_local std::string fullName;
}

std::string Thread::kernelName(std::string_view name) {
    if (name.size() <= kernelNameLimit) return std::string(name);
    // name[15] exists because the name has at least 16 bytes here. With 14 ASCII bytes before a
    // two-byte "é", byte 15 is a continuation byte, so cut becomes 14.
    std::size_t cut = kernelNameLimit;
    // Step back over continuation bytes (10xxxxxx) so the cut falls before a lead byte.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return std::string(name.substr(0, cut));
}

std::string Thread::currentName() {
    return fullName;
}

void Thread::setCurrentName(std::string name) {
    pthread_setname_np(pthread_self(), kernelName(name).c_str());
    fullName = std::move(name);
}

bool LiveThreadStarter::detachNewThread(std::string name, std::function<void()> body) {
    try {
        std::thread([name = std::move(name), body = std::move(body)]() mutable {
            Thread::setCurrentName(std::move(name));
            RunLoop::setCurrent(RunLoop::make(RunLoop::Spans::timed));
            body();
            // Destroys the body's captures while this thread's run loop is still installed, so
            // their destructors run with it current.
            body = nullptr;
            RunLoop::setCurrent(nullptr);
        }).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

}  // namespace quillcast::platform
