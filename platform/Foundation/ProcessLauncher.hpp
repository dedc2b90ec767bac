// Child processes, as Process (NSTask) has them: an executable by path with its arguments, never a
// shell unless the executable is one, and a termination handler told how the child ended. The live
// launcher is posix_spawn with one waiter thread per child; the recording one starts nothing and lets
// tests end its children. Implementations are thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillcast::platform {

// How a child ended: a normal exit with its status, or an uncaught signal with its number.
struct ProcessTermination {
    enum class Reason : std::uint8_t { exit, uncaughtSignal };
    Reason reason = Reason::exit;
    int status = 0;
    friend bool operator==(const ProcessTermination&, const ProcessTermination&) = default;
};

// A child could not be started; what() is the description the user may read.
class ProcessLaunchError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class LaunchedProcess {
  public:
    virtual ~LaunchedProcess() = default;
    virtual std::int32_t processIdentifier() const = 0;
    // True until the child has ended.
    virtual bool isRunning() const = 0;
    // Ends the child at once (SIGKILL); nothing once it has ended. Its handler then reports the signal.
    virtual void kill() = 0;
};

class ProcessLauncher {
  public:
    // Called once, on a thread of the launcher's own, when the child has ended.
    using TerminationHandler = std::function<void(ProcessTermination)>;

    virtual ~ProcessLauncher() = default;
    // Starts `executable` (an absolute path, not searched for) with argv[0] the path itself and then
    // `arguments`, in this process's environment. Throws ProcessLaunchError when it cannot start; the
    // handler is then never called.
    virtual std::shared_ptr<LaunchedProcess> launch(const std::string& executable,
                                                    const std::vector<std::string>& arguments,
                                                    TerminationHandler onTermination) = 0;
};

// posix_spawn. The waiter thread is detached and holds only the child's record, so nothing waits for it.
class LiveProcessLauncher final : public ProcessLauncher {
  public:
    static std::shared_ptr<LiveProcessLauncher> shared();
    std::shared_ptr<LaunchedProcess> launch(const std::string& executable,
                                            const std::vector<std::string>& arguments,
                                            TerminationHandler onTermination) override;
};

// Starts nothing: records every launch; a test ends a child with finish(), or makes launching fail.
class RecordingProcessLauncher final : public ProcessLauncher {
  public:
    struct Launch {
        std::string executable;
        std::vector<std::string> arguments;
    };
    class Child;

    std::shared_ptr<LaunchedProcess> launch(const std::string& executable,
                                            const std::vector<std::string>& arguments,
                                            TerminationHandler onTermination) override;

    // With a text, every launch throws ProcessLaunchError with it; empty: launches succeed.
    void setLaunchFailure(std::string description);
    std::vector<Launch> launches() const;
    // The children started, in order; each ends once, by finish() or kill().
    std::vector<std::shared_ptr<Child>> children() const;

  private:
    mutable std::mutex mutex_;
    std::string failure_;
    std::vector<Launch> launches_;
    std::vector<std::shared_ptr<Child>> children_;
};

class RecordingProcessLauncher::Child final : public LaunchedProcess {
  public:
    Child(std::int32_t pid, TerminationHandler handler) : pid_(pid), handler_(std::move(handler)) {}
    std::int32_t processIdentifier() const override { return pid_; }
    bool isRunning() const override;
    // Recorded; the child then ends by SIGKILL.
    void kill() override;
    int killCount() const;
    // Ends the child as given and calls its handler on the calling thread; nothing when it has ended.
    void finish(ProcessTermination termination);

  private:
    const std::int32_t pid_;
    mutable std::mutex mutex_;
    TerminationHandler handler_;
    bool running_ = true;
    int kills_ = 0;
};

}  // namespace quillcast::platform
