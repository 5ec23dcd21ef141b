// Message digests: the MD5 digest object (RFC 1321) and the SM3 digest (GB/T 32905), both
// computed by OpenSSL's EVP interface. Used by the account login check (credentials sent as
// hex digests), by the web plug-in's password texts (md5_encode) and by the history engine.
// The password cipher of the account store is elsewhere (corehub/usermng/pwd_cipher.h).
// An MD5 object belongs to one thread; Sm3Hex may be called from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <fstream>
#include <string>

struct evp_md_ctx_st;

class MD5 {
public:
    // Each constructor starts from the initial state and adds what it is given.
    MD5();
    MD5(const void* bytes, size_t length);
    explicit MD5(const std::string& text);
    explicit MD5(std::ifstream& stream);
    ~MD5();
    MD5(const MD5&) = delete;
    MD5& operator=(const MD5&) = delete;

    void update(const void* bytes, size_t length);
    void update(const std::string& text);
    // Adds the whole stream, read in chunks of 1024 bytes until its end, then closes it; a
    // stream that is not readable adds nothing.
    void update(std::ifstream& stream);
    // Back to the initial state.
    void reset();

    // The digest of everything added so far. The running state survives: adding more bytes
    // and asking again gives the digest of everything added.
    std::array<unsigned char, 16> digest() const;
    // digest() as 32 lower-case hex digits.
    std::string toString() const;

    // Digits "0123456789abcdef", high nibble first.
    static std::string bytesToHexString(const unsigned char* bytes, size_t count);

private:
    evp_md_ctx_st* m_ctx;
};

// The SM3 digest of the bytes as 64 lower-case hex digits.
std::string Sm3Hex(const std::string& bytes);

// A password text in the form an encoding name asks for: "md5" the MD5 digest of the text as
// 32 lower-case hex digits, "MD5" the same in upper case; any other name (also "sm3" and "")
// gives the text unchanged.
std::string md5_encode(const std::string& text, const std::string& encoding);
