/*
 * Starts child processes and reports how each ended, either for real or as a recording. The live
 * launch() spawns the child, wraps its identifier in a LiveChild and gives that to a detached
 * thread, which blocks in wait() and then calls the handler. The recording launch() notes the
 * request and makes a Child that ends through finish() or kill(). In both, a flag under the
 * child's own mutex says whether it is still running, and the handler is called with that mutex
 * released.
 */
#include "platform/Foundation/ProcessLauncher.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace quillcast::platform {

namespace {

// One live child. The waiter marks it ended under the lock before reaping it, so kill() never signals
// a process identifier that the system may have handed to another process.
class LiveChild final : public LaunchedProcess {
  public:
    explicit LiveChild(pid_t pid) : pid_(pid) {}
    std::int32_t processIdentifier() const override { return pid_; }
    bool isRunning() const override {
        std::lock_guard lock(mutex_);
        return !ended_;
    }
    void kill() override {
        std::lock_guard lock(mutex_);
        if (!ended_) ::kill(pid_, SIGKILL);
    }
    // On the waiter thread: blocks until the child ends, reaps it and says how it ended.
    ProcessTermination wait() {
        siginfo_t info{};
        // WNOWAIT leaves the ended child unreaped, so its identifier stays taken and this long
        // wait can run without the lock, leaving kill() and isRunning() free to take it.
        while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
        }
        int status = 0;
        {
            std::lock_guard lock(mutex_);
            ended_ = true;
            // Once waitid has seen the end, this collects the status at once, so the lock is held
            // only briefly.
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
        // A child that exits with 3 gives {exit, 3}; one ended by SIGKILL gives {uncaughtSignal,
        // 9}.
        if (WIFEXITED(status)) return {ProcessTermination::Reason::exit, WEXITSTATUS(status)};
        if (WIFSIGNALED(status)) return {ProcessTermination::Reason::uncaughtSignal, WTERMSIG(status)};
        return {ProcessTermination::Reason::uncaughtSignal, 0};
    }

  private:
    const pid_t pid_;
    mutable std::mutex mutex_;
    bool ended_ = false;
};

std::string spawnFailure(const std::string& executable, int error) {
    std::string text = "The process ";
    text.append(executable).append(" could not be started: ").append(std::strerror(error));
    return text;
}

}  // namespace

std::shared_ptr<LiveProcessLauncher> LiveProcessLauncher::shared() {
    static const auto launcher = std::make_shared<LiveProcessLauncher>();
    return launcher;
}

std::shared_ptr<LaunchedProcess> LiveProcessLauncher::launch(const std::string& executable,
                                                             const std::vector<std::string>& arguments,
                                                             TerminationHandler onTermination) {
    std::vector<char*> argv;
    // Two extra slots, for the path and the closing null: two arguments make four entries.
    argv.reserve(arguments.size() + 2);
    // The entries borrow the callers' strings, which outlive the spawn call; the casts only
    // satisfy its signature.
    argv.push_back(const_cast<char*>(executable.c_str()));
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    // The child starts with no signal blocked and the termination signals at their defaults, whatever
    // this process's threads block or ignore.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int error = ::posix_spawn(&pid, executable.c_str(), nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    // posix_spawn returns its error number instead of setting errno.
    if (error != 0) throw ProcessLaunchError(spawnFailure(executable, error));

    auto child = std::make_shared<LiveChild>(pid);
    // The thread shares ownership of the child, so the record lasts until the wait is over even if
    // the caller drops its pointer. A short-lived child's handler may run before launch() has
    // returned.
    std::thread([child, handler = std::move(onTermination)] {
        const ProcessTermination termination = child->wait();
        if (handler) handler(termination);
    }).detach();
    return child;
}

// --- Recording --------------------------------------------------------------------------------------

std::shared_ptr<LaunchedProcess> RecordingProcessLauncher::launch(const std::string& executable,
                                                                  const std::vector<std::string>& arguments,
                                                                  TerminationHandler onTermination) {
    std::lock_guard lock(mutex_);
    // Recorded before the failure check, so a launch that throws still shows up in launches().
    launches_.push_back({executable, arguments});
    if (!failure_.empty()) throw ProcessLaunchError(failure_);
    // Identifiers count up from 40000 by children made: the first is 40000, the second 40001, and
    // a failed launch uses none.
    auto child = std::make_shared<Child>(static_cast<std::int32_t>(40000 + children_.size()),
                                         std::move(onTermination));
    children_.push_back(child);
    return child;
}

void RecordingProcessLauncher::setLaunchFailure(std::string description) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(description);
}

std::vector<RecordingProcessLauncher::Launch> RecordingProcessLauncher::launches() const {
    std::lock_guard lock(mutex_);
    return launches_;
}

std::vector<std::shared_ptr<RecordingProcessLauncher::Child>> RecordingProcessLauncher::children() const {
    std::lock_guard lock(mutex_);
    return children_;
}

bool RecordingProcessLauncher::Child::isRunning() const {
    std::lock_guard lock(mutex_);
    return running_;
}

int RecordingProcessLauncher::Child::killCount() const {
    std::lock_guard lock(mutex_);
    return kills_;
}

void RecordingProcessLauncher::Child::kill() {
    {
        std::lock_guard lock(mutex_);
        ++kills_;
    }
    // The lock must be released first, since finish() takes the same non-recursive mutex. Killing
    // an ended child still raises the count, but finish() then returns early.
    finish({ProcessTermination::Reason::uncaughtSignal, SIGKILL});
}

void RecordingProcessLauncher::Child::finish(ProcessTermination termination) {
    TerminationHandler handler;
    {
        std::lock_guard lock(mutex_);
        if (!running_) return;
        running_ = false;
        // Taken out under the lock and called after it, so the handler may itself use isRunning()
        // or kill() on this child without deadlock.
        handler = std::move(handler_);
    }
    if (handler) handler(termination);
}

}  // namespace quillcast::platform
