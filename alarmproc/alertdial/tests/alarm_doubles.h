// Test doubles for the alarm plug-in's classes: a clock the test moves (FakeClock), a modem
// driver whose answers the test scripts and whose calls it counts (ScriptedDriver), an alarm
// manager made on both (ScriptedAlarm), and the GSM modem driver with its sends recorded
// instead of reaching a modem (RecordingSends), for the SMS command service. They may be used
// from the test's threads and the alarm thread at once, except RecordingSends (one thread).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "alarm_clock.h"
#include "alarm_drv.h"
#include "alarm_drv_base.h"
#include "alarm_mng.h"
#include "alarm_proc_app.h"

namespace alertdial_test {

class FakeClock : public alertdial::AlarmClock {
public:
    // Local time from fields.
    explicit FakeClock(int year = 2024, int month = 5, int day = 6, int hour = 10, int minute = 0, int second = 0)
    {
        Set(year, month, day, hour, minute, second);
    }
    CTime Now() const override
    {
        return CTime(std::chrono::system_clock::time_point(std::chrono::nanoseconds(m_wallNs.load())));
    }
    std::chrono::steady_clock::time_point Steady() const override
    {
        return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(m_steadyNs.load()));
    }
    void Set(int year, int month, int day, int hour, int minute, int second)
    {
        const CTime t(year, month, day, hour, minute, second);
        m_wallNs = std::chrono::duration_cast<std::chrono::nanoseconds>(t.GetTimePoint().time_since_epoch()).count();
    }
    // Moves both clocks on.
    void Advance(std::chrono::seconds s)
    {
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(s).count();
        m_wallNs += ns;
        m_steadyNs += ns;
    }

private:
    std::atomic<int64_t> m_wallNs{0};
    std::atomic<int64_t> m_steadyNs{1'000'000'000'000'000};
};

// What the driver was asked, in order.
struct DriverCall {
    std::string op;    // "send", "out", "poll", "read", "clear", "check", "recharge", ...
    std::string text;  // the item's mobile and text, the index, the clear argument, ...
};

class ScriptedDriver : public alertdial::CAlarmDrvBase {
public:
    using CAlarmDrvBase::CAlarmDrvBase;
    ~ScriptedDriver() override { Stop(); }

    // ---- the script -----------------------------------------------------------------------
    std::atomic<int> sendResult{1};   // DoAlarm and OutMsg answer this
    std::atomic<int> deviceAnswers{1};
    std::atomic<int> signal{23};
    std::atomic<bool> rechargeDue{false};
    // While true, the device check at the alarm thread's start waits (a slow modem).
    std::atomic<bool> holdCheck{false};
    // Storage places of unread SMS, given to the next poll only.
    void setUnread(std::vector<unsigned char> places)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_unread = std::move(places);
    }
    // Runs inside DoAlarm before it answers (on the thread that calls Alarm).
    std::function<void(alertdial::CAlarmItem&)> onSend;

    // ---- what happened ----------------------------------------------------------------------
    std::vector<DriverCall> calls()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    std::vector<std::string> sent(const std::string& op = "send")
    {
        std::vector<std::string> out;
        for (const DriverCall& c : calls())
            if (c.op == op)
                out.push_back(c.text);
        return out;
    }
    size_t count(const std::string& op) { return sent(op).size(); }
    int tracing() const { return m_trace.load(); }

    // ---- the modem operations ---------------------------------------------------------------
    int DoAlarm(alertdial::CAlarmItem* item, const StopTest&) override
    {
        if (onSend)
            onSend(*item);
        record("send", item->admin.mobile + " " + item->text);
        return sendResult;
    }
    int OutMsg(const std::string& number, const std::string& text) override
    {
        record("out", number + " " + text);
        return sendResult;
    }
    unsigned char GetUnReadIndex(unsigned char* indices, unsigned char capacity) override
    {
        record("poll", "");
        std::vector<unsigned char> give;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            give.swap(m_unread);
        }
        unsigned char n = 0;
        for (; n < give.size() && n < capacity; ++n)
            indices[n] = give[n];
        return n;
    }
    bool ClrElapsed(int readAndSent) override
    {
        record("clear", std::to_string(readAndSent));
        return true;
    }
    int ReadMsg(int index) override
    {
        record("read", std::to_string(index));
        return 1;
    }
    void ClrElapsedSubscribe() override { record("expire", ""); }
    int CheckDevice() override
    {
        while (holdCheck)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        record("check", "");
        SetDeviceState(deviceAnswers);
        if (deviceAnswers != 0)
            SetSignalIntensity(signal);
        return deviceAnswers;
    }
    bool recharge_isTimeQuery() override { return rechargeDue; }
    bool recharge_query(const Sender& send) override
    {
        rechargeDue = false;
        record("recharge", "");
        return send("10086", "YE");
    }
    void sentCount() override { record("counted", ""); }
    void SetDebugging(int on) override { m_trace = on; }

private:
    void record(const std::string& op, const std::string& text)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back({op, text});
    }

    std::mutex m_mutex;
    std::vector<DriverCall> m_calls;
    std::vector<unsigned char> m_unread;
    std::atomic<int> m_trace{0};
};

// One SMS: number and text.
using Sms = std::pair<std::string, std::string>;

// The GSM modem driver whose sends in PDU mode (OutMsg) and text mode (OutSMSMsg_TEXT) are
// recorded and answered with sendResult. Its link is whatever the settings name (a path that
// does not exist makes none).
class RecordingSends : public alertdial::CAlarmDrv {
public:
    using CAlarmDrv::CAlarmDrv;
    int OutMsg(const std::string& number, const std::string& text) override
    {
        pdu.emplace_back(number, text);
        return sendResult;
    }
    int OutSMSMsg_TEXT(const std::string& number, const std::string& text) override
    {
        textMode.emplace_back(number, text);
        return sendResult;
    }
    void forget()
    {
        pdu.clear();
        textMode.clear();
    }

    int sendResult = 1;
    std::vector<Sms> pdu;
    std::vector<Sms> textMode;
};

// An alarm manager on a ScriptedDriver and a FakeClock, with an application object of its own
// read from the test's configuration (KEL_CFG) as the module "libalertdial.so".
struct ScriptedAlarm {
    ScriptedAlarm()
    {
        app.SetModuleName("libalertdial.so");
        app.Init();
        mng = std::make_unique<alertdial::CAlarmMng>(app, nullptr, clock, [this](alertdial::CAlarmMng& m, CMsgRtn*) {
            return std::make_unique<ScriptedDriver>(m.App(), m, clock);
        });
    }
    ScriptedDriver& Driver() { return *static_cast<ScriptedDriver*>(mng->GetDriver()); }

    alertdial::CAlarmProcApp app;
    FakeClock clock;
    std::unique_ptr<alertdial::CAlarmMng> mng;
};

}  // namespace alertdial_test
