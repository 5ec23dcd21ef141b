// CAlarmDrv, the GSM modem driver behind the alarm queue (alarm_drv_base.h): it owns the
// link to the modem and answers the base's modem operations on the alarm thread.
//
// The modem dialogue (AT commands, PDU sending and reading, the link of comport/comparm) is
// not here yet: until it is, the driver reaches no modem. Its device test reports that no
// modem answers (message 114 once), sends fail (so queued alarms are retried and then given
// up, reported and recorded as failed), nothing is ever received, and there is no balance
// watch and no relay list. Each operation below is the place where the dialogue goes; the
// SMS command service adds its handling of received SMS to ReadMsg's decoding.
// Threads: constructed and destroyed on the entry thread while the alarm thread does not
// run; every operation runs on the alarm thread.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "alarm_drv_base.h"

class CMsgRtn;

namespace alertdial {

class CAlarmDrv : public CAlarmDrvBase {
public:
    // msgs takes the texts of a link that could not be made or started (104, 105).
    CAlarmDrv(CAlarmProcApp& app, CAlarmMng& mng, const AlarmClock& clock, CMsgRtn* msgs);
    ~CAlarmDrv() override;

    int DoAlarm(CAlarmItem* item, const StopTest& stopping) override;
    int OutMsg(const std::string& number, const std::string& text) override;
    unsigned char GetUnReadIndex(unsigned char* indices, unsigned char capacity) override;
    bool ClrElapsed(int readAndSent) override;
    int ReadMsg(int index) override;
    void ClrElapsedSubscribe() override;
    int CheckDevice() override;
    bool recharge_isTimeQuery() override;
    void recharge_query(const Sender& send) override;
    void sentCount() override;
    void SetDebugging(int on) override;

private:
    std::atomic<int> m_trace{0};  // the link's traffic trace
};

// The manager's default driver.
std::unique_ptr<CAlarmDrvBase> MakeModemDriver(CAlarmProcApp& app, CAlarmMng& mng, const AlarmClock& clock,
                                               CMsgRtn* msgs);

}  // namespace alertdial
