// An error as the platform's frameworks pass it to callbacks: a domain, a code and user information.
// Compared field by field. Plain value.
#pragma once

#include <map>
#include <string>

namespace quillcast::platform {

struct NSError {
    std::string domain;
    long code = 0;
    std::map<std::string, std::string> userInfo;

    friend bool operator==(const NSError&, const NSError&) = default;
};

}  // namespace quillcast::platform
