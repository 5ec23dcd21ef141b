// CRC-16/MODBUS (reflected polynomial 0xA001, initial value 0xFFFF, no final XOR; "123456789"
// gives 0x4B37), table-driven with the two byte tables of the Modbus serial-line standard.
// Wire formats, tokens and files carry it low byte first.
// AccumulateCRC continues a running value over raw bytes or one typed value; CheckCRC16 tests
// a buffer that ends in its checksum. GetCRC, AddCRC and CheckCRC are the framing helpers of
// the drivers and the pair plug-in. CRC is the running accumulator of the processors.
#pragma once

#include <cstddef>
#include <cstdint>

class CTime;

uint16_t AccumulateCRC(uint16_t crc, const unsigned char* bytes, int n);
uint16_t AccumulateCRC(uint16_t crc, const char* text);     // bytes up to the NUL
uint16_t AccumulateCRC(uint16_t crc, long value);           // 8 bytes, least significant first
uint16_t AccumulateCRC(uint16_t crc, int value);            // 4 bytes, least significant first
uint16_t AccumulateCRC(uint16_t crc, unsigned int value);   // 4 bytes, least significant first
uint16_t AccumulateCRC(uint16_t crc, unsigned char value);  // 1 byte
uint16_t AccumulateCRC(uint16_t crc, float value);          // its "%.2f" text
uint16_t AccumulateCRC(uint16_t crc, const CTime& value);   // "%Y/%m/%d %H:%M:%S", local time

// length >= 3 and the last two bytes (low byte first) are the checksum of the others.
bool CheckCRC16(const unsigned char* buffer, int length);

// The checksum of length bytes: low-order byte to *first, high-order byte to *second.
void GetCRC(unsigned char* first, unsigned char* second, const unsigned char* data, unsigned int length);
// Stores the checksum of the first length bytes at buffer[length] and buffer[length + 1], low
// byte first unless highFirst. The buffer has room for length + 2 bytes.
void AddCRC(unsigned char* buffer, unsigned int length, bool highFirst);
// length includes the two checksum bytes, read in the order AddCRC writes them; false for a
// length below 2.
bool CheckCRC(const unsigned char* buffer, unsigned int length, bool highFirst);

// A running CRC-16/MODBUS: construction and reset() start at 0xFFFF, update() folds bytes in,
// getCRC() gives the value so far. One object belongs to one thread.
class CRC {
public:
    CRC() = default;
    void reset() { m_crc = 0xFFFF; }
    void update(const void* bytes, size_t n)
    {
        m_crc = AccumulateCRC(m_crc, static_cast<const unsigned char*>(bytes), static_cast<int>(n));
    }
    uint16_t getCRC() const { return m_crc; }

private:
    uint16_t m_crc = 0xFFFF;
};
