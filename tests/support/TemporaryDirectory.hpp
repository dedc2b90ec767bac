// A fresh folder under /tmp for one test, removed with everything in it when the object goes.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace quillcast::testing {

class TemporaryDirectory {
public:
    explicit TemporaryDirectory(const std::string& prefix = "quillcast-test") {
        std::string pattern = "/tmp/" + prefix + "-XXXXXX";
        path_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
    }
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
    ~TemporaryDirectory() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }

    const std::string& path() const { return path_; }
    // Entries directly in `folder` (the temporary folder when empty).
    std::size_t countEntries(const std::string& folder = {}) const {
        return static_cast<std::size_t>(
            std::distance(std::filesystem::directory_iterator(folder.empty() ? path_ : folder), {}));
    }

private:
    std::string path_;
};

}  // namespace quillcast::testing
