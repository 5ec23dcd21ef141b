// What every link shares (communication.h): start and stop, the failure count against DCN,
// the history with its trace, and the messages through the hook. The serial and TCP
// operations are in communication_com.cpp and communication_client.cpp.
#include "communication.h"

namespace linklayer {

// The history buffer is made here and owned by the link for its whole life, so GetHistory can
// dereference it without a check.
CCommunication::CCommunication(LinkForm form, CLinkHook* hook)
    : m_form(form), m_hook(hook), m_history(std::make_unique<CRxTxBuf>())
{
}

CCommunication::~CCommunication() = default;

// The base only keeps the name; the remote, parameter and gap arguments are read by the serial and
// TCP links' own overrides.
bool CCommunication::Initialize(const std::string& link, const std::string&, const std::string&,
                                unsigned)
{
    m_name = link;
    return true;
}

void CCommunication::ReleaseCommu()
{
}

bool CCommunication::Start()
{
    ReleaseCommu();
    ReleaseCommu();
    // Probe passes 1, so a TCP link connects now; Modem passes 0, so a TCP link only makes its
    // WireLink and connects on the first WriteBytes.
    return InitCommu(m_form == LinkForm::Probe ? 1 : 0);
}

bool CCommunication::Stop()
{
    ReleaseCommu();
    return true;
}

// Counting stops at DCN: with the default 4, the fourth failure in a row logs the failed message
// once, and later failures change nothing until a success.
void CCommunication::CommunicationLinkFailed()
{
    if (m_failures >= m_DCN)
        return;
    if (++m_failures == m_DCN)
        OutputDebugMsg(LinkMessage(kMsgLinkFailed));
}

void CCommunication::CommunicationLinkSucc()
{
    // Only a success after the count reached DCN logs the restored message; every success resets
    // the count.
    if (m_failures >= m_DCN)
        OutputDebugMsg(LinkMessage(kMsgLinkRestored));
    m_failures = 0;
}

void CCommunication::AddRawTx(const unsigned char* data, unsigned len)
{
    // Add hands back the stored item, so the trace line is built from the history's own copy.
    const CRxTxItem& item = m_history->Add(std::make_unique<CRxTxItem>(data, static_cast<int>(len), kTx));
    if (m_trace != 0)
        TraceLine("W " + item.toStr());
}

void CCommunication::AddRawRx(const unsigned char* data, unsigned len)
{
    const CRxTxItem& item = m_history->Add(std::make_unique<CRxTxItem>(data, static_cast<int>(len), kRx));
    if (m_trace != 0)
        TraceLine("R " + item.toStr());
}

std::string CCommunication::LinkMessage(int id) const
{
    if (m_hook == nullptr)
        return std::string();
    std::string text = m_hook->LinkText(id);
    // Only the first "%s" is replaced; a text without one is returned unchanged.
    size_t at = text.find("%s");
    if (at != std::string::npos)
        text.replace(at, 2, m_name);
    return text;
}

void CCommunication::OutputDebugMsg(const std::string& text) const
{
    // An empty text is dropped, which covers a link without a hook, since LinkMessage then gives
    // "".
    if (m_hook != nullptr && !text.empty() && m_hook->Debugging())
        m_hook->LogDebug(text);
}

void CCommunication::TraceLine(const std::string& text) const
{
    if (m_hook != nullptr && m_trace != 0)
        m_hook->LogDebug(text);
}

}  // namespace linklayer
