// The duty roster's records: administrators (CAdminItem, CAdminList), authority groups with
// their equipment rights (CGroupAuthItem, CEquipGItem, CGroupList) and week groups with each
// weekday's duty window (CWeekGItem, CWeekGList). Loading them and the duty test are in
// admin_doc.h. No locks: the roster is used under the alarm manager's lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/time_value.h"

namespace alertdial {

class CGroupList;

// One equipment right of an authority group: a range of equipment numbers of one station.
struct CEquipGItem {
    uint32_t equipGroupId = 0;
    uint32_t station = 0;
    uint32_t equipBgn = 0;
    uint32_t equipEnd = 0;
    uint32_t rights = 0;  // bit value 2: may write commands; 4: receives the events

    bool Covers(uint32_t sta, uint32_t equip) const { return station == sta && equipBgn <= equip && equip <= equipEnd; }
};

class CGroupAuthItem {
public:
    static constexpr uint32_t kRoleSuper = 1;
    static constexpr uint32_t kRoleSysEvent = 2;
    static constexpr uint32_t kRightWrite = 2;
    static constexpr uint32_t kRightEventPush = 4;

    CGroupAuthItem(uint32_t id, std::string name, uint32_t role) : m_id(id), m_name(std::move(name)), m_role(role) {}

    uint32_t Id() const { return m_id; }
    const std::string& Name() const { return m_name; }
    uint32_t Role() const { return m_role; }
    bool Is(uint32_t id) const { return m_id == id; }
    bool Is(const std::string& name) const;  // ignoring case

    // The first item that covers the equipment decides; later items are not consulted.
    bool EquipEventPush(uint32_t sta, uint32_t equip) const;
    bool EquipPermitWrite(uint32_t sta, uint32_t equip) const;

    const CEquipGItem* GetEquipGItem(uint32_t equipGroupId) const;
    const CEquipGItem* GetEquipGItemByIndex(size_t i) const;
    const CEquipGItem* GetEquipGItemForEquip(uint32_t sta, uint32_t equip) const;
    size_t EquipGItemCount() const { return m_items.size(); }
    void AddEquipGItem(const CEquipGItem& item) { m_items.push_back(item); }
    // Removes the first item with that id; whether there was one.
    bool DelEquipGItem(uint32_t equipGroupId);
    void ResetEquipList() { m_items.clear(); }

private:
    uint32_t m_id;
    std::string m_name;
    uint32_t m_role;
    std::vector<CEquipGItem> m_items;  // in loading order
};

// The authority groups by id, so they stand in id order.
class CGroupList {
public:
    // 0 for null or for an id already present (the group is then not taken), else 1.
    int AddGroup(std::unique_ptr<CGroupAuthItem>& group);
    const CGroupAuthItem* GetGroupById(uint32_t id) const;
    const CGroupAuthItem* GetGroup(const std::string& name) const;  // ignoring case, id order
    const CGroupAuthItem* GetSuperGroup() const;                    // first with role bit 1
    size_t Count() const { return m_groups.size(); }
    void Clear() { m_groups.clear(); }

private:
    std::map<uint32_t, std::unique_ptr<CGroupAuthItem>> m_groups;
};

// One administrator. A copy travels with every alarm item queued for them.
struct CAdminItem {
    // Valid from now for 1000 days, as an administrator made without a row.
    CAdminItem();

    bool Is(const std::string& name) const { return administrator == name; }
    // Through the administrator's group; false when the group does not exist.
    bool EquipEventPush(const CGroupList& groups, uint32_t sta, uint32_t equip) const;
    bool IsSuper(const CGroupList& groups) const;
    bool ForSysEvt(const CGroupList& groups) const;

    std::string adminId;
    std::string administrator;  // the name
    std::string telphone;
    std::string mobile;
    std::string email;
    std::string imessage;
    uint8_t acklevel = 0;
    uint32_t authGroupId = 0;
    uint8_t dutyId = 0;  // the week group that gives the duty window
    CTime validBgn;
    CTime validEnd;
};

class CAdminList {
public:
    void AddAdmin(std::unique_ptr<CAdminItem> item);
    void Clear() { m_admins.clear(); }
    size_t Count() const { return m_admins.size(); }
    const CAdminItem* GetUser(const std::string& name) const;
    const CAdminItem* GetUser(size_t index) const;
    const CAdminItem* AdminWithMobile(const std::string& mobile) const;
    // Append the administrators whose group gives event rights for the equipment, or whose
    // group has role bit 1 or 2; an administrator of an unknown group is never chosen.
    // Return out's size.
    size_t AdminForEquipEventPush(std::vector<const CAdminItem*>& out, const CGroupList& groups, uint32_t sta,
                                  uint32_t equip) const;
    size_t AdminForSysEvt(std::vector<const CAdminItem*>& out, const CGroupList& groups) const;

private:
    std::vector<std::unique_ptr<CAdminItem>> m_admins;  // in loading order
};

// A week group: each weekday's duty window in minutes after local midnight.
struct CWeekGItem {
    enum Day { kMon = 0, kTue, kWed, kThu, kFri, kSat, kSun, kDays };
    uint32_t id = 0;
    std::string name;
    uint32_t bgn[kDays] = {};
    uint32_t end[kDays] = {};

    // Both ends count; end before begin runs over midnight, so a window from 22:00 to 06:00
    // covers the evening and the early morning of the same weekday.
    bool Covers(Day day, uint32_t minute) const;
    // The weekday of a CTime::GetDayOfWeek() value (1 Sunday .. 7 Saturday).
    static Day FromDayOfWeek(int dayOfWeek);
};

class CWeekGList {
public:
    void Add(const CWeekGItem& item) { m_items.push_back(item); }
    void Clear() { m_items.clear(); }
    size_t Count() const { return m_items.size(); }
    // The first week group with that id, or null.
    const CWeekGItem* Get(uint32_t id) const;

private:
    std::vector<CWeekGItem> m_items;  // in loading order
};

}  // namespace alertdial
