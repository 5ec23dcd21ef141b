// The account and rights store: CPwdDoc holds the operator accounts (CUserList of CUserItem,
// by login name) and the rights groups (CGroupList of CGroupAuthItem, by number) with their
// equipment items (CEquipGItem) and scene-sheet sets (CFeatureItem), read in one pass from
// the six account tables, and answers the rights questions of one account.
// Finding the account, the scene root and the default account are in auth_mng.h; the lock is
// the facade's (visit_mng.h): the store takes none. A store is filled once and never changed.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <json/value.h>

#include "common/time_value.h"
#include "corehub/usermng/equip_seg.h"
#include "corehub/usermng/pwd_cipher.h"

class CPwdDoc;

// One equipment range of a rights group, with its right bits.
class CEquipGItem {
public:
    static constexpr uint32_t ATTRIB_READ() { return 1; }
    static constexpr uint32_t ATTRIB_WRITE() { return 2; }
    static constexpr uint32_t kAttribEvtPush = 4;

    CEquipGItem() = default;
    // Takes the segment.
    CEquipGItem(uint32_t equipGroupId, CEquipSeg* seg, uint32_t attrib);
    virtual ~CEquipGItem() = default;

    bool Is(uint32_t equipGroupId) const { return m_equipGroupId == equipGroupId; }
    uint32_t GetAttrib() const { return m_attrib; }
    uint32_t GetEquipNoBgn() const { return m_seg ? m_seg->GetEquipNoBgn() : 0; }
    uint32_t GetEquipNoEnd() const { return m_seg ? m_seg->GetEquipNoEnd() : 0; }
    bool BeInvolve(uint32_t station, uint32_t equip) const { return m_seg && m_seg->BeInvolve(station, equip); }
    bool IsEmpty() const { return !m_seg || m_seg->IsEmpty(); }
    // A new copy of the segment (the caller owns it), or null when it is empty or absent.
    CEquipSeg* CopyEquipSeg() const;
    bool PermitRead() const { return (m_attrib & ATTRIB_READ()) != 0; }
    bool PermitWrite() const { return (m_attrib & ATTRIB_WRITE()) != 0; }
    bool ReadOrEvtPush() const { return (m_attrib & (ATTRIB_READ() | kAttribEvtPush)) != 0; }

private:
    uint32_t m_equipGroupId = 0;
    uint32_t m_attrib = 0;
    std::unique_ptr<CEquipSeg> m_seg;
};

// The scene sheets a rights group may open, by name under "/scene/".
class CFeatureItem {
public:
    explicit CFeatureItem(const std::string& items) { AddItems(items); }
    virtual ~CFeatureItem() = default;

    // items is a JSON array: every string element longer than "/scene/" that begins with it
    // adds the rest; other elements are skipped. A text that is not an array is logged and
    // adds nothing.
    void AddItems(const std::string& items);
    // The path without a final ".xml" (exact case), backslashes made "/", is in the set.
    bool PermitRead(const std::string& path) const;
    const std::set<std::string>& Names() const { return m_names; }

private:
    std::set<std::string> m_names;
};

class CGroupAuthItem {
public:
    CGroupAuthItem(uint32_t id, const std::string& name, uint32_t adminRole)
        : m_id(id), m_name(name), m_adminRole(adminRole)
    {
    }
    virtual ~CGroupAuthItem() = default;

    uint32_t GetGroupId() const { return m_id; }
    const std::string& GetName() const { return m_name; }
    // Admin-role bit value 1: super group; 2: members receive system events.
    bool IsSuper() const { return (m_adminRole & 1) != 0; }
    void SetSuper() { m_adminRole |= 1; }
    bool ForSysEvt() const { return (m_adminRole & 2) != 0; }
    uint32_t GetAdminRole() const { return m_adminRole; }
    bool Is(uint32_t id) const { return m_id == id; }
    bool Is(const std::string& name) const;  // without regard to ASCII case

    // Appends and takes a non-null item.
    void AddEquipGItem(CEquipGItem* item);
    // Removes and deletes the first item of that equipment-group number: 1, else 0.
    int DelEquipGItem(uint32_t equipGroupId);
    CEquipGItem* GetEquipGItem(uint32_t equipGroupId) const;
    CEquipGItem* GetEquipGItemByIndex(int i) const;
    int GetEquipGItemCount() const { return static_cast<int>(m_items.size()); }
    // The first item, in load order, whose segment holds the equipment and whose attribute
    // has every bit of mask (0 accepts any).
    CEquipGItem* GetEquipGItemForEquip(uint32_t station, uint32_t equip, uint32_t mask) const;
    void ResetEquipList() { m_items.clear(); }
    // Deletes the held feature item and takes the new one (null allowed).
    void SetFeatureItem(CFeatureItem* item) { m_feature.reset(item); }
    const CFeatureItem* GetFeatureItem() const { return m_feature.get(); }

