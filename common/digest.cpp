// MD5 and SM3 over OpenSSL's EVP digests. The MD5 object keeps one running context and
// finishes a copy of it when asked for the digest, so asking does not end the object.
#include "common/digest.h"

#include <openssl/evp.h>

#include <stdexcept>

#include "common/string_util.h"

namespace {

// Creates a context already set up for MD5, or throws. A context that was allocated but failed to
// initialise is freed before the throw, so a failed constructor leaks nothing.
EVP_MD_CTX* NewMd5Context()
{
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (ctx == nullptr || EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) != 1) {
        EVP_MD_CTX_free(ctx);
        throw std::runtime_error("MD5: the crypto library cannot start a digest");
    }
    return ctx;
}

}  // namespace

MD5::MD5() : m_ctx(NewMd5Context()) {}

MD5::MD5(const void* bytes, size_t length) : MD5()
{
    update(bytes, length);
}

MD5::MD5(const std::string& text) : MD5()
{
    update(text);
}

MD5::MD5(std::ifstream& stream) : MD5()
{
    update(stream);
}

MD5::~MD5()
{
    EVP_MD_CTX_free(m_ctx);
}

void MD5::update(const void* bytes, size_t length)
{
    // A null pointer or a zero length adds nothing, so an empty string leaves the digest as it
    // was.
    if (bytes != nullptr && length > 0)
        EVP_DigestUpdate(m_ctx, bytes, length);
}

void MD5::update(const std::string& text)
{
    update(text.data(), text.size());
}

void MD5::update(std::ifstream& stream)
{
    if (!stream)
        return;
    char chunk[1024];
    // The last read may come up short, and it sets the stream's fail state. For a 2500-byte file
    // the reads add 1024, 1024 and 452 bytes, then the loop ends.
    while (stream) {
        stream.read(chunk, sizeof chunk);
        update(chunk, static_cast<size_t>(stream.gcount()));
    }
    stream.close();
}

void MD5::reset()
{
    // Reinitialising the same context drops everything added so far without allocating a new
    // context.
    EVP_DigestInit_ex(m_ctx, EVP_md5(), nullptr);
}

std::array<unsigned char, 16> MD5::digest() const
{
    std::array<unsigned char, 16> out{};
    EVP_MD_CTX* copy = EVP_MD_CTX_new();
    unsigned int length = 0;
    if (copy != nullptr && EVP_MD_CTX_copy_ex(copy, m_ctx) == 1)
        EVP_DigestFinal_ex(copy, out.data(), &length);
    // The copy is freed on every path, including when it could not be made.
    EVP_MD_CTX_free(copy);
    return out;
}

std::string MD5::toString() const
{
    const auto d = digest();
    return bytesToHexString(d.data(), d.size());
}

std::string MD5::bytesToHexString(const unsigned char* bytes, size_t count)
{
    // Each byte becomes two digits, high nibble then low: 0x3A gives "3a", so 16 bytes make 32
    // characters.
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * count);
    for (size_t i = 0; i < count; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}

std::string Sm3Hex(const std::string& bytes)
{
    // Sized for the largest digest the library can produce. SM3 fills 32 bytes, reported in
    // length, which gives 64 hex digits.
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), out, &length, EVP_sm3(), nullptr) != 1)
        throw std::runtime_error("SM3: the crypto library cannot compute the digest");
    return MD5::bytesToHexString(out, length);
}

std::string md5_encode(const std::string& text, const std::string& encoding)
{
    // The match is case-sensitive, so only "md5" and "MD5" hash; "Md5" returns the text unchanged.
    if (encoding == "md5")
        return MD5(text).toString();
    if (encoding == "MD5")
        return str_toupper(MD5(text).toString());
    return text;
}
