// The errors of the software-update framework: a numeric code in the framework's domain and a text for
// the user. Texts never carry feed or archive bytes, keys or signatures, so they may be shown or logged.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace quillcast::platform {

class SoftwareUpdateError : public std::runtime_error {
  public:
    static constexpr std::string_view domain = "com.quillcast.update";

    // Codes never change: they are compared by callers across releases.
    enum class Code {
        noUpdateFound = 1001,
        invalidConfiguration = 1002,  // the information property list lacks a usable feed or key
        updateRefused = 1003,         // the delegate refused the found update; its own text is kept
        feedUnavailable = 2001,       // the transfer failed (network, TLS, HTTP status)
        feedSignatureInvalid = 2002,  // missing, malformed or not verifying against the public key
        feedMalformed = 2003,         // not a feed of ours: XML, required fields, limits
        insecureURL = 2004,           // not https, or not on the feed's host
        redirectedOffHost = 2005,     // a redirect to another scheme, host or port
        downloadTooLarge = 2006,      // more bytes than declared or allowed
        downloadIncomplete = 2007,    // fewer bytes than declared
        archiveSignatureInvalid = 3001,
        installationCancelled = 4007,
        installationUnavailable = 4008,  // this system installs nothing
    };

    SoftwareUpdateError(Code code, std::string description)
        : std::runtime_error(std::move(description)), code_(code) {}
    // The standard text of the code.
    explicit SoftwareUpdateError(Code code)
        : SoftwareUpdateError(code, std::string(standardDescription(code))) {}

    Code code() const { return code_; }
    int codeValue() const { return static_cast<int>(code_); }
    std::string localizedDescription() const { return what(); }

    static std::string_view standardDescription(Code code);

  private:
    Code code_;
};

}  // namespace quillcast::platform