    int ResPermitRead(const std::string& name, const std::string& path) const;
    int EquipPermitRead(uint32_t station, uint32_t equip) const;
    int EquipPermitWrite(uint32_t station, uint32_t equip) const;
    // 1 when the first item holding the equipment with every bit of mask exists.
    int EquipRight(uint32_t station, uint32_t equip, uint32_t mask) const;
    // A new array of the read and event-push segments (the caller owns it), or null.
    CEquipSegArr* GetEquipSegArr_Read() const;
    // The "equipsegs" array of the user context: one {"seg":{"attrib","bgn","end"}} per item
    // with a non-empty segment, in load order, whatever its attribute; null when none.
    Json::Value GetEquipSegJSON() const;

private:
    uint32_t m_id;
    std::string m_name;
    uint32_t m_adminRole;
    std::vector<std::unique_ptr<CEquipGItem>> m_items;
    std::unique_ptr<CFeatureItem> m_feature;
};

// The columns of one account row, as the store keeps them.
struct UserFields {
    std::string id;        // admin_id
    std::string name;      // administrator (the login name)
    std::string pwd;       // the plain password
    // false when the stored form did not decode: such an account refuses every credential
    // (an empty password would otherwise open it to anyone).
    bool pwdValid = true;
    std::string fullName;
    int64_t groupId = 0;   // auth_group_id (unsigned 32-bit); groups are found by its low 32 bits
    uint8_t duty = 0;      // low byte of duty_id
    std::string entry;     // as read; the constructor normalises it
    uint32_t workType = 0;
    CTime validBgn;
    CTime validEnd;
};

class CUserItem {
public:
    explicit CUserItem(UserFields fields);
    virtual ~CUserItem() = default;

    const std::string& GetId() const { return m_f.id; }
    const std::string& GetName() const { return m_f.name; }
    const std::string& GetPwd() const { return m_f.pwd; }
    bool PwdValid() const { return m_f.pwdValid; }
    const std::string& GetFullName() const { return m_f.fullName; }
    const std::string& GetEntry() const { return m_f.entry; }
    uint32_t GetWorkType() const { return m_f.workType; }
    uint32_t GetGroupId() const { return static_cast<uint32_t>(m_f.groupId); }
    // "main.xml" / "navigate.xml", behind the entry and a backslash when there is an entry.
    std::string GetDefaultPage() const;
    std::string GetNavigateFile() const;
    // now lies before valid-from or after valid-until.
    bool BeOverdue(const CTime& now) const;
    // Case-insensitive (ASCII) comparison with the login name.
    bool Is(const std::string& name) const;

    // Each answers 0 without a store or without a group.
    int IsSuper(const CPwdDoc* doc) const;
    uint32_t GetAdminRole(const CPwdDoc* doc) const;
    int ForSysEvt(const CPwdDoc* doc) const;
    // name: the path upper-cased with the scene root taken off; path: as the caller gave it.
    int ResPermitRead(const CPwdDoc* doc, const std::string& name, const std::string& path) const;
    int EquipPermitRead(const CPwdDoc* doc, uint32_t station, uint32_t equip) const;
    int EquipPermitWrite(const CPwdDoc* doc, uint32_t station, uint32_t equip) const;
    CEquipSegArr* GetEquipSegArr_Read(const CPwdDoc* doc) const;
    Json::Value GetEquipSegJSON(const CPwdDoc* doc) const;

private:
    const CGroupAuthItem* Group(const CPwdDoc* doc) const;
    // Not overdue now, and a super group or the group's right of that mask.
    int EquipRight(const CPwdDoc* doc, uint32_t station, uint32_t equip, uint32_t mask) const;

    UserFields m_f;
};

class CUserList {
public:
    virtual ~CUserList() = default;
    void Clear() { m_users.clear(); }
    // 1: the list took the account; 0: null, or that login name exists (the caller keeps it).
    int AddUser(CUserItem* user);
    CUserItem* GetUser(const std::string& name) const;
    int GetUserCount() const { return static_cast<int>(m_users.size()); }
    // Replace out with the login names in byte order; their number.
    int GetUserList(std::vector<std::string>& out) const;
    // Replace out with the distinct non-empty entries, in the order of the first account (by
    // name) that has each; their number.
    int GetEntryList(std::vector<std::string>& out) const;

private:
    std::map<std::string, std::unique_ptr<CUserItem>> m_users;
};

class CGroupList {
public:
    virtual ~CGroupList() = default;
    void Clear() { m_groups.clear(); }
    // 1: the list took the group; 0: null, or that number exists (the caller keeps it).
    int AddGroup(CGroupAuthItem* group);
    CGroupAuthItem* GetGroupById(uint32_t id) const;
    // The super group with the lowest number, or null.
    CGroupAuthItem* GetSuperGroup() const;
    // The first group, by number, whose name equals name without regard to ASCII case.
    CGroupAuthItem* GetGroup(const std::string& name) const;
    int GetGroupCount() const { return static_cast<int>(m_groups.size()); }

private:
    std::map<uint32_t, std::unique_ptr<CGroupAuthItem>> m_groups;
};

class CPwdDoc {
public:
    virtual ~CPwdDoc() = default;
    CUserList* GetUserList() { return &m_users; }
    const CUserList* GetUserList() const { return &m_users; }
    CGroupList* GetGroupList() { return &m_groups; }
    const CGroupList* GetGroupList() const { return &m_groups; }

    // Clears both lists and reads them from the database through the module's pool client,
    // decoding passwords with key. true when every query ran to its end; false without a pool
    // client or connection, or after an SQL error (printed; what was read before stays).
    bool Retrieve(const pwdcipher::PwdKey& key);

private:
    CUserList m_users;
    CGroupList m_groups;
};
