// CAlarmDrv, the GSM modem driver behind the alarm queue (alarm_drv_base.h): it owns the byte
// link to the modem (comport/comparm, serial or TCP) and speaks the AT dialogue of TS 27.005:
// one exchange at a time, each a command written, a fixed pause and one read searched for the
// expected answer. Sending (the item's wait, the cut into parts of 70 UTF-16 units, PDU and
// text mode) is alarm_drv.cpp; the device test, the poll for unread SMS, reading one and
// clearing the store are modem_dialogue.cpp; the PDUs themselves are sms_pdu.h.
// Received SMS are handed to ProcReceivedMsg, the SMS command service (sms_command.cpp, with
// its value queries in sms_value_query.cpp); the driver owns the service's relay list
// (msg_proxy.h) and the balance watch (recharge_mng.h).
// Threads: constructed and destroyed on the entry thread while the alarm thread does not
// run; every operation runs on the alarm thread, which alone uses the link.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "alarm_drv_base.h"

class CMsgRtn;

namespace linklayer {
class CCommunication;
}  // namespace linklayer

namespace alertdial {

class CModemLinkHook;
class CMsgProxy;
class CRechargeMng;

class CAlarmDrv : public CAlarmDrvBase {
public:
    // A message is cut into parts of at most this many UTF-16 units, each its own SMS.
    static constexpr size_t kPartUnits = 70;
    // The longest destination number a PDU takes.
    static constexpr size_t kMaxNumber = 63;

    // Creates and starts the link of the settings' comport and comparm; msgs takes message 104
    // (no link could be made) or 105 (it did not start). The driver is made either way.
    CAlarmDrv(CAlarmProcApp& app, CAlarmMng& mng, const AlarmClock& clock, CMsgRtn* msgs);
    ~CAlarmDrv() override;

    // ---- the base's modem operations --------------------------------------------------------
    // Waits until the intermission has passed since the item was queued (a stop ends the wait
    // at once: the item the alarm thread holds is the one being sent), then sends it; on
    // success the item's queue time becomes now: 1.
    int DoAlarm(CAlarmItem* item, const StopTest& stopping) override;
    // UTF-8 text (invalid bytes become U+FFFD) in parts of 70 units, 1 s after each: 1 when
    // every part went out; a failed part ends the message.
    int OutMsg(const std::string& number, const std::string& text) override;
    // The storage places of received unread SMS, in the modem's order, at most capacity; a
    // list longer than capacity keeps the rest for the next calls (see ClrElapsed).
    unsigned char GetUnReadIndex(unsigned char* indices, unsigned char capacity) override;
    // "AT+CMGD=1,2" (read and sent) for non-zero, "AT+CMGD=1,3" (read, sent and unsent: never
    // unread ones) for 0; true on "OK". Nothing is deleted while listed places wait to be
    // handed out: the modem counts a listed SMS as read.
    bool ClrElapsed(int readAndSent) override;
    // Reads, decodes and hands on the SMS at that place: 1 when it was handed on. An SMS that
    // cannot be read or decoded is dumped (and reported with debug on), one not consumed is
    // dumped.
    int ReadMsg(int index) override;
    // Drops the relay requests 91 s old or older.
    void ClrElapsedSubscribe() override;
    // AT, then AT+CSQ with its echo: the device state, then the signal strength. 1 answering.
    int CheckDevice() override;
    // The balance watch's schedule and query (false without a watch); one alarm SMS counted.
    bool recharge_isTimeQuery() override;
    bool recharge_query(const Sender& send) override;
    void sentCount() override;
    // The link's traffic trace.
    void SetDebugging(int on) override;

    // ---- sending one SMS ---------------------------------------------------------------------
    // One part (1 to 70 units) in PDU mode, UCS2, to the normalised number (digits only, at
    // most 63): 1 when the modem answered OK.
    virtual int OutSMSMsg_PDU(const std::string& number, const std::u16string& part);
    // One text of 1 to 70 bytes in text mode to the number as it is ("+" and digits, at most
    // 63); a text holding Ctrl-Z or ESC is refused (the modem would act on the rest). 1 on OK.
    virtual int OutSMSMsg_TEXT(const std::string& number, const std::string& text);
    // "" stays ""; "+" is dropped; any other number gets the country code of the settings in
    // front (even one that already starts with it).
    std::string normalizePhoneNumber(const std::string& number) const;

