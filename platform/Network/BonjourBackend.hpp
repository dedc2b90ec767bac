// Which Bonjour the live network stack uses: the registry inside the process (where only this
// process's listeners are found, at loopback) or the Avahi daemon on the LAN. The application chooses
// once at start-up: Avahi when the system's daemon answers, else the registry, and logs its choice.
// QUILLCAST_BONJOUR=avahi or =registry decides instead of the probe. Until a choice is made (tests),
// the registry serves unless QUILLCAST_BONJOUR=avahi. Thread-safe.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Dispatch/DispatchQueue.hpp"

namespace quillcast::platform {

class BonjourBackend {
  public:
    enum class Kind { registry, avahi };

    // How long the start-up probe waits for the daemon, and how often it asks.
    static constexpr double probeSeconds = 1.0;
    static constexpr double pollSeconds = 0.02;

    // One choice, made step by step so that nothing waits for it: what the environment says, whether
    // the build has Avahi, and whether the daemon runs, asked until it does or the probe's time is up.
    class Choice : public std::enable_shared_from_this<Choice> {
      public:
        struct Inputs {
            std::optional<Kind> given;           // QUILLCAST_BONJOUR
            bool built = false;                  // the build has the Avahi backend
            std::function<bool()> daemonRuns;    // asked once per step
        };
        // `made` runs once, on the thread of the step that decides, with the kind and the reason
        // (empty, "QUILLCAST_BONJOUR", "built_without_avahi" or "no_avahi_daemon").
        using Made = std::function<void(Kind kind, std::string_view reason)>;
        static std::shared_ptr<Choice> make(Inputs inputs, Made made);

        // Decides on `queue`: at once when the inputs allow it, else by asking every pollSeconds until
        // probeSeconds after the start. Once; later calls do nothing.
        void start(const std::shared_ptr<DispatchQueue>& queue);
        // The same on the calling thread, sleeping between the steps; answers the choice.
        Kind decideBlocking();
        std::optional<Kind> result() const;
        // Runs `then` on `queue` once the choice is made (queued at once when it is made already).
        void whenMade(std::shared_ptr<DispatchQueue> queue, std::function<void()> then);

        Choice(Inputs inputs, Made made) : inputs_(std::move(inputs)), made_(std::move(made)) {}

      private:
        // One step at `now` (seconds on the queue's clock); whether the choice is made.
        bool step(double now);
        void finish(Kind kind, std::string_view reason);
        void poll(std::shared_ptr<DispatchQueue> queue);

        Inputs inputs_;
        Made made_;
        mutable std::mutex mutex_;
        bool started_ = false;
        std::optional<double> deadline_;
        std::optional<Kind> kind_;
        std::vector<std::pair<std::shared_ptr<DispatchQueue>, std::function<void()>>> waiters_;
    };

    // Makes the process's choice (once; later calls return it, waiting for one under way) and logs it:
    // "bonjour_backend backend=avahi" or "bonjour_backend backend=registry reason=...".
    static Kind choose();
    // Makes the process's choice on `queue` without blocking the caller; the same log line when it is
    // made. Once per process, as choose().
    static void chooseLater(const std::shared_ptr<DispatchQueue>& queue);
    // Whether the process's choice was begun by chooseLater and is not made yet.
    static bool choosing();
    // Runs `then` on `queue` once the process's choice is made; queued at once when it is made or when
    // none is under way (tests).
    static void whenChosen(std::shared_ptr<DispatchQueue> queue, std::function<void()> then);
    // The choice, or what the environment says before one is made.
    static Kind current();
    static std::string_view name(Kind kind);
};

}  // namespace quillcast::platform
