// Equipment segments: CEquipSeg, one range of equipment numbers on a station, and
// CEquipSegArr, an ordered set of such ranges that merges overlapping and touching ranges as
// they are added and can be clipped to a window. The rights store builds a group's read ranges
// with them (pwd_doc.h); the access facade counts partially entitled accounts with them; the
// web plug-in compiles them in for its sessions' rights (on one station, 0).
// Plain values without locks: their users hold the access facade's lock.
#pragma once

#include <cstdint>
#include <vector>

class CEquipSeg {
public:
    CEquipSeg(uint32_t station, uint32_t first, uint32_t last)
        : m_staNo(station), m_equipNoBgn(first), m_equipNoEnd(last)
    {
    }
    // A copy of the three numbers; all 0 for a null pointer.
    explicit CEquipSeg(const CEquipSeg* other);
    virtual ~CEquipSeg() = default;

    uint32_t GetStaNo() const { return m_staNo; }
    uint32_t GetEquipNoBgn() const { return m_equipNoBgn; }
    void SetEquipNoBgn(uint32_t n) { m_equipNoBgn = n; }
    uint32_t GetEquipNoEnd() const { return m_equipNoEnd; }
    void SetEquipNoEnd(uint32_t n) { m_equipNoEnd = n; }

    // Station, first and last all 0, or last below first.
    bool IsEmpty() const;
    bool BeInvolve(uint32_t station, uint32_t number) const;
    // 0: the point lies in the segment; 1: the segment lies after it (lower station, or the
    // same station and a number below the first); -1: the segment lies before it.
    int Compare(uint32_t station, uint32_t number) const;
    bool LessThan(uint32_t station, uint32_t number) const { return Compare(station, number) == -1; }
    bool LargerThan(uint32_t station, uint32_t number) const { return Compare(station, number) == 1; }
    // This segment lies wholly after the other.
    bool LargerThan(const CEquipSeg* other) const;
    // The range first..last on that station overlaps or touches this segment.
    bool Intersect(uint32_t station, uint32_t first, uint32_t last) const;
    bool Intersect(const CEquipSeg* other) const;

private:
    uint32_t m_staNo;
    uint32_t m_equipNoBgn;
    uint32_t m_equipNoEnd;  // inclusive
};

class CEquipSegArr {
public:
    CEquipSegArr() = default;
    virtual ~CEquipSegArr();
    CEquipSegArr(const CEquipSegArr&) = delete;
    CEquipSegArr& operator=(const CEquipSegArr&) = delete;

    int GetCount() const { return static_cast<int>(m_segs.size()); }
    // Segment i (0 to count - 1), or null.
    const CEquipSeg* GetAt(int i) const;
    // First number of the first segment / last number of the last one; 0 when empty. They do
    // not look at stations.
    uint32_t GetEquipNoBgn() const;
    uint32_t GetEquipNoEnd() const;

    // The segment holding number on station (binary search over the sorted array), or null.
    const CEquipSeg* GetEquipSeg(uint32_t station, uint32_t number) const;
    bool BeInvolve(uint32_t station, uint32_t number) const { return GetEquipSeg(station, number) != nullptr; }

    // 1: the array took the segment and owns it; 0: it was merged into the array, or was
    // null, and the caller keeps (and deletes) it. Keeps the array sorted by station and range
    // with no two segments of one station overlapping or touching.
    int AddEquipSeg(CEquipSeg* seg);
    // Clips the array to first..last on station: segments of other stations and segments
    // outside the window go, the rest are cut to it. Nothing changes when the array is empty
    // or last is below first.
    void TrimEx(uint32_t station, uint32_t first, uint32_t last);

private:
    std::vector<CEquipSeg*> m_segs;  // owned
};
