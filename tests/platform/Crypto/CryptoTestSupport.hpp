// Helpers for the cryptography tests: hex literals for published vectors, and the kind of error a
// call throws.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/Crypto/CryptoError.hpp"
#include "platform/Foundation/Bytes.hpp"
#include "tests/support/Hex.hpp"

namespace quillcast::testing {

// RFC 7748, section 6.1: Alice's and Bob's X25519 keys and their shared secret.
namespace rfc7748 {
inline constexpr const char* alicePrivate = "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a";
inline constexpr const char* alicePublic = "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a";
inline constexpr const char* bobPrivate = "5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb";
inline constexpr const char* bobPublic = "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f";
inline constexpr const char* sharedSecret = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
}  // namespace rfc7748

// RFC 8032, section 7.1: the Ed25519 seeds, public keys, messages and signatures of TEST 1 and TEST 2.
namespace rfc8032 {
inline constexpr const char* test1Seed = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
inline constexpr const char* test1Public = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
inline constexpr const char* test1Message = "";
inline constexpr const char* test1Signature =
    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
    "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b";
inline constexpr const char* test2Seed = "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb";
inline constexpr const char* test2Public = "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c";
inline constexpr const char* test2Message = "72";
inline constexpr const char* test2Signature =
    "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
    "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00";
}  // namespace rfc8032

// The bytes first..last inclusive (0x00..0x0c and the like, as the RFCs write them).
inline Bytes byteRange(int first, int last) {
    Bytes out;
    for (int b = first; b <= last; ++b) out.push_back(static_cast<std::uint8_t>(b));
    return out;
}

// The kind of CryptoError that `f` throws; a test failure when it throws none.
template <class F>
platform::CryptoError::Kind cryptoErrorOf(F&& f) {
    try {
        f();
    } catch (const platform::CryptoError& e) {
        return e.kind();
    }
    ADD_FAILURE() << "no CryptoError thrown";
    return platform::CryptoError::Kind::underlyingFailure;
}

}  // namespace quillcast::testing
