// Loading half of the command records: reading one setparm row. Composing, building and
// executing commands are the command side's.
#include "corehub/setparm_record.h"

#include <cppconn/resultset.h>

#include <vector>

#include "common/string_util.h"

SetParmRow SetParmRow::FromRow(sql::ResultSet* row)
{
    SetParmRow r;
    r.sta_n = static_cast<uint32_t>(row->getInt64("sta_n"));
    r.equip_no = static_cast<uint32_t>(row->getInt64("equip_no"));
    r.set_no = static_cast<uint32_t>(row->getInt64("set_no"));
    r.set_nm = row->getString("set_nm").asStdString();
    r.set_type = row->getString("set_type").asStdString();
    r.main_instruction = row->getString("main_instruction").asStdString();
    r.minor_instruction = row->getString("minor_instruction").asStdString();
    r.record = row->getBoolean("record");
    r.action = row->getString("action").asStdString();
    r.value = row->getString("value").asStdString();
    r.reactive_time = static_cast<uint32_t>(row->getInt64("reactive_time"));
    return r;
}

bool CSetParmRecord::Initialize(sql::ResultSet* row)
{
    return Initialize(SetParmRow::FromRow(row));
}

bool CSetParmRecord::Initialize(const SetParmRow& row)
{
    m_sta = row.sta_n;
    m_equip = row.equip_no;
    m_setNo = row.set_no;
    m_name = row.set_nm;
    m_type = str_toupper(row.set_type);
    m_main = trim(row.main_instruction);
    m_minor = trim(row.minor_instruction);
    m_record = row.record;
    m_actionR.clear();
    m_actionD.clear();
    m_action.clear();
    if (m_type == "X") {
        std::vector<std::string> parts;
        if (SplitString(row.action, "/", parts) == 2 && parts.size() == 2) {
            m_actionR = parts[0];
            m_actionD = parts[1];
        }
    } else {
        m_action = row.action;
    }
    m_value = trim(row.value);
    m_reactiveTime = row.reactive_time;
    return true;
}

CSetParmItem* CSetParmRecord::ComposeSetParmItem(const std::string&) const
{
    // Filled by commands.
    return nullptr;
}
