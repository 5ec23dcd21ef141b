// The point records of a remote-station equipment: CYCRcord (an analog point with its
// mapping from the station's raw value to the physical one) and CYXRcord (a digital point
// with its inversion). Each knows the index of its value in the station's flat YC or YX
// table: the minor instruction read as a decimal number. Loaded from ycp and yxp by
// CEquipBase::Initialize (equip_base.cpp); plain values, used on one thread at a time.
#pragma once

#include <cstdint>
#include <string>

namespace farstation {

class CYCRcord {
public:
    explicit CYCRcord(int32_t number = 0) : m_number(number) {}
    virtual ~CYCRcord() = default;

    // physical = (physHigh - physLow) * (raw - rawLow) / (rawHigh - rawLow) + physLow when
    // mapping is set and the raw range is wider than 1e-5; else the raw value.
    float YCToPhysic(float raw) const;
    void SetMapping(int flag, float rawLow, float rawHigh, float physLow, float physHigh);
    void SetAlarmValue(float valMax, float valMin, unsigned valTrait);
    // (val_max + val_min) / 2, plus val_max when val_trait is not 0: the value an equipment
    // holds before anything was read.
    float DefaultVal() const;
    // Both instruction texts; the mirror index is the minor one read as a decimal number (0
    // without digits).
    void SetInstruction(const std::string& main, const std::string& minor);

    int32_t Number() const { return m_number; }
    uint32_t MirrorIndex() const { return m_mirrorIndex; }
    const std::string& MainInstruction() const { return m_main; }
    const std::string& MinorInstruction() const { return m_minor; }

private:
    int32_t m_number;
    uint32_t m_mapping = 0;
    float m_rawLow = 0;
    float m_rawHigh = 0;
    float m_physLow = 0;
    float m_physHigh = 0;
    float m_valMax = 0;
    float m_valMin = 0;
    uint32_t m_valTrait = 0;
    std::string m_main;
    std::string m_minor;
    uint32_t m_mirrorIndex = 0;
};

class CYXRcord {
public:
    explicit CYXRcord(int32_t number = 0, uint32_t inversion = 0)
        : m_number(number), m_inversion(inversion)
    {
    }
    virtual ~CYXRcord() = default;

    // With inversion: 1 for 0, 0 for anything else; otherwise the state as it came.
    uint8_t YXToPhysic(uint8_t state) const;
    void SetLevel(unsigned levelD, unsigned levelR);
    void SetInstruction(const std::string& main, const std::string& minor);

    int32_t Number() const { return m_number; }
    uint32_t LevelD() const { return m_levelD; }
    uint32_t LevelR() const { return m_levelR; }
    uint32_t MirrorIndex() const { return m_mirrorIndex; }
    const std::string& MainInstruction() const { return m_main; }
    const std::string& MinorInstruction() const { return m_minor; }

private:
    int32_t m_number;
    uint32_t m_inversion;
    uint32_t m_levelD = 0;
    uint32_t m_levelR = 0;
    std::string m_main;
    std::string m_minor;
    uint32_t m_mirrorIndex = 0;
};

// A decimal number at the start of text as strtoul reads it, cut to 32 bits; 0 without digits.
uint32_t DecimalOf(const std::string& text);

}  // namespace farstation
