// A simulated desktop for pencil activation tests: one 1440 x 900 main display, the window server
// with a background application's window and the frontmost application's window, the workspace and
// the process table that know both, this process, and the system processes that own desktop surfaces.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Quillcast_Mac/Input/PencilActivationRecords.hpp"
#include "Quillcast_Mac/Input/PencilActivationSystem.hpp"
#include "platform/AppKit/SimulatedWorkspace.hpp"
#include "platform/CoreGraphics/SimulatedDisplays.hpp"
#include "platform/CoreGraphics/SimulatedWindowServer.hpp"
#include "platform/Foundation/SimulatedProcessTable.hpp"

namespace quillcast::testing {

// Tests edit the windows list, directly or through window(), and then call publish(), because the
// server gets its list from setWindows and not from each edit. The constructor publishes once, so
// a fresh desktop can be queried straight away.
struct SimulatedDesktop {
    static constexpr std::int32_t ownPID = 4242;
    static constexpr std::int32_t targetPID = 501;  // a background application
    static constexpr std::int32_t frontPID = 502;   // the frontmost application
    static constexpr std::int32_t windowServerPID = 88;
    static constexpr std::int32_t dockPID = 90;
    static constexpr std::int32_t finderPID = 91;
    static constexpr std::uint32_t targetWindow = 31;
    static constexpr std::uint32_t frontWindow = 32;
    static constexpr platform::CGRect mainBounds{0, 0, 1440, 900};
    static constexpr platform::CGRect targetBounds{100, 100, 400, 300};
    static constexpr platform::CGRect frontBounds{700, 100, 400, 300};
    // Lies inside targetBounds, which spans x 100 to 500 and y 100 to 400, and outside
    // frontBounds, which starts at x 700.
    static constexpr platform::CGPoint onTarget{150, 150};

    SimulatedDesktop() {
        displays->configure({{1, "9C2B5C0A-3E7D-4C1B-9F5A-2D6E8B1C4A70", mainBounds, true, 0}}, 1);
        server->setMainDisplayHeight(mainBounds.size.height);
        // The first entry spells out the pair type because the list's element type is deduced from
        // it; the others convert to it. Adding the pid to the seconds gives each process its own
        // start time, for example 1790000501 for pid 501.
        for (auto [pid, path] :
             {std::pair<std::int32_t, const char*>{ownPID,
                                                   "/Applications/Quillcast.app/Contents/MacOS/Quillcast"},
              {targetPID, "/Applications/Paint.app/Contents/MacOS/Paint"},
              {frontPID, "/Applications/Notes.app/Contents/MacOS/Notes"},
              {windowServerPID,
               "/System/Library/PrivateFrameworks/SkyLight.framework/Resources/WindowServer"},
              {dockPID, "/System/Library/CoreServices/Dock.app/Contents/MacOS/Dock"},
              {finderPID, "/System/Library/CoreServices/Finder.app/Contents/MacOS/Finder"}})
            processes->start(pid, {1'790'000'000u + static_cast<std::uint64_t>(pid), 250'000}, path);
        // The window server's pid is left out: the process table has it, but it is not launched in
        // the workspace.
        for (std::int32_t pid : {ownPID, targetPID, frontPID, dockPID, finderPID}) workspace->launch(pid);
        workspace->setFrontmost(frontPID);
        windows = {
            {frontWindow, frontPID, 0, 1.0, true, frontBounds, "Notes"},
            {targetWindow, targetPID, 0, 1.0, true, targetBounds, "Paint"},
        };
        publish();
    }

    void publish() { server->setWindows(windows); }

    // Returns a reference into windows, so an edit changes the list in place; adding or removing
    // windows can invalidate it. A number that matches nothing yields the first window, so the
    // list must not be empty.
    platform::SimulatedWindowServer::Window& window(std::uint32_t number) {
        for (auto& w : windows)
            if (w.number == number) return w;
        return windows.front();
    }

    // A pid without a start time in the process table yields zero seconds and microseconds rather
    // than a failure.
    PencilActivationRecords::ApplicationIdentity identity(std::int32_t pid) const {
        auto start = processes->startTime(pid);
        return {pid, start ? start->seconds : 0, start ? start->microseconds : 0};
    }

    // Passes on the objects the desktop itself holds, so a test can go on changing them through
    // its own members. Three entries stay null.
    PencilActivationSystem system() const {
        return {server, displays, workspace, nullptr, processes, nullptr, nullptr};
    }

    std::shared_ptr<platform::SimulatedWindowServer> server = platform::SimulatedWindowServer::make();
    std::shared_ptr<platform::SimulatedDisplays> displays = std::make_shared<platform::SimulatedDisplays>();
    std::shared_ptr<platform::SimulatedWorkspace> workspace = platform::SimulatedWorkspace::make();
    std::shared_ptr<platform::SimulatedProcessTable> processes =
        std::make_shared<platform::SimulatedProcessTable>(ownPID);
    std::vector<platform::SimulatedWindowServer::Window> windows;
};

}  // namespace quillcast::testing
