// CMonitorPoint: the identity of an event source (a station, an equipment, or one of its YC or
// YX points). The event router stores an event per point only when it comes with a source; a
// null source means the event is routed but not stored.
// The constructors from an equipment and its point records are defined with CEquip
// (monitor_point.cpp holds the rest).
#pragma once

#include <cstdint>
#include <string>

class CEquip;
class CYCRcord;
class CYXRcord;

class CMonitorPoint {
public:
    CMonitorPoint() = default;
    explicit CMonitorPoint(uint32_t station);
    // Any source from its parts (type "", "S", "E", "C" or "X"); what the event pipeline's
    // held copies and tests use.
    CMonitorPoint(const std::string& type, uint32_t station, uint32_t equip, uint32_t point);
    explicit CMonitorPoint(const CEquip* equip);
    CMonitorPoint(const CEquip* equip, const CYCRcord* yc);
    CMonitorPoint(const CEquip* equip, const CYXRcord* yx);
    virtual ~CMonitorPoint() = default;

    bool BeTypeSys() const { return m_type == "S"; }
    bool BeTypeEquipYCYX() const { return m_type == "E" || m_type == "C" || m_type == "X"; }
    bool BeTypeEquip() const { return m_type == "E"; }
    bool BeTypeYC() const { return m_type == "C"; }
    bool BeTypeYX() const { return m_type == "X"; }
    std::string GetType() const { return m_type; }
    uint32_t StaNo() const { return m_station; }
    uint32_t EquipNo() const { return m_equip; }
    uint32_t YCYX_No() const { return m_point; }

private:
    std::string m_type;  // "", "S", "E", "C" or "X"
    uint32_t m_station = 0;
    uint32_t m_equip = 0;
    uint32_t m_point = 0;
};
