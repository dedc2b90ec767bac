/*
 * Converts secret bytes to and from base64 JSON text, and zeroes the strings of a JSON tree by
 * recursing through its arrays and objects.
 */
#include "platform/Crypto/SecureBytesCoding.hpp"

#include "platform/Foundation/Base64.hpp"

namespace quillcast::platform {

SecureBytes JSONCoding<SecureBytes>::decode(const JSONDecoder& d) {
    Bytes plain = detail::decodeBase64(d);
    SecureBytes secret(plain);
    // The secret holds its own copy by now, so the plain buffer can be zeroed before it is freed.
    secureWipe(plain);
    return secret;
}

JSON JSONCoding<SecureBytes>::encode(const SecureBytes& value) {
    return JSON(Base64::encode(value.view()));
}

void secureWipe(JSON& value) {
    switch (value.type()) {
        case JSON::value_t::string: {
            auto& text = value.get_ref<std::string&>();
            secureWipe(text.data(), text.size());
            return;
        }
        case JSON::value_t::array:
        case JSON::value_t::object:
            for (JSON& element : value) secureWipe(element);
            return;
        default:
            return;
    }
}

}  // namespace quillcast::platform
