// Tokenizer and token cursor of the stand-in's statement parsers. The parsers themselves
// are in stmt_ddl.cpp, stmt_insert.cpp and stmt_select.cpp.
#include "sql_lexer.h"

#include "taos_api.h"

#include <cctype>
#include <cstring>

namespace taosmem {
namespace {

// The casts to unsigned char keep bytes above 127 from reaching the <cctype> functions as negative
// values, which those functions do not accept.
bool isIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool isIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

std::string lower(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

// Reads a quoted text starting at the opening quote; doubled quotes and backslashes escape.
size_t readQuoted(std::string_view sql, size_t i, std::string& out) {
  // Only the opening quote character closes the text, so a double quote inside '...' is kept as
  // is; e.g. 'it''s' yields it's.
  const char q = sql[i++];
  while (i < sql.size()) {
    char c = sql[i++];
    // A backslash copies the next byte unchanged, e.g. \' gives '; a backslash as the very last
    // byte is kept as an ordinary character.
    if (c == '\\' && i < sql.size()) {
      out += sql[i++];
    } else if (c == q) {
      if (i < sql.size() && sql[i] == q) {
        out += q;
        ++i;
      } else {
        return i;
      }
    } else {
      out += c;
    }
  }
  fail(TAOSMEM_E_SYNTAX, "syntax error: unterminated quote");
}

// Takes digits, an optional fraction and an exponent; the exponent is consumed only when digits
// follow it, so in "2e" the e becomes the suffix. Example: "1.5E3ms" gives text "1.5E3" and suffix
// "ms".
size_t readNumber(std::string_view sql, size_t i, Token& tok) {
  size_t b = i;
  while (i < sql.size() && isDigit(sql[i])) ++i;
  if (i < sql.size() && sql[i] == '.') {
    ++i;
    while (i < sql.size() && isDigit(sql[i])) ++i;
  }
  if (i < sql.size() && (sql[i] == 'e' || sql[i] == 'E')) {
    size_t k = i + 1;
    if (k < sql.size() && (sql[k] == '+' || sql[k] == '-')) ++k;
    if (k < sql.size() && isDigit(sql[k])) {
      i = k;
      while (i < sql.size() && isDigit(sql[i])) ++i;
    }
  }
  tok.text = std::string(sql.substr(b, i - b));
  // Any identifier characters glued on form the suffix, lower-cased, e.g. "10M" gives "10" and
  // "m"; parsers that want a plain number reject a non-empty suffix.
  size_t s = i;
  while (i < sql.size() && isIdentChar(sql[i])) ++i;
  tok.suffix = lower(sql.substr(s, i - s));
  return i;
}

}  // namespace

void fail(int code, std::string text) { throw SqlError{code, std::move(text)}; }

// Skips whitespace and always appends a final End token positioned at the statement's length,
// which Cursor::peek relies on when it looks past the last token.
std::vector<Token> tokenize(std::string_view sql) {
  std::vector<Token> out;
  size_t i = 0;
  while (i < sql.size()) {
    char c = sql[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
      continue;
    }
    Token tok;
    tok.pos = i;
    if (isIdentStart(c)) {
      size_t b = i;
      while (i < sql.size() && isIdentChar(sql[i])) ++i;
      tok.kind = Token::Ident;
      tok.text = lower(sql.substr(b, i - b));
    } else if (c == '`') {
      // Back-quoted names run to the next back quote with no escapes, keep their case and are
      // flagged quoted; an empty `` fails.
      size_t e = sql.find('`', i + 1);
      if (e == std::string_view::npos || e == i + 1) fail(TAOSMEM_E_SYNTAX, "syntax error: bad quoted name");
      tok.kind = Token::Ident;
      tok.quoted = true;
      tok.text = std::string(sql.substr(i + 1, e - i - 1));
      i = e + 1;
    } else if (isDigit(c) || (c == '.' && i + 1 < sql.size() && isDigit(sql[i + 1]))) {
      tok.kind = Token::Number;
      i = readNumber(sql, i, tok);
    } else if (c == '\'' || c == '"') {
      tok.kind = Token::String;
      i = readQuoted(sql, i, tok.text);
    } else {
      // Two-character operators are tried first so "<=" is not split into "<" and "="; a lone "!"
      // is rejected.
      static const char* const kTwo[] = {"<=", ">=", "!=", "<>"};
      tok.kind = Token::Punct;
      for (const char* p : kTwo)
        if (sql.substr(i, 2) == p) tok.text = p;
      if (tok.text.empty()) {
        if (!std::strchr("(),;*.=<>+-", c))
          fail(TAOSMEM_E_SYNTAX, "syntax error: unexpected character '" + std::string(1, c) + "' at " + std::to_string(i));
        tok.text = std::string(1, c);
      }
      i += tok.text.size();
    }
    out.push_back(std::move(tok));
  }
  Token end;
  end.pos = sql.size();
  out.push_back(end);
  return out;
}

// Any position past the end answers the last token, which is End for tokenize output, so lookahead
// never indexes out of range.
const Token& Cursor::peek(size_t ahead) const {
  size_t k = i_ + ahead;
  return k < t_.size() ? t_[k] : t_.back();
}

// Back-quoted identifiers never match a keyword, so `from` can be used as a name.
bool Cursor::isWord(const char* keyword, size_t ahead) const {
  const Token& t = peek(ahead);
  return t.kind == Token::Ident && !t.quoted && t.text == lower(keyword);
}

bool Cursor::acceptWord(const char* keyword) {
  if (!isWord(keyword)) return false;
  ++i_;
  return true;
}

void Cursor::expectWord(const char* keyword) {
  if (!acceptWord(keyword)) syntax(keyword);
}

bool Cursor::acceptPunct(const char* p) {
  const Token& t = peek();
  if (t.kind != Token::Punct || t.text != p) return false;
  ++i_;
  return true;
}

void Cursor::expectPunct(const char* p) {
  if (!acceptPunct(p)) syntax(std::string("'") + p + "'");
}

// Accepts one optional ';' and then requires the End token; any text after the semicolon is a
// syntax error.
void Cursor::expectEnd() {
  acceptPunct(";");
  if (!atEnd()) syntax("end of statement");
}

// Accepts quoted and unquoted identifiers alike, keywords included; the length limit counts bytes
// of the stored text.
std::string Cursor::name(const char* what, size_t maxLen) {
  const Token& t = peek();
  if (t.kind != Token::Ident) syntax(what);
  if (t.text.size() > maxLen)
    fail(TAOSMEM_E_SYNTAX, std::string(what) + " longer than " + std::to_string(maxLen) + " bytes: " + t.text);
  ++i_;
  return t.text;
}

TableRef Cursor::table() {
  TableRef r;
  r.name = name("table name", 192);
  if (acceptPunct(".")) {
    r.db = r.name;
    r.name = name("table name", 192);
  }
  return r;
}

// Order of tests: quoted text, then unquoted null/true/false, then an optional sign before a
// number token. A '+' is dropped and a '-' prepended, so "- 5" gives "-5"; a number with a suffix
// such as "1d" is not a value.
Literal Cursor::literal() {
  Literal lit;
  const Token& t = peek();
  if (t.kind == Token::String) {
    lit.kind = Literal::String;
    lit.text = t.text;
    ++i_;
    return lit;
  }
  if (t.kind == Token::Ident && !t.quoted && (t.text == "null" || t.text == "true" || t.text == "false")) {
    lit.kind = t.text == "null" ? Literal::Null : Literal::Bool;
    lit.text = t.text;
    ++i_;
    return lit;
  }
  std::string sign;
  if (t.kind == Token::Punct && (t.text == "-" || t.text == "+") && peek(1).kind == Token::Number) {
    sign = t.text == "-" ? "-" : "";
    ++i_;
  }
  const Token& n = peek();
  if (n.kind != Token::Number || !n.suffix.empty()) syntax("a value");
  lit.kind = Literal::Number;
  lit.text = sign + n.text;
  ++i_;
  return lit;
}

// Only plain digits with no suffix, at most 12 of them, so std::stoll cannot overflow (the largest
// is 999999999999); "1.5" and "1e3" are rejected.
int64_t Cursor::count(const char* what) {
  const Token& t = peek();
  if (t.kind != Token::Number || !t.suffix.empty() || t.text.find_first_not_of("0123456789") != std::string::npos ||
      t.text.size() > 12)
    syntax(what);
  ++i_;
  return std::stoll(t.text);
}

void Cursor::syntax(const std::string& expected) const {
  const Token& t = peek();
  // The offending token is shown with its suffix, e.g. '10x', together with its byte offset.
  std::string near = t.kind == Token::End ? "end of statement" : "'" + t.text + t.suffix + "'";
  fail(TAOSMEM_E_SYNTAX, "syntax error: expected " + expected + " near " + near + " at " + std::to_string(t.pos));
}

}  // namespace taosmem
