// An application bundle as code that serves its packaged resources sees it: the folder of resources,
// when the bundle has one. `main()` is the application's own (Files::resourcesDirectory()); tests build
// bundles over temporary folders, or without resources. Plain value; thread-safe.
#pragma once

#include <optional>
#include <string>

#include "platform/Foundation/URL.hpp"

namespace quillcast::platform {

class Bundle {
  public:
    // A bundle whose resources lie in `resourcesDirectory`, or one without resources.
    explicit Bundle(std::optional<std::string> resourcesDirectory);
    static const Bundle& main();

    // The resources folder as a directory URL; nothing for a bundle without resources.
    std::optional<URL> resourceURL() const;

  private:
    std::optional<std::string> resourcesDirectory_;
};

}  // namespace quillcast::platform
