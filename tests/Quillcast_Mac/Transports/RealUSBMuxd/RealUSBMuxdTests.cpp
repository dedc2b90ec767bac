// The hub and a dial against the system's real usbmux daemon, started here without hardware. It needs
// root, the daemon's program and a free /var/run/usbmuxd (the only path it serves); otherwise the test
// skips and says why. These tests hold the ctest resource lock "usbmuxd".
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "Quillcast_Mac/Transports/USBMuxHub.hpp"
#include "platform/Dispatch/DispatchQueue.hpp"

extern char** environ;

namespace quillcast {
namespace {

constexpr const char* socketPath = "/var/run/usbmuxd";
constexpr auto patience = std::chrono::seconds(10);

const char* daemonProgram() {
    for (const char* path : {"/usr/sbin/usbmuxd", "/usr/bin/usbmuxd", "/usr/local/sbin/usbmuxd"})
        if (::access(path, X_OK) == 0) return path;
    return nullptr;
}

bool exists(const char* path) {
    struct stat info;
    return ::lstat(path, &info) == 0;
}

// `usbmuxd -f -n` for the test's length: stopped by its pid, its socket removed.
class RealDaemon {
  public:
    bool start(const char* program) {
        const char* argv[] = {program, "-f", "-n", nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        int spawned = ::posix_spawn(&pid_, program, &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            pid_ = -1;
            return false;
        }
        // Wait for its socket (the daemon creates it once it is ready), or for it to exit.
        auto deadline = std::chrono::steady_clock::now() + patience;
        while (std::chrono::steady_clock::now() < deadline) {
            if (exists(socketPath)) return true;
            int status;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    ~RealDaemon() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status;
            ::waitpid(pid_, &status, 0);
        }
        ::unlink(socketPath);  // it leaves the socket behind
    }

  private:
    pid_t pid_ = -1;
};

TEST(LiveRealUSBMuxd, ListenSucceedsAndConnectToAnUnknownDeviceFails) {
    const char* program = daemonProgram();
    if (::geteuid() != 0) GTEST_SKIP() << "the real usbmux daemon needs root";
    if (!program) GTEST_SKIP() << "no usbmuxd program installed (scripts/bootstrap installs it)";
    if (exists(socketPath)) GTEST_SKIP() << socketPath << " is in use; not starting a second daemon";
    RealDaemon daemon;
    ASSERT_TRUE(daemon.start(program)) << "usbmuxd did not come up";

    auto queue = platform::DispatchQueue::make("test.real-usbmuxd");
    auto hub = USBMuxHub::make(USBMuxHub::Environment{
        [] { return platform::UnixStreamConnection::live(socketPath); }, queue,
        std::make_shared<platform::NotificationCenter>(), USBMuxClientIdentity{"Quillcast", "1"}});
    std::promise<std::optional<USBMuxError>> listened;
    queue->async(
        [&] { hub->start([&](const std::optional<USBMuxError>& error) { listened.set_value(error); }); });
    auto listenFuture = listened.get_future();
    ASSERT_EQ(listenFuture.wait_for(patience), std::future_status::ready);
    EXPECT_EQ(listenFuture.get(), std::nullopt);

    std::promise<std::optional<USBMuxError>> dialled;
    auto dial =
        hub->connect(987654, 2347, queue,
                     [&](const std::optional<USBMuxError>& error,
                         std::shared_ptr<platform::UnixStreamConnection>) { dialled.set_value(error); });
    auto dialFuture = dialled.get_future();
    ASSERT_EQ(dialFuture.wait_for(patience), std::future_status::ready);
    auto error = dialFuture.get();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind(), USBMuxError::Kind::result);
    EXPECT_EQ(error->code(), 2);
    EXPECT_EQ(error->description(), "unknown device");
    queue->sync([&] { hub->stop(); });
}

}  // namespace
}  // namespace quillcast
