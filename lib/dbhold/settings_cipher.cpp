// AES-256-CBC through OpenSSL's EVP interface and Base64 through EVP_EncodeBlock and
// EVP_DecodeBlock, with the decoder's extra alphabet mapped and checked here first, because
// EVP_DecodeBlock neither rejects stray characters reliably nor drops padding bytes.
#include "settings_cipher.h"

#include <openssl/evp.h>

#include <memory>

namespace {

// Runs one AES-256-CBC pass in either direction; the unique_ptr frees the context on every return,
// and a failed init or update gives empty bytes with complete false.
CipherOutput runCipher(bool encrypt, const std::string& in, const CipherKey& k) {
    CipherOutput out;
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                       &EVP_CIPHER_CTX_free);
    if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, k.key.data(),
                                  k.iv.data(), encrypt ? 1 : 0) != 1) {
        return out;
    }
    // One block of room beyond the input: encryption's padding adds up to a block, which the final
    // step writes after the update's n bytes.
    std::string buf(in.size() + EVP_MAX_BLOCK_LENGTH, '\0');
    auto* dst = reinterpret_cast<unsigned char*>(buf.data());
    int n = 0;
    if (EVP_CipherUpdate(ctx.get(), dst, &n, reinterpret_cast<const unsigned char*>(in.data()),
                         static_cast<int>(in.size())) != 1) {
        return out;
    }
    int tail = 0;
    // On decryption the update step holds back the last block for the padding check; when that
    // check fails, 32 cipher bytes keep only the 16 from update, and the tail is dropped.
    out.complete = EVP_CipherFinal_ex(ctx.get(), dst + n, &tail) == 1;
    buf.resize(n + (out.complete ? tail : 0));
    out.bytes = std::move(buf);
    return out;
}

// Value 0 to 63 of one Base64 character, accepting both the standard and the URL-safe letters for
// 62 and 63; -1 for anything else, padding included.
int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+' || c == '-') return 62;
    if (c == '/' || c == '_') return 63;
    return -1;
}

}  // namespace

std::optional<CipherKey> cipherKeyFromText(const std::string& key, const std::string& iv) {
    CipherKey k;
    // Checked before copying so that each copy fills its array exactly; the texts' bytes are used
    // as they are.
    if (key.size() != k.key.size() || iv.size() != k.iv.size()) {
        return std::nullopt;
    }
    std::copy(key.begin(), key.end(), k.key.begin());
    std::copy(iv.begin(), iv.end(), k.iv.begin());
    return k;
}

CipherOutput aesEncrypt(const std::string& plain, const CipherKey& k) {
    return runCipher(true, plain, k);
}

CipherOutput aesDecrypt(const std::string& cipher, const CipherKey& k) {
    return runCipher(false, cipher, k);
}

std::string base64Encode(const std::string& bytes) {
    // Four characters per started three bytes, plus one for the NUL that EVP_EncodeBlock writes: 5
    // bytes give 9, and the returned n of 8 is what the resize keeps.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()),
                            static_cast<int>(bytes.size()));
    out.resize(n);
    return out;
}

std::optional<std::string> base64Decode(const std::string& text) {
    std::string canon;
    canon.reserve(text.size() + 3);
    size_t pads = 0;
    for (char c : text) {
        if (c == '=' || c == '.') {
            ++pads;
            continue;
        }
        int v = sextet(c);
        if (v < 0 || pads > 0) {
            return std::nullopt;  // a stray character, or data after the padding
        }
        canon.push_back("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[v]);
    }
    size_t rest = canon.size() % 4;
    // A single leftover character makes no byte; padding, when given, must be one or two
    // characters that complete the last group: "QQ==" passes, "QQ=" fails.
    if (rest == 1 || pads > 2 || (pads > 0 && (canon.size() + pads) % 4 != 0)) {
        return std::nullopt;
    }
    // Missing padding is supplied: "QQ" becomes "QQ==", decodes to 3 bytes, and the resize keeps
    // 1.
    size_t missing = rest == 0 ? 0 : 4 - rest;
    canon.append(missing, '=');
    std::string out(canon.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(canon.data()),
                            static_cast<int>(canon.size()));
    if (n < 0) {
        return std::nullopt;
    }
    out.resize(static_cast<size_t>(n) - missing);  // EVP_DecodeBlock counts padding as zero bytes
    return out;
}

std::string encipherSetting(const std::string& plain, const CipherKey& k) {
    return base64Encode(aesEncrypt(plain, k).bytes);
}
