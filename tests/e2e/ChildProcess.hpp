// A program of the build (the application, the run command) started as a process of its own: its
// arguments, its environment over the test's, its standard output and error together in a file, and
// waits for its end bounded on the wall clock. A process still running when the object goes is killed.
// Test thread only.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace quillcast::e2e {

class ChildProcess {
  public:
    struct Options {
        std::vector<std::string> arguments;                     // after the program's name
        std::map<std::string, std::optional<std::string>> environment;  // set, or removed when empty
        // Started as a shell starts a background job: with SIGINT ignored.
        bool interruptIgnored = false;
    };

    ChildProcess(const std::string& program, const Options& options, std::string outputPath)
        : outputPath_(std::move(outputPath)) {
        std::vector<std::string> argv;
        if (options.interruptIgnored) {
            argv = {"/bin/sh", "-c", "trap '' INT; exec \"$0\" \"$@\"", program};
        } else {
            argv = {program};
        }
        argv.insert(argv.end(), options.arguments.begin(), options.arguments.end());
        std::map<std::string, std::string> variables;
        for (char** entry = environ; *entry; ++entry) {
            const std::string text(*entry);
            const auto equals = text.find('=');
            if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
        }
        for (const auto& [name, value] : options.environment) {
            if (value)
                variables[name] = *value;
            else
                variables.erase(name);
        }
        std::vector<std::string> envp;
        for (const auto& [name, value] : variables) envp.push_back(name + "=" + value);

        std::vector<char*> argPointers, envPointers;
        for (auto& a : argv) argPointers.push_back(a.data());
        argPointers.push_back(nullptr);
        for (auto& e : envp) envPointers.push_back(e.data());
        envPointers.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, outputPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        // The child starts with no signal blocked and the default actions, whatever the test runner has.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none, defaults;
        sigemptyset(&none);
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGINT);
        sigaddset(&defaults, SIGTERM);
        sigaddset(&defaults, SIGHUP);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        if (::posix_spawn(&pid_, argPointers[0], &actions, &attributes, argPointers.data(), envPointers.data()) !=
            0)
            pid_ = -1;
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            int ignored = 0;
            ::waitpid(pid_, &ignored, 0);
        }
    }

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // Sends `signal` after `delay`.
    void signalAfter(int signal, std::chrono::milliseconds delay) {
        std::this_thread::sleep_for(delay);
        ::kill(pid_, signal);
    }

    // Waits until the process's main thread blocks every one of `signals` (/proc's SigBlk), within
    // `seconds`; whether it did.
    bool waitUntilBlocking(std::initializer_list<int> signals, double seconds) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        unsigned long long wanted = 0;
        for (int signal : signals) wanted |= 1ULL << (signal - 1);
        while (std::chrono::steady_clock::now() < limit) {
            std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
            for (std::string line; std::getline(status, line);) {
                if (line.rfind("SigBlk:", 0) != 0) continue;
                const auto blocked = std::stoull(line.substr(7), nullptr, 16);
                // pthread_create blocks every signal for a moment; SIGUSR2 tells that moment apart.
                const auto usr2 = 1ULL << (SIGUSR2 - 1);
                if ((blocked & wanted) == wanted && (blocked & usr2) == 0) return true;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return false;
    }

    // The status as waitpid reports it once the process has ended, within `seconds`; `whileWaiting`
    // runs between checks (a test's main loop), else the test thread sleeps a little.
    std::optional<int> waitForExit(double seconds, const std::function<void()>& whileWaiting = {}) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!status_ && pid_ > 0) {
            int status = 0;
            const pid_t ended = ::waitpid(pid_, &status, WNOHANG);
            if (ended == pid_) {
                status_ = status;
                break;
            }
            if (std::chrono::steady_clock::now() > limit) break;
            if (whileWaiting)
                whileWaiting();
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return status_;
    }

    // Waits until its output holds `text`, within `seconds`; whether it did.
    bool waitForOutput(const std::string& text, double seconds) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (output().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > limit) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    // Everything it wrote so far.
    std::string output() const {
        std::ifstream file(outputPath_);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    // "exit 0", "exit 2", "signal 15": how a status reads in a failure message.
    static std::string describe(std::optional<int> status) {
        if (!status) return "still running";
        if (WIFEXITED(*status)) return "exit " + std::to_string(WEXITSTATUS(*status));
        if (WIFSIGNALED(*status)) return "signal " + std::to_string(WTERMSIG(*status));
        return "status " + std::to_string(*status);
    }

  private:
    std::string outputPath_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

}  // namespace quillcast::e2e
