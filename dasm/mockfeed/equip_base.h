// CEquipBase: one simulated equipment of the driver: its row fields and option switches, its
// YC and YX records and current values, its simulated communication, the commands it obeys
// and the pieces used when it is rebuilt after a configuration change. Loading and commands
// are in equip_base.cpp, the simulation step and the communication states in
// equip_refresh.cpp; CEquip (equip.h) is the concrete class built from an equip row.
// Thread contract: every member runs on the scan thread of the equipment's link, or on the
// calling thread for a link without a running thread (communication.h); the debug flag is the
// only field another thread writes.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "point_record.h"

namespace sql {
class Connection;
}
class CMsgRtn;
class CCommunication;

// Communication states as reported to the core.
enum CommuState : unsigned {
    kCommuOk = 0,          // communicating
    kCommuUnstable = 2,    // third failed visit in a row
    kCommuInitial = 4,     // created, never reported
    kCommuNoResponse = 33, // the failure limit was reached
    kCommuDrvFailed = 35,  // the core's "driver failed to initialise"; never set here
};

class CEquipBase {
public:
    CEquipBase(unsigned sta, unsigned equipNo, const std::string& name, int accCyc,
               const std::string& equipAddr, const std::string& commParam,
               const std::string& commTimeParam, const std::string& option);
    virtual ~CEquipBase();
    CEquipBase(const CEquipBase&) = delete;
    CEquipBase& operator=(const CEquipBase&) = delete;

    // Loads the points from ycp and yxp: 1 loaded, 0 on a database error (the equipment then
    // stays uninitialised and is tried again at its link's next visit).
    virtual int Initialize(sql::Connection* conn, CMsgRtn* msgs);
    // Gives back its important counts and frees records and values; not initialised after.
    virtual void Release();

    // Hooks of protocol drivers; the simulator has no protocol.
    virtual int GetYCFromBuf(const std::string& key, const std::string& buf, float* out) = 0;
    virtual int GetYXFromBuf(const std::string& key, const std::string& buf,
                             unsigned char* out) = 0;
    virtual int GetDataToBuf(CCommunication* link, unsigned batch) = 0;
    virtual int GetReadBatchs() = 0;

    bool GetInited() const { return m_inited != 0; }
    unsigned GetStaNo() const { return m_staNo; }
    unsigned GetEquipNo() const { return m_equipNo; }
    const std::string& GetEquipName() const { return m_equipNm; }
    bool IsEquip(unsigned no) const { return m_equipNo == no; }
    void SetDebugging(int on) { m_debug = on; }
    int GetDebugging() const { return m_debug; }
    void SetCommuStat(unsigned v) { m_commuState = v; }
    unsigned GetCommuStat() const { return m_commuState; }
    bool BeRandYC() const { return m_randYC != 0; }
    bool BeRandYX() const { return m_randYX != 0; }
    unsigned FailureLimit() const { return m_failLimit; }
    int CommuSwitch() const { return m_commuSwitch; }
    const std::vector<float>& YCValues() const { return m_ycVal; }
    const std::vector<unsigned char>& YXValues() const { return m_yxVal; }

    // One equipment command ("SETYX", "SETYC", "DEC", "INC", "SETEQP", "INV"): 1 when it
    // changed the equipment, else 0.
    int SetParm(CCommunication* link, const std::string& main, const std::string& minor,
                const std::string& value);

    // Whether an "UPDATE_EQUIP" change list touches fields the equipment is built from.
    static bool configRelated(const std::string& value);
    // Takes over the run-time state of the equipment this one replaces.
    void copyRTValue(const CEquipBase& old);

    // One visit of the link's scan thread (equip_refresh.cpp).
    void RefreshData(CCommunication* link);
    // Reports "no response" at once.
    void SetNoResponse();

protected:
    void FailedAgain();
    void Refreshed();
    void ReportStatus(unsigned status);
    // Takes over freshly read records (owning them): failure limit, start values, important
    // counts; initialised afterwards.
    void TakeRecords(std::vector<CYCRcord*> ycRecs, std::vector<CYXRcord*> yxRecs);

    int m_inited = 0;
    unsigned m_staNo;
    unsigned m_equipNo;
    std::string m_equipNm;
    int m_accCyc;
    std::string m_equipAddr;
    std::string m_commParam;
    std::string m_commTimeParam;
    unsigned m_commuState = kCommuInitial;
    unsigned m_visit = 0;
    int m_ycChanged = 0;
    unsigned m_failLimit = 16;
    unsigned m_failCount = 0;
    std::vector<float> m_ycVal;
    std::vector<unsigned char> m_yxVal;
    // What this equipment added to the process-wide counters (0 while not initialised).
    int m_importantYC = 0;
    int m_importantYX = 0;
    std::vector<CYCRcord*> m_ycRecs;  // by yc_no
    std::vector<CYXRcord*> m_yxRecs;  // by yx_no
    int m_randYC = 1;
    int m_randYX = 1;
    int m_commuSwitch = 1;
    std::atomic<int> m_debug{0};

private:
    void ReadOption(const std::string& option);
};
