// The GSM modem driver's exchanges that ask the modem rather than send (alarm_drv.h): the device
// and signal test, the poll for unread SMS, reading one SMS, clearing the store, and the
// exchange itself. Each writes a command, waits the pauses a modem needs to answer, reads and
// looks for the expected answer (modem_reply.h). Sending is alarm_drv.cpp.
// Alarm thread only.
#include <algorithm>
#include <thread>
#include <vector>

#include "alarm_drv.h"
#include "alarm_proc_app.h"
#include "communication.h"
#include "core_functions.h"
#include "modem_reply.h"
#include "sms_pdu.h"

namespace alertdial {

namespace {

const char kPduMode[] = "AT+CMGF=0\r";
const char kPduModeName[] = "AT+CMGF=0";
// The unread list is read to its final answer within this bound: 64 entries of the longest
// PDU fit in it, so the places handed out are always whole.
constexpr size_t kListBound = 32 * 1024;
constexpr unsigned kListReadLimit = 2000;

}  // namespace

void CAlarmDrv::Pause(long ms)
{
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));  // resumed after a signal
}

std::string CAlarmDrv::ReadOnce(unsigned limit)
{
    if (!m_link)
        return std::string();
    std::vector<unsigned char> buf(limit + 1u, 0);
    const unsigned n = m_link->ReadBytes(buf.data(), limit);
    // Searched as text: it ends at the first zero byte, as a zeroed buffer read would.
    return std::string(reinterpret_cast<const char*>(buf.data()), std::min<size_t>(n, limit)).c_str();
}

bool CAlarmDrv::Write(const std::string& command, long before, long after)
{
    if (!m_link)
        return false;
    Pause(before);
    if (!m_link->WriteBytes(reinterpret_cast<const unsigned char*>(command.data()),
                            static_cast<unsigned>(command.size())))
        return false;
    Pause(after);
    return true;
}

bool CAlarmDrv::Exchange(const std::string& command, long before, long after, unsigned limit, std::string& reply)
{
    reply.clear();
    if (!Write(command, before, after))
        return false;
    std::string raw = ReadOnce(limit);
    reply = DropUnsolicited(raw);
    // An unsolicited line took room of the reply: what it took is read on top.
    if (reply.size() < raw.size() && raw.size() >= limit) {
        raw += ReadOnce(static_cast<unsigned>(raw.size() - reply.size()));
        reply = DropUnsolicited(raw);
    }
    return true;
}

std::string CAlarmDrv::ReadToFinal(size_t bound)
{
    std::string text;
    while (text.size() < bound) {
        const std::string piece = ReadOnce(static_cast<unsigned>(std::min<size_t>(kListReadLimit, bound - text.size())));
        if (piece.empty())
            break;  // nothing more came within a read's wait
        text += piece;
        if (HasFinal(DropUnsolicited(text)))
            break;
    }
    return DropUnsolicited(text);
}

void CAlarmDrv::DebugNoOk(const char* command) const
{
    App().OutputDebugMsg(App().Format(kMsgNoOk, command));
}

int CAlarmDrv::CheckDevice()
{
    std::string reply;
    Exchange("AT\r", 100, 40, 16, reply);
    if (!HasOk(reply)) {
        SetDeviceState(0);
        return 0;
    }
    SetDeviceState(1);
    // The signal's place in the reply counts on the modem echoing the command; a reply that
    // does not fit leaves the signal state as it is.
    Exchange("AT+CSQ\r", 100, 40, 32, reply);
    if (const std::optional<int> strength = SignalOfCsqReply(reply))
        SetSignalIntensity(*strength);
    return 1;
}

unsigned char CAlarmDrv::GetUnReadIndex(unsigned char* indices, unsigned char capacity)
{
    if (capacity == 0)
        return 0;
    if (m_listed.empty()) {
        std::string reply;
        if (!Exchange(kPduMode, 100, 100, 64, reply)) {
            CheckDevice();
            return 0;
        }
        if (reply.empty())
            return 0;
        if (!HasOk(reply)) {
            DebugNoOk(kPduModeName);
            return 0;
        }
        SetDeviceState(1);
        if (!Write("AT+CMGL=0\r", 100, 400))
            return 0;
        // A long list (six long SMS pass 2000 bytes) is read to its end. One that outgrows the
        // bound still gives the places of its whole entries.
        const std::string list = ReadToFinal(kListBound);
        if (!HasOk(list) && list.size() < kListBound)
            return 0;
        m_listed = PlacesOfList(list);
    }
    const size_t n = std::min<size_t>(capacity, m_listed.size());
    std::copy_n(m_listed.begin(), n, indices);
    m_listed.erase(m_listed.begin(), m_listed.begin() + static_cast<long>(n));
    return static_cast<unsigned char>(n);
}

bool CAlarmDrv::ClrElapsed(int readAndSent)
{
    // The modem counts every listed SMS as read: deleting read ones now would lose those not
    // handed out yet. They go with the clearing after their own reads.
    if (!m_listed.empty())
        return false;
    std::string reply;
    Exchange(readAndSent != 0 ? "AT+CMGD=1,2\r" : "AT+CMGD=1,3\r", 200, 400, 256, reply);
    return HasOk(reply);
}

int CAlarmDrv::ReadMsg(int index)
{
    std::string reply;
    Exchange(kPduMode, 100, 100, 60, reply);
    if (reply.empty())
        return 0;
    if (!HasOk(reply)) {
        DebugNoOk(kPduModeName);
        return 0;
    }
    Exchange("AT+CMGR=" + std::to_string(index) + "\r", 100, 200, 500, reply);
    // An empty place or an error answer is no message. (A message's reply passes 93 bytes,
    // except the shortest: a reply with its header line is read whatever its size.)
    if (reply.size() <= 93 && reply.find("+CMGR:") == std::string::npos)
        return 0;
    // Stored outgoing messages (stat 2, 3) are refused only with debug on, as the modem lists
    // nothing but received ones anyway.
    const bool debugging = App().Debugging() && fpUpdateEvent != nullptr;
    const std::optional<size_t> pdu = PduOfReadReply(reply, debugging);
    if (!pdu)
        return Unreadable(reply);
    SM_PARAM sms{};
    if (gsmDecodePdu(reply.c_str() + *pdu, &sms) == 0)
        return Unreadable(reply);
    if (!ProcReceivedMsg(SenderOfReceived(sms.peer), TextOfReceived(sms.text)))
        SaveRawData(reinterpret_cast<unsigned char*>(reply.data()), static_cast<int>(reply.size()));
    return 1;
}

int CAlarmDrv::Unreadable(const std::string& reply)
{
    // Dumped whether or not anyone is told: the SMS is deleted with the read ones.
    std::string copy = reply;
    const std::string file = SaveRawData(reinterpret_cast<unsigned char*>(copy.data()), static_cast<int>(copy.size()));
    if (fpUpdateEvent != nullptr && App().Debugging())
        Report(0, 1, App().Format(kMsgUnreadable, file.c_str()));
    return 0;
}

}  // namespace alertdial
