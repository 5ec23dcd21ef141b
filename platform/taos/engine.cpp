// The statement table: leading words to handler and lock mode. A statement is tokenized,
// matched and run under the store's one shared mutex (shared for reading forms, exclusive
// for changing ones), so each statement sees and leaves a consistent store.
#include "engine.h"

#include "taos_api.h"

#include <mutex>
#include <new>

namespace taosmem {
namespace {

struct Form {
  const char* words[2];  // second word null for one-word forms
  void (*run)(Cursor&, Exec&);
  bool changes;  // needs the store exclusively
};

const Form kForms[] = {
    {{"create", "database"}, createDatabase, true},
    {{"create", "stable"}, createStable, true},
    {{"create", "table"}, createTable, true},
    {{"drop", "database"}, dropDatabase, true},
    {{"drop", "stable"}, dropStable, true},
    {{"drop", "table"}, dropTable, true},
    {{"alter", "stable"}, alterStable, true},
    {{"alter", "table"}, alterTable, true},
    {{"insert", "into"}, insertRows, true},
    {{"use", nullptr}, useDatabase, false},
    {{"show", "databases"}, showDatabases, false},
    {{"show", "stables"}, showStables, false},
    {{"show", "tables"}, showTables, false},
    {{"describe", nullptr}, describeTable, false},
    {{"desc", nullptr}, describeTable, false},
    {{"select", nullptr}, selectRows, false},
};

const Form* match(const Cursor& c) {
  for (const Form& f : kForms)
    if (c.isWord(f.words[0]) && (!f.words[1] || c.isWord(f.words[1], 1))) return &f;
  return nullptr;
}

}  // namespace

Store& store() {
  // Never destroyed: library threads may still run statements while the process exits.
  static Store* s = new Store;
  return *s;
}

Outcome execute(std::string_view sql, const std::string& currentDb) {
  Outcome o;
  try {
    std::vector<Token> tokens = tokenize(sql);
    Cursor c(tokens);
    if (c.atStatementEnd())
      fail(TAOSMEM_E_SYNTAX, "syntax error: empty statement");
    const Form* f = match(c);
    if (!f) {
      std::string lead = c.peek().text;
      if (c.peek(1).kind == Token::Ident) lead += " " + c.peek(1).text;
      fail(TAOSMEM_E_UNSUPPORTED, "unsupported statement: " + lead);
    }
    c.acceptWord(f->words[0]);
    if (f->words[1]) c.acceptWord(f->words[1]);
    Store& st = store();
    Exec x{st, currentDb, {}, {}};
    if (f->changes) {
      std::unique_lock lock(st.mu);
      f->run(c, x);
    } else {
      std::shared_lock lock(st.mu);
      f->run(c, x);
    }
    o.data = std::move(x.out);
    o.useDb = std::move(x.useDb);
  } catch (const SqlError& e) {
    o.code = e.code;
    o.error = e.text;
  } catch (const std::bad_alloc&) {
    o.code = TAOSMEM_E_INTERNAL;
    o.error = "out of memory";
  } catch (const std::exception& e) {
    o.code = TAOSMEM_E_INTERNAL;
    o.error = std::string("internal error: ") + e.what();
  }
  if (o.code) o.data = ResultData{};
  return o;
}

bool databaseExists(const std::string& name) {
  Store& st = store();
  std::shared_lock lock(st.mu);
  return st.dbs.count(name) != 0;
}

}  // namespace taosmem
