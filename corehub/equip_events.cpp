// Events of the equipment itself: driver text events (packed as "EquipEventPackage"), the
// lists of standing alarms, and the equipment's event identify. Communication and
// reliability events are raised where the state changes (equip_status.cpp,
// equip_update.cpp).
#include <json/reader.h>
#include <json/value.h>

#include <exception>
#include <memory>

#include "common/event_item.h"
#include "common/module_frame.h"
#include "common/time_value.h"
#include "corehub/equip.h"
#include "corehub/equip_event.h"
#include "corehub/monitor_point.h"
#include "corehub/yc_record.h"
#include "corehub/yx_record.h"

std::string CEquip::GetEventIdentif(const std::string& name) const
{
    if (name.empty()) {
        return string_format("E%u_%u", m_sta, m_no);
    }
    return string_format("E%u_%u_%s", m_sta, m_no, name.c_str());
}

std::string CEquip::PackEquipTxtEvent(const std::string& text) const
{
    try {
        Json::Value inner(Json::objectValue);
        inner["StaNo"] = Json::UInt(m_sta);
        inner["EquipNo"] = Json::UInt(m_no);
        inner["EquipNm"] = m_name;
        inner["Event"] = text;
        Json::Value root(Json::objectValue);
        root["EquipEventPackage"] = inner;
        return WriteCompactJson(root);
    } catch (const std::exception& e) {
        log_warn("ERR: exception in %s on line %d", "PackEquipTxtEvent", __LINE__);
        log_warn("ERR: %s", e.what());
        return std::string();
    }
}

namespace {

// Whether the text may hold a JSON object for the reader at its default settings: after
// blanks it must begin with the object's brace, a comment or a byte order mark. The router
// asks this of every event, and nearly all are plain texts: they are turned away without
// building a reader.
bool MayBeObject(const std::string& text)
{
    for (const char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            continue;
        }
        return c == '{' || c == '/' || c == '\xEF';
    }
    return false;
}

}  // namespace

bool UnpackEquipEvent(const std::string& json, unsigned& station, unsigned& equipment, std::string& name,
                      std::string& event)
{
    if (!MayBeObject(json)) {
        return false;
    }
    try {
        Json::CharReaderBuilder builder;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        Json::Value root;
        std::string errors;
        if (!reader->parse(json.data(), json.data() + json.size(), &root, &errors) || !root.isObject()) {
            return false;
        }
        const Json::Value& pkg = root["EquipEventPackage"];
        if (!pkg.isObject() || !pkg["StaNo"].isUInt() || !pkg["EquipNo"].isUInt() || !pkg["EquipNm"].isString() ||
            !pkg["Event"].isString()) {
            return false;
        }
        station = pkg["StaNo"].asUInt();
        equipment = pkg["EquipNo"].asUInt();
        name = pkg["EquipNm"].asString();
        event = pkg["Event"].asString();
        return !name.empty() && !event.empty();
    } catch (const std::exception& e) {
        log_warn("ERR: exception in %s on line %d", "UnpackEquipEvent", __LINE__);
        log_warn("ERR: %s", e.what());
        return false;
    }
}

bool CEquip::UpdateEquipEvent(unsigned char flags, const CTime* time, const std::string& text,
                              const std::string& name)
{
    CMonitorPoint self(this);
    EquipEvent ev;
    ev.identify = GetEventIdentif(name);
    ev.text = PackEquipTxtEvent(text);
    ev.level = flags & 7;
    ev.scheme = static_cast<uint32_t>(flags >> 3);
    if (!BeNoGuard()) {
        ev.scheme |= 2;  // stored unless the equipment is guarded off
    }
    ev.flag = 0x400;
    ev.time = time;
    ev.source = (ev.scheme & 2) != 0 ? &self : nullptr;
    RaiseEquipEvent(ev);
    return true;
}

namespace {

// Appends the item when its alarm scheme shares a bit with scheme, else deletes it; 1 when kept.
unsigned KeepIfSelected(CEventItem* item, uint32_t scheme, std::vector<CEventItem*>& list)
{
    if (item == nullptr) {
        return 0;
    }
    if ((item->alarmscheme & scheme) == 0) {
        delete item;
        return 0;
    }
    list.push_back(item);
    return 1;
}

}  // namespace

unsigned CEquip::ListYCEvent(std::vector<CEventItem*>& list, uint32_t scheme)
{
    if (m_ycRecs.empty() || YCAlarmCount() == 0) {
        return 0;
    }
    unsigned added = 0;
    for (CYCRcord* rec : m_ycRecs) {
        if (rec->BeNormal() || rec->AlarmLevel() == 0 || rec->BeNoGuard() || rec->InSafePeriod()) {
            continue;
        }
        added += KeepIfSelected(rec->GetAlarmItem(this), scheme, list);
    }
    return added;
}

unsigned CEquip::ListYXEvent(std::vector<CEventItem*>& list, uint32_t scheme)
{
    if (m_yxRecs.empty() || YXAlarmCount() == 0) {
        return 0;
    }
    unsigned added = 0;
    for (size_t i = 0; i < m_yxRecs.size() && i < m_yxCount; ++i) {
        CYXRcord* rec = m_yxRecs[i];
        if (!rec->IsAlarmStatus(YXStateAt(static_cast<int>(i))) || rec->BeNoGuard() || rec->InSafePeriod()) {
            continue;
        }
        added += KeepIfSelected(rec->GetAlarmItem(this), scheme, list);
    }
    return added;
}

unsigned CEquip::ListAllEvent(std::vector<CEventItem*>& list, uint32_t scheme)
{
    unsigned added = 0;
    if (GetCommuStat() == kCommuFail && IsGuardOn()) {
        list.push_back(NewStandingAlarm(GetEventIdentif(""), m_level, m_alarmScheme, m_name + m_outOfContact,
                                        m_relatedPic, m_procAdvice));
        ++added;
    }
    added += ListYCEvent(list, scheme);
    added += ListYXEvent(list, scheme);
    return added;
}
