// The stand-in's "server": databases of super tables, sub-tables and plain tables with their
// rows, held in memory for the life of the process (nothing is persisted), and the context a
// statement handler runs in. One shared mutex guards the whole store: reading statements take
// it shared, changing ones exclusive (engine.cpp), so every statement is atomic.
#pragma once

#include "sql_lexer.h"
#include "value_types.h"

#include <cstdint>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

namespace taosmem {

struct SuperTable {
  std::vector<ColumnDef> cols;  // first the timestamp column
  std::vector<ColumnDef> tags;
};

struct Table {
  std::string stable;           // the super table of a sub-table; empty for a plain table
  std::vector<ColumnDef> cols;  // a plain table's columns; a sub-table uses its super table's
  std::vector<Value> tags;      // a sub-table's tag values, in the super table's tag order
  // Rows by timestamp; each holds every column in order, the timestamp first.
  std::map<int64_t, std::vector<Value>> rows;
};

struct Database {
  std::map<std::string, SuperTable> stables;
  std::map<std::string, Table> tables;

  // Super tables and tables share one name space.
  bool hasName(const std::string& n) const { return stables.count(n) || tables.count(n); }
  const std::vector<ColumnDef>& columnsOf(const Table& t) const {
    return t.stable.empty() ? t.cols : stables.at(t.stable).cols;
  }
};

struct Store {
  std::shared_mutex mu;
  std::map<std::string, Database> dbs;
};
Store& store();  // the process's one store, never destroyed

// A result column and rows of cells, before they are laid out for the C interface.
struct ResultField {
  std::string name;
  int8_t type;
  int32_t bytes;
};
struct ResultData {
  std::vector<ResultField> fields;
  std::vector<std::vector<Value>> rows;
  int affected = 0;
};

// What a statement handler works with; the store lock is already held in the needed mode.
struct Exec {
  Store& st;
  const std::string& currentDb;      // the connection's database, possibly empty
  ResultData out;
  std::optional<std::string> useDb;  // set by USE: the connection's new database

  // The named database, or the connection's one when `name` is empty.
  Database& database(const std::string& name = {});
  Table& table(const TableRef& ref);
  SuperTable& stable(const TableRef& ref);
};

// Statement handlers, one per form (engine.cpp maps the leading words to them).
void createDatabase(Cursor& c, Exec& x);
void dropDatabase(Cursor& c, Exec& x);
void useDatabase(Cursor& c, Exec& x);
void createStable(Cursor& c, Exec& x);
void createTable(Cursor& c, Exec& x);
void dropStable(Cursor& c, Exec& x);
void dropTable(Cursor& c, Exec& x);
void alterStable(Cursor& c, Exec& x);
void alterTable(Cursor& c, Exec& x);
void showDatabases(Cursor& c, Exec& x);
void showStables(Cursor& c, Exec& x);
void showTables(Cursor& c, Exec& x);
void describeTable(Cursor& c, Exec& x);
void insertRows(Cursor& c, Exec& x);
void selectRows(Cursor& c, Exec& x);

// A column or tag definition: name and type, "(n)" for text types.
ColumnDef parseColumnDef(Cursor& c);
// "IF NOT EXISTS" / "IF EXISTS" when present.
bool parseIfNotExists(Cursor& c);
bool parseIfExists(Cursor& c);

// "USING st [(tag, ...)] TAGS (value, ...)" of a sub-table made by CREATE TABLE or INSERT.
struct UsingClause {
  TableRef stable;
  std::vector<std::string> tagNames;  // empty: every tag in order
  std::vector<Literal> tagValues;
};
UsingClause parseUsing(Cursor& c);
// A new sub-table of `st` with its tag values; throws SqlError when they do not fit.
Table newSubTable(const std::string& stName, const SuperTable& st, const UsingClause& u);

}  // namespace taosmem
