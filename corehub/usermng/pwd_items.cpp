// The pieces of the account and rights store: equipment items, feature items, rights groups,
// accounts and the two lists, with the rights rules of one account. Loading them from the
// database is pwd_doc.cpp.
#include <json/reader.h>

#include <algorithm>
#include <memory>

#include "common/module_frame.h"
#include "common/string_util.h"
#include "corehub/usermng/pwd_doc.h"

namespace {
// Feature names are kept with this prefix taken off, so a JSON element "/scene/boiler" is stored
// as "boiler".
constexpr char kScenePrefix[] = "/scene/";
// sizeof counts the terminating NUL, hence the minus one; the length is 7.
constexpr size_t kScenePrefixLength = sizeof kScenePrefix - 1;
}  // namespace

// ---- CEquipGItem -------------------------------------------------------------------------

CEquipGItem::CEquipGItem(uint32_t equipGroupId, CEquipSeg* seg, uint32_t attrib)
    : m_equipGroupId(equipGroupId), m_attrib(attrib), m_seg(seg)
{
}

CEquipSeg* CEquipGItem::CopyEquipSeg() const
{
    // IsEmpty is also true for a missing segment, so m_seg is non-null whenever the copy is made.
    return IsEmpty() ? nullptr : new CEquipSeg(m_seg.get());
}

// ---- CFeatureItem ------------------------------------------------------------------------

void CFeatureItem::AddItems(const std::string& items)
{
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    // On a parse error or a non-array text, the set keeps every name added by earlier calls;
    // AddItems only ever grows it.
    if (!reader->parse(items.data(), items.data() + items.size(), &root, &errors) || !root.isArray()) {
        log_warn("addItems with error format");
        return;
    }
    for (const Json::Value& v : root) {
        if (!v.isString())
            continue;
        const std::string s = v.asString();
        // The strict length test skips the bare "/scene/", which would otherwise add an empty
        // name.
        if (s.size() > kScenePrefixLength && startsWith(s, kScenePrefix))
            m_names.insert(s.substr(kScenePrefixLength));
    }
}

// Example: "area\\boiler.xml" loses ".xml" and becomes "area/boiler", which matches a stored
// "area/boiler"; "boiler.XML" keeps its suffix and does not match.
bool CFeatureItem::PermitRead(const std::string& path) const
{
    std::string name = path;
    // The size test leaves a path of exactly ".xml" as it is, so the name never becomes empty.
    if (name.size() > 4 && endsWith(name, ".xml"))
        name.resize(name.size() - 4);
    std::replace(name.begin(), name.end(), '\\', '/');
    return m_names.count(name) != 0;
}

// ---- CGroupAuthItem ----------------------------------------------------------------------

bool CGroupAuthItem::Is(const std::string& name) const
{
    return iequals(m_name, name);
}

void CGroupAuthItem::AddEquipGItem(CEquipGItem* item)
{
    // A null item is dropped silently; a non-null one is owned by the vector from here on.
    if (item != nullptr)
        m_items.emplace_back(item);
}

// Only the first item with that number is removed; later items with the same number stay.
int CGroupAuthItem::DelEquipGItem(uint32_t equipGroupId)
{
    auto it = std::find_if(m_items.begin(), m_items.end(),
                           [&](const auto& i) { return i->Is(equipGroupId); });
    if (it == m_items.end())
        return 0;
    m_items.erase(it);
    return 1;
}

CEquipGItem* CGroupAuthItem::GetEquipGItem(uint32_t equipGroupId) const
{
    // Load order decides which item answers when several share one equipment-group number.
    for (const auto& i : m_items)
        if (i->Is(equipGroupId))
            return i.get();
    return nullptr;
}

CEquipGItem* CGroupAuthItem::GetEquipGItemByIndex(int i) const
{
    // A negative or too large index gives null rather than an out-of-range access.
    return i >= 0 && i < GetEquipGItemCount() ? m_items[static_cast<size_t>(i)].get() : nullptr;
}

CEquipGItem* CGroupAuthItem::GetEquipGItemForEquip(uint32_t station, uint32_t equip, uint32_t mask) const
{
    // The mask is part of the match: an item without the bit does not hide a later one with it.
    for (const auto& i : m_items)
        if (i->BeInvolve(station, equip) && (i->GetAttrib() & mask) == mask)
            return i.get();
    // With a mask of 0, (attrib & 0) == 0 always holds, so the first item holding the equipment is
    // returned whatever its bits.
    return nullptr;
}

