// The type table, literal-to-cell conversion and local-time helpers of the stand-in.
// Statement parsing is in the stmt_*.cpp files; this file knows nothing of tables.
#include "value_types.h"

#include "taos_api.h"

#include <cctype>
#include <cerrno>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>

namespace taosmem {
namespace {

// Fills the min and max of the types that take no range check: only integer columns compare a
// value against min and max.
constexpr int64_t kNoRange = 0;

// Every type a statement may name. BINARY and VARCHAR are one type under two names.
const TypeInfo kTypes[] = {
    {"bool", TSDB_DATA_TYPE_BOOL, 1, 0, 1},
    {"tinyint", TSDB_DATA_TYPE_TINYINT, 1, INT8_MIN, INT8_MAX},
    {"smallint", TSDB_DATA_TYPE_SMALLINT, 2, INT16_MIN, INT16_MAX},
    {"int", TSDB_DATA_TYPE_INT, 4, INT32_MIN, INT32_MAX},
    {"bigint", TSDB_DATA_TYPE_BIGINT, 8, INT64_MIN, INT64_MAX},
    {"float", TSDB_DATA_TYPE_FLOAT, 4, kNoRange, kNoRange},
    {"double", TSDB_DATA_TYPE_DOUBLE, 8, kNoRange, kNoRange},
    {"binary", TSDB_DATA_TYPE_BINARY, 0, kNoRange, kNoRange},
    {"varchar", TSDB_DATA_TYPE_BINARY, 0, kNoRange, kNoRange},
    {"timestamp", TSDB_DATA_TYPE_TIMESTAMP, 8, kNoRange, kNoRange},
    {"tinyint unsigned", TSDB_DATA_TYPE_UTINYINT, 1, 0, UINT8_MAX},
    {"smallint unsigned", TSDB_DATA_TYPE_USMALLINT, 2, 0, UINT16_MAX},
    {"int unsigned", TSDB_DATA_TYPE_UINT, 4, 0, UINT32_MAX},
};

// Accepts an optional single sign followed by at least one decimal digit, so "", "+", " 5" and
// "1.0" fail; strtoll alone would skip leading spaces.
bool isIntegerText(const std::string& t) {
  size_t i = (!t.empty() && (t[0] == '-' || t[0] == '+')) ? 1 : 0;
  if (i == t.size()) return false;
  for (; i < t.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(t[i]))) return false;
  return true;
}

// Text that passes isIntegerText but does not fit 64 bits, such as "9223372036854775808", comes
// back false through ERANGE instead of being clamped.
bool parseInteger(const std::string& t, int64_t& v) {
  if (!isIntegerText(t)) return false;
  errno = 0;
  char* end = nullptr;
  long long r = std::strtoll(t.c_str(), &end, 10);
  if (errno == ERANGE || *end != '\0') return false;
  v = r;
  return true;
}

// Accepts anything strtod reads completely, such as "1e3" or "-.5"; "inf", "nan" and overflowing
// or underflowing text like "1e-400" fail through isfinite or ERANGE.
bool parseReal(const std::string& t, double& v) {
  errno = 0;
  char* end = nullptr;
  v = std::strtod(t.c_str(), &end);
  return !t.empty() && *end == '\0' && errno != ERANGE && std::isfinite(v);
}

// Builds the literal as it appears in error messages: strings are put back in quotes, so a text
// '12' and a number 12 read differently.
std::string describe(const Literal& lit) {
  switch (lit.kind) {
    case Literal::Null: return "NULL";
    case Literal::String: return "'" + lit.text + "'";
    default: return lit.text;
  }
}

// A timestamp literal is either integer milliseconds or "YYYY-MM-DD HH:MM:SS[.mmm]" local-time
// text; Bool and Null literals fail here with "invalid timestamp".
bool toTimestamp(const Literal& lit, Value& out, std::string& error) {
  int64_t ms = 0;
  bool ok = (lit.kind == Literal::Number && parseInteger(lit.text, ms)) ||
            (lit.kind == Literal::String && parseTimeText(lit.text, ms));
  if (!ok) {
    error = "invalid timestamp " + describe(lit);
    return false;
  }
  out = Value::ofInt(ms);
  return true;
}

}  // namespace

// Compares the name exactly and case-sensitively against each table entry in order, so callers
// must pass the lower-case spelling.
const TypeInfo* findType(std::string_view name) {
  for (const TypeInfo& t : kTypes)
    if (name == t.name) return &t;
  return nullptr;
}

