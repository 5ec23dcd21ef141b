// The GSM modem driver's operations (alarm_drv.h). Without the modem dialogue no modem is
// reached: every operation answers as for a modem that does not answer.
#include "alarm_drv.h"

namespace alertdial {

CAlarmDrv::CAlarmDrv(CAlarmProcApp& app, CAlarmMng& mng, const AlarmClock& clock, CMsgRtn*)
    : CAlarmDrvBase(app, mng, clock)
{
}

CAlarmDrv::~CAlarmDrv()
{
    Stop();  // before anything of this class goes
}

int CAlarmDrv::DoAlarm(CAlarmItem*, const StopTest&)
{
    return 0;
}

int CAlarmDrv::OutMsg(const std::string&, const std::string&)
{
    return 0;
}

unsigned char CAlarmDrv::GetUnReadIndex(unsigned char*, unsigned char)
{
    return 0;
}

bool CAlarmDrv::ClrElapsed(int)
{
    return false;
}

int CAlarmDrv::ReadMsg(int)
{
    return 0;
}

void CAlarmDrv::ClrElapsedSubscribe() {}

int CAlarmDrv::CheckDevice()
{
    SetDeviceState(0);
    return 0;
}

bool CAlarmDrv::recharge_isTimeQuery()
{
    return false;
}

void CAlarmDrv::recharge_query(const Sender&) {}

void CAlarmDrv::sentCount() {}

void CAlarmDrv::SetDebugging(int on)
{
    m_trace = on;
}

std::unique_ptr<CAlarmDrvBase> MakeModemDriver(CAlarmProcApp& app, CAlarmMng& mng, const AlarmClock& clock,
                                               CMsgRtn* msgs)
{
    return std::make_unique<CAlarmDrv>(app, mng, clock, msgs);
}

}  // namespace alertdial
