// The duty roster's records and their look-ups (admin_item.h). Loading is in admin_doc.cpp.
#include "admin_item.h"

#include "common/string_util.h"

namespace alertdial {

namespace {
constexpr int64_t kDefaultValiditySeconds = 86400000;  // 1000 days
}  // namespace

// Compares the whole name without regard to case, through iequals.
bool CGroupAuthItem::Is(const std::string& name) const
{
    return iequals(m_name, name);
}

// Linear search in loading order. It returns a pointer into m_items, which AddEquipGItem,
// DelEquipGItem or ResetEquipList can invalidate.
const CEquipGItem* CGroupAuthItem::GetEquipGItemForEquip(uint32_t sta, uint32_t equip) const
{
    for (const CEquipGItem& item : m_items)
        if (item.Covers(sta, equip))
            return &item;
    return nullptr;
}

bool CGroupAuthItem::EquipEventPush(uint32_t sta, uint32_t equip) const
{
    const CEquipGItem* item = GetEquipGItemForEquip(sta, equip);
    // Only the first covering item's rights count. Rights 6 has bits 2 and 4, so it both pushes
    // events and permits writes. A covering item with rights 2 keeps any later item with bit 4
    // from being consulted.
    return item != nullptr && (item->rights & kRightEventPush) != 0;
}

bool CGroupAuthItem::EquipPermitWrite(uint32_t sta, uint32_t equip) const
{
    const CEquipGItem* item = GetEquipGItemForEquip(sta, equip);
    return item != nullptr && (item->rights & kRightWrite) != 0;
}

const CEquipGItem* CGroupAuthItem::GetEquipGItem(uint32_t equipGroupId) const
{
    for (const CEquipGItem& item : m_items)
        if (item.equipGroupId == equipGroupId)
            return &item;
    return nullptr;
}

const CEquipGItem* CGroupAuthItem::GetEquipGItemByIndex(size_t i) const
{
    return i < m_items.size() ? &m_items[i] : nullptr;
}

bool CGroupAuthItem::DelEquipGItem(uint32_t equipGroupId)
{
    // Returns right after erase, since erase invalidates it and only the first match is to be
    // removed.
    for (auto it = m_items.begin(); it != m_items.end(); ++it) {
        if (it->equipGroupId == equipGroupId) {
            m_items.erase(it);
            return true;
        }
    }
    return false;
}

int CGroupList::AddGroup(std::unique_ptr<CGroupAuthItem>& group)
{
    // The pointer is taken by reference and moved from only on success; when 0 is returned, the
    // caller still owns the group.
    if (!group || m_groups.count(group->Id()) != 0)
        return 0;
    // The id is read before the move because group is empty afterwards.
    const uint32_t id = group->Id();
    m_groups.emplace(id, std::move(group));
    return 1;
}

const CGroupAuthItem* CGroupList::GetGroupById(uint32_t id) const
{
    auto it = m_groups.find(id);
    return it == m_groups.end() ? nullptr : it->second.get();
}

// Map order means that, among case-insensitive name matches, the lowest id wins.
const CGroupAuthItem* CGroupList::GetGroup(const std::string& name) const
{
    for (const auto& [id, group] : m_groups)
        if (group->Is(name))
            return group.get();
    return nullptr;
}

const CGroupAuthItem* CGroupList::GetSuperGroup() const
{
    for (const auto& [id, group] : m_groups)
        if ((group->Role() & CGroupAuthItem::kRoleSuper) != 0)
            return group.get();
    return nullptr;
}

// validEnd's initializer reads validBgn. This works only because validBgn is declared before
// validEnd in the struct, and members are initialized in declaration order.
CAdminItem::CAdminItem() : validEnd(validBgn + CTimeSpan(kDefaultValiditySeconds)) {}

bool CAdminItem::EquipEventPush(const CGroupList& groups, uint32_t sta, uint32_t equip) const
{
    const CGroupAuthItem* group = groups.GetGroupById(authGroupId);
    return group != nullptr && group->EquipEventPush(sta, equip);
}

bool CAdminItem::IsSuper(const CGroupList& groups) const
{
    const CGroupAuthItem* group = groups.GetGroupById(authGroupId);
    return group != nullptr && (group->Role() & CGroupAuthItem::kRoleSuper) != 0;
}

bool CAdminItem::ForSysEvt(const CGroupList& groups) const
{
    const CGroupAuthItem* group = groups.GetGroupById(authGroupId);
    // Role bit 1 or 2 qualifies: roles 1, 2 and 3 do, role 4 does not.
    return group != nullptr && (group->Role() & (CGroupAuthItem::kRoleSuper | CGroupAuthItem::kRoleSysEvent)) != 0;
}

void CAdminList::AddAdmin(std::unique_ptr<CAdminItem> item)
{
    // A null item is dropped, so every stored pointer is non-null for the look-ups.
    if (item)
        m_admins.push_back(std::move(item));
}

const CAdminItem* CAdminList::GetUser(const std::string& name) const
{
    for (const auto& admin : m_admins)
        if (admin->Is(name))
            return admin.get();
    return nullptr;
}

const CAdminItem* CAdminList::GetUser(size_t index) const
{
    return index < m_admins.size() ? m_admins[index].get() : nullptr;
}

const CAdminItem* CAdminList::AdminWithMobile(const std::string& mobile) const
{
    // Exact, case-sensitive match in loading order; an empty mobile matches the first
    // administrator stored with an empty mobile.
    for (const auto& admin : m_admins)
        if (admin->mobile == mobile)
            return admin.get();
    return nullptr;
}

size_t CAdminList::AdminForEquipEventPush(std::vector<const CAdminItem*>& out, const CGroupList& groups,
                                          uint32_t sta, uint32_t equip) const
{
    // Entries already in out stay there and count in the returned size.
    for (const auto& admin : m_admins)
        if (admin->EquipEventPush(groups, sta, equip))
            out.push_back(admin.get());
    return out.size();
}

size_t CAdminList::AdminForSysEvt(std::vector<const CAdminItem*>& out, const CGroupList& groups) const
{
    for (const auto& admin : m_admins)
        if (admin->ForSysEvt(groups))
            out.push_back(admin.get());
    return out.size();
}

bool CWeekGItem::Covers(Day day, uint32_t minute) const
{
    const uint32_t b = bgn[day];
    const uint32_t e = end[day];
    // Example: 08:00 to 17:00 (b 480, e 1020) covers minutes 480 to 1020. 22:00 to 06:00 (b 1320,
    // e 360) covers 1320 to the end of the day and midnight to 360. Equal ends cover one minute,
    // so the default 0 to 0 covers only 00:00.
    if (e >= b)
        return b <= minute && minute <= e;
    return minute >= b || minute <= e;
}

// 1 (Sunday) gives (1+5)%7 = 6, kSun; 2 (Monday) gives 0, kMon; 7 (Saturday) gives 5, kSat.
CWeekGItem::Day CWeekGItem::FromDayOfWeek(int dayOfWeek)
{
    // 1 Sunday, 2 Monday .. 7 Saturday
    return static_cast<Day>((dayOfWeek + 5) % 7);
}

// Linear search in loading order; for a repeated id, the earliest added is returned.
const CWeekGItem* CWeekGList::Get(uint32_t id) const
{
    for (const CWeekGItem& item : m_items)
        if (item.id == id)
            return &item;
    return nullptr;
}

}  // namespace alertdial
