/*
 * Gives each kind of refusal its fixed text, which the exception's constructor copies into its
 * message.
 */
#include "Quillcast_Mac/App/UpdatePolicyError.hpp"

namespace quillcast {

std::string_view UpdatePolicyError::errorDescription(Kind kind) {
    // There is no default case, so compilers that warn about unhandled enumerators point here when
    // a kind is added. The views refer to string literals and therefore never dangle.
    switch (kind) {
        case Kind::notInThisBuild:
            return "Updates are not available in this build.";
        case Kind::invalidConfiguration:
            return "Secure updates are not configured correctly. Install a verified Quillcast release or "
                   "contact "
                   "support.";
        case Kind::untrustedRelease:
            return "The update does not match Quillcast's trusted release policy. Nothing was installed.";
        case Kind::shutdownUnavailable:
            return "Quillcast could not prepare a safe restart. Please try again after finishing your input.";
    }
    return "";
}

}  // namespace quillcast
