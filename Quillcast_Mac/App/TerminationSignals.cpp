#include "Quillcast_Mac/App/TerminationSignals.hpp"

#include <pthread.h>
#include <signal.h>

#include <array>
#include <atomic>
#include <thread>

namespace quillcast {

namespace {

constexpr std::array<int, 3> signalNumbers{SIGINT, SIGTERM, SIGHUP};

// Constant-initialized, so block() may run before any static initializer.
std::atomic<bool> waiterRuns{false};
std::atomic<bool> stopping{false};
std::atomic<int> caughtBeforeWaiting{0};
pthread_t waiterHandle{};
std::thread waiter;  // main thread only

sigset_t signalSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int number : signalNumbers) sigaddset(&set, number);
    return set;
}

// On a thread that has the signals unblocked (one a library started before they were blocked).
extern "C" void handOnTerminationSignal(int signal) {
    if (waiterRuns.load()) {
        pthread_kill(waiterHandle, signal);
        return;
    }
    caughtBeforeWaiting.store(signal);
}

}  // namespace

void TerminationSignals::block() {
    const sigset_t set = signalSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // Not ignored any more, so a pending one is kept until it is taken; not the default action, so a
    // thread that has them unblocked hands them on instead of ending the process.
    struct sigaction action {};
    action.sa_handler = handOnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : signalNumbers) sigaction(number, &action, nullptr);
}

void TerminationSignals::startWaiting(std::function<void(int signal)> received) {
    if (waiter.joinable()) return;
    block();
    stopping = false;
    waiter = std::thread([received = std::move(received)] {
        const sigset_t set = signalSet();
        int signal = 0;
        while (sigwait(&set, &signal) != 0) {
        }
        waiterRuns = false;
        if (!stopping.load()) received(signal);
    });
    waiterHandle = waiter.native_handle();
    waiterRuns = true;
    if (const int early = caughtBeforeWaiting.exchange(0)) pthread_kill(waiterHandle, early);
}

void TerminationSignals::stopWaiting() {
    if (!waiter.joinable()) return;
    stopping = true;
    // Wakes the waiting thread, which takes the signal and returns without handing it on.
    if (waiterRuns.load()) pthread_kill(waiterHandle, SIGTERM);
    waiter.join();
}

}  // namespace quillcast
