// The linkage rules: the row, the kind tests, the lists that points and equipment fire, and
// firing a rule (Exec), which builds the command of the bound record and sends it at once or
// through the delayed-command queue.
// Threads: a rule fires on the thread whose update fired it (usually a driver's, inside its
// update callback under the shared equipment lock, which Exec takes shared once more).
#include "corehub/trigger_record.h"

#include <cppconn/resultset.h>

#include <algorithm>
#include <memory>

#include "common/event_item.h"
#include "common/msg_rtn.h"
#include "common/string_util.h"
#include "corehub/core_app.h"
#include "corehub/core_globals.h"
#include "corehub/drv_if.h"
#include "corehub/equip.h"
#include "corehub/equip_registry.h"
#include "corehub/setparm_record.h"
#include "corehub/waiting_exec_proc.h"
#include "corehub/watch_proc.h"
#include "corehub/work_mode.h"

TriggerRow TriggerRow::FromRow(sql::ResultSet* row)
{
    TriggerRow r;
    r.sta_n = static_cast<uint32_t>(row->getInt64("sta_n"));
    r.iequip_no = static_cast<uint32_t>(row->getInt64("iequip_no"));
    r.iycyx_no = static_cast<uint32_t>(row->getInt64("iycyx_no"));
    r.iycyx_type = row->getString("iycyx_type").asStdString();
    r.delay = static_cast<int32_t>(row->getInt64("delay"));
    r.oequip_no = static_cast<uint32_t>(row->getInt64("oequip_no"));
    r.oycyx_no = static_cast<uint32_t>(row->getInt64("oycyx_no"));
    r.oycyx_type = row->getString("oycyx_type").asStdString();
    r.value = row->getString("value").asStdString();
    return r;
}

bool CTriggerRecord::Initialize(sql::ResultSet* row)
{
    return Initialize(TriggerRow::FromRow(row));
}

bool CTriggerRecord::Initialize(const TriggerRow& row)
{
    m_row = row;
    return true;
}

CSetParmItem* CTriggerRecord::ComposeSetParmItem(const std::string& expected) const
{
    return m_setParm != nullptr ? m_setParm->ComposeSetParmItem(expected) : nullptr;
}

void CTriggerRecord::Exec()
{
    if (!GetWorkMode()->BeTriggerProc() || m_setParm == nullptr) {
        return;
    }
    const uint32_t sta = m_row.sta_n;
    const uint32_t equip = m_row.oequip_no;
    forEquip(sta, equip, [&](CEquip* target) {
        if (target == nullptr) {
            return;
        }
        // An equipment command takes its record's template as the requested value; a point
        // target takes the rule's value (the state, or the value fed to the template).
        const std::string param = IsOTypeEquip() ? m_setParm->GetValue() : m_row.value;
        std::string main;
        std::string minor;
        std::string value;
        if (target->GetSetParmCmd(m_setParm, IsOTypeEquip() ? std::string() : param, main, minor, value) == 0) {
            return;
        }
        const std::string user = getCoreHubApp()->LoadString(127);
        CWaitingExecProc* queue = GetWaitingExecProc();
        const bool delayed = m_row.delay != 0 && queue != nullptr;
        const auto delay = static_cast<unsigned>(m_row.delay);
        if (iequals(main, "GUARDON") || iequals(main, "GUARDOFF") || iequals(main, "AWAKEN")) {
            // The core executes these itself, with or without a driver.
            if (delayed) {
                queue->AddProc(user, false, sta, equip, main, minor, param, value, delay, 1, nullptr);
            } else {
                target->SetParm(user, main, minor, param);
            }
            return;
        }
        CDrvIf* drv = target->GetDrvIf();
        if (drv == nullptr) {
            return;
        }
        std::unique_ptr<CSetParmItem> item(ComposeSetParmItem(param));
        if (delayed) {
            queue->AddProc(user, true, sta, equip, main, minor, param, value, delay, 1, item.get());
            return;
        }
        CMsgRtn msgs;
        drv->SetParm(equip, main, minor, value, &msgs);
        if (msgs.MsgCount() != 0) {
            return;  // the driver refused it: nothing recorded, nothing watched
        }
        if (m_setParm->BeEvtRcd()) {
            m_setParm->RecSetParm(sta, equip, user, param);
        }
        if (CWatchProc* watch = GetWatchProc()) {
            watch->AddWatch(item.get(), user);
        }
    });
}

CTriggerPtrArray::~CTriggerPtrArray()
{
    delete[] m_rules;
}

int CTriggerPtrArray::AddTrigger(CTriggerRecord* rule)
{
    if (std::find(m_rules, m_rules + m_count, rule) != m_rules + m_count) {
        return 1;
    }
    if (m_count == m_capacity) {
        auto* grown = new CTriggerRecord*[m_capacity + 2];
        std::copy(m_rules, m_rules + m_count, grown);
        delete[] m_rules;
        m_rules = grown;
        m_capacity += 2;
    }
    m_rules[m_count++] = rule;
    return 1;
}

void CTriggerPtrArray::Exec() const
{
    for (uint32_t i = 0; i < m_count; ++i) {
        m_rules[i]->Exec();
    }
}

unsigned CTriggerPtrArray::ComposeSetParmItem(std::vector<CSetParmItem*>& list,
                                              const std::string& expected) const
{
    unsigned added = 0;
    for (uint32_t i = 0; i < m_count; ++i) {
        if (CSetParmItem* item = m_rules[i]->ComposeSetParmItem(expected)) {
            list.push_back(item);
            ++added;
        }
    }
    return added;
}
