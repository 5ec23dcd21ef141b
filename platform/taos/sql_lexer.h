// Splits statement text into tokens and walks them for the statement parsers (stmt_*.cpp).
// A parse error is thrown as SqlError and turned into an error result by the engine; no
// exception leaves the library. One Cursor belongs to one statement on one thread.
#pragma once

#include "value_types.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace taosmem {

struct SqlError {
  int code;
  std::string text;
};
[[noreturn]] void fail(int code, std::string text);

struct Token {
  enum Kind : uint8_t { End, Ident, Number, String, Punct };
  Kind kind = End;
  std::string text;    // Ident: lower-cased unless back-quoted; Number: sign-less digits
  std::string suffix;  // Number: letters glued to it ("1d" gives "1" and "d")
  bool quoted = false; // Ident written in back quotes: never a keyword
  size_t pos = 0;      // byte offset in the statement, for messages
};

// Throws SqlError(TAOSMEM_E_SYNTAX) on an unterminated quote or a stray character.
std::vector<Token> tokenize(std::string_view sql);

// A table named as "name" or "db.name"; db empty means the connection's database.
struct TableRef {
  std::string db;
  std::string name;
};

class Cursor {
 public:
  explicit Cursor(const std::vector<Token>& tokens) : t_(tokens) {}

  const Token& peek(size_t ahead = 0) const;
  bool atEnd() const { return peek().kind == Token::End; }
  bool isWord(const char* keyword, size_t ahead = 0) const;  // case-insensitive, unquoted
  bool acceptWord(const char* keyword);
  void expectWord(const char* keyword);
  bool acceptPunct(const char* p);
  void expectPunct(const char* p);
  void expectEnd();  // nothing may follow but one ";"
  void skip() { ++i_; }
  bool atStatementEnd() const { return atEnd() || (peek().kind == Token::Punct && peek().text == ";"); }

  // An identifier of at most `maxLen` bytes; `what` names it in the error.
  std::string name(const char* what, size_t maxLen = 64);
  TableRef table();
  // NULL, true/false, a signed number or a quoted text.
  Literal literal();
  // A non-negative integer (LIMIT, type lengths).
  int64_t count(const char* what);

  [[noreturn]] void syntax(const std::string& expected) const;

 private:
  const std::vector<Token>& t_;
  size_t i_ = 0;
};

}  // namespace taosmem
