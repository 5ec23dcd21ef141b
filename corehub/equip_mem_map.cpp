// CEquipMemMapMng: the calls the lifecycle makes; building, writing, reading and applying the
// snapshot belong to the runtime subsystem.
#include "corehub/equip_mem_map.h"

CEquipMemMapMng* CEquipMemMapMng::ConstrEquipMemMap(const std::vector<CEquip*>&)
{
    // Filled by runtime: one snapshot per equipment.
    return nullptr;
}

CEquipMemMapMng* CEquipMemMapMng::ReadFile(const std::string&)
{
    // Filled by runtime: reads and checks "memmap.bin".
    return nullptr;
}

int CEquipMemMapMng::WriteFile(const std::string&)
{
    // Filled by runtime: writes every record and the CRC.
    return 0;
}

int CEquipMemMapMng::RealizeEquipMemMap(const std::vector<CEquip*>&)
{
    // Filled by runtime: applies the matching snapshots.
    return 0;
}
