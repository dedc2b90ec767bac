/*
 * Seals and opens messages with ChaCha20-Poly1305 through OpenSSL's EVP cipher calls. A bound key
 * fixes key and direction in a context once; each message then passes through `begin` for nonce
 * and associated data, `feed` for the text, and a final call around which the tag is read out or
 * handed in. The one-shot functions build a temporary bound key per call, and the box functions
 * sit on top of them. Messages under one bound key share its context, so they must run one after
 * another.
 */
#include "platform/Crypto/ChaChaPoly.hpp"

#include <algorithm>
#include <climits>
#include <utility>

#include "platform/Crypto/OpenSSLSupport.hpp"
#include "platform/Crypto/SecureBytes.hpp"
#include "platform/Precondition.hpp"

namespace quillcast::platform {

namespace {

using Kind = CryptoError::Kind;

// The function-local static makes the fetch happen once even when threads race to be first. The
// pointer is kept for the life of the process.
EVP_CIPHER* cipherAlgorithm() {
    static EVP_CIPHER* const cipher =
        openssl::checked(EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr));
    return cipher;
}

void checkKey(const SymmetricKey& key) {
    if (key.byteCount() != ChaChaPoly::keyByteCount) throw CryptoError(Kind::incorrectKeySize);
}

void checkBuffers(ByteView input, std::span<std::uint8_t> output) {
    QC_PRECONDITION(input.size() == output.size(), "the output buffer must be as long as the input");
    const std::uint8_t* in = input.data();
    const std::uint8_t* out = output.data();
    // For 100 input bytes at address 1000, the output may start at 1000, at 1100 or above, or at
    // 900 or below. At 1050 the cipher would overwrite input it has not read yet.
    QC_PRECONDITION(input.empty() || in == out || in + input.size() <= out || out + output.size() <= in,
                    "input and output buffers overlap");
}

// Runs the cipher over `input` into `output` in pieces that fit OpenSSL's int lengths. A null
// `output` feeds authenticated data only.
void feed(EVP_CIPHER_CTX* ctx, ByteView input, std::uint8_t* output) {
    // 2^30 fits in an int, so 2.5 GiB goes through as 1, 1 and 0.5 GiB. Empty input skips the
    // loop, and its possibly null pointer never reaches OpenSSL.
    constexpr std::size_t piece = std::size_t{1} << 30;
    for (std::size_t done = 0; done < input.size();) {
        int length = static_cast<int>(std::min(piece, input.size() - done));
        int written = 0;
        openssl::check(
            EVP_CipherUpdate(ctx, output ? output + done : nullptr, &written, input.data() + done, length));
        // A stream cipher writes as many bytes as it takes in. Associated data has no output to
        // compare.
        if (output && written != length) openssl::fail();
        done += static_cast<std::size_t>(length);
    }
}

// Sets a bound context up for one message: the nonce (the key stays), then the associated data.
void begin(EVP_CIPHER_CTX* ctx, bool encrypt, const ChaChaPoly::Nonce& nonce, ByteView authenticatedData) {
    // The null cipher and key arguments keep what the constructor set, while the new nonce
    // restarts the context for this message.
    openssl::check(EVP_CipherInit_ex2(ctx, nullptr, nullptr, nonce.bytes().data(), encrypt ? 1 : 0, nullptr));
    feed(ctx, authenticatedData, nullptr);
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

ChaChaPoly::BoundKey::BoundKey(const SymmetricKey& key, bool encrypt) {
    checkKey(key);
    // The destructor does not run when a constructor throws, so `Owned` holds the context until
    // the key is set, and only then does `context_` take it over.
    openssl::Owned<EVP_CIPHER_CTX> ctx(openssl::checked(EVP_CIPHER_CTX_new()));
    openssl::check(EVP_CipherInit_ex2(ctx.get(), cipherAlgorithm(), key.view().data(), nullptr,
                                      encrypt ? 1 : 0, nullptr));
    context_ = ctx.release();
}

ChaChaPoly::BoundKey::BoundKey(BoundKey&& other) noexcept
    : context_(std::exchange(other.context_, nullptr)) {}

ChaChaPoly::BoundKey& ChaChaPoly::BoundKey::operator=(BoundKey&& other) noexcept {
    if (this != &other) {
        // Without the self-assignment test this would free the very context that is then kept.
        EVP_CIPHER_CTX_free(context_);
        context_ = std::exchange(other.context_, nullptr);
    }
    return *this;
}

// EVP_CIPHER_CTX_free clears the key schedule before it frees the context.
ChaChaPoly::BoundKey::~BoundKey() {
    EVP_CIPHER_CTX_free(context_);
}

EVP_CIPHER_CTX* ChaChaPoly::BoundKey::context() const {
    QC_PRECONDITION(context_ != nullptr, "ChaChaPoly: a moved-from key was used");
    return context_;
}

ChaChaPoly::Tag ChaChaPoly::SealingKey::seal(ByteView message, std::span<std::uint8_t> ciphertext,
                                             const Nonce& nonce, ByteView authenticatedData) {
    checkBuffers(message, ciphertext);
    EVP_CIPHER_CTX* ctx = context();
    begin(ctx, true, nonce, authenticatedData);
    feed(ctx, message, ciphertext.data());
    int written = 0;
    unsigned char none[1];
    // The final call adds no ciphertext, but it completes the tag, so the tag can be fetched only
    // after it.
    openssl::check(EVP_CipherFinal_ex(ctx, none, &written));
    Tag tag{};
    openssl::check(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, static_cast<int>(tag.size()), tag.data()));
    return tag;
}

void ChaChaPoly::OpeningKey::open(ByteView ciphertext, ByteView tag, std::span<std::uint8_t> plaintext,
                                  const Nonce& nonce, ByteView authenticatedData) {
    checkBuffers(ciphertext, plaintext);
    if (tag.size() != tagByteCount) {
        // When the buffers alias, this wipes the ciphertext too, so the caller cannot retry from
        // that buffer.
        secureWipe(plaintext);
        throw CryptoError(Kind::incorrectParameterSize);
    }
    try {
        EVP_CIPHER_CTX* ctx = context();
        begin(ctx, false, nonce, authenticatedData);
        feed(ctx, ciphertext, plaintext.data());
        Tag expected{};
        std::copy(tag.begin(), tag.end(), expected.begin());
        openssl::check(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, static_cast<int>(expected.size()),
                                           expected.data()));
        int written = 0;
        unsigned char none[1];
        // Here OpenSSL compares the tag, which therefore has to be set beforehand. This is the one
        // step whose failure is reported as authenticationFailure.
        openssl::check(EVP_CipherFinal_ex(ctx, none, &written), Kind::authenticationFailure);
    } catch (...) {
        // The plaintext is written before the tag is checked; none of it may outlive a failure.
        secureWipe(plaintext);
        throw;
    }
}

