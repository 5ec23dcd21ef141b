// The point records and video channels of the web equipment model (see web_equip.h): reading
// a ycp or yxp row, reading a channel element of the option, and the refresh of one point
// from the core. The equipment itself is in web_equip.cpp.
#include <cppconn/resultset.h>
#include <json/value.h>

#include <cstdlib>

#include "common/exproc_callbacks.h"
#include "web_equip.h"

namespace webface {

namespace {

// Status bits of a point word: no such point, value not valid.
constexpr uint32_t kNoValue = 0x300;

// A text read as atoi reads it (white space, a sign, then digits up to the first other
// character; 0 without digits), kept in an unsigned field as atoi's int would be. Through
// strtol, which saturates where atoi is undefined: a number beyond the long range gives
// LONG_MAX or LONG_MIN, cut to int as glibc's atoi does. A negative or huge number is only
// ever a map key or a JSON number, so any value is harmless.
unsigned AtoiValue(const std::string& text)
{
    const long value = std::strtol(text.c_str(), nullptr, 10);
    return static_cast<unsigned>(static_cast<int>(value));
}

// An unsigned number, or a text read as atoi reads it; 0 for anything else.
unsigned NumberOrText(const Json::Value& v)
{
    if (v.isUInt())
        return v.asUInt();
    if (v.isString())
        return AtoiValue(v.asString());
    return 0;
}

// One point's refresh through the core's callback fn (null: not provided): the status always,
// the value only when the status has no bit of 0x300. The callback writes first into its own
// variable, starting from `start`, so a refused value never reaches the record.
template <class V, class Fn>
void RenewPoint(Fn fn, unsigned sta, unsigned equip, unsigned no, V start, std::atomic<V>& value,
                std::atomic<uint32_t>& status)
{
    if (fn == nullptr)
        return;
    V v = start;
    const auto word = static_cast<uint32_t>(fn(sta, equip, no, v));
    status.store(word, std::memory_order_relaxed);
    if ((word & kNoValue) == 0)
        value.store(v, std::memory_order_relaxed);
}

}  // namespace

// Columns of the YC query: yc_no 1, yc_nm 2, unit 3, val_min 4, val_max 5, precision 6,
// val_trait 7, enumerate 8, lvl_level 9, alarm_scheme 10, outmin_evt 11, outmax_evt 12,
// set_no 13, curve_rcd 14.
void CYCRcord::Initialize(sql::ResultSet& row)
{
    m_no = row.getUInt(1);
    m_name = row.getString(2);
    m_unit = row.getString(3);
    m_min = static_cast<float>(row.getDouble(4));
    m_max = static_cast<float>(row.getDouble(5));
    m_prec = static_cast<float>(row.getDouble(6));
    m_enum = row.getString(8);
    m_level = static_cast<uint8_t>(row.getUInt(9));
    m_setNo = row.getUInt(13);
    m_curveRcd = row.getBoolean(14);
}

void CYCRcord::RenewData(unsigned sta, unsigned equip)
{
    RenewPoint(exproc::fpUpGetYCValue, sta, equip, m_no, 0.0f, m_value, m_status);
}

// Columns of the YX query: yx_no 1, yx_nm 2, inversion 3, alarm_scheme 4, level_d 5,
// level_r 6, evt_01 7, evt_10 8, set_no_r 9, set_no_d 10.
void CYXRcord::Initialize(sql::ResultSet& row)
{
    m_no = row.getUInt(1);
    m_name = row.getString(2);
    m_levelD = row.getUInt(5);
    m_levelR = row.getUInt(6);
    m_evt01 = row.getString(7);
    m_evt10 = row.getString(8);
    m_setNoR = row.getUInt(9);
    m_setNoD = row.getUInt(10);
}

void CYXRcord::RenewData(unsigned sta, unsigned equip)
{
    RenewPoint(exproc::fpUpGetYXStatus, sta, equip, m_no, 1, m_value, m_status);
}

bool CChanRcord::Initialize(const Json::Value& element)
{
    if (!element.isObject())
        return false;
    const Json::Value& id = element["id"];
    if (!id.isUInt() && !id.isString())
        return false;
    m_no = NumberOrText(id);
    const Json::Value& name = element["name"];
    m_name = name.isString() ? name.asString() : std::string();
    m_width = 0;
    m_height = 0;
    m_ptz = false;
    const Json::Value& media = element["media"];
    if (media.isObject()) {
        m_width = NumberOrText(media["width"]);
        m_height = NumberOrText(media["height"]);
        m_ptz = media["ptz"].isBool() && media["ptz"].asBool();
    }
    return true;
}

}  // namespace webface
