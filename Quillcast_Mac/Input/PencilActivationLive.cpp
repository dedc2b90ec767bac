// The live wiring of pencil activation: the system's services and the live collaborators over them.
#include "Quillcast_Mac/Input/LivePencilActivationGuardFactory.hpp"
#include "Quillcast_Mac/Input/LivePencilActivationRequester.hpp"
#include "Quillcast_Mac/Input/LivePencilActivationResolver.hpp"
#include "Quillcast_Mac/Input/LivePencilActivationScheduler.hpp"
#include "Quillcast_Mac/Input/PencilActivationCompatibility.hpp"
#include "Quillcast_Mac/Input/PencilActivationSystem.hpp"
#include "platform/Accessibility/SimulatedAccessibility.hpp"
#include "platform/AppKit/SimulatedWorkspace.hpp"
#include "platform/CoreGraphics/SimulatedDisplays.hpp"
#include "platform/CoreGraphics/SimulatedEventTaps.hpp"
#include "platform/CoreGraphics/SimulatedWindowServer.hpp"
#include "platform/Dispatch/DispatchClock.hpp"
#include "platform/Dispatch/DispatchQueue.hpp"
#include "platform/Foundation/OperatingSystemVersion.hpp"
#include "platform/Foundation/ProcessTable.hpp"
#include "platform/Foundation/Thread.hpp"
#include "platform/Precondition.hpp"

namespace quillcast {

// Fills the struct by position, so this order must follow the field declarations. Each call makes
// a new process table and a new thread starter; the other five services come from their own
// accessors.
PencilActivationSystem PencilActivationSystem::system() {
    return {platform::SimulatedWindowServer::system(),      platform::SimulatedDisplays::system(),
            platform::SimulatedWorkspace::system(),         platform::SimulatedAccessibility::system(),
            std::make_shared<platform::LiveProcessTable>(), platform::SimulatedEventTaps::system(),
            std::make_shared<platform::LiveThreadStarter>()};
}

std::shared_ptr<PencilActivationCompatibility> PencilActivationCompatibility::makeLive(
    const PencilActivationSystem& system, Admission admission, StateChanged stateChanged) {
    // Checks all seven pointers before any is used, since the level lookup and the currentPID()
    // call below dereference them with no test of their own.
    QC_PRECONDITION(system.windowServer && system.displays && system.workspace && system.accessibility &&
                        system.processes && system.taps && system.threads,
                    "live pencil activation needs every system service");
    // The closure captures its own shared pointer, so the window server stays alive for as long as
    // the lookup does, even after the caller's `system` is gone.
    auto levels = std::make_shared<const LivePencilActivationResolver::Levels>(
        [server = system.windowServer](platform::CGWindowLevelKey key) {
            return server->windowLevelForKey(key);
        });
    // Initialised by position: resolver, requester, scheduler, guard factory. The resolver also
    // receives this process's pid, and `levels` is moved because nothing below needs it.
    Collaborators collaborators{
        std::make_shared<LivePencilActivationResolver>(LivePencilActivationResolver::liveEnvironment(system),
                                                       system.processes->currentPID(), std::move(levels)),
        LivePencilActivationRequester::make(
            LivePencilActivationRequester::Accessibility::live(system.accessibility)),
        std::make_shared<LivePencilActivationScheduler>(),
        std::make_shared<LivePencilActivationGuardFactory>(system.taps, system.threads,
                                                           platform::DispatchQueue::main())};
    // The clock goes in as a closure so that the time can be read afresh at each use, in the
    // system uptime that request deadlines are measured in; the major version is read once, here.
    return make(
        std::move(collaborators), [] { return platform::systemUptime(); },
        platform::OperatingSystemVersion::current().majorVersion, std::move(admission),
        std::move(stateChanged));
}

// Delegates to the overload above with the process's own services, so both paths share the same
// check and wiring.
std::shared_ptr<PencilActivationCompatibility> PencilActivationCompatibility::makeLive(
    Admission admission, StateChanged stateChanged) {
    return makeLive(PencilActivationSystem::system(), std::move(admission), std::move(stateChanged));
}

}  // namespace quillcast
