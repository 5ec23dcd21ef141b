// Point records of the simulated equipment: values, mapping, held values and their
// write-back, and the process-wide counts of important points.
#include "point_record.h"

#include <cppconn/connection.h>
#include <cppconn/exception.h>
#include <cppconn/prepared_statement.h>

#include <cmath>
#include <cstdlib>
#include <memory>

#include "common/module_frame.h"
#include "common/db_borrow.h"

namespace {

// The wait, in milliseconds, passed when borrowing a connection from the hold pool for one
// held-value write.
constexpr int kHoldWriteTimeoutMs = 8000;

// Runs one UPDATE of a held point's minor_instruction; true when it ran. Numbers and the
// formatted value are bound, so the statement text never changes.
bool WriteHeldValue(const char* function, const char* sqlText, const std::string& text,
                    unsigned sta, unsigned equip, unsigned no)
{
    CBorrowedConnection conn(getDbHold(), kHoldWriteTimeoutMs);
    // Without a connection nothing is written and the caller gets false, while the caller has
    // already stored the new held value in memory, so the record and its row can then differ.
    if (conn.get() == nullptr)
        return false;
    try {
        std::unique_ptr<sql::PreparedStatement> st(conn.get()->prepareStatement(sqlText));
        // The binding order follows the placeholders: the formatted value first, then sta_n,
        // equip_no and the point number.
        st->setString(1, text);
        st->setUInt(2, sta);
        st->setUInt(3, equip);
        st->setUInt(4, no);
        st->executeUpdate();
        return true;
    } catch (const sql::SQLException& e) {
        // The error is printed and swallowed; the caller sees only false.
        printSqlError("equip", function, __LINE__, e);
        return false;
    }
}

}  // namespace

// The four members take the mutex because every link's scan thread adds, removes or reads the same
// per-kind instance.
void CImportantCount::add(int n)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_count += n;
}

void CImportantCount::del(int n)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_count -= n;
}

int CImportantCount::get()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_count;
}

void CImportantCount::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_count = 0;
}

CImportantYCCount& CImportantYCCount::Instance()
{
    static CImportantYCCount instance;
    return instance;
}

CImportantYXCount& CImportantYXCount::Instance()
{
    static CImportantYXCount instance;
    return instance;
}

void clearImportantYCCount()
{
    CImportantYCCount::Instance().clear();
}

void clearImportantYXCount()
{
    CImportantYXCount::Instance().clear();
}

// ---- CYCRcord ----

void CYCRcord::SetMapping(bool mapping, float ycMin, float ycMax, float physicMin, float physicMax)
{
    m_mapping = mapping;
    m_ycMin = ycMin;
    m_ycMax = ycMax;
    m_physicMin = physicMin;
    m_physicMax = physicMax;
}

void CYCRcord::SetAlarmValue(float valMax, float valMin, unsigned valTrait)
{
    m_valMax = valMax;
    m_valMin = valMin;
    m_valTrait = valTrait;
}

void CYCRcord::SetInstruction(const std::string& main, const std::string& minor)
{
    m_main = main;
    m_minor = minor;
    // A held point stops taking random values, so RefreshData skips it. A minor text that is not a
    // number gives 0 through atof.
    if (iequals(main, "HOLD")) {
        m_hold = 1;
        m_rand = 0;
        m_holdVal = static_cast<float>(std::atof(minor.c_str()));
    }
}

float CYCRcord::YCToPhysic(float v) const
{
    // This is a linear map from the raw range onto the physical range. For example, yc 0..100 onto
    // physic 0..10 turns v=50 into 0+50*10/100=5. A raw range narrower than 1e-5 returns v
    // unchanged rather than dividing by nearly zero.
    if (m_mapping && std::fabs(m_ycMax - m_ycMin) > 1e-5f)
        return m_physicMin + (v - m_ycMin) * (m_physicMax - m_physicMin) / (m_ycMax - m_ycMin);
    return v;
}

bool CYCRcord::SetHoldVal(unsigned sta, unsigned equip, float v)
{
    if (!m_hold)
        return false;
    // The in-memory held value changes even when the row update below fails.
    m_holdVal = v;
    return WriteHeldValue("SetHoldVal",
                          "UPDATE ycp SET minor_instruction=? WHERE sta_n=? And equip_no=? And yc_no=?",
                          string_format("%.2f", v), sta, equip, m_ycNo);
}

float CYCRcord::DefaultVal() const
{
    if (m_hold)
        return m_holdVal;
    // With limits 0..100 the start value is 50; with val_trait bit 0 set it is 150.
    float v = (m_valMax + m_valMin) / 2;
    if (m_valTrait & 1)
        v += m_valMax;
    return v;
}

float CYCRcord::RandValue(int r) const
{
    // For a non-negative rand() result, r/2^31 lies in [0,1), so d lies in [0, range). Since
    // d/2-d/4 is d/4, v equals middle+d/4. For example, limits 0..100 with r=2^30 give d=50 and
    // v=62.5.
    float d = (m_valMax - m_valMin) * static_cast<float>(r) / 2147483648.0f;
    float v = (d / 2 - d / 4) + (m_valMax + m_valMin) / 2;
    if (m_valTrait & 1)
        v += m_valMax;
    return v;
}

float CYCRcord::RandAlarmValue(int r) const
{
    float v = RandValue(r);
    // With limits 0..100 and v=62.5 the result is 100+10+3.75=113.75.
    return m_valMax + (m_valMax - m_valMin) * 0.1f + (m_valMax - v) * 0.1f;
}

// ---- CYXRcord ----

void CYXRcord::SetLevel(unsigned levelD, unsigned levelR)
{
    m_levelD = levelD;
    m_levelR = levelR;
}

void CYXRcord::SetInstruction(const std::string& main, const std::string& minor)
{
    m_main = main;
    m_minor = minor;
    if (iequals(main, "HOLD")) {
        m_hold = 1;
        // Any other non-empty text is state 1; "00" gives 1 as well.
        m_holdVal = (!minor.empty() && minor != "0") ? 1 : 0;
    }
}

unsigned char CYXRcord::YXToPhysic(unsigned char v) const
{
    if (m_inversion)
        return v == 0 ? 1 : 0;
    return v;
}

bool CYXRcord::SetHoldVal(unsigned sta, unsigned equip, unsigned char v)
{
    if (!m_hold)
        return false;
    // A nonzero state is stored and written as 1.
    m_holdVal = v != 0 ? 1 : 0;
    return WriteHeldValue("SetHoldVal",
                          "UPDATE yxp SET minor_instruction=? WHERE sta_n=? And equip_no=? And yx_no=?",
                          string_format("%d", m_holdVal), sta, equip, m_yxNo);
}

unsigned char CYXRcord::DefaultVal() const
{
    if (m_hold)
        return m_holdVal;
    // Equal levels give state 0.
    return m_levelD > m_levelR ? 1 : 0;
}
