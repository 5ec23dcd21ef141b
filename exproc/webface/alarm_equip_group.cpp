// The alarm equipment groups (see alarm_equip_group.h): the request of the route, the
// catalogue build and the evaluation of groups from the core's status words.
#include "alarm_equip_group.h"

#include <json/value.h>

#include "common/event_item.h"
#include "common/exproc_callbacks.h"
#include "common/json_text.h"

namespace webface {

namespace {

// Equipment status bits.
constexpr unsigned kGuardOff = 0x80;
// The whole-equipment test in CEquip::isAlarming needs at least one of these three bits set while
// kGuardOff is clear.
constexpr unsigned kEquipAbnormal = 0x40 | 0x20 | 0x08;  // alarm, communication failure, unknown
// Point status bits.
constexpr unsigned kPointGuardOff = 0x08;
constexpr unsigned kPointAlarming = 0x400 | 0x100;  // in alarm, no such point

// A point counts as alarming when its status word is not guarded off and carries either alarm bit:
// 0x400 alarms, but 0x408 does not, because the guard-off bit 0x08 is set.
bool PointAlarming(int word)
{
    const auto w = static_cast<unsigned>(word);
    return (w & kPointGuardOff) == 0 && (w & kPointAlarming) != 0;
}

}  // namespace

// ---- equipment entry and group ---------------------------------------------------------------

bool CAlarmEquipGroupSubject::CEquip::isAlarming(unsigned sta) const
{
    // The equipment status is asked only for entries marked whole and only when the core gives the
    // callback; a quiet status falls through to the point checks rather than returning false.
    if (m_whole && exproc::fpUpGetEquipStatusEx != nullptr) {
        const unsigned status = exproc::fpUpGetEquipStatusEx(sta, m_no);
        // The low three bits hold the level, so 0x43 (alarm, level 3) alarms while 0x42 (level 2)
        // does not.
        if ((status & kGuardOff) == 0 && (status & kEquipAbnormal) != 0 && (status & 7u) > 2)
            return true;
    }
    if (exproc::fpUpGetYCValue != nullptr) {
        for (unsigned yc : m_ycs) {
            // The value written back is not used; only the returned status word decides.
            float value = 0;
            if (PointAlarming(exproc::fpUpGetYCValue(sta, m_no, yc, value)))
                return true;
        }
    }
    if (exproc::fpUpGetYXStatus != nullptr) {
        for (unsigned yx : m_yxs) {
            int state = 0;
            if (PointAlarming(exproc::fpUpGetYXStatus(sta, m_no, yx, state)))
                return true;
        }
    }
    return false;
}

// The first call after a reset evaluates through refreshAlarmState; later calls reuse the stored
// state, so a group's answer stays the same until resetAlarmState sets it back to 0.
bool CAlarmEquipGroupSubject::CEquipGroup::isAlarming(unsigned sta)
{
    if (m_state == 0)
        refreshAlarmState(sta);
    return m_state == 2;
}

void CAlarmEquipGroupSubject::CEquipGroup::refreshAlarmState(unsigned sta)
{
    // Quiet is stored before the scan, so a group whose entries all check quiet is not evaluated
    // again; the first alarming entry stops the scan.
    m_state = 1;
    for (const auto& equip : m_equips) {
        if (equip->isAlarming(sta)) {
            m_state = 2;
            return;
        }
    }
}

// ---- subject -------------------------------------------------------------------------------

bool CAlarmEquipGroupSubject::Build(const std::string& identification, const Json::Value& catalog)
{
    // An unusable catalogue returns before any lock is taken and leaves the current groups and
    // identification as they are.
    if (!catalog.isArray() || catalog.empty())
        return false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_groups.clear();
        m_identification.clear();
    }
    // The groups are filled while this lock is held, so a concurrent request sees either the
    // cleared subject or the finished catalogue, never a part of it.
    std::lock_guard<std::mutex> lock(m_lock);
    m_identification = identification;
    for (const Json::Value& element : catalog) {
        if (!element.isObject())
            continue;
        const Json::Value& id = element["id"];
        const Json::Value& equips = element["equips"];
        // An element without a string id or without equipment entries adds no group; entries
        // without an unsigned "no" are skipped.
        if (!id.isString() || !equips.isArray() || equips.empty())
            continue;
        auto group = std::make_unique<CEquipGroup>();
        for (const Json::Value& e : equips) {
            if (!e.isObject() || !e["no"].isUInt())
                continue;
            // Only a literal boolean true marks the whole equipment; yc and yx items that are not
            // unsigned are ignored.
            const bool whole = e["equip"].isBool() && e["equip"].asBool();
            auto entry = std::make_unique<CEquip>(e["no"].asUInt(), whole);
            if (e["yc"].isArray())
                for (const Json::Value& yc : e["yc"])
                    if (yc.isUInt())
                        entry->addYC(yc.asUInt());
            if (e["yx"].isArray())
                for (const Json::Value& yx : e["yx"])
                    if (yx.isUInt())
                        entry->addYX(yx.asUInt());
            group->addEquip(std::move(entry));
        }
        // A group whose entries were all skipped is dropped; assignment into the map lets a
        // repeated id replace the earlier group.
        if (!group->empty())
            m_groups[id.asString()] = std::move(group);
    }
    return true;
}

