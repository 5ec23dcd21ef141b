// Schema statements of the stand-in: CREATE/DROP DATABASE, USE, CREATE/DROP STABLE and
// TABLE, ALTER STABLE/TABLE ADD/DROP COLUMN/TAG, SHOW DATABASES/STABLES/TABLES, DESCRIBE.
// Rows are written in stmt_insert.cpp and read in stmt_select.cpp. Every handler checks the
// whole statement before it changes anything, so a failing statement leaves the store as it was.
#include "mem_store.h"

#include "taos_api.h"

#include <algorithm>
#include <set>

namespace taosmem {
namespace {

// Counted over the column list with the timestamp included, both at creation and in ALTER ... ADD
// COLUMN.
constexpr size_t kMaxColumns = 4096;  // timestamp included
constexpr size_t kMaxTags = 128;
// Upper bound of the (n) length that a text column type takes in parseColumnDef.
constexpr int64_t kMaxTextBytes = 16374;
// Width reported for the name column of SHOW STABLES and SHOW TABLES, matching the 192-byte name
// limit in Cursor::table.
constexpr int32_t kNameBytes = 192;

// Database options a CREATE DATABASE may carry, with their accepted ranges. Only PRECISION
// takes a text, and only 'ms', the one precision this store keeps.
struct OptionRange {
  const char* name;
  int64_t min;
  int64_t max;
};
// Searched by name in createDatabase; a value outside [min, max] fails with TAOSMEM_E_OPTION.
const OptionRange kOptions[] = {
    {"vgroups", 1, 1024}, {"keep", 1, 365000}, {"duration", 1, 3650},
    {"buffer", 3, 16384}, {"wal_level", 0, 2}, {"replica", 1, 3},
};

// At least one definition is required: "()" fails because parseColumnDef requires a name.
std::vector<ColumnDef> parseDefList(Cursor& c) {
  std::vector<ColumnDef> defs;
  c.expectPunct("(");
  do defs.push_back(parseColumnDef(c));
  while (c.acceptPunct(","));
  c.expectPunct(")");
  return defs;
}

// Names must be unique across columns and tags together, so a column v and a tag v clash; unquoted
// names are lower-cased by the tokenizer, so V and v also clash.
void checkSchema(const std::vector<ColumnDef>& cols, const std::vector<ColumnDef>& tags, bool super) {
  if (cols.empty() || cols[0].type->code != TSDB_DATA_TYPE_TIMESTAMP)
    fail(TAOSMEM_E_COLUMN, "the first column must be a TIMESTAMP");
  if (cols.size() > kMaxColumns) fail(TAOSMEM_E_COLUMN, "more than 4096 columns");
  if (super && tags.empty()) fail(TAOSMEM_E_COLUMN, "a super table needs at least one tag");
  if (tags.size() > kMaxTags) fail(TAOSMEM_E_COLUMN, "more than 128 tags");
  std::set<std::string> seen;
  for (const auto* list : {&cols, &tags})
    for (const ColumnDef& d : *list)
      if (!seen.insert(d.name).second) fail(TAOSMEM_E_COLUMN, "duplicate column or tag name: " + d.name);
}

void requireFree(const Database& db, const std::string& name) {
  if (db.hasName(name)) fail(TAOSMEM_E_TABLE_EXISTS, "table already exists: " + name);
}

int indexOf(const std::vector<ColumnDef>& defs, const std::string& name) {
  for (size_t i = 0; i < defs.size(); ++i)
    if (defs[i].name == name) return static_cast<int>(i);
  return -1;
}

void addTextColumn(ResultData& out, const char* name, int32_t bytes) {
  out.fields.push_back({name, TSDB_DATA_TYPE_BINARY, bytes});
}

// Plain tables, and super tables written the older way "CREATE TABLE st (...) TAGS (...)".
void createWithColumns(Cursor& c, Exec& x, const TableRef& ref, bool ifNot) {
  // Parses and checks the whole statement before looking up or changing the database. With IF NOT
  // EXISTS any existing holder of the name, table or super table, makes the statement a no-op;
  // without it requireFree reports the clash.
  std::vector<ColumnDef> cols = parseDefList(c);
  std::vector<ColumnDef> tags;
  bool super = c.acceptWord("tags");
  if (super) tags = parseDefList(c);
  c.expectEnd();
  checkSchema(cols, tags, super);
  Database& db = x.database(ref.db);
  if (db.hasName(ref.name)) {
    if (ifNot) return;
    requireFree(db, ref.name);
  }
  if (super) {
    db.stables[ref.name] = SuperTable{std::move(cols), std::move(tags)};
  } else {
    Table t;
    t.cols = std::move(cols);
    db.tables[ref.name] = std::move(t);
  }
}

// ALTER on a super table (`super`) or a plain table: the schema and every row it governs.
void alterSchema(Cursor& c, Exec& x, bool super) {
  // The target is resolved before ADD/DROP is parsed, so an unknown table is reported ahead of a
  // syntax error later in the statement.
  TableRef ref = c.table();
  Database& db = x.database(ref.db);
  std::vector<ColumnDef>* cols = nullptr;
  std::vector<ColumnDef>* tags = nullptr;
  std::vector<Table*> governed;
  if (super) {
    SuperTable& st = x.stable(ref);
    cols = &st.cols;
    tags = &st.tags;
    // Every sub-table of the super table shares its schema; its rows and tag vectors are edited
    // below at the same positions as the schema lists.
    for (auto& [name, t] : db.tables)
      if (t.stable == ref.name) governed.push_back(&t);
  } else {
    Table& t = x.table(ref);
    if (!t.stable.empty()) fail(TAOSMEM_E_UNSUPPORTED, "a sub-table's columns belong to its super table " + t.stable);
    cols = &t.cols;
    governed.push_back(&t);
  }
  bool add = c.acceptWord("add");
  if (!add) c.expectWord("drop");
  bool tag = c.acceptWord("tag");
  if (!tag) c.expectWord("column");
  // Checked before the definition is parsed; a plain table has no tag list, so tags stays null for
  // it.
  if (tag && !super) fail(TAOSMEM_E_UNSUPPORTED, "only a super table has tags");
  std::vector<ColumnDef>& list = tag ? *tags : *cols;
  if (add) {
    ColumnDef def = parseColumnDef(c);
    c.expectEnd();
    // A new name must clash with neither list; tags is null for a plain table.
    if (indexOf(*cols, def.name) >= 0 || (tags && indexOf(*tags, def.name) >= 0))
      fail(TAOSMEM_E_COLUMN, "duplicate column or tag name: " + def.name);
    if (list.size() + 1 > (tag ? kMaxTags : kMaxColumns)) fail(TAOSMEM_E_COLUMN, "too many columns or tags");
    list.push_back(std::move(def));
    for (Table* t : governed) {
      if (tag) {
        // New tags and new cells start as a default (NULL) Value in every existing row and
        // sub-table, so their widths stay equal to the schema.
        t->tags.emplace_back();
      } else {
        for (auto& [ts, row] : t->rows) row.emplace_back();
      }
    }
    return;
  }
  std::string name = c.name("column name");
  c.expectEnd();
  int at = indexOf(list, name);
  if (at < 0) fail(TAOSMEM_E_COLUMN, (tag ? "no such tag: " : "no such column: ") + name);
  // Position 0 of the column list is the timestamp, which every row needs.
  if (!tag && at == 0) fail(TAOSMEM_E_COLUMN, "the timestamp column cannot be dropped");
  if (tag && list.size() == 1) fail(TAOSMEM_E_COLUMN, "the last tag cannot be dropped");
  // The same position is erased from the schema and from every governed row or tag vector, keeping
  // cells aligned with their definitions.
  list.erase(list.begin() + at);
  for (Table* t : governed) {
    if (tag) {
      t->tags.erase(t->tags.begin() + at);
    } else {
      for (auto& [ts, row] : t->rows) row.erase(row.begin() + at);
    }
  }
}

}  // namespace

// An empty name selects currentDb; with neither, the statement fails. The returned reference
// points into st.dbs and is used for the rest of the handler.
Database& Exec::database(const std::string& name) {
  const std::string& n = name.empty() ? currentDb : name;
  if (n.empty()) fail(TAOSMEM_E_NO_DATABASE, "database not specified: USE one first");
  auto it = st.dbs.find(n);
  if (it == st.dbs.end()) fail(TAOSMEM_E_DB_NOT_EXIST, "database does not exist: " + n);
  return it->second;
}

// Looks only at plain tables and sub-tables; a super table's name gives the not-exist error.
Table& Exec::table(const TableRef& ref) {
  Database& db = database(ref.db);
  auto it = db.tables.find(ref.name);
  if (it == db.tables.end()) fail(TAOSMEM_E_TABLE_NOT_EXIST, "table does not exist: " + ref.name);
  return it->second;
}

SuperTable& Exec::stable(const TableRef& ref) {
  Database& db = database(ref.db);
  auto it = db.stables.find(ref.name);
  if (it == db.stables.end()) fail(TAOSMEM_E_TABLE_NOT_EXIST, "super table does not exist: " + ref.name);
  return it->second;
}

// Reads "name type" and joins a following UNSIGNED, so "v INT UNSIGNED" looks up "int unsigned".
// Text types need a length, e.g. "s BINARY(20)" gives bytes 20; lengths outside 1..16374 fail.
// Other types take their size from findType's entry.
ColumnDef parseColumnDef(Cursor& c) {
  ColumnDef d;
  d.name = c.name("column name");
  std::string type = c.name("type");
  if (c.isWord("unsigned")) type += " " + c.name("type");
  d.type = findType(type);
  if (!d.type) fail(TAOSMEM_E_UNSUPPORTED, "unsupported type: " + type);
  d.bytes = d.type->bytes;
  if (isTextType(d.type->code)) {
    c.expectPunct("(");
    int64_t n = c.count("a length");
    if (n < 1 || n > kMaxTextBytes) fail(TAOSMEM_E_COLUMN, "text length out of range for column " + d.name);
    d.bytes = static_cast<int32_t>(n);
    c.expectPunct(")");
  }
  return d;
}

bool parseIfNotExists(Cursor& c) {
  if (!c.acceptWord("if")) return false;
  c.expectWord("not");
  c.expectWord("exists");
  return true;
}

bool parseIfExists(Cursor& c) {
  if (!c.acceptWord("if")) return false;
  c.expectWord("exists");
  return true;
}

// Parses USING st [(tag names)] TAGS (values); the number of values is matched against the tags in
// newSubTable.
UsingClause parseUsing(Cursor& c) {
  UsingClause u;
  c.expectWord("using");
  u.stable = c.table();
  if (c.acceptPunct("(")) {
    do u.tagNames.push_back(c.name("tag name"));
    while (c.acceptPunct(","));
    c.expectPunct(")");
  }
  c.expectWord("tags");
  c.expectPunct("(");
  do u.tagValues.push_back(c.literal());
  while (c.acceptPunct(","));
  c.expectPunct(")");
  return u;
}

// Tags start as NULL. Without a name list, values fill the tags in order; with one, only the named
// slots are set. Example: tags (a, b, c) with "(c, a) TAGS (1, 2)" gives slots [2, 0], so c=1, a=2
// and b stays NULL. toCell converts each literal to its tag's type.
Table newSubTable(const std::string& stName, const SuperTable& st, const UsingClause& u) {
  Table t;
  t.stable = stName;
  t.tags.assign(st.tags.size(), Value{});
  std::vector<int> slots;
  if (u.tagNames.empty()) {
    for (size_t i = 0; i < st.tags.size(); ++i) slots.push_back(static_cast<int>(i));
  } else {
    for (const std::string& n : u.tagNames) {
      int at = indexOf(st.tags, n);
      if (at < 0) fail(TAOSMEM_E_COLUMN, "no such tag: " + n);
      if (std::count(slots.begin(), slots.end(), at)) fail(TAOSMEM_E_COLUMN, "tag named twice: " + n);
      slots.push_back(at);
    }
  }
  if (slots.size() != u.tagValues.size())
    fail(TAOSMEM_E_COLUMN_COUNT, "tag values do not match the tags of super table " + stName);
  std::string error;
  for (size_t i = 0; i < slots.size(); ++i)
    if (!toCell(u.tagValues[i], st.tags[slots[i]], t.tags[slots[i]], error)) fail(TAOSMEM_E_VALUE, error);
  return t;
}

// Options are read while the next token is an identifier; a repeated option keeps its last value.
// The defaults KEEP 3650 and DURATION 10 pass the check below; KEEP 20 alone fails, since 20 < 3 ×
// 10.
void createDatabase(Cursor& c, Exec& x) {
  bool ifNot = parseIfNotExists(c);
  std::string name = c.name("database name");
  int64_t keep = 3650, duration = 10;
  while (c.peek().kind == Token::Ident) {
    std::string opt = c.name("option");
    if (opt == "precision") {
      Literal p = c.literal();
      if (p.kind != Literal::String || p.text != "ms") fail(TAOSMEM_E_OPTION, "only PRECISION 'ms' is kept");
      continue;
    }
    const OptionRange* r = nullptr;
    for (const OptionRange& o : kOptions)
      if (opt == o.name) r = &o;
    if (!r) fail(TAOSMEM_E_OPTION, "unknown database option: " + opt);
    int64_t v = c.count("a number");
    if (v < r->min || v > r->max) fail(TAOSMEM_E_OPTION, "database option " + opt + " out of range");
    if (opt == "keep") keep = v;
    if (opt == "duration") duration = v;
  }
  c.expectEnd();
  // As on the server: history must be kept for at least three files' worth of days.
  if (keep < 3 * duration) fail(TAOSMEM_E_OPTION, "KEEP must be at least three times DURATION");
  // The option checks above run first, so IF NOT EXISTS on an existing database still fails on bad
  // options.
  if (x.st.dbs.count(name)) {
    if (ifNot) return;  // options of an existing database stay as they are
    fail(TAOSMEM_E_DB_EXISTS, "database already exists: " + name);
  }
  x.st.dbs[name];
}

void dropDatabase(Cursor& c, Exec& x) {
  bool ifExists = parseIfExists(c);
  std::string name = c.name("database name");
  c.expectEnd();
  if (!x.st.dbs.erase(name) && !ifExists) fail(TAOSMEM_E_DB_NOT_EXIST, "database does not exist: " + name);
}

void useDatabase(Cursor& c, Exec& x) {
  std::string name = c.name("database name");
  c.expectEnd();
  // Called for its check: it throws when the database does not exist, so useDb is only ever set to
  // an existing one.
  x.database(name);
  x.useDb = name;
}

void createStable(Cursor& c, Exec& x) {
  bool ifNot = parseIfNotExists(c);
  TableRef ref = c.table();
  // The column list and TAGS are both mandatory here, unlike in CREATE TABLE.
  if (c.peek().kind != Token::Punct || c.peek().text != "(") c.syntax("'('");
  std::vector<ColumnDef> cols = parseDefList(c);
  c.expectWord("tags");
  std::vector<ColumnDef> tags = parseDefList(c);
  c.expectEnd();
  checkSchema(cols, tags, true);
  Database& db = x.database(ref.db);
  if (db.hasName(ref.name)) {
    // Only an existing super table is tolerated by IF NOT EXISTS; a plain table of that name still
    // fails.
    if (ifNot && db.stables.count(ref.name)) return;
    requireFree(db, ref.name);
  }
  db.stables[ref.name] = SuperTable{std::move(cols), std::move(tags)};
}

void createTable(Cursor& c, Exec& x) {
  bool ifNot = parseIfNotExists(c);
  TableRef ref = c.table();
  // A '(' after the name selects the column form; anything else must be one or more USING clauses.
  if (c.peek().kind == Token::Punct && c.peek().text == "(") return createWithColumns(c, x, ref, ifNot);
  // One or more "[IF NOT EXISTS] t USING st TAGS (...)" clauses: all are checked, then made.
  struct Clause {
    Database* db;
    std::string name;
    Table table;
  };
  std::vector<Clause> made;
  std::set<std::pair<Database*, std::string>> names;
  for (;;) {
    UsingClause u = parseUsing(c);
    Database& db = x.database(ref.db);
    // An explicit super table database must equal the sub-table's effective database (its own or
    // currentDb); the lookup then uses ref.db.
    if (!u.stable.db.empty() && u.stable.db != (ref.db.empty() ? x.currentDb : ref.db))
      fail(TAOSMEM_E_UNSUPPORTED, "a sub-table must be in its super table's database");
    u.stable.db = ref.db;
    const SuperTable& st = x.stable(u.stable);
    // A name repeated within the statement fails even under IF NOT EXISTS.
    if (names.count({&db, ref.name})) fail(TAOSMEM_E_TABLE_EXISTS, "table named twice: " + ref.name);
    if (!db.hasName(ref.name)) {
      made.push_back({&db, ref.name, newSubTable(u.stable.name, st, u)});
      names.insert({&db, ref.name});
    } else if (!ifNot || !db.tables.count(ref.name)) {
      requireFree(db, ref.name);
    }
    if (c.atStatementEnd()) break;
    ifNot = parseIfNotExists(c);
    ref = c.table();
  }
  c.expectEnd();
  // Nothing is inserted until every clause has been parsed and checked.
  for (Clause& m : made) m.db->tables[m.name] = std::move(m.table);
}

void dropStable(Cursor& c, Exec& x) {
  bool ifExists = parseIfExists(c);
  TableRef ref = c.table();
  c.expectEnd();
  Database& db = x.database(ref.db);
  if (!db.stables.count(ref.name)) {
    if (ifExists) return;
    x.stable(ref);  // throws the not-exist error
  }
  // Every sub-table of the super table is removed along with it.
  std::erase_if(db.tables, [&](const auto& kv) { return kv.second.stable == ref.name; });
  db.stables.erase(ref.name);
}

void dropTable(Cursor& c, Exec& x) {
  // Names separated by blanks or commas, each with its own optional IF EXISTS.
  std::vector<std::pair<Database*, std::string>> doomed;
  // Commas between names are optional; the loop runs until ';' or the end. Names are collected
  // first and erased only after expectEnd.
  do {
    bool ifExists = parseIfExists(c);
    TableRef ref = c.table();
    Database& db = x.database(ref.db);
    if (db.tables.count(ref.name)) {
      doomed.emplace_back(&db, ref.name);
    } else if (!ifExists) {
      x.table(ref);  // throws the not-exist error
    }
    c.acceptPunct(",");
  } while (!c.atStatementEnd());
  c.expectEnd();
  for (auto& [db, name] : doomed) db->tables.erase(name);
}

void alterStable(Cursor& c, Exec& x) { alterSchema(c, x, true); }
void alterTable(Cursor& c, Exec& x) { alterSchema(c, x, false); }

void showDatabases(Cursor& c, Exec& x) {
  c.expectEnd();
  addTextColumn(x.out, "name", 64);
  for (const auto& kv : x.st.dbs) x.out.rows.push_back({Value::ofText(kv.first)});
}

void showStables(Cursor& c, Exec& x) {
  c.expectEnd();
  Database& db = x.database();
  addTextColumn(x.out, "stable_name", kNameBytes);
  for (const auto& kv : db.stables) x.out.rows.push_back({Value::ofText(kv.first)});
}

void showTables(Cursor& c, Exec& x) {
  c.expectEnd();
  Database& db = x.database();
  addTextColumn(x.out, "table_name", kNameBytes);
  for (const auto& kv : db.tables) x.out.rows.push_back({Value::ofText(kv.first)});
}

// Super tables are looked up first. A sub-table lists its columns from db.columnsOf and then its
// super table's tags, noted TAG; a plain table has no tag rows.
void describeTable(Cursor& c, Exec& x) {
  TableRef ref = c.table();
  c.expectEnd();
  Database& db = x.database(ref.db);
  const std::vector<ColumnDef>* cols = nullptr;
  const std::vector<ColumnDef>* tags = nullptr;
  if (auto st = db.stables.find(ref.name); st != db.stables.end()) {
    cols = &st->second.cols;
    tags = &st->second.tags;
  } else {
    const Table& t = x.table(ref);
    cols = &db.columnsOf(t);
    if (!t.stable.empty()) tags = &db.stables.at(t.stable).tags;
  }
  addTextColumn(x.out, "field", 64);
  addTextColumn(x.out, "type", 32);
  x.out.fields.push_back({"length", TSDB_DATA_TYPE_INT, 4});
  addTextColumn(x.out, "note", 8);
  auto list = [&](const std::vector<ColumnDef>& defs, const char* note) {
    for (const ColumnDef& d : defs)
      x.out.rows.push_back({Value::ofText(d.name), Value::ofText(typeText(d)), Value::ofInt(d.bytes), Value::ofText(note)});
  };
  list(*cols, "");
  if (tags) list(*tags, "TAG");
}

}  // namespace taosmem
