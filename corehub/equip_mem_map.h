// CEquipMemMapMng: the value snapshot of the whole registry ("memmap.bin"), written at release
// and read back at initialisation so that values, alarm flags and status words survive a
// restart. The snapshot records and the file format are built with the runtime subsystem;
// until then no snapshot is built or read.
// Threads: build and apply under the shared equipment lock.
#pragma once

#include <string>
#include <vector>

class CEquip;

class CEquipMemMapMng {
public:
    CEquipMemMapMng() = default;
    ~CEquipMemMapMng() = default;
    CEquipMemMapMng(const CEquipMemMapMng&) = delete;
    CEquipMemMapMng& operator=(const CEquipMemMapMng&) = delete;

    // One snapshot per equipment, in list order; null for an empty list. The caller owns it.
    static CEquipMemMapMng* ConstrEquipMemMap(const std::vector<CEquip*>& equipment);
    // The snapshot read from path, or null (missing, short or corrupt file).
    static CEquipMemMapMng* ReadFile(const std::string& path);
    // 1 when every record was written whole.
    int WriteFile(const std::string& path);
    // Applies the best snapshot to each equipment; the number of equipment that took one.
    int RealizeEquipMemMap(const std::vector<CEquip*>& equipment);
};
