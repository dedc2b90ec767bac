// The hub, a dial and the transport's device-list query against the system's real usbmux daemon, started here
// without hardware. It needs root, the daemon's program and a free /var/run/usbmuxd (the only path it
// serves); otherwise the test skips and says why. These tests hold the ctest resource lock "usbmuxd",
// and, since that lock holds only within one ctest run, a lock file beside the daemon's socket too: a
// second run on the same machine waits for its turn (and skips if it never comes).
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "Quillcast_Mac/Transports/USB/USBMuxHub.hpp"
#include "Quillcast_Mac/Transports/USB/USBTransport.hpp"
#include "platform/Dispatch/DispatchQueue.hpp"
#include "platform/Dispatch/LiveExecutor.hpp"
#include "tests/support/LiveWaits.hpp"

extern char** environ;

namespace quillcast {
namespace {

constexpr const char* socketPath = "/var/run/usbmuxd";
constexpr const char* turnPath = "/var/run/usbmuxd.quillcast-tests.lock";
constexpr auto patience = quillcast::testing::liveWaitLimit;

const char* daemonProgram() {
    for (const char* path : {"/usr/sbin/usbmuxd", "/usr/bin/usbmuxd", "/usr/local/sbin/usbmuxd"})
        if (::access(path, X_OK) == 0) return path;
    return nullptr;
}

bool exists(const char* path) {
    struct stat info;
    return ::lstat(path, &info) == 0;
}

// The exclusive hold on the lock file beside the daemon's socket, for the test's length; closing the
// file lets the next test (of this run or another) have its turn.
class DaemonTurn {
  public:
    DaemonTurn() = default;
    DaemonTurn(const DaemonTurn&) = delete;
    DaemonTurn& operator=(const DaemonTurn&) = delete;
    ~DaemonTurn() {
        if (fd_ >= 0) ::close(fd_);
    }
    // Waits while another test holds the turn; false when it kept it past the live wait limit.
    bool take() {
        fd_ = ::open(turnPath, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0) return false;
        const auto giveUp = std::chrono::steady_clock::now() + quillcast::testing::liveWaitLimit;
        while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR) return false;
            if (std::chrono::steady_clock::now() >= giveUp) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));  // polling the other run's hold
        }
        return true;
    }

  private:
    int fd_ = -1;
};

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

// Skips the test unless a daemon of our own can run.
#define START_REAL_DAEMON(daemon)                                                                     \
    const char* program = daemonProgram();                                                            \
    if (::geteuid() != 0) GTEST_SKIP() << "the real usbmux daemon needs root";                        \
    if (!program) GTEST_SKIP() << "no usbmuxd program installed (scripts/bootstrap installs it)";     \
    DaemonTurn turn;                                                                                  \
    if (!turn.take()) GTEST_SKIP() << "another test run kept " << turnPath << " too long";            \
    if (exists(socketPath)) GTEST_SKIP() << socketPath << " is in use; not starting a second daemon"; \
    RealDaemon daemon;                                                                                \
    ASSERT_TRUE(daemon.start(program)) << "usbmuxd did not come up"

