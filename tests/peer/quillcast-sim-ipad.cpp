// The simulated iPad as a program, for the run command: a usbmux daemon on a private socket with one
// iPad on its cable, which answers the Mac's dial with its Hello and device info. It prints a line
// when it is ready and runs until SIGINT or SIGTERM, then exits 0.
//
//   quillcast-sim-ipad --socket PATH
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>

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

        int received = 0;
        sigwait(&signals, &received);
        std::printf("sim-ipad: stopping\n");
        std::fflush(stdout);
    }
    return 0;
}