int CGroupAuthItem::ResPermitRead(const std::string& /*name*/, const std::string& path) const
{
    // A super group passes before the feature set is consulted; a group without a feature item
    // refuses every non-super request.
    if (IsSuper())
        return 1;
    return m_feature && m_feature->PermitRead(path) ? 1 : 0;
}

int CGroupAuthItem::EquipRight(uint32_t station, uint32_t equip, uint32_t mask) const
{
    // Example: items A (read) and B (read and write) both hold station 3, equipment 7; with the
    // write mask, A fails the mask test and B matches, so the answer is 1.
    return GetEquipGItemForEquip(station, equip, mask) ? 1 : 0;
}

int CGroupAuthItem::EquipPermitRead(uint32_t station, uint32_t equip) const
{
    return EquipRight(station, equip, CEquipGItem::ATTRIB_READ());
}

int CGroupAuthItem::EquipPermitWrite(uint32_t station, uint32_t equip) const
{
    return EquipRight(station, equip, CEquipGItem::ATTRIB_WRITE());
}

CEquipSegArr* CGroupAuthItem::GetEquipSegArr_Read() const
{
    // The array is made only when the first qualifying item appears, so a group with none returns
    // null and callers must test for it.
    std::unique_ptr<CEquipSegArr> arr;
    for (const auto& i : m_items) {
        if (!i->ReadOrEvtPush() || i->IsEmpty())
            continue;
        if (!arr)
            arr = std::make_unique<CEquipSegArr>();
        std::unique_ptr<CEquipSeg> seg(i->CopyEquipSeg());
        // AddEquipSeg returning nonzero means the array took the segment; otherwise the unique_ptr
        // deletes the copy at the end of the pass.
        if (arr->AddEquipSeg(seg.get()))
            seg.release();  // the array owns it; a merged copy is deleted here
    }
    return arr.release();
}

Json::Value CGroupAuthItem::GetEquipSegJSON() const
{
    // A null value becomes an array on its first append, so a group whose segments are all empty
    // yields null, not an empty array.
    Json::Value segs(Json::nullValue);
    for (const auto& i : m_items) {
        if (i->IsEmpty())
            continue;
        Json::Value seg(Json::objectValue);
        seg["attrib"] = i->GetAttrib();
        seg["bgn"] = i->GetEquipNoBgn();
        seg["end"] = i->GetEquipNoEnd();
        Json::Value piece(Json::objectValue);
        piece["seg"] = seg;
        segs.append(piece);
    }
    return segs;
}

// ---- CUserItem ---------------------------------------------------------------------------

CUserItem::CUserItem(UserFields fields) : m_f(std::move(fields))
{
    m_f.entry = trim(m_f.entry);
    if (!m_f.entry.empty() && m_f.entry.back() == '\\')
        m_f.entry.pop_back();
}

std::string CUserItem::GetDefaultPage() const
{
    return m_f.entry.empty() ? "main.xml" : m_f.entry + "\\main.xml";
}

std::string CUserItem::GetNavigateFile() const
{
    return m_f.entry.empty() ? "navigate.xml" : m_f.entry + "\\navigate.xml";
}

bool CUserItem::BeOverdue(const CTime& now) const
{
    // Both bounds are inclusive: a time equal to validBgn or validEnd is not overdue.
    return now < m_f.validBgn || now > m_f.validEnd;
}

bool CUserItem::Is(const std::string& name) const
{
    return iequals(m_f.name, name);
}

const CGroupAuthItem* CUserItem::Group(const CPwdDoc* doc) const
{
    // The group is found by the low 32 bits of groupId; a missing group makes every right below
    // answer 0.
    return doc ? doc->GetGroupList()->GetGroupById(GetGroupId()) : nullptr;
}

int CUserItem::IsSuper(const CPwdDoc* doc) const
{
    const CGroupAuthItem* g = Group(doc);
    return g && g->IsSuper() ? 1 : 0;
}

uint32_t CUserItem::GetAdminRole(const CPwdDoc* doc) const
{
    const CGroupAuthItem* g = Group(doc);
    return g ? g->GetAdminRole() : 0;
}

int CUserItem::ForSysEvt(const CPwdDoc* doc) const
{
    const CGroupAuthItem* g = Group(doc);
    return g && g->ForSysEvt() ? 1 : 0;
}

