// CEquipSeg and CEquipSegArr. The arrays are short (one entry per equipment-group member of a
// rights group), so every change is a linear scan; the look-up of a number is a binary search,
// as the web plug-in asks it for every point of every request.
#include "corehub/usermng/equip_seg.h"

#include <cstddef>

namespace {

// The distance tests take the difference as a signed 32-bit value, so a segment that ends at
// 4294967295 touches a range that begins at 0 on the same station.
bool Adjacent(uint32_t a, uint32_t b)
{
    const int32_t d = static_cast<int32_t>(a - b);
    return d >= -1 && d <= 1;
}

}  // namespace

CEquipSeg::CEquipSeg(const CEquipSeg* other)
    : m_staNo(other ? other->m_staNo : 0),
      m_equipNoBgn(other ? other->m_equipNoBgn : 0),
      m_equipNoEnd(other ? other->m_equipNoEnd : 0)
{
}

bool CEquipSeg::IsEmpty() const
{
    return (m_staNo == 0 && m_equipNoBgn == 0 && m_equipNoEnd == 0) || m_equipNoEnd < m_equipNoBgn;
}

bool CEquipSeg::BeInvolve(uint32_t station, uint32_t number) const
{
    return station == m_staNo && m_equipNoBgn <= number && number <= m_equipNoEnd;
}

int CEquipSeg::Compare(uint32_t station, uint32_t number) const
{
    if (BeInvolve(station, number))
        return 0;
    if (station < m_staNo || (station == m_staNo && number < m_equipNoBgn))
        return 1;
    return -1;
}

bool CEquipSeg::LargerThan(const CEquipSeg* other) const
{
    return other != nullptr && LargerThan(other->m_staNo, other->m_equipNoEnd);
}

bool CEquipSeg::Intersect(uint32_t station, uint32_t first, uint32_t last) const
{
    if (BeInvolve(station, first) || BeInvolve(station, last))
        return true;
    if (station != m_staNo)
        return false;
    return (first < m_equipNoBgn && last > m_equipNoEnd) || Adjacent(m_equipNoEnd, first) ||
           Adjacent(m_equipNoBgn, last);
}

bool CEquipSeg::Intersect(const CEquipSeg* other) const
{
    return other != nullptr && Intersect(other->m_staNo, other->m_equipNoBgn, other->m_equipNoEnd);
}

CEquipSegArr::~CEquipSegArr()
{
    for (CEquipSeg* s : m_segs)
        delete s;
}

const CEquipSeg* CEquipSegArr::GetAt(int i) const
{
    return i >= 0 && i < GetCount() ? m_segs[i] : nullptr;
}

uint32_t CEquipSegArr::GetEquipNoBgn() const
{
    return m_segs.empty() ? 0 : m_segs.front()->GetEquipNoBgn();
}

uint32_t CEquipSegArr::GetEquipNoEnd() const
{
    return m_segs.empty() ? 0 : m_segs.back()->GetEquipNoEnd();
}

const CEquipSeg* CEquipSegArr::GetEquipSeg(uint32_t station, uint32_t number) const
{
    std::size_t lo = 0;
    std::size_t hi = m_segs.size();
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        const int c = m_segs[mid]->Compare(station, number);
        if (c == 0)
            return m_segs[mid];
        if (c == 1)
            hi = mid;  // the segment lies after the point
        else
            lo = mid + 1;
    }
    return nullptr;
}

int CEquipSegArr::AddEquipSeg(CEquipSeg* seg)
{
    if (seg == nullptr)
        return 0;
    for (std::size_t i = 0; i < m_segs.size(); ++i) {
        CEquipSeg* cur = m_segs[i];
        if (cur->Intersect(seg)) {
            if (seg->GetEquipNoBgn() < cur->GetEquipNoBgn())
                cur->SetEquipNoBgn(seg->GetEquipNoBgn());
            if (seg->GetEquipNoEnd() > cur->GetEquipNoEnd())
                cur->SetEquipNoEnd(seg->GetEquipNoEnd());
            // The widened segment may now reach the ones after it: swallow them.
            while (i + 1 < m_segs.size() && m_segs[i + 1]->Intersect(cur)) {
                if (m_segs[i + 1]->GetEquipNoEnd() > cur->GetEquipNoEnd())
                    cur->SetEquipNoEnd(m_segs[i + 1]->GetEquipNoEnd());
                delete m_segs[i + 1];
                m_segs.erase(m_segs.begin() + static_cast<long>(i) + 1);
            }
            return 0;
        }
        if (cur->LargerThan(seg)) {
            m_segs.insert(m_segs.begin() + static_cast<long>(i), seg);
            return 1;
        }
    }
    m_segs.push_back(seg);
    return 1;
}

void CEquipSegArr::TrimEx(uint32_t station, uint32_t first, uint32_t last)
{
    if (m_segs.empty() || last < first)
        return;
    for (std::size_t i = m_segs.size(); i-- > 0;) {
        CEquipSeg* s = m_segs[i];
        bool drop = s->LessThan(station, first) || s->LargerThan(station, last);
        if (!drop) {
            if (s->GetEquipNoBgn() < first)
                s->SetEquipNoBgn(first);
            if (s->GetEquipNoEnd() > last)
                s->SetEquipNoEnd(last);
            drop = s->GetEquipNoEnd() < s->GetEquipNoBgn();
        }
        if (drop) {
            delete s;
            m_segs.erase(m_segs.begin() + static_cast<long>(i));
        }
    }
}