ChaChaPoly::Tag ChaChaPoly::sealInto(ByteView message, std::span<std::uint8_t> ciphertext,
                                     const SymmetricKey& key, const Nonce& nonce,
                                     ByteView authenticatedData) {
    checkBuffers(message, ciphertext);
    return SealingKey(key).seal(message, ciphertext, nonce, authenticatedData);
}

void ChaChaPoly::openInto(ByteView ciphertext, ByteView tag, std::span<std::uint8_t> plaintext,
                          const SymmetricKey& key, const Nonce& nonce, ByteView authenticatedData) {
    checkBuffers(ciphertext, plaintext);
    if (tag.size() != tagByteCount) {
        secureWipe(plaintext);
        throw CryptoError(Kind::incorrectParameterSize);
    }
    try {
        // A wrong key length throws here, before `OpeningKey::open` and its own wipe are reached,
        // so the outer catch has to wipe as well.
        OpeningKey opening(key);
        opening.open(ciphertext, tag, plaintext, nonce, authenticatedData);
    } catch (...) {
        secureWipe(plaintext);
        throw;
    }
}

ChaChaPoly::SealedBox ChaChaPoly::seal(ByteView message, const SymmetricKey& key, const Nonce& nonce,
                                       ByteView authenticatedData) {
    // The zero tag only satisfies the constructor's length check until `sealInto` returns the real
    // one. The ciphertext is resized first because `checkBuffers` demands equal lengths.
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
