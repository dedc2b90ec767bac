// What the application scene holds: the one coordinator, made once by makeCoordinator unless the
// process is a test run, and never changed. Main thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "Quillcast_Mac/App/AppCoordinator.hpp"

namespace quillcast {

struct AppRuntime {
    using Environment = std::map<std::string, std::string, std::less<>>;

    std::shared_ptr<AppCoordinator> coordinator;  // absent while tests run

    // True when the test-case class is present, or when the environment holds any of the keys
    // "XCTestConfigurationFilePath", "XCTestBundlePath", "XCTestSessionIdentifier" (whatever their value).
    static bool isRunningTests(const Environment& environment, bool testCaseClassPresent);
    // A runtime whose coordinator `make` builds (the convenience coordinator by default), or none
    // under tests.
    static std::shared_ptr<AppRuntime> makeCoordinator(
        const Environment& environment, bool testCaseClassPresent,
        const std::function<std::shared_ptr<AppCoordinator>()>& make = AppCoordinator::makeDefault);
    // The process's environment.
    static Environment processEnvironment();
};

}  // namespace quillcast
