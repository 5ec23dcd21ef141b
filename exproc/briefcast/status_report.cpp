// The texts of the status reports: the full report (equipment by equipment, the points of the
// mask with their values or states, read from the core) and the station summary of one line.
// Point names and limit texts are cut at a character boundary, so a report is always valid
// UTF-8 for the event store and the alarm plug-ins' conversions.
#include "briefcast_app.h"
#include "common/exproc_callbacks.h"
#include "common/string_util.h"
#include "real_time_mng.h"

namespace briefcast {

namespace {

unsigned EquipStatusByte(const exproc::CEquip& e)
{
    return exproc::fpUpGetEquipStatus != nullptr ? exproc::fpUpGetEquipStatus(e.sta, e.no) & 0xFFu : 0u;
}

std::string Text(int id)
{
    CBriefCastApp* app = castApp();
    return app != nullptr ? app->LoadString(id) : std::string();
}

// The communication state of a status byte: the bits of 0x3F none, exactly 0x21, or other.
int CommunicationText(unsigned s)
{
    const unsigned bits = s & 0x3Fu;
    if (bits == 0)
        return kMsgCommNormal;
    return bits == 0x21 ? kMsgCommFailed : kMsgCommAbnormal;
}

// One equipment's block of a full report with mask m; nothing when the mask shares no bit
// with the equipment's report scheme.
void AddTxtStat(const exproc::CEquip& e, std::string& text, uint32_t m)
{
    if ((m & e.reportScheme) == 0)
        return;
    if (exproc::fpUpGetEquipStatus != nullptr) {
        text += "\r\n";
        text += e.name + " ( " + Text(CommunicationText(EquipStatusByte(e))) + " )\r\n";
    }
    const std::string normal = Text(kMsgNormal);
    for (const exproc::CYCRcord& yc : e.ycs) {
        if (exproc::fpUpGetYCValue == nullptr || (m & yc.alarmScheme) == 0)
            continue;
        float value = 0;
        if ((exproc::fpUpGetYCValue(e.sta, e.no, yc.no, value) & 0x300) != 0)
            continue;
        const exproc::TextRef* limit = yc.GetAlarmMsg(value);
        text += "    " + PadCut(e.Text(yc.name), 48, 50) + "    " +
                PadCut(limit != nullptr ? e.Text(*limit) : normal, 16, 18) +
                string_format("    %6.1f\r\n", static_cast<double>(value));
    }
    for (const exproc::CYXRcord& yx : e.yxs) {
        if (exproc::fpUpGetYXStatus == nullptr || (m & yx.alarmScheme) == 0)
            continue;
        int state = 0;
        if ((exproc::fpUpGetYXStatus(e.sta, e.no, yx.no, state) & 0x300) != 0)
            continue;
        const std::string stateText = yx.IsAlarmState(state) ? Text(kMsgAlarm) : normal;
        text += "    " + PadCut(e.Text(yx.name), 48, 50) + "    " + PadCut(stateText, 16, 18) + "\r\n";
    }
}

}  // namespace

std::string PadCut(std::string_view text, size_t cut, size_t width)
{
    size_t end = text.size();
    if (end > cut) {
        end = cut;
        // Back to the first byte of the character at the cut: continuation bytes are 10xxxxxx.
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            --end;
    }
    std::string out(text.substr(0, end));
    if (out.size() < width)
        out.append(width - out.size(), ' ');
    return out;
}

std::string CRealTimeMng::FullReport(uint32_t mask, const CTime& now) const
{
    CBriefCastApp* app = castApp();
    const std::string title = app != nullptr ? app->GetTitle() : std::string();
    std::string text = (app != nullptr ? app->Format(kMsgReportHead, title.c_str(),
                                                     now.Format("%Y-%m-%d %H:%M:%S").c_str())
                                       : std::string()) +
                       "\r\n";
    for (const auto& e : m_equips)
        AddTxtStat(*e, text, mask);
    return text;
}

std::string CRealTimeMng::StationSummary(bool shortForm) const
{
    bool commFailure = false;
    bool alarm = false;
    int highest = 0;
    for (const auto& e : m_equips) {
        const auto s = static_cast<int8_t>(EquipStatusByte(*e));
        if ((s & 0x80) != 0)
            continue;  // guard off: not counted
        commFailure = commFailure || (s & 0x20) != 0;
        alarm = alarm || (s & 0x40) != 0;
        highest = std::max(highest, s & 7);
    }
    const bool serious = alarm && highest > 2;
    std::string state;
    if (shortForm) {
        if (commFailure || serious)
            state = Text(kMsgAbnormalShort);
    } else {
        if (commFailure)
            state = Text(kMsgSmsCommFailure);
        if (serious) {
            if (!state.empty())
                state += ",";
            state += Text(highest == 3 ? kMsgSmsLevel3 : highest == 4 ? kMsgSmsLevel4 : highest == 5 ? kMsgSmsLevel5
                                                                                                      : kMsgSmsLevel6);
        }
    }
    if (state.empty())
        state = Text(kMsgNormal);
    CBriefCastApp* app = castApp();
    const std::string title = app != nullptr ? app->GetTitle() : std::string();
    return app != nullptr ? app->Format(kMsgSummary, title.c_str(), state.c_str()) : state;
}

}  // namespace briefcast