int CUserItem::ResPermitRead(const CPwdDoc* doc, const std::string& name, const std::string& path) const
{
    // Validity comes first, so even a super account is refused outside its period.
    if (BeOverdue(CTime::GetCurrentTime()))
        return 0;
    if (IsSuper(doc))
        return 1;
    // An account may always read its own navigate and default pages, compared without regard to
    // case against the names built from its entry.
    if (iequals(name, GetNavigateFile()) || iequals(name, GetDefaultPage()))
        return 1;
    const CGroupAuthItem* g = Group(doc);
    return g ? g->ResPermitRead(name, path) : 0;
}

int CUserItem::EquipRight(const CPwdDoc* doc, uint32_t station, uint32_t equip, uint32_t mask) const
{
    // Same order as ResPermitRead: validity, then super, then the group's items.
    if (BeOverdue(CTime::GetCurrentTime()))
        return 0;
    if (IsSuper(doc))
        return 1;
    const CGroupAuthItem* g = Group(doc);
    return g ? g->EquipRight(station, equip, mask) : 0;
}

int CUserItem::EquipPermitRead(const CPwdDoc* doc, uint32_t station, uint32_t equip) const
{
    return EquipRight(doc, station, equip, CEquipGItem::ATTRIB_READ());
}

int CUserItem::EquipPermitWrite(const CPwdDoc* doc, uint32_t station, uint32_t equip) const
{
    return EquipRight(doc, station, equip, CEquipGItem::ATTRIB_WRITE());
}

CEquipSegArr* CUserItem::GetEquipSegArr_Read(const CPwdDoc* doc) const
{
    const CGroupAuthItem* g = Group(doc);
    return g ? g->GetEquipSegArr_Read() : nullptr;
}

Json::Value CUserItem::GetEquipSegJSON(const CPwdDoc* doc) const
{
    const CGroupAuthItem* g = Group(doc);
    return g ? g->GetEquipSegJSON() : Json::Value(Json::nullValue);
}

// ---- CUserList, CGroupList ---------------------------------------------------------------

int CUserList::AddUser(CUserItem* user)
{
    // The map key is the exact login name, so names differing only in case are both kept even
    // though Is compares without case.
    if (user == nullptr || m_users.count(user->GetName()) != 0)
        return 0;
    // On a refused add the list takes nothing, and the caller must delete the account, as
    // ReadUsers does.
    m_users.emplace(user->GetName(), std::unique_ptr<CUserItem>(user));
    return 1;
}

CUserItem* CUserList::GetUser(const std::string& name) const
{
    auto it = m_users.find(name);
    return it == m_users.end() ? nullptr : it->second.get();
}

int CUserList::GetUserList(std::vector<std::string>& out) const
{
    out.clear();
    // Map iteration gives the names in byte order, which is why the result is sorted.
    for (const auto& [name, user] : m_users)
        out.push_back(name);
    return static_cast<int>(out.size());
}

int CUserList::GetEntryList(std::vector<std::string>& out) const
{
    out.clear();
    for (const auto& [name, user] : m_users) {
        const std::string& e = user->GetEntry();
        // The linear search keeps the first appearance of each entry, in name order, at a cost
        // quadratic in the number of accounts.
        if (!e.empty() && std::find(out.begin(), out.end(), e) == out.end())
            out.push_back(e);
    }
    return static_cast<int>(out.size());
}

int CGroupList::AddGroup(CGroupAuthItem* group)
{
    // A repeated group number is refused, so the first group loaded with that number is kept.
    if (group == nullptr || m_groups.count(group->GetGroupId()) != 0)
        return 0;
    m_groups.emplace(group->GetGroupId(), std::unique_ptr<CGroupAuthItem>(group));
    return 1;
}

CGroupAuthItem* CGroupList::GetGroupById(uint32_t id) const
{
    auto it = m_groups.find(id);
    return it == m_groups.end() ? nullptr : it->second.get();
}

CGroupAuthItem* CGroupList::GetSuperGroup() const
{
    // The map is ordered by number, so the first super group found has the lowest number.
    for (const auto& [id, g] : m_groups)
        if (g->IsSuper())
            return g.get();
    return nullptr;
}

CGroupAuthItem* CGroupList::GetGroup(const std::string& name) const
{
    // Names are not unique keys; among equal names the lowest group number wins.
    for (const auto& [id, g] : m_groups)
        if (g->Is(name))
            return g.get();
    return nullptr;
}
