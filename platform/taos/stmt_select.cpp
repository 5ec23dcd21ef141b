// SELECT of the stand-in, the forms the history readers send:
//   SELECT cols | * FROM t [WHERE cond [AND cond ...]] [ORDER BY ts [ASC|DESC]] [LIMIT n [OFFSET m]]
//   SELECT [_wstart,] AVG|MIN|MAX|SUM|COUNT(c) [AS name], ... FROM t [WHERE ...] [INTERVAL(n unit)] ...
// t is a plain table, a sub-table or a super table (rows of all its sub-tables, tags selectable
// and usable in WHERE). Windows of whole days start at local midnight, shorter ones at the epoch;
// windows without rows are left out. Runs under the store's shared lock.
#include "mem_store.h"

#include "taos_api.h"

#include <algorithm>

namespace taosmem {
namespace {

// The order matches kNames in fieldOf, which indexes by the enum's integer value.
enum class Agg { None, Avg, Min, Max, Sum, Count };

// src stays -1 for COUNT(*) and _wstart, which read no cell.
struct Item {
  bool wstart = false;
  Agg agg = Agg::None;
  std::string arg;    // column or tag name; "*" for COUNT(*) and for every column
  std::string alias;
  int src = -1;       // resolved position in the source schema
};

struct Cond {
  int src;
  std::string op;
  Value operand;
};

// A row that passed WHERE: its timestamp, its cells and the table it came from (for tags).
struct Hit {
  int64_t ts;
  const std::vector<Value>* row;
  const Table* table;
};

// Positions below columnCount select a row cell; the rest select a tag of the hit's table, at
// position minus columnCount.
struct Source {
  std::vector<ColumnDef> schema;  // columns, then tags
  size_t columnCount = 0;
  bool super = false;  // a super table: "*" includes the tags
  std::vector<const Table*> tables;
};

Agg aggOf(const std::string& w) {
  static const std::pair<const char*, Agg> kAggs[] = {
      {"avg", Agg::Avg}, {"min", Agg::Min}, {"max", Agg::Max}, {"sum", Agg::Sum}, {"count", Agg::Count}};
  for (auto& [name, a] : kAggs)
    if (w == name) return a;
  return Agg::None;
}

// A name followed by '(' must be one of the five aggregates, and '*' is accepted only inside
// COUNT; a bare '*' takes no alias.
std::vector<Item> parseItems(Cursor& c) {
  std::vector<Item> items;
  do {
    Item it;
    if (c.acceptPunct("*")) {
      it.arg = "*";
    } else {
      std::string w = c.name("a column");
      if (c.acceptPunct("(")) {
        it.agg = aggOf(w);
        if (it.agg == Agg::None) fail(TAOSMEM_E_UNSUPPORTED, "unsupported function: " + w);
        if (it.agg == Agg::Count && c.acceptPunct("*")) {
          it.arg = "*";
        } else {
          it.arg = c.name("a column");
        }
        c.expectPunct(")");
      } else if (w == "_wstart") {
        it.wstart = true;
      } else {
        it.arg = w;
      }
      if (c.acceptWord("as")) it.alias = c.name("a column alias");
    }
    items.push_back(std::move(it));
  } while (c.acceptPunct(","));
  return items;
}

// A super table yields every sub-table naming it, possibly none, so a super table without
// sub-tables returns no rows; a sub-table adds its super table's tags after its columns.
Source resolve(Exec& x, const TableRef& ref) {
  Source s;
  Database& db = x.database(ref.db);
  if (auto st = db.stables.find(ref.name); st != db.stables.end()) {
    s.schema = st->second.cols;
    s.columnCount = s.schema.size();
    s.schema.insert(s.schema.end(), st->second.tags.begin(), st->second.tags.end());
    s.super = true;
    for (const auto& [name, t] : db.tables)
      if (t.stable == ref.name) s.tables.push_back(&t);
    return s;
  }
  const Table& t = x.table(ref);
  s.schema = db.columnsOf(t);
  s.columnCount = s.schema.size();
  if (!t.stable.empty()) {
    const auto& tags = db.stables.at(t.stable).tags;
    s.schema.insert(s.schema.end(), tags.begin(), tags.end());
  }
  s.tables.push_back(&t);
  return s;
}

int find(const Source& s, const std::string& name) {
  for (size_t i = 0; i < s.schema.size(); ++i)
    if (s.schema[i].name == name) return static_cast<int>(i);
  fail(TAOSMEM_E_COLUMN, "no such column or tag: " + name);
}

// Example: columnCount 3 and src 4 read tags[1] of the hit's table.
const Value& cell(const Source& s, const Hit& h, int src) {
  size_t at = static_cast<size_t>(src);
  return at < s.columnCount ? (*h.row)[at] : h.table->tags[at - s.columnCount];
}

// When compareCells returns false the condition fails, for != and <> too.
bool holds(const Cond& cond, const Value& v) {
  int order = 0;
  if (!compareCells(v, cond.operand, order)) return false;
  const std::string& op = cond.op;
  if (op == "=") return order == 0;
  if (op == "!=" || op == "<>") return order != 0;
  if (op == "<") return order < 0;
  if (op == "<=") return order <= 0;
  if (op == ">") return order > 0;
  return order >= 0;  // ">="
}

// Window length in milliseconds, or in days for the "d" unit (aligned to local midnight).
struct Window {
  int64_t length = 0;
  bool days = false;
  // floorDiv rounds toward negative infinity, so with length 1000 a timestamp of -1 starts at
  // -1000, not 0. Example: 10m windows (600000) put 1234567 in the window starting at 1200000.
  // With days, the day number from localDayNumber is floored to a multiple of length and turned
  // back into milliseconds by localDayStartMs.
  int64_t startOf(int64_t ts) const {
    auto floorDiv = [](int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); };
    if (!days) return floorDiv(ts, length) * length;
    return localDayStartMs(floorDiv(localDayNumber(ts), length) * length);
  }
};

// "(n unit)" after INTERVAL: a for milliseconds, s, m, h or d.
Window parseInterval(Cursor& c) {
  // "m" is minutes. "d" is marked 0 so that length counts days instead of milliseconds.
  static const std::pair<const char*, int64_t> kUnits[] = {{"a", 1}, {"s", 1000}, {"m", 60000}, {"h", 3600000}, {"d", 0}};
  c.expectPunct("(");
  const Token& t = c.peek();
  int64_t unit = -1;
  for (auto& [u, ms] : kUnits)
    if (t.kind == Token::Number && t.suffix == u) unit = ms;
  // Only plain digits, at most nine, so the product stays in range: 999999999 hours is about
  // 3.6e15 ms. Fractions, exponents and zero are rejected.
  bool digits = !t.text.empty() && t.text.size() <= 9 && t.text.find_first_not_of("0123456789") == std::string::npos;
  if (unit < 0 || !digits || std::stoll(t.text) == 0) c.syntax("an interval such as 1d, 10m or 30s");
  Window w;
  w.days = unit == 0;
  w.length = std::stoll(t.text) * (w.days ? 1 : unit);
  c.skip();
  c.expectPunct(")");
  return w;
}

// COUNT(*) counts every row; the others skip NULL cells. Both a double and an integer sum are
// kept, and the column type picks one. MIN and MAX take the first non-NULL value and replace it
// only on a strict win, so ties keep the earliest row. With no non-NULL cell, AVG and SUM give
// NULL and MIN and MAX the default Value.
Value aggregate(const Source& s, const Item& it, const std::vector<Hit>& hits, size_t from, size_t to) {
  int64_t count = 0, isum = 0;
  double sum = 0;
  Value best;
  for (size_t k = from; k < to; ++k) {
    if (it.arg == "*") {
      ++count;
      continue;
    }
    const Value& v = cell(s, hits[k], it.src);
    if (v.isNull()) continue;
    ++count;
    sum += v.number();
    isum += v.i;
    int order = 0;
    if (best.isNull() || (compareCells(v, best, order) && (it.agg == Agg::Min ? order < 0 : order > 0))) best = v;
  }
  switch (it.agg) {
    case Agg::Count: return Value::ofInt(count);
    case Agg::Avg: return count ? Value::ofReal(sum / static_cast<double>(count)) : Value{};
    case Agg::Sum:
      if (!count) return Value{};
      return isRealType(s.schema[it.src].type->code) ? Value::ofReal(sum) : Value::ofInt(isum);
    default: return best;
  }
}

ResultField fieldOf(const Source& s, const Item& it) {
  if (it.wstart) return {it.alias.empty() ? "_wstart" : it.alias, TSDB_DATA_TYPE_TIMESTAMP, 8};
  const ColumnDef* col = it.src >= 0 ? &s.schema[it.src] : nullptr;
  // Default names are built from the function and its argument, e.g. avg(v) or count(*); MIN and
  // MAX keep the column's type and width.
  static const char* const kNames[] = {"", "avg", "min", "max", "sum", "count"};
  std::string name = it.alias.empty() ? (it.agg == Agg::None ? col->name : std::string(kNames[int(it.agg)]) + "(" + it.arg + ")")
                                      : it.alias;
  switch (it.agg) {
    case Agg::None:
    case Agg::Min:
    case Agg::Max: return {name, col->type->code, col->bytes};
    case Agg::Avg: return {name, TSDB_DATA_TYPE_DOUBLE, 8};
    case Agg::Count: return {name, TSDB_DATA_TYPE_BIGINT, 8};
    case Agg::Sum:
      return isRealType(col->type->code) ? ResultField{name, TSDB_DATA_TYPE_DOUBLE, 8} : ResultField{name, TSDB_DATA_TYPE_BIGINT, 8};
  }
  return {name, TSDB_DATA_TYPE_DOUBLE, 8};
}

}  // namespace

