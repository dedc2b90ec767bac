#include "platform/Foundation/Bundle.hpp"

#include "platform/Foundation/Files.hpp"

namespace quillcast::platform {

Bundle::Bundle(std::optional<std::string> resourcesDirectory)
    : resourcesDirectory_(std::move(resourcesDirectory)) {}

const Bundle& Bundle::main() {
    static const Bundle bundle(Files::resourcesDirectory());
    return bundle;
}

std::optional<URL> Bundle::resourceURL() const {
    if (!resourcesDirectory_) return std::nullopt;
    return URL::fileURL(*resourcesDirectory_, true);
}

}  // namespace quillcast::platform
