// The stored password form of the account table (column pwd of administrator): 32 characters
// of a 64-character alphabet encoding 24 bytes, the password (at most 23 bytes, zero padded)
// and a check byte, scrambled with a DES variant under an 8-byte key and an XOR step.
// EncryptPwd makes it when a password changes, DecryptPwd reads it when accounts load.
// The key comes from the settings (auth_mng.cpp reads [ACCOUNT] CIPHER_KEY); MD5 and SM3 are
// in common/digest.h. Every function here works on per-call storage, so any thread may call.
#pragma once

#include <cstdint>
#include <string>

namespace pwdcipher {

// The 8-byte DES key of the stored forms. Stored forms are readable only with the key they
// were made with, so one key serves all forms of a database.
struct PwdKey {
    unsigned char bytes[8];
};
// The key used when the settings give none.
PwdKey DefaultPwdKey();
// A key from a text of exactly 8 bytes (its bytes as they stand); false for any other length.
bool PwdKeyFromText(const std::string& text, PwdKey& key);

// Longest password the stored form holds.
constexpr int kMaxPwdLength = 23;

// Writes the 32-character form and a NUL when capacity is above 32, else nothing. A password
// longer than 23 bytes is cut to 23 here (callers that store passwords refuse such passwords
// first). Returns 32 in every case.
int EncryptPwd(const char* password, char* out, int capacity, const PwdKey& key);
// When capacity is above 23 and the first 32 characters decode and pass the check byte,
// writes 24 bytes (the password, NUL padded) to out; otherwise nothing. Returns 24 in every
// case: callers zero out first and recognise a failure by it staying as it was.
int DecryptPwd(const char* stored, char* out, int capacity, const PwdKey& key);
// The password of a stored form (DecryptPwd's bytes up to the first NUL); false, with password
// untouched, when the form does not decode or fails its check byte.
bool DecodePwd(const char* stored, std::string& password, const PwdKey& key);

// Each 3 bytes (a 24-bit big-endian number) become 4 characters, most significant 6 bits
// first; no NUL. 0 (nothing written) when count is not a multiple of 3, else 1.
int CodeHexToStr(const unsigned char* bytes, unsigned char count, char* text);
// Each 4 characters give 3 bytes. 0 when count is not a multiple of 4 or at the first
// character outside the alphabet (groups decoded before it stay written), else 1.
int CodedStrToHex(const char* text, unsigned char count, unsigned char* bytes);

// ECB over the buffer in place: each whole 8-byte block, plus (when count is not a multiple
// of 8) the last 8 bytes once more, which overlap the last whole block; DesDecode undoes it in
// the reverse order. 0 when count is below 8, else 1.
int DesEncode(unsigned char* buffer, unsigned char count, const PwdKey& key);
int DesDecode(unsigned char* buffer, unsigned char count, const PwdKey& key);
// Single DES of the variant below over length rounded up to a multiple of 8 bytes, from in to
// out (they may be the same buffer); a key shorter than 8 bytes is padded with zero bytes.
// 0 when a pointer is null or the rounded length is not positive, else 1.
int Des_Go(unsigned char* out, const unsigned char* in, int64_t length, const unsigned char* key,
           int keyLength, bool decrypt);

// One byte: the low byte of the CRC-16/MODBUS of count bytes.
void GetCRC(unsigned char* out, const unsigned char* data, int count);
// 1 when the last of count bytes is GetCRC of the bytes before it, else 0.
int CheckCRC(const unsigned char* data, int count);

namespace detail {
// One 8-byte block. standard = true is textbook DES (FIPS 46-3), kept so that tests can check
// the tables against the standard's known answers; the stored forms use standard = false:
// bits are numbered from the least significant bit of each byte, an S-box's output enters its
// four positions least significant bit first, and the halves are not swapped before the final
// permutation.
void DesBlock(const unsigned char key[8], const unsigned char in[8], unsigned char out[8],
              bool decrypt, bool standard);
}  // namespace detail

}  // namespace pwdcipher
