// The JSON coding of secret bytes, for documents that hold key material (the Bluetooth trust
// partitions): SecureBytes travel as standard padded base64 text, decoded as strictly as Bytes, and
// the decoded buffer in between is wiped. secureWipe(JSON&) zeroes every string of a parsed or built
// document before it is released, so the base64 text of a secret does not outlive its use.
#pragma once

#include "platform/Crypto/SecureBytes.hpp"
#include "platform/Foundation/JSONCoding.hpp"

namespace quillcast::platform {

template <>
struct JSONCoding<SecureBytes> {
    static SecureBytes decode(const JSONDecoder& d);
    static JSON encode(const SecureBytes& value);
};

// Overwrites the characters of every string in the value, at any depth, with zeros (lengths stay);
// numbers, Booleans and keys are left as they are.
void secureWipe(JSON& value);

}  // namespace quillcast::platform