// Clauses are read in a fixed order: items, FROM, WHERE, INTERVAL, ORDER BY, LIMIT/OFFSET; the
// rules on combining them are checked only after the whole statement is parsed.
void selectRows(Cursor& c, Exec& x) {
  std::vector<Item> raw = parseItems(c);
  c.expectWord("from");
  Source s = resolve(x, c.table());

  // Items against the schema: "*" becomes every column (and tag of a super table).
  std::vector<Item> items;
  bool aggregated = false, plain = false;
  for (Item& it : raw) {
    // A bare '*' expands to the columns; only for a super table are the tags added, so a
    // sub-table's tags must be named.
    if (it.agg == Agg::None && !it.wstart && it.arg == "*") {
      for (size_t i = 0; i < s.schema.size(); ++i) {
        if (i >= s.columnCount && !s.super) break;
        Item col;
        col.arg = s.schema[i].name;
        col.src = static_cast<int>(i);
        items.push_back(col);
      }
      plain = true;
      continue;
    }
    if (!it.wstart) {
      it.src = it.arg == "*" ? -1 : find(s, it.arg);
      // COUNT accepts any column; the other aggregates need a numeric type.
      if (it.agg != Agg::None && it.agg != Agg::Count && !isNumericType(s.schema[it.src].type->code))
        fail(TAOSMEM_E_UNSUPPORTED, "aggregate of a column that is not a number: " + it.arg);
      (it.agg == Agg::None ? plain : aggregated) = true;
    }
    items.push_back(std::move(it));
  }

  std::vector<Cond> conds;
  if (c.acceptWord("where")) {
    // Each condition is a name, a comparison and a literal, joined only by AND; toOperand converts
    // the literal for the column's type.
    do {
      Cond cond;
      cond.src = find(s, c.name("a column"));
      const Token& op = c.peek();
      static const char* const kOps[] = {"=", "!=", "<>", "<", "<=", ">", ">="};
      if (op.kind != Token::Punct || std::none_of(std::begin(kOps), std::end(kOps), [&](const char* o) { return op.text == o; }))
        c.syntax("a comparison");
      cond.op = op.text;
      c.acceptPunct(op.text.c_str());
      std::string error;
      if (!toOperand(c.literal(), s.schema[cond.src], cond.operand, error)) fail(TAOSMEM_E_VALUE, error);
      conds.push_back(std::move(cond));
    } while (c.acceptWord("and"));
    if (c.isWord("or")) fail(TAOSMEM_E_UNSUPPORTED, "OR in WHERE is not supported");
  }

  Window window;
  bool interval = c.acceptWord("interval");
  if (interval) window = parseInterval(c);

  bool descending = false;
  if (c.acceptWord("order")) {
    c.expectWord("by");
    std::string key = c.name("a column");
    // Accepted keys: the timestamp column's name, _wstart, or an alias given to _wstart; only the
    // direction has an effect.
    bool onTime = key == s.schema[0].name || key == "_wstart" ||
                  std::any_of(items.begin(), items.end(), [&](const Item& it) { return it.wstart && it.alias == key; });
    if (!onTime) fail(TAOSMEM_E_UNSUPPORTED, "ORDER BY supports only the timestamp");
    descending = c.acceptWord("desc");
    if (!descending) c.acceptWord("asc");
  }
  int64_t limit = -1, offset = 0;
  if (c.acceptWord("limit")) {
    limit = c.count("a row count");
    if (c.acceptWord("offset")) offset = c.count("a row count");
  }
  c.expectEnd();

  if (aggregated && plain) fail(TAOSMEM_E_UNSUPPORTED, "plain columns mixed with aggregates");
  if (interval && !aggregated) fail(TAOSMEM_E_UNSUPPORTED, "INTERVAL needs an aggregate");
  for (const Item& it : items)
    if (it.wstart && !interval) fail(TAOSMEM_E_UNSUPPORTED, "_wstart needs INTERVAL");

  std::vector<Hit> hits;
  for (const Table* t : s.tables) {
    for (const auto& [ts, row] : t->rows) {
      Hit h{ts, &row, t};
      if (std::all_of(conds.begin(), conds.end(), [&](const Cond& k) { return holds(k, cell(s, h, k.src)); }))
        hits.push_back(h);
    }
  }
  // Several sub-tables are merged by timestamp; stable_sort keeps equal timestamps in sub-table
  // order. A single table's rows are used in the order its rows container yields them.
  if (s.tables.size() > 1)
    std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.ts < b.ts; });

  for (const Item& it : items) x.out.fields.push_back(fieldOf(s, it));
  std::vector<std::vector<Value>>& rows = x.out.rows;
  if (!aggregated) {
    for (const Hit& h : hits) {
      std::vector<Value> r;
      for (const Item& it : items) r.push_back(cell(s, h, it.src));
      rows.push_back(std::move(r));
    }
  } else {
    auto group = [&](size_t from, size_t to, int64_t start) {
      std::vector<Value> r;
      for (const Item& it : items) r.push_back(it.wstart ? Value::ofInt(start) : aggregate(s, it, hits, from, to));
      rows.push_back(std::move(r));
    };
    if (!interval) group(0, hits.size(), 0);  // one row, also over no rows (COUNT 0)
    // Consecutive hits with the same window start form one group, so windows with no hits produce
    // no row; this relies on hits being in timestamp order. Example with 10m: hits at 00:01, 00:05
    // and 00:23 give rows for 00:00 and 00:20.
    for (size_t from = 0; interval && from < hits.size();) {
      int64_t start = window.startOf(hits[from].ts);
      size_t to = from;
      while (to < hits.size() && window.startOf(hits[to].ts) == start) ++to;
      group(from, to, start);
      from = to;
    }
  }
  // Reversal happens after grouping, so DESC orders windows or rows, and LIMIT/OFFSET then apply
  // to the reversed list.
  if (descending) std::reverse(rows.begin(), rows.end());
  // Example: with 10 rows, OFFSET 8 and LIMIT 5 keep rows 8 and 9; OFFSET 20 keeps none, since
  // first is clamped to 10.
  size_t first = std::min(rows.size(), static_cast<size_t>(offset));
  size_t last = limit < 0 ? rows.size() : std::min(rows.size(), first + static_cast<size_t>(limit));
  rows = std::vector<std::vector<Value>>(std::make_move_iterator(rows.begin() + first), std::make_move_iterator(rows.begin() + last));
}

}  // namespace taosmem
