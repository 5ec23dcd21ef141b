// The settings cipher of the pool library: AES-256-CBC with PKCS#7 padding under a key and an
// IV, carried as standard Base64. Pure functions over explicit key material; where the key
// comes from (the [DBHOLD] settings) is pool_config.cpp, the exported encrypt/decrypt are in
// dbhold_exports.cpp. Nothing here prints or keeps a key.
#pragma once

#include <array>
#include <optional>
#include <string>

struct CipherKey {
    std::array<unsigned char, 32> key{};
    std::array<unsigned char, 16> iv{};
};

// Key and IV as the raw bytes of their texts; nullopt unless the texts are exactly 32 and 16
// bytes long.
std::optional<CipherKey> cipherKeyFromText(const std::string& key, const std::string& iv);

struct CipherOutput {
    std::string bytes;      // what the cipher produced; only the update step's part when !complete
    bool complete = false;  // false when the final step failed (bad padding, wrong key)
};

CipherOutput aesEncrypt(const std::string& plain, const CipherKey& k);
CipherOutput aesDecrypt(const std::string& cipher, const CipherKey& k);

// Standard Base64 with "=" padding.
std::string base64Encode(const std::string& bytes);
// Also accepts "-" and "_" for "+" and "/", "." for "=", and missing padding. nullopt for any
// other character, for text after the padding, or for a length no encoder produces.
std::optional<std::string> base64Decode(const std::string& text);

// AES, then Base64: the form of USER and PASSWORD in the settings.
std::string encipherSetting(const std::string& plain, const CipherKey& k);
