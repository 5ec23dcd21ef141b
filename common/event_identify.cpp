// The identify grammar of events: "S<sta>[_...]", "E<sta>_<equip>[_...]", "C|X<sta>_<equip>_<point>";
// anything else is kind 0. DistillSpot parses a record's identify once and caches the answer;
// DistillEventIdentify reads the numbers of any identify without a cache.
#include <cstdlib>

#include "common/event_item.h"
#include "common/string_util.h"

namespace {

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Reads digits from pos into value (wrapping like any unsigned 32-bit sum).
void ReadNumber(const std::string& s, size_t& pos, uint32_t& value)
{
    // With no digit at pos, both value and pos stay unchanged, so an empty number passes as 0.
    while (pos < s.size() && IsDigit(s[pos])) {
        value = value * 10u + static_cast<uint32_t>(s[pos] - '0');
        ++pos;
    }
}

int ParseSpot(const std::string& s, uint32_t& station, uint32_t& equipment, uint32_t& point)
{
    if (s.empty())
        return EVT_SPOT_OTHER;
    // Reading starts after the kind letter. Empty digit runs are accepted: "S" is a system spot
    // with station 0, and "E_5" is an equipment spot with station 0 and equipment 5.
    size_t pos = 1;
    char kind = s[0];
    if (kind == 'S') {
        ReadNumber(s, pos, station);
        return pos == s.size() || s[pos] == '_' ? EVT_SPOT_SYS : EVT_SPOT_OTHER;
    }
    if (kind == 'E') {
        ReadNumber(s, pos, station);
        if (pos == s.size() || s[pos] != '_')
            return EVT_SPOT_OTHER;
        ++pos;
        ReadNumber(s, pos, equipment);
        return pos == s.size() || s[pos] == '_' ? EVT_SPOT_EQUIP : EVT_SPOT_OTHER;
    }
    if (kind == 'C' || kind == 'X') {
        ReadNumber(s, pos, station);
        if (pos == s.size() || s[pos] != '_')
            return EVT_SPOT_OTHER;
        ++pos;
        ReadNumber(s, pos, equipment);
        // A point needs all three numbers, so "C1_2" stops here with kind 0.
        if (pos == s.size() || s[pos] != '_')
            return EVT_SPOT_OTHER;
        ++pos;
        ReadNumber(s, pos, point);
        // A point identify must end right after the third number: "C1_2_3" is a point, but
        // "C1_2_3_4" is kind 0.
        return pos == s.size() ? EVT_SPOT_POINT : EVT_SPOT_OTHER;
    }
    return EVT_SPOT_OTHER;
}

}  // namespace

int CEventItem::DistillSpot(unsigned& station, unsigned& equipment, unsigned& point, char& first) const
{
    // Kind -1 marks the cache as empty. ParseSpot only adds digits onto the numbers it is given,
    // so they are zeroed first.
    if (m_spotKind < 0) {
        // Numbers read before a failure stay in the cache, whatever the kind.
        m_spotStation = m_spotEquipment = m_spotPoint = 0;
        m_spotFirst = identify.empty() ? '\0' : identify[0];
        m_spotKind = ParseSpot(identify, m_spotStation, m_spotEquipment, m_spotPoint);
    }
    station = m_spotStation;
    equipment = m_spotEquipment;
    point = m_spotPoint;
    first = m_spotFirst;
    return m_spotKind;
}

bool CEventItem::BeEvtTypeEquipByIdentify() const
{
    unsigned s, e, p;
    char first;
    return DistillSpot(s, e, p, first) == EVT_SPOT_EQUIP && first == 'E';
}

bool CEventItem::BeEvtTypeYCByIdentify() const
{
    unsigned s, e, p;
    char first;
    // The point kind covers both C and X, so the first character decides between YC and YX.
    return DistillSpot(s, e, p, first) == EVT_SPOT_POINT && first == 'C';
}

bool CEventItem::BeEvtTypeYXByIdentify() const
{
    unsigned s, e, p;
    char first;
    return DistillSpot(s, e, p, first) == EVT_SPOT_POINT && first == 'X';
}

int DistillEventIdentify(const std::string& identify, unsigned& station, unsigned& equipment,
                         unsigned& point, char& first)
{
    if (identify.empty())
        return 0;
    char kind = identify[0];
    if (kind != 'S' && kind != 'E' && kind != 'C' && kind != 'X')
        return 0;
    // first is set before the digit check, so "Ex" returns 0 yet leaves first as 'E'.
    first = kind;
    if (identify.size() < 2 || !IsDigit(identify[1]))
        return 0;
    std::vector<std::string> pieces;
    SplitString(identify.substr(1), "_", pieces);
    unsigned* outputs[3] = {&station, &equipment, &point};
    int n = 0;
    // At most three pieces are read: "E3_15" gives station 3 and equipment 15 and returns 2, while
    // "C1_2_3_4" stops after three. strtoul reads a piece's leading digits, so "7a" gives 7.
    for (; n < 3 && n < static_cast<int>(pieces.size()); ++n)
        *outputs[n] = static_cast<unsigned>(std::strtoul(pieces[static_cast<size_t>(n)].c_str(), nullptr, 10));
    return n;
}
