// The system services live pencil activation runs on: the window server, the displays, the workspace,
// the accessibility server, the process table, event taps and the thread starter of the input guard.
// system() gives the process's own; tests build one from simulated parts.
#pragma once

#include <memory>

namespace quillcast {

namespace platform {
class Accessibility;
class CGDisplays;
class CGEventTaps;
class CGWindowServer;
class NSWorkspace;
class ProcessTable;
class ThreadStarter;
}  // namespace platform

struct PencilActivationSystem {
    std::shared_ptr<platform::CGWindowServer> windowServer;
    std::shared_ptr<platform::CGDisplays> displays;
    std::shared_ptr<platform::NSWorkspace> workspace;
    std::shared_ptr<platform::Accessibility> accessibility;
    std::shared_ptr<platform::ProcessTable> processes;
    std::shared_ptr<platform::CGEventTaps> taps;
    std::shared_ptr<platform::ThreadStarter> threads;

    // The process's services: on Linux the simulated window server, displays, workspace and
    // accessibility server, the /proc process table, the process's event taps and live threads.
    static PencilActivationSystem system();
};

}  // namespace quillcast
