// CMonitorPoint constructors that need nothing but numbers. The ones built from an equipment
// and its point records live with CEquip, which knows those records.
#include "corehub/monitor_point.h"

CMonitorPoint::CMonitorPoint(uint32_t station) : m_type("S"), m_station(station) {}

CMonitorPoint::CMonitorPoint(const std::string& type, uint32_t station, uint32_t equip,
                             uint32_t point)
    : m_type(type), m_station(station), m_equip(equip), m_point(point)
{
}
