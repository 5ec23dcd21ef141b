// The command records: reading one setparm row, matching a command to its record, the command
// event and the command item. The value templates are in command_template.cpp, executing a
// command in equip_command.cpp.
#include "corehub/setparm_record.h"

#include <cppconn/resultset.h>

#include <cstdlib>
#include <vector>

#include "common/event_item.h"
#include "common/string_util.h"
#include "corehub/core_globals.h"
#include "corehub/equip.h"
#include "corehub/event_dump.h"
#include "corehub/yc_record.h"
#include "corehub/yx_record.h"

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
    // The type is upper-cased once here, so every later comparison with "X", "C" or "E" ignores
    // the letter case the table used.
    m_type = str_toupper(row.set_type);
    m_main = trim(row.main_instruction);
    m_minor = trim(row.minor_instruction);
    m_record = row.record;
    // All three action texts are cleared first, so a record loaded again keeps no texts from its
    // previous type.
    m_actionR.clear();
    m_actionD.clear();
    m_action.clear();
    if (m_type == "X") {
        std::vector<std::string> parts;
        // With action "ON/OFF", ActionR is "ON" and ActionD is "OFF". "A/B/C" or a text with no
        // slash leaves both empty, and the type-X event text is then the name alone.
        if (SplitString(row.action, "/", parts) == 2 && parts.size() == 2) {
            m_actionR = parts[0];
            m_actionD = parts[1];
        }
    } else {
        m_action = row.action;
    }
    // The template is trimmed so that Is compares it the same way as main and minor.
    m_value = trim(row.value);
    m_reactiveTime = row.reactive_time;
    return true;
}

std::string CSetParmRecord::GetEventIdentif(const CEquip* equip) const
{
    if (equip == nullptr) {
        return string_format("P%u", m_setNo);
    }
    // Station and equipment numbers come from the equipment passed in, not from this record's own
    // numbers. Station 1, equipment 5 and set 3 give "P1_5_3".
    return string_format("P%u_%u_%u", equip->StaNo(), equip->EquipNo(), m_setNo);
}

bool CSetParmRecord::Is(const std::string& main, const std::string& minor, const std::string& value) const
{
    // Two state commands of one YX often share main and minor and differ only by template.
    if ((m_type == "X" || m_type == "E") && !value.empty() && !m_value.empty()) {
        return iequals(main, m_main) && iequals(minor, m_minor) && iequals(value, m_value);
    }
    return iequals(main, m_main) && iequals(minor, m_minor);
}

std::string CSetParmRecord::GetEvent(const std::string& value) const
{
    if (m_type == "X") {
        // State 1 only when value parses to a positive number: "1" and "2" pick ActionR, while
        // "0", "-1" and "abc" (strtol gives 0) pick ActionD.
        const bool one = !value.empty() && std::strtol(value.c_str(), nullptr, 10) > 0;
        return (one ? m_actionR : m_actionD) + m_name;
    }
    if (m_type == "C") {
        // The value follows the name with no separator: action "Set", name "Temp" and value "25"
        // give "SetTemp25".
        return m_action + m_name + value;
    }
    return m_name;
}

int CSetParmRecord::RecSetParm(uint32_t station, uint32_t equip, const std::string& user,
                               const std::string& value) const
{
    const std::string text = GetEvent(value);
    if (text.empty()) {
        return 0;
    }
    // An unbound record is filed as kind "E" with point 0. A YC binding gives kind "C" and the YC
    // number, unless a YX binding then replaces both.
    std::string kind = "E";
    uint32_t point = 0;
    if (m_yc != nullptr) {
        kind = "C";
        point = m_yc->YCNo();
    }
    if (m_yx != nullptr) {  // a record that drives both is filed under its YX
        kind = "X";
        point = m_yx->YXNo();
    }
    GetEventDump()->AddSetEvent(kind, station, equip, point, user, text, nullptr);
    return 1;
}

CSetParmItem* CSetParmRecord::ComposeSetParmItem(const std::string& value) const
{
    std::string text;
    std::string expected;
    std::string kind;
    std::string picture;
    uint32_t point = 0;
    if (m_yc != nullptr) {
        // Value "25" gives "SetTemp:25". An empty value adds no colon, and the expected value is
        // then empty.
        text = m_action + m_name + (value.empty() ? "" : ":" + value);
        expected = value;
        kind = "C";
        point = m_yc->YCNo();
        picture = m_yc->GetRelatedPic();
    }
    if (m_yx != nullptr) {
        // The state-1 test comes last, so a record that is both commands of its YX drives 1.
        if (m_yx->GetWritableD() == this) {
            text = m_actionD + m_name;
            expected = "0";
        }
        if (m_yx->GetWritableR() == this) {
            text = m_actionR + m_name;
            expected = "1";
        }
        kind = "X";
        point = m_yx->YXNo();
        picture = m_yx->GetRelatedPic();
    }
    // An unbound record has an empty expected value, kind and picture, and point 0.
    if (m_yc == nullptr && m_yx == nullptr) {
        if (m_type == "C") {
            text = m_action + m_name + (value.empty() ? "" : ":" + value);
        } else if (m_type == "X") {
            // Here any value parsing non-zero picks state 1, so "-1" (strtoul wraps it) gives
            // ActionR, where GetEvent gives ActionD.
            const bool one = std::strtoul(value.c_str(), nullptr, 10) != 0;
            text = (one ? m_actionR : m_actionD) + m_name;
        } else {
            text = m_name;
        }
    }
    // A new heap item is returned on every call, and the caller must delete it.
    return new CSetParmItem(text.c_str(), expected.c_str(), m_sta, m_equip, point, kind.c_str(),
                            picture.c_str(), static_cast<int>(m_reactiveTime));
}
