// INSERT of the stand-in: "INSERT INTO t [USING st [(tags)] TAGS (...)] [(cols)] VALUES (...)
// (...) [t2 ...]". The whole statement is checked and converted first, then written, so a bad
// value anywhere writes nothing. Rules kept as the server keeps them:
// - without a column list a row must give every column; with one it must name the timestamp;
// - a row at an existing timestamp updates only the columns the statement names, the others
//   keep their values (a new row gets NULL in them).
#include "mem_store.h"

#include "taos_api.h"

#include <algorithm>
#include <map>
#include <utility>

namespace taosmem {
namespace {

struct Batch {
  Database* db = nullptr;
  std::string name;
  bool create = false;  // made by USING: `fresh` goes into the database first
  Table fresh;
  std::vector<int> columns;  // positions the values fill, the timestamp first
  std::vector<std::vector<Value>> rows;
};

std::vector<int> columnPositions(Cursor& c, const std::vector<ColumnDef>& cols) {
  std::vector<int> pos;
  if (!c.acceptPunct("(")) {
    for (size_t i = 0; i < cols.size(); ++i) pos.push_back(static_cast<int>(i));
    return pos;
  }
  std::vector<bool> named(cols.size(), false);
  do {
    std::string n = c.name("column name");
    int at = -1;
    for (size_t i = 0; i < cols.size(); ++i)
      if (cols[i].name == n) at = static_cast<int>(i);
    if (at < 0) fail(TAOSMEM_E_COLUMN, "no such column: " + n);
    if (named[at]) fail(TAOSMEM_E_COLUMN, "column named twice: " + n);
    named[at] = true;
    pos.push_back(at);
  } while (c.acceptPunct(","));
  c.expectPunct(")");
  if (!named[0]) fail(TAOSMEM_E_COLUMN, "the column list must name the timestamp column " + cols[0].name);
  return pos;
}

std::vector<Value> parseRow(Cursor& c, const std::vector<ColumnDef>& cols, const std::vector<int>& pos) {
  std::vector<Literal> lits;
  c.expectPunct("(");
  do lits.push_back(c.literal());
  while (c.acceptPunct(","));
  c.expectPunct(")");
  if (lits.size() != pos.size())
    fail(TAOSMEM_E_COLUMN_COUNT, "a row gives " + std::to_string(lits.size()) + " values for " +
                                     std::to_string(pos.size()) + " columns");
  std::vector<Value> vals(lits.size());
  std::string error;
  for (size_t k = 0; k < lits.size(); ++k)
    if (!toCell(lits[k], cols[pos[k]], vals[k], error)) fail(TAOSMEM_E_VALUE, error);
  return vals;
}

}  // namespace

void insertRows(Cursor& c, Exec& x) {
  std::vector<Batch> batches;
  // Sub-tables that an earlier USING of this statement makes, by database and name.
  std::map<std::pair<Database*, std::string>, size_t> made;
  do {
    TableRef ref = c.table();
    Batch b;
    b.db = &x.database(ref.db);
    b.name = ref.name;
    const Table* target = nullptr;
    if (auto it = b.db->tables.find(ref.name); it != b.db->tables.end()) target = &it->second;
    if (auto it = made.find({b.db, ref.name}); it != made.end()) target = &batches[it->second].fresh;
    if (c.isWord("using")) {
      UsingClause u = parseUsing(c);
      if (u.stable.db.empty()) u.stable.db = ref.db;
      const SuperTable& st = x.stable(u.stable);
      if (!target) {
        if (b.db->stables.count(ref.name)) fail(TAOSMEM_E_TABLE_EXISTS, "a super table has that name: " + ref.name);
        b.create = true;
        b.fresh = newSubTable(u.stable.name, st, u);
        target = &b.fresh;
      } else if (target->stable != u.stable.name) {
        fail(TAOSMEM_E_TABLE_EXISTS, "table " + ref.name + " exists and is not a sub-table of " + u.stable.name);
      }
      // An existing sub-table keeps its tags: the server ignores those given here.
    }
    if (!target) {
      if (b.db->stables.count(ref.name)) fail(TAOSMEM_E_UNSUPPORTED, "rows go into sub-tables, not super table " + ref.name);
      x.table(ref);  // throws the not-exist error
    }
    const std::vector<ColumnDef>& cols = target->stable.empty() ? target->cols : b.db->stables.at(target->stable).cols;
    b.columns = columnPositions(c, cols);
    c.expectWord("values");
    do b.rows.push_back(parseRow(c, cols, b.columns));
    while (c.peek().kind == Token::Punct && c.peek().text == "(");
    if (b.create) made[{b.db, ref.name}] = batches.size();
    batches.push_back(std::move(b));
  } while (!c.atStatementEnd());
  c.expectEnd();

  int written = 0;
  for (Batch& b : batches) {
    if (b.create) b.db->tables[b.name] = std::move(b.fresh);
    Table& t = b.db->tables.at(b.name);
    const size_t width = b.db->columnsOf(t).size();
    const size_t tsAt = std::find(b.columns.begin(), b.columns.end(), 0) - b.columns.begin();
    for (std::vector<Value>& vals : b.rows) {
      std::vector<Value>& row = t.rows[vals[tsAt].i];
      if (row.empty()) row.resize(width);
      for (size_t k = 0; k < vals.size(); ++k) row[b.columns[k]] = std::move(vals[k]);
      ++written;
    }
  }
  x.out.affected = written;
}

}  // namespace taosmem
