// Column types, cell values, literal conversion and local-time helpers of the in-memory
// TDengine stand-in. Splitting statement text is in sql_lexer.h; databases, tables and rows
// are in mem_store.h. Everything here is pure and thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace taosmem {

// One entry of the type table: the name a statement uses, the wire code of the column
// description, the cell width (0 for the text types, which take a "(n)" length) and, for
// integers, the range a value must fit.
struct TypeInfo {
  const char* name;
  int8_t code;
  int32_t bytes;
  int64_t min;
  int64_t max;
};

// `name` lower-case, unsigned forms as "int unsigned"; null for a type we do not keep.
const TypeInfo* findType(std::string_view name);
bool isIntegerType(int8_t code);
bool isRealType(int8_t code);
bool isTextType(int8_t code);
bool isNumericType(int8_t code);

struct ColumnDef {
  std::string name;
  const TypeInfo* type = nullptr;
  int32_t bytes = 0;  // the declared length for text, the cell width otherwise
};
// "FLOAT", "INT UNSIGNED", "VARCHAR" as DESCRIBE shows them.
std::string typeText(const ColumnDef& col);

struct Value {
  enum Kind : uint8_t { Null, Int, Real, Text };
  Kind kind = Null;
  int64_t i = 0;  // Int; timestamps are Int milliseconds
  double d = 0;   // Real
  std::string s;  // Text

  static Value ofInt(int64_t v) { Value x; x.kind = Int; x.i = v; return x; }
  static Value ofReal(double v) { Value x; x.kind = Real; x.d = v; return x; }
  static Value ofText(std::string v) { Value x; x.kind = Text; x.s = std::move(v); return x; }
  bool isNull() const { return kind == Null; }
  double number() const { return kind == Real ? d : static_cast<double>(i); }
};

// A constant as a statement writes it.
struct Literal {
  enum Kind : uint8_t { Null, Number, String, Bool };
  Kind kind = Null;
  std::string text;  // digits with sign for Number, the unquoted text for String, "true"/"false"
};

// Converts a literal to a cell of `col`: false with `error` set when it does not fit (wrong
// kind, out of range, text too long, NULL timestamp). Floats are narrowed to float32 here so
// that what is stored is what a reader gets back.
bool toCell(const Literal& lit, const ColumnDef& col, Value& out, std::string& error);
// The same for a comparison in WHERE: numbers stay numbers of any size and texts any length.
bool toOperand(const Literal& lit, const ColumnDef& col, Value& out, std::string& error);
// -1, 0, 1; false when either side is NULL or the kinds cannot be compared.
bool compareCells(const Value& a, const Value& b, int& order);

// "YYYY-MM-DD HH:MM:SS[.mmm]" in local time to milliseconds since the epoch.
bool parseTimeText(std::string_view text, int64_t& ms);
// Local calendar days: the day number (days since 1970-01-01) of an instant, and the instant
// of local 00:00:00 of a day number.
int64_t localDayNumber(int64_t ms);
int64_t localDayStartMs(int64_t dayNumber);

}  // namespace taosmem
