/*
 * Reads the process's environment into a map and decides from such a map whether a runtime gets a
 * coordinator. Under tests the factory is not called at all and the runtime comes back empty, so
 * callers test its coordinator.
 */
#include "Quillcast_Mac/Shell/AppRuntime.hpp"

#include <array>
#include <string_view>

extern char** environ;

namespace quillcast {

bool AppRuntime::isRunningTests(const Environment& environment, bool testCaseClassPresent) {
    if (testCaseClassPresent) return true;
    constexpr std::array<std::string_view, 3> keys{"XCTestConfigurationFilePath", "XCTestBundlePath",
                                                   "XCTestSessionIdentifier"};
    for (std::string_view key : keys)
        if (environment.contains(key)) return true;
    return false;
}

std::shared_ptr<AppRuntime> AppRuntime::makeCoordinator(
    const Environment& environment, bool testCaseClassPresent,
    const std::function<std::shared_ptr<AppCoordinator>()>& make) {
    auto runtime = std::make_shared<AppRuntime>();
    if (!isRunningTests(environment, testCaseClassPresent)) runtime->coordinator = make();
    return runtime;
}

AppRuntime::Environment AppRuntime::processEnvironment() {
    Environment environment;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        const auto equals = text.find('=');
        if (equals == std::string_view::npos) continue;
        // Splits at the first '=' only: "A=b=c" becomes the name A with the value "b=c". Of two
        // entries with one name, emplace keeps the first.
        environment.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
    return environment;
}

}  // namespace quillcast