TEST(LiveRealUSBMuxd, ListenSucceedsAndConnectToAnUnknownDeviceFails) {
    START_REAL_DAEMON(daemon);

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

// The live connection to the daemon, noting each reply that reaches the transport.
class NotingConnection final : public platform::UnixStreamConnection {
  public:
    NotingConnection(std::shared_ptr<platform::UnixStreamConnection> inner, std::shared_ptr<int> replies)
        : inner_(std::move(inner)), replies_(std::move(replies)) {}
    void setStateHandler(StateHandler handler) override { inner_->setStateHandler(std::move(handler)); }
    void start(std::shared_ptr<platform::DispatchQueue> queue) override { inner_->start(std::move(queue)); }
    void send(Bytes content, platform::NWSendCompletion completion) override {
        inner_->send(std::move(content), std::move(completion));
    }
    void receive(std::size_t minimum, std::size_t maximum, ReceiveHandler handler) override {
        inner_->receive(minimum, maximum,
                        [replies = replies_, handler = std::move(handler)](
                            Bytes content, bool complete, const std::optional<platform::NWError>& error) {
                            if (!error && !content.empty()) ++*replies;
                            handler(std::move(content), complete, error);
                        });
    }
    void cancel() override { inner_->cancel(); }
    platform::NWConnectionState state() const override { return inner_->state(); }

  private:
    std::shared_ptr<platform::UnixStreamConnection> inner_;
    std::shared_ptr<int> replies_;
};

class NoDevicesHub final : public USBDeviceHub {
  public:
    std::vector<platform::PropertyList> attachedDeviceTable() const override { return {}; }
};

TEST(LiveRealUSBMuxd, TheDeviceListQueryGetsAnEmptyListAndReportsUnattached) {
    START_REAL_DAEMON(daemon);
    {
        // The request and the reply readers as they are, on a connection of our own.
        auto queue = platform::DispatchQueue::make("test.real-usbmuxd-list");
        auto connection = platform::UnixStreamConnection::live(socketPath);
        auto replied = std::make_shared<std::promise<Bytes>>();  // the handlers may outlive a failed wait
        std::weak_ptr<platform::UnixStreamConnection> weak = connection;
        connection->start(queue);
        connection->send(USBMuxDeviceSnapshot::request(), platform::NWSendCompletion::idempotent());
        connection->receive(
            16, 16, [weak, replied](Bytes header, bool, const std::optional<platform::NWError>&) {
                auto length = USBMuxDeviceSnapshot::parseHeader(header);
                auto again = weak.lock();
                if (!length || !again) return replied->set_value({});
                again->receive(*length, *length,
                               [replied](Bytes payload, bool, const std::optional<platform::NWError>&) {
                                   replied->set_value(std::move(payload));
                               });
            });
        auto reply = replied->get_future();
        ASSERT_EQ(reply.wait_for(patience), std::future_status::ready);
        EXPECT_EQ(USBMuxDeviceSnapshot::parseDeviceList(reply.get()),
                  std::vector<USBMuxDeviceSnapshot::Device>{});
        connection->cancel();
    }
    platform::LiveExecutor executor;
    std::shared_ptr<USBTransport> transport;
    std::vector<USBWiredAttachment::State> reports;
    // Replies that had reached the transport's query (all on the main queue) when it reported.
    auto replies = std::make_shared<int>(0);
    std::optional<int> repliesAtReport;
    executor.mainQueue()->async([&] {
        transport = USBTransport::make({[] { return std::make_shared<NoDevicesHub>(); },
                                        std::make_shared<platform::NotificationCenter>(),
                                        std::make_shared<platform::UserDefaults>(), nullptr,
                                        [replies] {
                                            return std::make_shared<NotingConnection>(
                                                platform::UnixStreamConnection::live(socketPath), replies);
                                        }});
        transport->onWiredAttachment = [&](const USBWiredAttachment& report) {
            reports.push_back(report.state);
            if (report.state != USBWiredAttachment::State::unattached) return;
            repliesAtReport = *replies;
            executor.stopMain();
        };
        transport->start();
    });
    // Ends at the report. The query's own limit would report too; the daemon's answer (its header,
    // then its empty list) comes first.
    executor.runMainUntil(platform::DispatchTime::now() + quillcast::testing::liveWaitSeconds);
    EXPECT_EQ(repliesAtReport, 2) << "the report follows the daemon's answer, not the query's limit";
    executor.mainQueue()->async([&] {
        EXPECT_EQ(transport->snapshotConnection, nullptr);
        EXPECT_TRUE(transport->attachments.empty());
        transport->stop();
        transport.reset();
        executor.stopMain();
    });
    executor.runMainUntil(platform::DispatchTime::now() + quillcast::testing::liveWaitSeconds);
    EXPECT_EQ(reports, (std::vector<USBWiredAttachment::State>{USBWiredAttachment::State::enumerating,
                                                               USBWiredAttachment::State::unattached}));
}

}  // namespace
}  // namespace quillcast
