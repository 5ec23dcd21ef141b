// CRealTimeMng's model and its command: verb and mask, the event that carries the report.
// The report texts themselves are in status_report.cpp.
#include "real_time_mng.h"

#include <cstdlib>

#include "briefcast_app.h"
#include "common/event_item.h"
#include "common/exproc_callbacks.h"
#include "common/string_util.h"

namespace briefcast {

namespace {

// Default masks, used when a command gives no mask or a mask of 0: PRINT takes 16, EMAIL 32 and
// SMS 8.
constexpr uint32_t kPrintMask = 16;
constexpr uint32_t kEmailMask = 32;
constexpr uint32_t kSmsMask = 8;

}  // namespace

ReportCommand SplitReportCommand(const std::string& cmd)
{
    ReportCommand out;
    out.verb = cmd;
    const size_t open = cmd.find('(');
    // A command with no "(" or ending in "(" stays whole with mask 0, so "PRINT(" matches no verb.
    if (open == std::string::npos || open + 1 >= cmd.size())
        return out;
    out.verb = cmd.substr(0, open);
    // From just after "(" up to, not including, the command's last character.
    const std::string inner = cmd.substr(open + 1, cmd.size() - 1 - (open + 1));
    // strtol reads only the leading digits: "PRINT(12abc)" gives inner "12ab" and mask 12,
    // "PRINT(34" gives "3", and "PRINT(x)" gives 0, which falls back to the default mask.
    out.mask = std::strtol(inner.c_str(), nullptr, 10);
    return out;
}

int CRealTimeMng::Initialize(unsigned, CMsgRtn* rtn)
{
    ReleaseAll();
    return exproc::LoadEquipModel("briefcast", rtn, m_equips);
}

void CRealTimeMng::Start(CMsgRtn*) {}

void CRealTimeMng::Stop() {}

bool CRealTimeMng::Started() const
{
    return false;
}

void CRealTimeMng::ReleaseAll()
{
    m_equips.clear();
}

int CRealTimeMng::SetParm(const std::string& cmd, const std::string& parm, CMsgRtn*)
{
    const ReportCommand command = SplitReportCommand(trim(cmd));
    // Without the core's UpEvent no report text is built at all and the command counts as not
    // served.
    if (exproc::fpUpEvent == nullptr)
        return -1;
    const CTime now = CTime::GetCurrentTime();
    std::string text;
    uint32_t mask = static_cast<uint32_t>(command.mask);
    // PRINT and EMAIL match in any case, but SMS must be upper case, so "sms" returns -1.
    if (iequals(command.verb, "PRINT") || iequals(command.verb, "EMAIL")) {
        if (mask == 0)
            mask = iequals(command.verb, "PRINT") ? kPrintMask : kEmailMask;
        text = FullReport(mask, now);
    } else if (command.verb == "SMS") {
        if (mask == 0)
            mask = kSmsMask;
        // The short form is chosen only when the trimmed parm is exactly "SHORT".
        text = StationSummary(trim(parm) == "SHORT");
    } else {
        return -1;
    }
    CEventItem event;
    event.identify = string_format("STA%u", getExProcApp() != nullptr ? getExProcApp()->LocalStaNo() : 0u);
    event.level = kReportLevel;
    event.alarmscheme = mask;
    event.time = now;
    event.event = text;
    event.flag = 0;
    std::string json = event.toJsonText();
    // Route 1 only when the mask has bit 0 or bit 1 set: "PRINT(3)" goes on route 1, while default
    // PRINT (16) and SMS (8) go on route 0.
    const unsigned route = (mask & 3u) != 0 ? 1 : 0;
    exproc::fpUpEvent(route, reinterpret_cast<unsigned char*>(json.data()), static_cast<unsigned>(json.size()));
    return 0;
}

}  // namespace briefcast
