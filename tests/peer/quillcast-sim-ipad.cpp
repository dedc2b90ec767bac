// The simulated iPad as a program, for the run command: a usbmux daemon on a private socket with one
// iPad on its cable, which answers the Mac's dial with its Hello and device info and, once the Mac has
// sent it the active area, draws one pencil stroke. It prints a line when it is ready and one when the
// stroke is sent, and runs until SIGINT or SIGTERM, then exits 0.
//
//   quillcast-sim-ipad --socket PATH
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "tests/peer/FakeUSBMuxDaemon.hpp"
#include "tests/peer/USBPeer.hpp"

namespace {

constexpr std::int64_t deviceID = 1;

void usage() {
    std::fprintf(stderr, "usage: quillcast-sim-ipad --socket PATH\n");
}

}  // namespace

int main(int argc, char** argv) {
    std::string socketPath;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--socket") == 0 && i + 1 < argc) {
            socketPath = argv[++i];
        } else {
            usage();
            return 2;
        }
    }
    if (socketPath.empty()) {
        usage();
        return 2;
    }

    // A shell starts background jobs with SIGINT ignored, and an ignored signal never reaches sigwait.
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before the daemon's threads exist

    {
        quillcast::peer::FakeUSBMuxDaemon daemon(socketPath);
        quillcast::peer::USBPeer::Options options;
        options.deviceID = deviceID;
        quillcast::peer::USBPeer ipad(daemon, options);  // says Hello to the Mac when it connects
        std::printf("sim-ipad: usbmux daemon on %s, iPad attached (device %lld)\n", socketPath.c_str(),
                    static_cast<long long>(deviceID));
        std::fflush(stdout);

        // The stroke waits for the Mac's active area, which it sends once it maps onto a display.
        std::atomic<bool> stopping = false;
        std::thread pencil([&] {
            while (!stopping.load()) {
                if (!ipad.waitForFrame(quillcast::FrameType::activeArea, 0.1)) continue;
                if (ipad.sendStroke()) {
                    std::printf("sim-ipad: stroke sent\n");
                    std::fflush(stdout);
                }
                return;
            }
        });

        int received = 0;
        sigwait(&signals, &received);
        stopping = true;
        pencil.join();
        std::printf("sim-ipad: stopping\n");
        std::fflush(stdout);
    }
    return 0;
}
