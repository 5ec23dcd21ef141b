// Reals in the JSON writer's text (see json_real.h). The library's conversion with a precision
// works for any double and takes far longer than the rest of a value's text; a reading held
// as a float, widened to double, has at most 24 significant bits, so its exact decimal value
// is a 128-bit integer and a power of ten, and 17 digits of it are rounded by hand.
#include "json_real.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace webface {

namespace {

using u128 = unsigned __int128;

constexpr int kDigits = 17;

// Powers of five up to the largest below 2^127.
constexpr int kFives = 55;
struct Fives {
    u128 value[kFives];
    int bits[kFives];
    constexpr Fives() : value(), bits()
    {
        u128 f = 1;
        for (int k = 0; k < kFives; ++k) {
            value[k] = f;
            int b = 0;
            for (u128 x = f; x != 0; x >>= 1)
                ++b;
            bits[k] = b;
            f *= 5;
        }
    }
};
constexpr Fives kFive;

int BitLength(u128 v)
{
    const uint64_t hi = static_cast<uint64_t>(v >> 64);
    if (hi != 0)
        return 128 - __builtin_clzll(hi);
    const uint64_t lo = static_cast<uint64_t>(v);
    return lo == 0 ? 0 : 64 - __builtin_clzll(lo);
}

constexpr char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// v < 10^8 as exactly 8 digits, leading zeros included.
void Eight(uint32_t v, char* out)
{
    for (int i = 6; i >= 0; i -= 2) {
        const uint32_t pair = v % 100;
        v /= 100;
        std::memcpy(out + i, kPairs + 2 * pair, 2);
    }
}

// v < 10^19 as exactly 19 digits, leading zeros included: three digits, then two groups of
// eight in 32-bit arithmetic.
void Nineteen(uint64_t v, char* out)
{
    const uint64_t top = v / 100000000;
    Eight(static_cast<uint32_t>(v % 100000000), out + 11);
    Eight(static_cast<uint32_t>(top % 100000000), out + 3);
    const uint32_t first = static_cast<uint32_t>(top / 100000000);  // below 1000
    out[0] = static_cast<char>('0' + first / 100);
    std::memcpy(out + 1, kPairs + 2 * (first % 100), 2);
}

// v / d and v % d for a quotient that fits 64 bits (v's upper half below d).
uint64_t DivideNarrow(u128 v, uint64_t d, uint64_t& rest)
{
#if defined(__x86_64__)
    uint64_t q = 0;
    uint64_t r = 0;
    __asm__("divq %4" : "=a"(q), "=d"(r) : "a"(static_cast<uint64_t>(v)), "d"(static_cast<uint64_t>(v >> 64)), "r"(d));
    rest = r;
    return q;
#else
    rest = static_cast<uint64_t>(v % d);
    return static_cast<uint64_t>(v / d);
#endif
}

// The decimal digits of v (no leading zero; 0 < v < 2^127) into buf; their count.
int Digits(u128 v, char* buf)
{
    constexpr uint64_t kTen19 = 10000000000000000000ull;
    char* p = buf;
    if (v >= kTen19) {
        uint64_t lo = 0;
        const uint64_t hi = DivideNarrow(v, kTen19, lo);  // v < 2^127: the upper half is below 10^19
        p = std::to_chars(buf, buf + 20, hi).ptr;
        Nineteen(lo, p);
        return static_cast<int>(p - buf) + 19;
    }
    Nineteen(static_cast<uint64_t>(v), buf);
    int skip = 0;
    while (buf[skip] == '0')
        ++skip;
    std::memmove(buf, buf + skip, static_cast<size_t>(19 - skip));
    return 19 - skip;
}

// "%.17g" of v when v is finite, not zero, normal, and its exact decimal expansion fits 127
// bits; false otherwise.
bool FastG17(std::string& out, double v)
{
    if (v == 0 || !std::isfinite(v))
        return false;
    uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    const bool negative = (bits >> 63) != 0;
    const int biased = static_cast<int>((bits >> 52) & 0x7FF);
    if (biased == 0)
        return false;  // subnormal
    uint64_t m = (bits & ((uint64_t(1) << 52) - 1)) | (uint64_t(1) << 52);
    int e = biased - 1075;  // v = m * 2^e
    const int zeros = __builtin_ctzll(m);
    m >>= zeros;
    e += zeros;

    // v = n / 10^point, exactly.
    u128 n = m;
    int point = 0;
    if (e >= 0) {
        if (BitLength(n) + e > 127)
            return false;
        n <<= e;
    } else {
        point = -e;  // m * 2^-k = m * 5^k / 10^k
        if (point >= kFives || kFive.bits[point] + BitLength(n) > 127)
            return false;
        n *= kFive.value[point];
    }

    char d[48];
    int len = Digits(n, d);
    int exp10 = len - 1 - point;  // the first digit's power of ten
    if (len > kDigits) {
        // Round to 17 digits, a tie to even as printf does.
        const char next = d[kDigits];
        bool up = next > '5';
        if (next == '5') {
            const bool more = std::any_of(d + kDigits + 1, d + len, [](char c) { return c != '0'; });
            up = more || ((d[kDigits - 1] - '0') % 2 != 0);
        }
        len = kDigits;
        if (up) {
            int i = len - 1;
            while (i >= 0 && d[i] == '9')
                d[i--] = '0';
            if (i >= 0) {
                ++d[i];
            } else {
                d[0] = '1';  // 99...9 became 100...0
                ++exp10;
            }
        }
    }
    while (len > 1 && d[len - 1] == '0')
        --len;

    char buf[48];
    char* p = buf;
    if (negative)
        *p++ = '-';
    if (exp10 < -4 || exp10 >= kDigits) {
        *p++ = d[0];
        if (len > 1) {
            *p++ = '.';
            std::memcpy(p, d + 1, static_cast<size_t>(len - 1));
            p += len - 1;
        }
        *p++ = 'e';
        *p++ = exp10 < 0 ? '-' : '+';
        const int a = std::abs(exp10);
        if (a < 10)
            *p++ = '0';
        p = std::to_chars(p, buf + sizeof buf, a).ptr;
    } else if (exp10 < 0) {
        *p++ = '0';
        *p++ = '.';
        std::memset(p, '0', static_cast<size_t>(-exp10 - 1));
        p += -exp10 - 1;
        std::memcpy(p, d, static_cast<size_t>(len));
        p += len;
    } else {
        const int whole = exp10 + 1;
        if (len <= whole) {
            std::memcpy(p, d, static_cast<size_t>(len));
            p += len;
            std::memset(p, '0', static_cast<size_t>(whole - len));
            p += whole - len;
        } else {
            std::memcpy(p, d, static_cast<size_t>(whole));
            p += whole;
            *p++ = '.';
            std::memcpy(p, d + whole, static_cast<size_t>(len - whole));
            p += len - whole;
        }
    }
    out.append(buf, static_cast<size_t>(p - buf));
    return true;
}

}  // namespace

void AppendG17(std::string& out, double v)
{
    if (FastG17(out, v))
        return;
    char buf[40];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, kDigits);
    out.append(buf, static_cast<size_t>(r.ptr - buf));
}

void AppendJsonReal(std::string& out, double v)
{
    if (std::isnan(v)) {
        out += "null";
        return;
    }
    if (std::isinf(v)) {
        out += v < 0 ? "-1e+9999" : "1e+9999";
        return;
    }
    const size_t start = out.size();
    AppendG17(out, v);
    if (std::find_if(out.begin() + static_cast<long>(start), out.end(), [](char c) { return c == '.' || c == 'e'; }) ==
        out.end())
        out += ".0";
}

}  // namespace webface
