// Why the application refuses to update: a build that carries no update key (a normal source build),
// an insecure configuration, a release outside the trusted policy, or no safe way to stop input first.
// The texts are shown to the user as they are.
#pragma once

#include <stdexcept>
#include <string_view>

namespace quillcast {

class UpdatePolicyError : public std::runtime_error {
  public:
    enum class Kind { notInThisBuild, invalidConfiguration, untrustedRelease, shutdownUnavailable };

    explicit UpdatePolicyError(Kind kind)
        : std::runtime_error(std::string(errorDescription(kind))), kind_(kind) {}
    Kind kind() const { return kind_; }

    static std::string_view errorDescription(Kind kind);

  private:
    Kind kind_;
};

}  // namespace quillcast
