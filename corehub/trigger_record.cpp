// Loading half of the linkage rules: the row, the kind tests, and the lists that points and
// equipment fire. CTriggerRecord::Exec (sending the command) is the command side's.
#include "corehub/trigger_record.h"

#include <cppconn/resultset.h>

#include <algorithm>

#include "common/event_item.h"
#include "corehub/setparm_record.h"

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
    // Filled by commands.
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
