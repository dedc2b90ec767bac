#include "platform/Crypto/ChaChaPoly.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <climits>

#include "platform/Crypto/OpenSSLSupport.hpp"
#include "platform/Precondition.hpp"

namespace quillcast::platform {

namespace {

using Kind = CryptoError::Kind;

EVP_CIPHER* cipherAlgorithm() {
    static EVP_CIPHER* const cipher = openssl::checked(EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr));
    return cipher;
}

void checkKey(const SymmetricKey& key) {
    if (key.byteCount() != ChaChaPoly::keyByteCount) throw CryptoError(Kind::incorrectKeySize);
}

void checkBuffers(ByteView input, std::span<std::uint8_t> output) {
    QC_PRECONDITION(input.size() == output.size(), "the output buffer must be as long as the input");
    const std::uint8_t* in = input.data();
    const std::uint8_t* out = output.data();
    QC_PRECONDITION(input.empty() || in == out || in + input.size() <= out || out + output.size() <= in,
                    "input and output buffers overlap");
}

// Runs the cipher over `input` into `output` in pieces that fit OpenSSL's int lengths. A null
// `output` feeds authenticated data only.
void feed(EVP_CIPHER_CTX* ctx, ByteView input, std::uint8_t* output) {
    constexpr std::size_t piece = std::size_t{1} << 30;
    for (std::size_t done = 0; done < input.size();) {
        int length = static_cast<int>(std::min(piece, input.size() - done));
        int written = 0;
        openssl::check(EVP_CipherUpdate(ctx, output ? output + done : nullptr, &written, input.data() + done, length));
        if (output && written != length) openssl::fail();
        done += static_cast<std::size_t>(length);
    }
}

openssl::Owned<EVP_CIPHER_CTX> start(bool encrypt, const SymmetricKey& key, const ChaChaPoly::Nonce& nonce,
                                     ByteView authenticatedData) {
    checkKey(key);
    openssl::Owned<EVP_CIPHER_CTX> ctx(openssl::checked(EVP_CIPHER_CTX_new()));
    openssl::check(EVP_CipherInit_ex2(ctx.get(), cipherAlgorithm(), key.view().data(), nonce.bytes().data(), encrypt ? 1 : 0,
                                      nullptr));
    feed(ctx.get(), authenticatedData, nullptr);
    return ctx;
}

}  // namespace

ChaChaPoly::Nonce::Nonce(ByteView bytes) {
    if (bytes.size() != nonceByteCount) throw CryptoError(Kind::incorrectParameterSize);
    std::copy(bytes.begin(), bytes.end(), bytes_.begin());
}

ChaChaPoly::SealedBox::SealedBox(Nonce nonce, ByteView ciphertext, ByteView tag)
    : nonce(nonce), ciphertext(ciphertext.begin(), ciphertext.end()), tag{} {
    if (tag.size() != tagByteCount) throw CryptoError(Kind::incorrectParameterSize);
    std::copy(tag.begin(), tag.end(), this->tag.begin());
}

ChaChaPoly::Tag ChaChaPoly::sealInto(ByteView message, std::span<std::uint8_t> ciphertext, const SymmetricKey& key,
                                     const Nonce& nonce, ByteView authenticatedData) {
    checkBuffers(message, ciphertext);
    auto ctx = start(true, key, nonce, authenticatedData);
    feed(ctx.get(), message, ciphertext.data());
    int written = 0;
    unsigned char none[1];
    openssl::check(EVP_CipherFinal_ex(ctx.get(), none, &written));
    Tag tag{};
    openssl::check(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, static_cast<int>(tag.size()), tag.data()));
    return tag;
}

void ChaChaPoly::openInto(ByteView ciphertext, ByteView tag, std::span<std::uint8_t> plaintext, const SymmetricKey& key,
                          const Nonce& nonce, ByteView authenticatedData) {
    checkBuffers(ciphertext, plaintext);
    auto wipe = [&] {
        if (!plaintext.empty()) OPENSSL_cleanse(plaintext.data(), plaintext.size());
    };
    if (tag.size() != tagByteCount) {
        wipe();
        throw CryptoError(Kind::incorrectParameterSize);
    }
    try {
        auto ctx = start(false, key, nonce, authenticatedData);
        feed(ctx.get(), ciphertext, plaintext.data());
        Tag expected{};
        std::copy(tag.begin(), tag.end(), expected.begin());
        openssl::check(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, static_cast<int>(expected.size()), expected.data()));
        int written = 0;
        unsigned char none[1];
        openssl::check(EVP_CipherFinal_ex(ctx.get(), none, &written), Kind::authenticationFailure);
    } catch (...) {
        // The plaintext is written before the tag is checked; none of it may outlive a failure.
        wipe();
        throw;
    }
}

ChaChaPoly::SealedBox ChaChaPoly::seal(ByteView message, const SymmetricKey& key, const Nonce& nonce,
                                       ByteView authenticatedData) {
    SealedBox box(nonce, {}, Tag{});
    box.ciphertext.resize(message.size());
    box.tag = sealInto(message, box.ciphertext, key, nonce, authenticatedData);
    return box;
}

Bytes ChaChaPoly::open(const SealedBox& box, const SymmetricKey& key, ByteView authenticatedData) {
    Bytes plaintext(box.ciphertext.size());
    openInto(box.ciphertext, box.tag, plaintext, key, box.nonce, authenticatedData);
    return plaintext;
}

}  // namespace quillcast::platform
