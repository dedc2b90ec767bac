/*
 * Loads the scenario catalog from a packaged JSON resource and keeps it for the life of the
 * process. A resource that cannot be located skips reading and gives an empty catalog.
 */
#include "Quillcast_Mac/Input/PencilCatalog.hpp"

#include "platform/Foundation/Files.hpp"

namespace quillcast {

namespace {
constexpr const char* defaultsKey = "defaults";
constexpr const char* templatesKey = "templates";
}  // namespace

const PencilCatalog& PencilCatalog::shared() {
    static const PencilCatalog catalog = [] {
        auto path = platform::Files::resourcePath(resourceName, resourceExtension, resourceFolder);
        return path ? readOrEmpty(*path) : PencilCatalog();
    }();
    return catalog;
}

PencilCatalog PencilCatalog::readOrEmpty(const std::string& path) {
    // Only file and decoding errors become an empty catalog; any other exception passes through,
    // and under shared() would leave the static unset, so the next call tries again.
    try {
        return platform::decodeJSON<PencilCatalog>(platform::Files::read(path));
    } catch (const platform::FileError&) {
        return {};
    } catch (const platform::JSONDecodingError&) {
        return {};
    }
}

PencilCatalog PencilCatalog::fromJSON(const platform::JSONDecoder& decoder) {
    // Both lists have the same type, so swapping them would still compile.
    return {decoder.require<std::vector<PencilScenario>>(defaultsKey),
            decoder.require<std::vector<PencilScenario>>(templatesKey)};
}

platform::JSON PencilCatalog::toJSON() const {
    return platform::JSONEncoder().set(defaultsKey, defaults).set(templatesKey, templates).take();
}

}  // namespace quillcast
