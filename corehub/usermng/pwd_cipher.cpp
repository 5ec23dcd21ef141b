// The password cipher: the DES variant with its tables (FIPS 46-3, positions numbered from 1),
// the 6-bit text encoding, the check byte and the stored-form steps. Bits are held one per
// byte in work arrays local to each call, so nothing here is shared between threads.
#include "corehub/usermng/pwd_cipher.h"

#include <algorithm>
#include <cstring>

#include "common/crc16.h"

namespace pwdcipher {
namespace {

// The encoding alphabet: one character per 6-bit value, in this order.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Sixty-four characters plus the closing NUL, so every 6-bit value 0 to 63 picks one character,
// and the strchr in CodedStrToHex maps a character back to its value.
static_assert(sizeof kAlphabet == 65, "64 characters");

// The built-in key, used when [ACCOUNT] CIPHER_KEY is absent.
constexpr unsigned char kDefaultKey[8] = {'k', '3', 'l', 'A', 'c', 'c', '0', '!'};

// Table entries are bit positions counted from 1; Transform subtracts 1 when it reads them.
const unsigned char IP_Table[64] = {
    58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
    62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
    57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
    61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};
// The final permutation, which undoes IP_Table.
const unsigned char IPR_Table[64] = {
    40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
    38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
    36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
    34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};
// Expands the 32-bit right half to 48 bits: each entry names a source bit, and the edge bits of
// each group of four appear twice.
const unsigned char E_Table[48] = {
    32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
    12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
    22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};
const unsigned char P_Table[32] = {
    16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
    2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
// Keeps 56 of the 64 key bits and drops every eighth one. The result is read as two halves of 28
// bits each.
const unsigned char PC1_Table[56] = {
    57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
    10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
    63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
    14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
// Picks the 48 round-key bits out of the 56 rotated key bits.
const unsigned char PC2_Table[48] = {
    14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
    26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
    51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
// The rotation amounts add up to 28, so after sixteen rounds each half is back where it started.
const unsigned char LOOP_Table[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
// Indexed as [box][row][col]. S_func takes the row from the outer two bits of each 6-bit group and
// the column from the inner four.
const unsigned char S_Box[8][4][16] = {
    {{14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7},
     {0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8},
     {4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0},
     {15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13}},
    {{15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10},
     {3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5},
     {0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15},
     {13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9}},
    {{10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8},
     {13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1},
     {13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7},
     {1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12}},
    {{7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15},
     {13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9},
     {10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4},
     {3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14}},
    {{2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9},
     {14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6},
     {4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14},
     {11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3}},
    {{12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11},
     {10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8},
     {9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6},
     {4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13}},
    {{4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1},
     {13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6},
     {1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2},
     {6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12}},
    {{13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7},
     {1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2},
     {7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8},
     {2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11}}};

using Bit = unsigned char;  // 0 or 1

// Bit k (from 0) of the bytes: the variant counts from the least significant bit of each
// byte, the standard from the most significant.
void ByteToBit(Bit* out, const unsigned char* in, int bits, bool standard)
{
    // Example: byte 0x01 in the standard order gives bits 0,0,0,0,0,0,0,1; in the variant order it
    // gives 1,0,0,0,0,0,0,0.
    for (int i = 0; i < bits; ++i) {
        const int shift = standard ? 7 - (i & 7) : (i & 7);
        out[i] = (in[i >> 3] >> shift) & 1;
    }
}

void BitToByte(unsigned char* out, const Bit* in, int bits, bool standard)
{
    // The bytes are cleared first because the loop only ORs bits into them. Callers pass 64 bits,
    // so every output byte is cleared.
    std::memset(out, 0, static_cast<size_t>(bits >> 3));
    for (int i = 0; i < bits; ++i) {
        const int shift = standard ? 7 - (i & 7) : (i & 7);
        out[i >> 3] |= static_cast<unsigned char>(in[i] << shift);
    }
}

// out[i] = in[table[i] - 1]; in and out may be the same array.
void Transform(Bit* out, const Bit* in, const unsigned char* table, int count)
{
    // The staging array lets in and out be the same array. 64 is the largest count of any table.
    Bit tmp[64];
    for (int i = 0; i < count; ++i)
        tmp[i] = in[table[i] - 1];
    std::memcpy(out, tmp, static_cast<size_t>(count));
}

void Xor(Bit* a, const Bit* b, int count)
{
    for (int i = 0; i < count; ++i)
        a[i] ^= b[i];
}

void RotateL(Bit* in, int len, int loop)
{
    // The shift is 1 or 2 out of 28, so tmp is always large enough. The halves overlap their own
    // destination, which is why memmove is used.
    Bit tmp[28];
    std::memcpy(tmp, in, static_cast<size_t>(loop));
    std::memmove(in, in + loop, static_cast<size_t>(len - loop));
    std::memcpy(in + len - loop, tmp, static_cast<size_t>(loop));
}

using SubKeys = Bit[16][48];

void SetSubKey(SubKeys& subKeys, const unsigned char key[8], bool standard)
{
    Bit k[64];
    ByteToBit(k, key, 64, standard);
    // Permutes in place down to 56 bits. k[56..63] are left as they were and are never read after
    // this.
    Transform(k, k, PC1_Table, 56);
    Bit* c = k;
    Bit* d = k + 28;
    // The rotations accumulate from round to round. C and D lie next to each other in k, so the
    // PC2 positions 1 to 56 cover both halves.
    for (int i = 0; i < 16; ++i) {
        RotateL(c, 28, LOOP_Table[i]);
        RotateL(d, 28, LOOP_Table[i]);
        Transform(subKeys[i], k, PC2_Table, 48);
    }
}

// 48 bits in, 32 out.
void S_func(Bit out[32], const Bit in[48], bool standard)
{
    for (int i = 0; i < 8; ++i) {
        const Bit* b = in + 6 * i;
        // Example: bits 1,0,1,1,0,1 give row 0b11 = 3 and column 0b0110 = 6.
        const int row = (b[0] << 1) | b[5];
        const int col = (b[1] << 3) | (b[2] << 2) | (b[3] << 1) | b[4];
        const int v = S_Box[i][row][col];
        for (int j = 0; j < 4; ++j)
            out[4 * i + j] = static_cast<Bit>((v >> (standard ? 3 - j : j)) & 1);
    }
}

// r = P(S(E(r) xor subKey)).
void F_func(Bit r[32], const Bit subKey[48], bool standard)
{
    Bit e[48];
    // e holds the expanded half. r is then overwritten with the S-box output and permuted in
    // place.
    Transform(e, r, E_Table, 48);
    Xor(e, subKey, 48);
    S_func(r, e, standard);
    Transform(r, r, P_Table, 32);
}

}  // namespace

namespace detail {

void DesBlock(const unsigned char key[8], const unsigned char in[8], unsigned char out[8],
              bool decrypt, bool standard)
{
    // The round keys are derived again for every block and kept on the stack, so no state survives
    // between calls.
    SubKeys subKeys;
    SetSubKey(subKeys, key, standard);
    Bit m[64];
    Bit tmp[32];
    ByteToBit(m, in, 64, standard);
    Transform(m, m, IP_Table, 64);
    Bit* l = m;
    Bit* r = m + 32;
    // The textbook cipher swaps the halves before the final permutation; its decryption
    // therefore starts from swapped halves. The variant keeps them as they stand.
    if (standard && decrypt) {
        std::memcpy(tmp, l, 32);
        std::memcpy(l, r, 32);
        std::memcpy(r, tmp, 32);
    }
    // Each Feistel round sets l to the old r, and r to F(old r) xor old l.
    if (!decrypt) {
        for (int i = 0; i < 16; ++i) {
            std::memcpy(tmp, r, 32);
            F_func(r, subKeys[i], standard);
            Xor(r, l, 32);
            std::memcpy(l, tmp, 32);
        }
    } else {
        // Running the rounds backward and feeding F from l undoes the encryption rounds. This
        // works because the variant never swaps the halves.
        for (int i = 15; i >= 0; --i) {
            std::memcpy(tmp, l, 32);
            F_func(l, subKeys[i], standard);
            Xor(l, r, 32);
            std::memcpy(r, tmp, 32);
        }
    }
    if (standard && !decrypt) {
        std::memcpy(tmp, l, 32);
        std::memcpy(l, r, 32);
        std::memcpy(r, tmp, 32);
    }
    Transform(m, m, IPR_Table, 64);
    BitToByte(out, m, 64, standard);
}

}  // namespace detail

PwdKey DefaultPwdKey()
{
    PwdKey key;
    std::memcpy(key.bytes, kDefaultKey, sizeof key.bytes);
    return key;
}

bool PwdKeyFromText(const std::string& text, PwdKey& key)
{
    if (text.size() != sizeof key.bytes)
        return false;
    std::memcpy(key.bytes, text.data(), sizeof key.bytes);
    return true;
}

int Des_Go(unsigned char* out, const unsigned char* in, int64_t length, const unsigned char* key,
           int keyLength, bool decrypt)
{
    if (out == nullptr || in == nullptr || key == nullptr || length <= 0)
        return 0;
    // The length is rounded up to whole blocks (9 becomes 16), so in and out must both hold the
    // rounded number of bytes.
    const int64_t rounded = (length + 7) & ~int64_t{7};
    unsigned char k[8] = {};
    // A shorter key is padded with zeros, and a longer one is cut to 8 bytes.
    std::memcpy(k, key, static_cast<size_t>(std::clamp(keyLength, 0, 8)));
    for (int64_t i = 0; i < rounded; i += 8)
        detail::DesBlock(k, in + i, out + i, decrypt, false);
    return 1;
}

int DesEncode(unsigned char* buffer, unsigned char count, const PwdKey& key)
{
    if (count < 8)
        return 0;
    // With count 24 there are three whole blocks and no tail. With count 20 the blocks at 0 and 8
    // are encrypted, and then bytes 12 to 19 are encrypted again, which overlaps the second block.
    for (int i = 0; i + 8 <= count; i += 8)
        Des_Go(buffer + i, buffer + i, 8, key.bytes, 8, false);
    if (count % 8 != 0)
        Des_Go(buffer + count - 8, buffer + count - 8, 8, key.bytes, 8, false);
    return 1;
}

int DesDecode(unsigned char* buffer, unsigned char count, const PwdKey& key)
{
    if (count < 8)
        return 0;
    // DesDecode undoes the steps of DesEncode in reverse order: first the overlapping tail block,
    // then the whole blocks.
    if (count % 8 != 0)
        Des_Go(buffer + count - 8, buffer + count - 8, 8, key.bytes, 8, true);
    for (int i = 0; i + 8 <= count; i += 8)
        Des_Go(buffer + i, buffer + i, 8, key.bytes, 8, true);
    return 1;
}

int CodeHexToStr(const unsigned char* bytes, unsigned char count, char* text)
{
    if (count % 3 != 0)
        return 0;
    // Every 3 bytes become 4 characters, so 24 bytes become 32 characters. No NUL is written.
    for (int i = 0; i < count; i += 3) {
        const uint32_t v = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        for (int j = 0; j < 4; ++j)
            *text++ = kAlphabet[(v >> (18 - 6 * j)) & 0x3F];
    }
    return 1;
}

int CodedStrToHex(const char* text, unsigned char count, unsigned char* bytes)
{
    // Needs a whole number of 4-character groups; 32 characters give 24 bytes.
    if (count % 4 != 0)
        return 0;
    for (int i = 0; i < count; i += 4) {
        uint32_t v = 0;
        // One character at a time: a short text ends at its NUL, which is outside the
        // alphabet, so nothing past it is read.
        for (int j = 0; j < 4; ++j) {
            const char c = text[i + j];
            const char* p = c == '\0' ? nullptr : std::strchr(kAlphabet, c);
            if (p == nullptr)
                return 0;
            v = (v << 6) | static_cast<uint32_t>(p - kAlphabet);
        }
        *bytes++ = static_cast<unsigned char>(v >> 16);
        *bytes++ = static_cast<unsigned char>(v >> 8);
        *bytes++ = static_cast<unsigned char>(v);
    }
    return 1;
}

void GetCRC(unsigned char* out, const unsigned char* data, int count)
{
    // Only the byte written to out is kept as the check byte; high is thrown away.
    unsigned char high = 0;
    ::GetCRC(out, &high, data, static_cast<unsigned>(std::max(count, 0)));
}

int CheckCRC(const unsigned char* data, int count)
{
    if (count < 1)
        return 0;
    unsigned char c = 0;
    // The last byte must equal the check computed over all the bytes before it.
    GetCRC(&c, data, count - 1);
    return c == data[count - 1] ? 1 : 0;
}

int EncryptPwd(const char* password, char* out, int capacity, const PwdKey& key)
{
    // When the buffer has no room for 32 characters plus the NUL, the call writes nothing and only
    // reports the length it needs.
    if (capacity <= 32)
        return 32;
    unsigned char buf[64] = {};
    // A longer password is cut to kMaxPwdLength. The zeroed buffer leaves a shorter one NUL-padded
    // up to byte 22.
    if (password != nullptr)
        std::memcpy(buf, password, std::min<size_t>(std::strlen(password), kMaxPwdLength));
    // The check byte at 23 covers the plain bytes 0 to 22 and is computed before encryption.
    GetCRC(&buf[23], buf, 23);
    DesEncode(buf, 24, key);
    // After encryption, bytes 0 to 22 are masked with the encrypted byte 23. DecodeStored removes
    // this mask before it decrypts.
    for (int i = 0; i < 23; ++i)
        buf[i] ^= buf[23];
    CodeHexToStr(buf, 24, out);
    out[32] = '\0';
    return 32;
}

namespace {

// Decodes the first 32 characters into 24 bytes and checks them; the password is then
// bytes 0 to 22 (NUL padded).
bool DecodeStored(const char* stored, unsigned char (&buf)[64], const PwdKey& key)
{
    // Zeroed first, so bytes 24 and later are NUL and a short password stays padded.
    std::memset(buf, 0, sizeof buf);
    if (stored == nullptr || !CodedStrToHex(stored, 32, buf))
        return false;
    for (int i = 0; i < 23; ++i)
        buf[i] ^= buf[23];
    DesDecode(buf, 24, key);
    // A wrong key or a damaged text almost always fails here.
    if (!CheckCRC(buf, 24))
        return false;
    // Clearing the check byte ends the text at byte 23 at the latest, even for a 23-byte password.
    buf[23] = 0;
    return true;
}

}  // namespace

int DecryptPwd(const char* stored, char* out, int capacity, const PwdKey& key)
{
    unsigned char buf[64];
    if (capacity > 23 && DecodeStored(stored, buf, key))
        std::memcpy(out, buf, 24);
    return 24;
}

bool DecodePwd(const char* stored, std::string& password, const PwdKey& key)
{
    unsigned char buf[64];
    if (!DecodeStored(stored, buf, key))
        return false;
    // The password is taken up to its first NUL, so the padding is dropped.
    password = reinterpret_cast<const char*>(buf);
    return true;
}

}  // namespace pwdcipher
