// The simulated iPad as a program, for the run command: a usbmux daemon on a private socket with one
// iPad on its cable. It prints a line when it is ready and runs until SIGINT or SIGTERM, then exits 0.
//
//   quillcast-sim-ipad --socket PATH
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tests/peer/FakeUSBMuxDaemon.hpp"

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

    using quillcast::platform::PropertyList;
    {
        quillcast::peer::FakeUSBMuxDaemon daemon(socketPath);
        daemon.attach(deviceID, {{"ConnectionType", PropertyList("USB")},
                                 {"DeviceID", PropertyList(deviceID)},
                                 {"SerialNumber", PropertyList("QUILLCAST-SIM-IPAD")},
                                 {"ProductID", PropertyList(std::int64_t{0x12ab})},
                                 {"ConnectionSpeed", PropertyList(std::int64_t{480000000})}});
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
