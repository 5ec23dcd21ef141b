// The web plug-in's own light copy of the station's equipment (not the core's classes of the
// same names): per equipment its numbers and name, its YC and YX records with what a page
// needs to draw and command them, its video channels, and the last live value and status
// taken from the core. Loading and the refresh are in web_equip.cpp, the point records and
// channels in web_points.cpp. The real-time manager (real_time_mng.h) owns the objects.
// Threads: loading and reloading run under the manager's exclusive equipment lock; the
// refresh (one thread) and the readers hold it shared. The live values and statuses are
// atomics, so a reader always sees each one whole (possibly from two different refreshes).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "corehub/datarec/history_engine.h"

class CMsgRtn;
namespace Json {
class Value;
}
namespace sql {
class Connection;
class ResultSet;
}  // namespace sql

namespace webface {

// The status words until the first refresh from the core (after a start, a reload, an
// equipment loaded or reloaded): nothing is known yet, so a point answers "value not valid"
// and an equipment "state unknown", never "nothing wrong" with a value of 0.
constexpr uint32_t kPointStatNotRead = 0x200;
constexpr uint32_t kEquipStatNotRead = 0x08;

// One row of table ycp.
class CYCRcord {
public:
    virtual ~CYCRcord() = default;

    // Reads the row of the YC query (web_equip.cpp): numbers unsigned, limits and precision
    // real, curve_rcd a boolean, lvl_level cut to 8 bits.
    void Initialize(sql::ResultSet& row);
    // Callback 9 when the core gave it: the status always, the value only when the status has
    // no bit of 0x300 (no such point, value not valid).
    void RenewData(unsigned sta, unsigned equip);

    unsigned YCNo() const { return m_no; }
    const std::string& YCNm() const { return m_name; }
    const std::string& Unit() const { return m_unit; }
    float Min() const { return m_min; }
    float Max() const { return m_max; }
    float Prec() const { return m_prec; }
    unsigned Set_no() const { return m_setNo; }
    uint8_t AlarmLevel() const { return m_level; }
    const std::string& Enum() const { return m_enum; }
    bool isCurRcd() const { return m_curveRcd; }
    float GetVal() const { return m_value.load(std::memory_order_relaxed); }
    uint32_t GetStat() const { return m_status.load(std::memory_order_relaxed); }

private:
    unsigned m_no = 0;
    std::string m_name;
    std::string m_unit;
    float m_min = 0;
    float m_max = 0;
    float m_prec = 0.1f;
    uint8_t m_level = 0;
    unsigned m_setNo = 0;
    std::string m_enum;
    bool m_curveRcd = false;
    std::atomic<float> m_value{0};
    std::atomic<uint32_t> m_status{kPointStatNotRead};
};

// One row of table yxp.
class CYXRcord {
public:
    virtual ~CYXRcord() = default;

    void Initialize(sql::ResultSet& row);
    // Callback 10 when the core gave it, with the same rule as a YC.
    void RenewData(unsigned sta, unsigned equip);

    unsigned YXNo() const { return m_no; }
    const std::string& YXNm() const { return m_name; }
    const std::string& Evt_01() const { return m_evt01; }
    const std::string& Evt_10() const { return m_evt10; }
    unsigned Set_no_r() const { return m_setNoR; }
    unsigned Set_no_d() const { return m_setNoD; }
    // The low byte of the state.
    uint8_t GetVal() const { return static_cast<uint8_t>(m_value.load(std::memory_order_relaxed)); }
    uint32_t GetStat() const { return m_status.load(std::memory_order_relaxed); }
    // Both: the low byte of the larger of the two state levels.
    uint8_t AlarmLevel() const { return MaxAlarmLevel(); }
    uint8_t MaxAlarmLevel() const { return static_cast<uint8_t>(m_levelD > m_levelR ? m_levelD : m_levelR); }

private:
    unsigned m_no = 0;
    std::string m_name;
    unsigned m_levelD = 0;
    unsigned m_levelR = 0;
    std::string m_evt01;
    std::string m_evt10;
    unsigned m_setNoR = 0;
    unsigned m_setNoD = 0;
    std::atomic<int> m_value{0};
    std::atomic<uint32_t> m_status{kPointStatNotRead};
};

// One video channel of an equipment's option.
class CChanRcord {
public:
    virtual ~CChanRcord() = default;

