// The standard folders the file manager names and the names it shows for files. On Linux the user
// domain is $HOME (the pictures folder is $HOME/Pictures, the documents folder $HOME/Documents,
// nothing without a home) and the local domain's application folder is "/Applications" when that
// folder exists. Thread-safe.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/Foundation/URL.hpp"

namespace quillcast::platform::FileManager {

enum class SearchPathDirectory { applicationDirectory, picturesDirectory, documentDirectory };
enum class SearchPathDomain { user, local };

// The folders of that kind in that domain, as directory URLs, best first; empty when there is none.
std::vector<URL> urls(SearchPathDirectory directory, SearchPathDomain domain);

// The user's home folder ($HOME when it is an absolute path), or nothing.
std::optional<URL> homeDirectoryForCurrentUser();

// The name shown for the file at `path`: its last path component ("/" for the root).
std::string displayName(const std::string& path);

}  // namespace quillcast::platform::FileManager
