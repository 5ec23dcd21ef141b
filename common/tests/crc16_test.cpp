// CRC-16/MODBUS: the check value, the typed overloads, and the tables against a bitwise form.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/crc16.h"
#include "common/time_text.h"
#include "test_util.h"

namespace {

// Reinterprets a literal so the call takes the pointer-and-length overload instead of the text
// one.
const unsigned char* Bytes(const char* s)
{
    return reinterpret_cast<const unsigned char*>(s);
}

// The textbook bit-by-bit form, to check the tables.
uint16_t Bitwise(const std::vector<unsigned char>& data, uint16_t crc = 0xFFFF)
{
    // Each byte is XORed into the low byte, then eight right shifts follow, each XORing 0xA001
    // when the bit shifted out was 1.
    for (unsigned char b : data) {
        crc ^= b;
        for (int i = 0; i < 8; ++i)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    }
    // No final XOR: the register is the result, starting from 0xFFFF unless a running value is
    // passed.
    return crc;
}

TEST(Crc16, CheckValueAndChaining)
{
    // 0x4B37 is the standard CRC-16/MODBUS check value for "123456789".
    EXPECT_EQ(AccumulateCRC(0xFFFF, "123456789"), 0x4B37);
    // Passing one result as the next start gives the same value as a single pass over the joined
    // text.
    EXPECT_EQ(AccumulateCRC(AccumulateCRC(0xFFFF, "1234"), "56789"), 0x4B37);
    EXPECT_EQ(AccumulateCRC(0xFFFF, Bytes("123456789"), 9), 0x4B37);
    // Empty text and zero length read nothing, so the start value comes back unchanged.
    EXPECT_EQ(AccumulateCRC(0x1234, ""), 0x1234);
    EXPECT_EQ(AccumulateCRC(0x1234, Bytes("x"), 0), 0x1234);
}

TEST(Crc16, RunningAccumulator)
{
    CRC crc;
    // A fresh accumulator holds 0xFFFF, and reset returns it there.
    EXPECT_EQ(crc.getCRC(), 0xFFFF);
    crc.update("1234", 4);
    crc.update("56789", 5);
    EXPECT_EQ(crc.getCRC(), 0x4B37);
    crc.reset();
    crc.update("123456789", 9);
    EXPECT_EQ(crc.getCRC(), 0x4B37);
}

TEST(Crc16, TablesMatchTheBitwiseFormOnRandomData)
{
    // A fixed seed makes any failing length reproducible.
    std::mt19937 rng(7);
    for (int len : {1, 2, 3, 64, 1000}) {
        std::vector<unsigned char> data(static_cast<size_t>(len));
        for (auto& b : data)
            b = static_cast<unsigned char>(rng());
        EXPECT_EQ(AccumulateCRC(0xFFFF, data.data(), len), Bitwise(data)) << len;
    }
    // From 0xFFFF the first table index is b ^ 0xFF, so the 256 values of b reach all 256 indexes;
    // b = 0 uses index 0xFF.
    for (int b = 0; b < 256; ++b) {  // every table entry
        std::vector<unsigned char> one{static_cast<unsigned char>(b)};
        ASSERT_EQ(AccumulateCRC(0xFFFF, one.data(), 1), Bitwise(one)) << b;
    }
}

// Long buffers go eight bytes a step and the rest one byte a step: every length around the
// step, any alignment, any running value and any split must give the bit-by-bit result.
TEST(Crc16, EightByteStepsMatchTheBitwiseFormOverRandomBuffers)
{
    std::mt19937 rng(20261214);
    std::vector<unsigned char> store(2048 + 8);
    for (int round = 0; round < 3000; ++round) {
        // The first 40 rounds take lengths 0 to 39, around the eight-byte step; later rounds take
        // random lengths up to 2048, which with an offset up to 7 fit in the 2056-byte store.
        const size_t len = round < 40 ? static_cast<size_t>(round) : rng() % 2049;
        const size_t offset = rng() % 8;
        for (auto& b : store)
            b = static_cast<unsigned char>(rng() % 255 + 1);  // no NUL, for the text form
        const unsigned char* data = store.data() + offset;
        const std::vector<unsigned char> bytes(data, data + len);
        // A random start covers a running value other than 0xFFFF.
        const uint16_t start = static_cast<uint16_t>(rng());
        const uint16_t want = Bitwise(bytes, start);
        SCOPED_TRACE(testing::Message() << "length " << len << " offset " << offset);

        ASSERT_EQ(AccumulateCRC(start, data, static_cast<int>(len)), want);
        // The split lies in 0..len, so either part may be empty.
        const size_t split = len == 0 ? 0 : rng() % (len + 1);
        ASSERT_EQ(AccumulateCRC(AccumulateCRC(start, data, static_cast<int>(split)), data + split,
                                static_cast<int>(len - split)),
                  want);
        const std::string text(bytes.begin(), bytes.end());
        // The text form stops at a NUL, which is why the store holds no zero bytes.
        ASSERT_EQ(AccumulateCRC(start, text.c_str()), want);

        // GetCRC, CRC and AddCRC always start from 0xFFFF, so they are compared with this value,
        // not with want.
        const uint16_t fromFull = Bitwise(bytes);
        unsigned char lo = 0, hi = 0;
        GetCRC(&lo, &hi, data, static_cast<unsigned>(len));
        // lo holds the low byte and hi the high byte of the checksum.
        ASSERT_EQ(lo | hi << 8, fromFull);
        CRC running;
        running.update(data, split);
        running.update(data + split, len - split);
        ASSERT_EQ(running.getCRC(), fromFull);

        std::vector<unsigned char> framed(bytes);
        framed.resize(len + 2);
        // false appends the checksum low byte first, after the len data bytes.
        AddCRC(framed.data(), static_cast<unsigned>(len), false);
        ASSERT_EQ(framed[len] | framed[len + 1] << 8, fromFull);
        ASSERT_TRUE(CheckCRC(framed.data(), static_cast<unsigned>(len + 2), false));
        // CheckCRC16 is tried only with at least one data byte; a two-byte buffer is refused, as a
        // later test shows.
        if (len >= 1) {
            ASSERT_TRUE(CheckCRC16(framed.data(), static_cast<int>(len + 2)));
        }
    }
}

TEST(Crc16, TypedValuesFeedTheirDocumentedBytes)
{
    const unsigned char int1[] = {1, 0, 0, 0};
    const unsigned char long1[] = {1, 0, 0, 0, 0, 0, 0, 0};
    // An int feeds its four bytes low first and a long its eight, so 1 matches {1,0,0,0}; -2
    // matches FE FF FF FF.
    EXPECT_EQ(AccumulateCRC(0xFFFF, 1), AccumulateCRC(0xFFFF, int1, 4));
    EXPECT_EQ(AccumulateCRC(0xFFFF, 1u), AccumulateCRC(0xFFFF, int1, 4));
    EXPECT_EQ(AccumulateCRC(0xFFFF, 1L), AccumulateCRC(0xFFFF, long1, 8));
    EXPECT_EQ(AccumulateCRC(0xFFFF, -2), AccumulateCRC(0xFFFF, Bytes("\xFE\xFF\xFF\xFF"), 4));
    EXPECT_EQ(AccumulateCRC(0xFFFF, static_cast<unsigned char>(0x41)), AccumulateCRC(0xFFFF, "A"));
    // A float feeds its text with two decimals, so 2.5 counts as "2.50".
    EXPECT_EQ(AccumulateCRC(0xFFFF, 2.5f), AccumulateCRC(0xFFFF, "2.50"));
    EXPECT_EQ(AccumulateCRC(0xFFFF, 0.0f), AccumulateCRC(0xFFFF, "0.00"));
    // A time feeds its slash-separated text; the zone is fixed so that parsing and formatting
    // agree.
    ScopedTZ zone("Asia/Shanghai");
    EXPECT_EQ(AccumulateCRC(0xFFFF, CTimeFromStr("2024-05-06 07:08:09")),
              AccumulateCRC(0xFFFF, "2024/05/06 07:08:09"));
}

TEST(Crc16, BuffersCarryTheirChecksumLowByteFirst)
{
    unsigned char buf[11];
    std::memcpy(buf, "123456789", 9);
    // 0x4B37 stored low byte first, as the check expects.
    buf[9] = 0x37;
    buf[10] = 0x4B;
    EXPECT_TRUE(CheckCRC16(buf, 11));
    // Two bytes hold only a checksum and no data, so the check fails.
    EXPECT_FALSE(CheckCRC16(buf, 2));
    EXPECT_TRUE(CheckCRC(buf, 11, false));
    // true means high byte first, so the same buffer is refused.
    EXPECT_FALSE(CheckCRC(buf, 11, true));

    unsigned char lo = 0, hi = 0;
    // With no bytes, GetCRC gives the 0xFFFF start split into FF and FF.
    GetCRC(&lo, &hi, buf, 0);
    EXPECT_EQ(lo, 0xFF);
    EXPECT_EQ(hi, 0xFF);

    unsigned char out[11];
    std::memcpy(out, "123456789", 9);
    // true writes the high byte first: 0x4B and then 0x37.
    AddCRC(out, 9, true);
    EXPECT_EQ(out[9], 0x4B);
    EXPECT_EQ(out[10], 0x37);
    EXPECT_TRUE(CheckCRC(out, 11, true));
    // Each of the 72 data bits is flipped, checked and flipped back.
    for (int bit = 0; bit < 9 * 8; ++bit) {  // any flipped bit is caught
        out[bit / 8] ^= static_cast<unsigned char>(1 << (bit % 8));
        EXPECT_FALSE(CheckCRC(out, 11, true)) << bit;
        out[bit / 8] ^= static_cast<unsigned char>(1 << (bit % 8));
    }
    // A single byte cannot hold a two-byte checksum.
    EXPECT_FALSE(CheckCRC(out, 1, false));
}

}  // namespace