bool CAlarmEquipGroupSubject::AckAlarmEquipGroup(const std::string& identification, const Json::Value& concerns,
                                                 unsigned sta, std::string& answer)
{
    if (!concerns.isArray())
        return false;
    std::lock_guard<std::mutex> lock(m_lock);
    Json::Value out(Json::objectValue);
    // With concerns ["a","b","c"], where a is alarming, b quiet and c not in the catalogue,
    // content is ["a"]; concerns that are not strings are skipped.
    if (identification == m_identification) {
        Json::Value content(Json::arrayValue);
        for (const Json::Value& c : concerns) {
            if (!c.isString())
                continue;
            auto it = m_groups.find(c.asString());
            if (it != m_groups.end() && it->second->isAlarming(sta))
                content.append(c);
        }
        out["success"] = true;
        out["content"] = content;
    } else {
        // A different identification still writes an answer and returns true; only a concerns
        // value that is not an array gives false.
        out["error_code"] = 1;
    }
    answer = WriteCompactJson(out);
    return true;
}

// Setting every group back to state 0 makes the next request evaluate it again from the core's
// current status words.
void CAlarmEquipGroupSubject::resetAlarmState()
{
    std::lock_guard<std::mutex> lock(m_lock);
    for (auto& [id, group] : m_groups)
        group->resetAlarmState();
}

void CAlarmEquipGroupSubject::release()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_groups.clear();
}

bool CAlarmEquipGroupSubject::BeIdentification(const std::string& text)
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_identification == text;
}

// ---- manager -------------------------------------------------------------------------------

bool CAlarmEquipGroupMng::AckAlarmEquipGroup(const std::string& request, std::string& answer)
{
    // Unparsable text or a missing field returns false before any subject is created.
    Json::Value root;
    if (!ParseJsonText(request, root))
        return false;
    if (!root.isObject() || !root["subject"].isString() || !root["identification"].isString() ||
        !root["concerns"].isArray())
        return false;
    const std::string name = root["subject"].asString();
    const std::string identification = root["identification"].asString();

    // The manager lock is held across lookup, creation, rebuild and answer, so two requests naming
    // the same new subject cannot both create it.
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    CAlarmEquipGroupSubject* subject = nullptr;
    for (const auto& s : m_subjects) {
        if (s->BeSubject(name)) {
            subject = s.get();
            break;
        }
    }
    if (subject == nullptr) {
        // A fifth distinct subject name is refused without changing the list; existing subjects
        // are only dropped by release.
        if (m_subjects.size() >= kMaxSubjects)
            return false;
        m_subjects.push_back(std::make_unique<CAlarmEquipGroupSubject>(name));
        subject = m_subjects.back().get();
    }
    // The rebuild happens only when the identification differs and the request carries a catalog
    // array; a Build that fails keeps the old groups and identification.
    if (!subject->BeIdentification(identification) && root["catalog"].isArray())
        subject->Build(identification, root["catalog"]);
    // m_sta is passed so every status callback is asked about the manager's station.
    return subject->AckAlarmEquipGroup(identification, root["concerns"], m_sta, answer);
}

void CAlarmEquipGroupMng::resetAlarmState()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    for (auto& s : m_subjects)
        s->resetAlarmState();
}

void CAlarmEquipGroupMng::release()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_subjects.clear();
}

}  // namespace webface
