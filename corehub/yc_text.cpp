// Texts of the YC point: the value placeholders of configured templates (FmtStrVal) and the
// alarm and restore texts. Templates are configuration with printf-like placeholders; they
// are never handed to printf as a format: only the one placeholder found is filled, piecewise.
#include <cmath>
#include <cstdio>
#include <limits>

#include "common/string_util.h"
#include "corehub/catalogue.h"
#include "corehub/equip_event.h"
#include "corehub/yc_record.h"

namespace {

// v truncated toward zero, held wide enough for both "%d" and "%u" (NaN gives 0).
int64_t TruncWide(float v)
{
    if (std::isnan(v)) {
        return 0;
    }
    double t = std::trunc(static_cast<double>(v));
    if (t >= 9.2e18) {
        return std::numeric_limits<int64_t>::max();
    }
    if (t <= -9.2e18) {
        return std::numeric_limits<int64_t>::min();
    }
    return static_cast<int64_t>(t);
}

std::string PrintInt(float v)
{
    int64_t t = TruncWide(v);
    if (t > std::numeric_limits<int32_t>::max()) {
        t = std::numeric_limits<int32_t>::max();
    } else if (t < std::numeric_limits<int32_t>::min()) {
        t = std::numeric_limits<int32_t>::min();
    }
    return std::to_string(static_cast<int32_t>(t));
}

std::string PrintUnsigned(float v)
{
    // A negative value prints as its 32-bit unsigned form, as printf's "%u" of an int would.
    return std::to_string(static_cast<uint32_t>(static_cast<uint64_t>(TruncWide(v))));
}

std::string PrintFixed(float v, int decimals)
{
    char buf[512];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, static_cast<double>(v));
    return buf;
}

// "%." followed by a digit and "f" at pos.
bool IsFixedPlaceholder(const std::string& s, size_t pos)
{
    return pos != std::string::npos && pos + 4 <= s.size() && s[pos + 2] >= '0' &&
           s[pos + 2] <= '9' && s[pos + 3] == 'f';
}

// The first "%." when at least three characters stand from it to the end.
size_t LongDotPlaceholder(const std::string& s)
{
    size_t pos = s.find("%.");
    return (pos != std::string::npos && s.size() >= pos + 3) ? pos : std::string::npos;
}

}  // namespace

std::string FmtStrVal(const std::string& tmpl, float value)
{
    std::string result = tmpl;
    size_t d = tmpl.find("%d");
    if (d != std::string::npos) {
        result = tmpl.substr(0, d) + PrintInt(value) + tmpl.substr(d + 2);
    }
    size_t u = tmpl.find("%u");
    if (u != std::string::npos) {
        result = tmpl.substr(0, u) + PrintUnsigned(value) + tmpl.substr(u + 2);
    } else {
        size_t f = tmpl.find("%.");
        if (IsFixedPlaceholder(tmpl, f)) {
            result = tmpl.substr(0, f) + PrintFixed(value, tmpl[f + 2] - '0') + tmpl.substr(f + 4);
        }
    }
    return result;
}

std::string CYCRcord::GetAlarmMsg(float x)
{
    if (m_enum) {
        auto it = m_enum->find(RoundToKey(x));
        return it != m_enum->end() ? m_name + it->second : std::string();
    }
    std::string text;
    if (!BeInRangeAlarm()) {
        if (x > m_valMax) {
            text = m_name + m_upperText;
        } else if (x < m_valMin) {
            text = m_name + m_lowerText;
        }
    } else {
        if (x < m_valMax) {
            text = m_name + m_upperText;
        } else if (x > m_valMin) {
            text = m_name + m_lowerText;
        }
    }
    if (text.find("%f") != std::string::npos) {
        text = FmtStrVal(ReplaceAll(text, "%f", "%.1f"), x);
        m_alarmTextHasValue.store(1, std::memory_order_relaxed);
    } else if (LongDotPlaceholder(text) != std::string::npos || text.find("%d") != std::string::npos ||
               text.find("%u") != std::string::npos) {
        text = FmtStrVal(text, x);
        m_alarmTextHasValue.store(1, std::memory_order_relaxed);
    }
    // An empty text stays empty: it is what keeps a value without a template from raising events.
    if (!text.empty() && m_alarmTextHasValue.load(std::memory_order_relaxed) != 0 && !m_unit.empty()) {
        text += m_unit;
    }
    return text;
}

std::string CYCRcord::GetRestoreMsg(float x)
{
    if (m_enum) {
        auto it = m_enum->find(RoundToKey(x));
        return it != m_enum->end() ? m_name + it->second : std::string();
    }
    std::string text = m_name + loadString(141);
    if (BeInRangeAlarm()) {
        return text;
    }
    std::string placeholder;
    size_t dot = LongDotPlaceholder(m_upperText);
    if (m_upperText.find("%f") != std::string::npos) {
        placeholder = "%.1f";
    } else if (dot != std::string::npos) {
        placeholder = m_upperText.substr(dot, 4);
    } else if (m_upperText.find("%d") != std::string::npos) {
        placeholder = "%d";
    } else if (m_upperText.find("%u") != std::string::npos) {
        placeholder = "%u";
    }
    if (!placeholder.empty()) {
        text = FmtStrVal(text + loadString(142) + placeholder, x);
        m_restoreTextHasValue.store(1, std::memory_order_relaxed);
    }
    if (m_restoreTextHasValue.load(std::memory_order_relaxed) != 0 && !m_unit.empty()) {
        text += m_unit;
    }
    return text;
}