    // False unless the element is an object whose "id" is an unsigned number or a text (read
    // as its leading decimal digits, 0 without). "name" when a text; from an object "media":
    // "width" and "height" as unsigned numbers or texts of digits (else 0), "ptz" only when
    // the bool true.
    bool Initialize(const Json::Value& element);

    unsigned ChanNo() const { return m_no; }
    const std::string& ChanNm() const { return m_name; }
    unsigned width() const { return m_width; }
    unsigned height() const { return m_height; }
    bool ptz() const { return m_ptz; }

private:
    unsigned m_no = 0;
    std::string m_name;
    unsigned m_width = 0;
    unsigned m_height = 0;
    bool m_ptz = false;
};

// The columns of one equip row that the web view reads.
struct EquipRow {
    unsigned sta = 0;
    unsigned no = 0;
    std::string name;
    std::string option;
};

class CEquip {
public:
    CEquip() = default;
    virtual ~CEquip();
    CEquip(const CEquip&) = delete;
    CEquip& operator=(const CEquip&) = delete;

    // Without a row: false. Otherwise release, take station, number and name from the row,
    // read the YC and YX records over conn (each record indexed by its number; a number that
    // occurs twice keeps the later record in the index) and the video channels of the option.
    // A database error gives false with the message "\"<proc name>\": Error Read YCP(EquipNo=
    // n), <text>" (or YXP) in rtn; the records read until then stay.
    bool Initialize(sql::Connection* conn, const EquipRow* row, CMsgRtn* rtn);
    // Status through callback 8 (else 7, else unchanged), then every YC and YX record.
    void RenewData();

    const CYCRcord* GetYCRecord(unsigned no) const;
    const CYXRcord* GetYXRecord(unsigned no) const;
    const CChanRcord* GetChanRecord(unsigned no) const;
    const CYCRcord* GetYCRecordByIndex(size_t i) const;
    const CYXRcord* GetYXRecordByIndex(size_t i) const;
    size_t GetYCCount() const { return m_ycs.size(); }
    size_t GetYXCount() const { return m_yxs.size(); }
    size_t GetChanCount() const { return m_chans.size(); }
    unsigned StaNo() const { return m_sta; }
    unsigned EquipNo() const { return m_no; }
    const std::string& EquipNm() const { return m_name; }
    uint32_t GetStat() const { return m_status.load(std::memory_order_relaxed); }

    // Appends (equipment number, YC number) of every YC that records history, in record order;
    // returns how many.
    size_t getCurYC(EquipYcList& list) const;

    // Whether an equipment-configuration change list concerns the web view: false unless the
    // text is a JSON array; true at the first element whose "update" is not an object or holds
    // a non-null member among the watched columns of its kind (YC, YX or equipment).
    static bool configRelated(const std::string& text);

    void release();

private:
    void LoadYCs(sql::Connection* conn);
    void LoadYXs(sql::Connection* conn);
    void LoadChans(const std::string& option);

    unsigned m_sta = 0;
    unsigned m_no = 0;
    std::string m_name;
    std::atomic<uint32_t> m_status{kEquipStatNotRead};
    std::vector<std::unique_ptr<CYCRcord>> m_ycs;
    std::vector<std::unique_ptr<CYXRcord>> m_yxs;
    std::vector<std::unique_ptr<CChanRcord>> m_chans;
    std::map<unsigned, CYCRcord*> m_ycIndex;
    std::map<unsigned, CYXRcord*> m_yxIndex;
    std::map<unsigned, CChanRcord*> m_chanIndex;
};

}  // namespace webface