bool isIntegerType(int8_t code) {
  return code == TSDB_DATA_TYPE_BOOL || (code >= TSDB_DATA_TYPE_TINYINT && code <= TSDB_DATA_TYPE_BIGINT) ||
         (code >= TSDB_DATA_TYPE_UTINYINT && code <= TSDB_DATA_TYPE_UINT);
}
bool isRealType(int8_t code) { return code == TSDB_DATA_TYPE_FLOAT || code == TSDB_DATA_TYPE_DOUBLE; }
bool isTextType(int8_t code) { return code == TSDB_DATA_TYPE_BINARY; }
// BOOL counts as an integer type for storage but is excluded here, so it is not treated as
// numeric.
bool isNumericType(int8_t code) { return code != TSDB_DATA_TYPE_BOOL && (isIntegerType(code) || isRealType(code)); }

// BINARY and VARCHAR share one code, so both show as VARCHAR; other names are upper-cased, e.g.
// "int unsigned" becomes "INT UNSIGNED".
std::string typeText(const ColumnDef& col) {
  if (isTextType(col.type->code)) return "VARCHAR";
  std::string s = col.type->name;
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool toCell(const Literal& lit, const ColumnDef& col, Value& out, std::string& error) {
  const int8_t code = col.type->code;
  // A timestamp column refuses NULL, while every other column type below accepts it as a Null
  // cell.
  if (code == TSDB_DATA_TYPE_TIMESTAMP) {
    if (lit.kind == Literal::Null) {
      error = "timestamp of column " + col.name + " cannot be NULL";
      return false;
    }
    return toTimestamp(lit, out, error);
  }
  if (lit.kind == Literal::Null) {
    out = Value{};
    return true;
  }
  if (isIntegerType(code)) {
    int64_t v = 0;
    // Only a BOOL column takes true/false; a Bool literal for an int column falls through to the
    // not-an-integer error.
    if (lit.kind == Literal::Bool && code == TSDB_DATA_TYPE_BOOL) {
      v = lit.text == "true" ? 1 : 0;
    } else if (lit.kind != Literal::Number || !parseInteger(lit.text, v)) {
      error = "value " + describe(lit) + " is not an integer for column " + col.name;
      return false;
    }
    // A number for a BOOL column becomes 0 or 1 before the range check, so 5 or -3 stores 1.
    if (code == TSDB_DATA_TYPE_BOOL) v = v != 0;
    // Unsigned INT's UINT32_MAX still fits int64, so one signed comparison covers every integer
    // type.
    if (v < col.type->min || v > col.type->max) {
      error = "value " + lit.text + " out of range for column " + col.name;
      return false;
    }
    out = Value::ofInt(v);
    return true;
  }
  if (isRealType(code)) {
    double v = 0;
    if (lit.kind != Literal::Number || !parseReal(lit.text, v)) {
      error = "value " + describe(lit) + " is not a number for column " + col.name;
      return false;
    }
    if (code == TSDB_DATA_TYPE_FLOAT) {
      if (std::fabs(v) > FLT_MAX) {
        error = "value " + lit.text + " out of range for column " + col.name;
        return false;
      }
      // Rounding through float stores what a float32 reader gets back, e.g. 0.1 is kept as
      // 0.100000001490116.
      v = static_cast<float>(v);
    }
    out = Value::ofReal(v);
    return true;
  }
  if (lit.kind != Literal::String) {
    error = "value " + describe(lit) + " is not a text for column " + col.name;
    return false;
  }
  // Length is counted in bytes of the text, not characters, against the declared "(n)".
  if (static_cast<int64_t>(lit.text.size()) > col.bytes) {
    error = "text longer than " + std::to_string(col.bytes) + " bytes for column " + col.name;
    return false;
  }
  out = Value::ofText(lit.text);
  return true;
}

// Unlike toCell, no range or length limit applies and integer columns get a Real operand, so "x >
// 3.5" on an INT column stays 3.5.
bool toOperand(const Literal& lit, const ColumnDef& col, Value& out, std::string& error) {
  const int8_t code = col.type->code;
  if (code == TSDB_DATA_TYPE_TIMESTAMP) return toTimestamp(lit, out, error);
  if (lit.kind == Literal::Null) {
    error = "compare with NULL is never true; not supported";
    return false;
  }
  if (isIntegerType(code) || isRealType(code)) {
    double v = 0;
    if (lit.kind == Literal::Bool) {
      v = lit.text == "true" ? 1 : 0;
    } else if (lit.kind != Literal::Number || !parseReal(lit.text, v)) {
      error = "value " + describe(lit) + " is not a number for column " + col.name;
      return false;
    }
    out = Value::ofReal(v);
    return true;
  }
  if (lit.kind != Literal::String) {
    error = "value " + describe(lit) + " is not a text for column " + col.name;
    return false;
  }
  out = Value::ofText(lit.text);
  return true;
}

// A Null on either side, or Text against a number, reports false, so the caller can treat it as no
// match.
bool compareCells(const Value& a, const Value& b, int& order) {
  if (a.isNull() || b.isNull()) return false;
  if (a.kind == Value::Text || b.kind == Value::Text) {
    if (a.kind != b.kind) return false;
    int c = a.s.compare(b.s);
    order = (c > 0) - (c < 0);
    return true;
  }
  // Int against Int compares exactly, which keeps millisecond timestamps beyond 2^53 precise;
  // mixed Int and Real go through double.
  if (a.kind == Value::Int && b.kind == Value::Int) {
    order = (a.i > b.i) - (a.i < b.i);
    return true;
  }
  double x = a.number(), y = b.number();
  order = (x > y) - (x < y);
  return true;
}

// Accepts only an exact "YYYY-MM-DD HH:MM:SS" with an optional fraction and no trailing text.
bool parseTimeText(std::string_view text, int64_t& ms) {
  std::string t(text);
  int y, mo, d, h, mi, s, used = 0;
  if (std::sscanf(t.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &used) != 6) return false;
  int frac = 0;
  size_t pos = static_cast<size_t>(used);
  // Only the first three fraction digits count and shorter fractions are scaled: ".5" gives 500,
  // ".12345" gives 123.
  if (pos < t.size() && t[pos] == '.') {
    int digits = 0;
    for (++pos; pos < t.size() && std::isdigit(static_cast<unsigned char>(t[pos])); ++pos, ++digits)
      if (digits < 3) frac = frac * 10 + (t[pos] - '0');
    if (digits == 0) return false;
    for (int k = digits; k < 3; ++k) frac *= 10;
  }
  if (pos != t.size()) return false;
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // -1 lets mktime decide whether daylight saving applies to that local time.
  tm.tm_isdst = -1;
  std::time_t when = std::mktime(&tm);
  // mktime normalises 2024-02-30 into March: a changed field means the text named no real time.
  if (when == static_cast<std::time_t>(-1) || tm.tm_year != y - 1900 || tm.tm_mon != mo - 1 ||
      tm.tm_mday != d || tm.tm_min != mi || tm.tm_sec != s)
    return false;
  // The fraction is added after the whole seconds, so "1970-01-01 00:00:01.250" under UTC gives
  // 1250.
  ms = static_cast<int64_t>(when) * 1000 + frac;
  return true;
}

int64_t localDayNumber(int64_t ms) {
  // Rounds toward minus infinity so instants before the epoch fall in the right second: -1 ms
  // gives -1 s and -1000 ms also gives -1 s.
  std::time_t secs = static_cast<std::time_t>(ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
  std::tm tm{};
  localtime_r(&secs, &tm);
  using namespace std::chrono;
  year_month_day ymd{year{tm.tm_year + 1900}, month{static_cast<unsigned>(tm.tm_mon + 1)},
                     day{static_cast<unsigned>(tm.tm_mday)}};
  // The local calendar date is counted as a plain civil date with no zone applied, so each local
  // day maps to one number.
  return sys_days{ymd}.time_since_epoch().count();
}

// Inverse of localDayNumber: the civil date of the day number is set to local midnight, and mktime
// resolves the offset.
int64_t localDayStartMs(int64_t dayNumber) {
  using namespace std::chrono;
  year_month_day ymd{sys_days{days{dayNumber}}};
  std::tm tm{};
  tm.tm_year = static_cast<int>(ymd.year()) - 1900;
  tm.tm_mon = static_cast<int>(static_cast<unsigned>(ymd.month())) - 1;
  tm.tm_mday = static_cast<int>(static_cast<unsigned>(ymd.day()));
  tm.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&tm)) * 1000;
}

}  // namespace taosmem
