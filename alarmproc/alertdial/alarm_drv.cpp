// The GSM modem driver's link and its sending (alarm_drv.h): making the link, the item's wait,
// cutting a text into parts, one part in PDU mode, one text in text mode, and the number a PDU
// takes. The exchanges that ask the modem (device test, poll, read, clear) are
// modem_dialogue.cpp; the PDU helpers sms_pdu.h; what is done with received SMS
// sms_command.cpp.
#include "alarm_drv.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "alarm_proc_app.h"
#include "common/msg_rtn.h"
#include "common/text_encoding.h"
#include "communication_factory.h"
#include "modem_link_hook.h"
#include "modem_reply.h"
#include "msg_proxy.h"
#include "recharge_mng.h"
#include "sms_pdu.h"

namespace alertdial {

namespace {

constexpr char kCtrlZ = 0x1A;
constexpr char kEsc = 0x1B;
constexpr unsigned kSentRounds = 16;
constexpr long kSentRoundMs = 100;
constexpr unsigned kSentReadLimit = 640;
constexpr long kAfterPartMs = 1000;
constexpr long kWaitStepMs = 100;

bool AllDigits(const std::string& text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

}  // namespace

CAlarmDrv::CAlarmDrv(CAlarmProcApp& app, CAlarmMng& mng, const AlarmClock& clock, CMsgRtn* msgs)
    : CAlarmDrvBase(app, mng, clock),
      m_hook(std::make_unique<CModemLinkHook>(app)),
      m_spacing(app.Settings().intermission),
      m_proxy(std::make_unique<CMsgProxy>())
{
    const AlarmSettings& settings = app.Settings();
    if (settings.recharge)
        m_recharge = std::make_unique<CRechargeMng>(*settings.recharge, app, clock);
    m_link.reset(linklayer::CreateCommunication(settings.comport, settings.comparm, m_hook.get()));
    // The first SMS is not held back: the last send lies a whole intermission behind.
    m_lastSend = Clock().Steady() - std::chrono::seconds((settings.intermission + 999) / 1000);
    std::string problem;
    if (!m_link)
        problem = app.Format(kMsgNoLinkObject, app.GetProcName().c_str(), settings.comport.c_str());
    else if (!m_link->Start())
        problem = app.Format(kMsgLinkNotStarted, app.GetProcName().c_str(), m_link->GetLinkName().c_str());
    if (!problem.empty() && msgs != nullptr)
        msgs->AddMsg(problem.c_str());
}

CAlarmDrv::~CAlarmDrv()
{
    Stop();  // before the link goes: the thread may be in an exchange
}

void CAlarmDrv::SetDebugging(int on)
{
    if (m_link)
        m_link->SetTrace(on != 0);
}

int CAlarmDrv::DoAlarm(CAlarmItem* item, const StopTest& stopping)
{
    if (item == nullptr)
        return 0;
    const int64_t intermission = App().Settings().intermission;
    while ((Clock().Now() - item->queueTime).GetTotalSeconds() * 1000 < intermission) {
        if (stopping())
            break;  // and sent all the same
        Pause(kWaitStepMs);
    }
    if (OutMsg(item->admin.mobile, item->text) == 0)
        return 0;
    item->queueTime = Clock().Now();
    return 1;
}

int CAlarmDrv::OutMsg(const std::string& number, const std::string& text)
{
    if (text.empty())
        return 0;
    // Event texts come from stations and processors: a byte that is no UTF-8 becomes U+FFFD
    // rather than an exception on the alarm thread. A zero unit would end the text early.
    std::u16string units = UTF8ToUTF16Replacing(text);
    units.erase(std::remove(units.begin(), units.end(), u'\0'), units.end());
    std::vector<std::u16string> parts;
    for (size_t at = 0; at < units.size();) {
        // Never between the two units of a surrogate pair.
        const int n = std::max(1, GetCutPos16(units.c_str() + at, static_cast<int>(kPartUnits)));
        parts.push_back(units.substr(at, static_cast<size_t>(n)));
        at += static_cast<size_t>(n);
    }
    for (const std::u16string& part : parts) {
        if (parts.size() > 1 && App().Debugging())
            App().OutputDebugMsg(App().Format(kMsgSendingPart, UTF16ToUTF8(part).c_str()));
        if (OutSMSMsg_PDU(number, part) == 0)
            return 0;  // a retry of the item sends every part again
        Pause(kAfterPartMs);
    }
    return 1;
}

std::string CAlarmDrv::normalizePhoneNumber(const std::string& number) const
{
    if (number.empty())
        return number;
    if (number[0] == '+')
        return number.substr(1);
    return App().Settings().countryCode + number;
}

void CAlarmDrv::KeepSpacing()
{
    const auto since = Clock().Steady() - m_lastSend;
    if (since < m_spacing)
        Pause(std::chrono::duration_cast<std::chrono::milliseconds>(m_spacing - since).count());
    m_lastSend = Clock().Steady();
}

bool CAlarmDrv::SendMode(bool pdu)
{
    std::string reply;
    Exchange(pdu ? "AT+CMGF=0\r" : "AT+CMGF=1\r", 100, 100, 64, reply);
    if (reply.empty())
        return false;
    if (!HasOk(reply)) {
        DebugNoOk(pdu ? "AT+CMGF=0" : "AT+CMGF=1");
        CheckDevice();
        return false;
    }
    return true;
}

bool CAlarmDrv::AwaitSent()
{
    // The answer to a body takes as long as the network does. Read round by round; the rounds'
    // pieces are joined, so an answer split between two rounds still counts.
    std::string answer;
    for (unsigned round = 0; round < kSentRounds; ++round) {
        Pause(kSentRoundMs);
        answer += ReadOnce(kSentReadLimit);
        if (HasOk(answer))
            return true;
        if (HasError(answer))
            return false;  // a final answer: no OK follows
    }
    return false;
}

int CAlarmDrv::OutSMSMsg_PDU(const std::string& number, const std::u16string& part)
{
    if (part.empty() || part.size() > kPartUnits)
        return 0;
    // The number goes into the PDU text as it is: anything but digits could end the PDU and
    // pass the rest to the modem as commands.
    const std::string to = normalizePhoneNumber(number);
    if (to.empty() || to.size() > kMaxNumber || !AllDigits(to))
        return 0;
    KeepSpacing();

    // The units are little-endian in memory; the PDU wants them big-endian.
    std::u16string copy = part;
    std::vector<char> userData(4 * part.size() + 1, 0);
    SwapBufBinrBufToHexStr(reinterpret_cast<unsigned char*>(copy.data()), static_cast<int>(2 * copy.size()),
                           userData.data());

    if (!SendMode(true))
        return 0;

    std::vector<char> digits(to.size() + 3, 0);
    gsmInvertNumbers(to.c_str(), digits.data(), static_cast<int>(to.size()));
    const unsigned octets = static_cast<unsigned>(2 * part.size());
    std::string reply;
    char header[32];
    std::snprintf(header, sizeof header, "AT+CMGS=%03u\r", 8u + static_cast<unsigned>(to.size() + 1) / 2u + octets);
    Exchange(header, 100, 100, 64, reply);
    if (reply.find('>') == std::string::npos)
        return 0;

    char fields[16];
    std::snprintf(fields, sizeof fields, "%02X", static_cast<unsigned>(to.size()));
    std::string pdu = std::string("001100") + fields + "91" + digits.data() + "0008A7";
    std::snprintf(fields, sizeof fields, "%02X", octets);
    pdu += std::string(fields) + userData.data() + kCtrlZ;
    const bool sent = Write(pdu, 100, 0) && AwaitSent();

    // Back to text mode after every attempt that got past the prompt.
    Exchange("AT+CMGF=1\r", 100, 0, 64, reply);
    if (!reply.empty() && !HasOk(reply))
        DebugNoOk("AT+CMGF=1");
    return sent ? 1 : 0;
}

int CAlarmDrv::OutSMSMsg_TEXT(const std::string& number, const std::string& text)
{
    if (text.empty() || text.size() > kPartUnits)
        return 0;
    // Both go to the modem as they are: a quote or line break in the number, Ctrl-Z or ESC in
    // the text would end the command early and have the modem act on the rest.
    const bool plus = !number.empty() && number[0] == '+';
    if (number.size() <= (plus ? 1u : 0u) || number.size() > kMaxNumber || !AllDigits(number.substr(plus ? 1 : 0)))
        return 0;
    if (text.find(kCtrlZ) != std::string::npos || text.find(kEsc) != std::string::npos)
        return 0;
    KeepSpacing();

    if (!SendMode(false))
        return 0;
    std::string reply;
    Exchange("AT+CMGS=\"" + number + "\"\r", 0, 100, 64, reply);
    if (reply.find('>') == std::string::npos)
        return 0;
    return Write(text + kCtrlZ, 100, 0) && AwaitSent() ? 1 : 0;
}

std::unique_ptr<CAlarmDrvBase> MakeModemDriver(CAlarmProcApp& app, CAlarmMng& mng, const AlarmClock& clock,
                                               CMsgRtn* msgs)
{
    return std::make_unique<CAlarmDrv>(app, mng, clock, msgs);
}

}  // namespace alertdial