    // ---- received SMS: the SMS command service ------------------------------------------------
    // The sender (a national number of 11 digits when it came with a country code) and the
    // text. Answers of a relayed number go back to its requesters; an administrator's relay
    // request, value query or composite request is carried out, a command is executed for an
    // administrator and refused to anybody else; then the balance answer and the system-SMS
    // checks. Every exchange is reported as an event of station 0, level 1; a system SMS as
    // message 130 and handed to the administrators, any other SMS that nothing took as message
    // 125 (133 when empty). True when answered, relayed, executed or a balance answer.
    virtual bool ProcReceivedMsg(const std::string& sender, const std::string& text);
    // The value of a station, equipment, analog or digital point by name ("<station>_<point>"
    // or "<point>"; "系统状态" gives the open events): 1 found; else value "不存在" (or "" on
    // a database error or a missing core function) and 0.
    int GetValue(const std::string& name, std::string& value);
    // The open events as one text: their count when more than one, then their texts joined by
    // ";", cut with "..." past 255 bytes; "工作正常" without any. 0 when the core's answer is
    // no JSON array.
    int GetEventPackage(std::string& summary);
    // The lines of the composite request of that name, queries answered and commands executed,
    // joined by "; " into reply (empty when there is no such request or no database). 0 on a
    // database error.
    int GetComplexReq(const std::string& sender, const std::string& request, std::string& reply);
    // Every command of that name (setparm) through the core in the name of the administrator
    // whose mobile the sender is, with value (or the row's own when empty); the reply says
    // whether any was accepted. Another sender is refused (message 137, reply 135). 1 when
    // at least one was accepted.
    int SetParm(const std::string& sender, const std::string& text, const std::string& name, const std::string& value);
    // The administrator's name of that mobile number, "" for none.
    std::string AdminNameWithTheMobile(const std::string& mobile) const;

    CMsgProxy& Proxy() const { return *m_proxy; }
    CRechargeMng* Recharge() const { return m_recharge.get(); }
    const linklayer::CCommunication* Link() const { return m_link.get(); }

private:
    // Writes command after before ms, then waits after ms; false when the write failed.
    bool Write(const std::string& command, long before, long after);
    // Write, then one read of at most limit bytes into reply (up to a zero byte, unsolicited
    // +CMTI lines taken out). false when the write failed (nothing is read then).
    bool Exchange(const std::string& command, long before, long after, unsigned limit, std::string& reply);
    // One read of at most limit bytes, up to the first zero byte.
    std::string ReadOnce(unsigned limit);
    // Reads until a final "OK" or "ERROR" line, nothing more within a read's wait, or bound bytes.
    std::string ReadToFinal(size_t bound);
    // Sets PDU mode (or text mode) before a send: true on OK. A reply without OK is logged
    // (message 119, debug) and has the device tested.
    bool SendMode(bool pdu);
    // The final answer to a message body within 16 rounds of 100 ms: true for OK.
    bool AwaitSent();
    // Waits the send spacing since the last send, a stop or not: a message being sent at a stop
    // goes out whole, its parts as far apart as ever. The send time is now.
    void KeepSpacing();
    // Message 119 for command as a debug line.
    void DebugNoOk(const char* command) const;
    // The failure step of ReadMsg: the reply dumped, message 118 with debug on; 0.
    int Unreadable(const std::string& reply);
    // A Sleep of ms on the alarm thread that a signal does not cut short.
    static void Pause(long ms);

    // Steps of ProcReceivedMsg for a text of a sender of more than 4 characters (normal: its
    // full-width signs read as ASCII): true when the SMS was consumed.
    bool ServeRequest(const std::string& sender, const std::string& text, const std::string& normal);
    bool AnswerQuery(const std::string& sender, const std::string& text, const std::string& name);
    bool AnswerComposite(const std::string& sender, const std::string& text, const std::string& normal);
    // An event of the SMS service: station 0, level 1.
    void ReportSms(const std::string& text) const { Report(0, 1, text); }

    std::unique_ptr<CModemLinkHook> m_hook;  // outlives the link that uses it
    std::unique_ptr<linklayer::CCommunication> m_link;
    std::chrono::steady_clock::time_point m_lastSend;
    std::chrono::milliseconds m_spacing;
    std::vector<unsigned char> m_listed;  // listed unread places not handed out yet
    std::unique_ptr<CMsgProxy> m_proxy;
    std::unique_ptr<CRechargeMng> m_recharge;  // null without a "recharge" setting
};

// The manager's default driver.
std::unique_ptr<CAlarmDrvBase> MakeModemDriver(CAlarmProcApp& app, CAlarmMng& mng, const AlarmClock& clock,
                                               CMsgRtn* msgs);

}  // namespace alertdial
