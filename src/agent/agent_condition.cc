/*
 * Turns a ";"-separated condition string into SQL WHERE clauses. ConditionClauses splits the
 * string and hands each piece to ClauseOf, which trims field and value with TrimSpace and wraps
 * values in single quotes after EscapeQuotes. TrimSpace matches white space as whole UTF-8 byte
 * sequences from the two tables.
 */
#include "src/agent/agent_condition.h"

#include <array>

#include "src/agent/statements.h"

namespace kestrelon::agent {

namespace {

// Unicode white space beyond ASCII, as UTF-8 byte sequences.
constexpr std::array<std::string_view, 17> kUnicodeSpaces = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF",
};
constexpr std::array<std::string_view, 2> kMoreUnicodeSpaces = {"\xE2\x81\x9F", "\xE3\x80\x80"};

bool IsAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Length of the white-space character at the front (or back) of text, or 0.
size_t SpaceAtFront(std::string_view text) {
  if (text.empty()) return 0;
  // An ASCII byte never begins a multi-byte UTF-8 sequence, so it is checked alone before the
  // tables.
  if (IsAsciiSpace(text.front())) return 1;
  for (std::string_view space : kUnicodeSpaces)
    if (text.starts_with(space)) return space.size();
  for (std::string_view space : kMoreUnicodeSpaces)
    if (text.starts_with(space)) return space.size();
  return 0;
}

size_t SpaceAtBack(std::string_view text) {
  if (text.empty()) return 0;
  if (IsAsciiSpace(text.back())) return 1;
  for (std::string_view space : kUnicodeSpaces)
    if (text.ends_with(space)) return space.size();
  for (std::string_view space : kMoreUnicodeSpaces)
    if (text.ends_with(space)) return space.size();
  return 0;
}

std::string Quoted(std::string_view prefix, std::string_view value) {
  std::string clause(prefix);
  clause += '\'';
  clause += EscapeQuotes(value);
  clause += '\'';
  return clause;
}

// The clause of one condition, or "" when it adds nothing.
std::string ClauseOf(std::string_view condition) {
  // "!=" is searched before "=", since splitting "id!=7" at its "=" would give the field "id!",
  // which matches nothing; "id != 7" gives "a.id != '7'", while "group!=web" gives "".
  if (size_t op = condition.find("!="); op != std::string_view::npos) {
    std::string_view field = TrimSpace(condition.substr(0, op));
    std::string_view value = TrimSpace(condition.substr(op + 2));
    return field == "id" ? Quoted("a.id != ", value) : std::string();
  }
  // Only the first "=" splits, so "group=a=b" gives "g.name = 'a=b'".
  size_t op = condition.find('=');
  if (op == std::string_view::npos) return {};
  std::string_view field = TrimSpace(condition.substr(0, op));
  std::string_view value = TrimSpace(condition.substr(op + 1));
  // "null" must match exactly after trimming: "group=NULL" gives "g.name = 'NULL'".
  if (field == "group") return value == "null" ? std::string("b.id_group IS NULL") : Quoted("g.name = ", value);
  if (field == "id") return Quoted("a.id = ", value);
  return {};
}

}  // namespace

std::string_view TrimSpace(std::string_view text) {
  while (size_t n = SpaceAtFront(text)) text.remove_prefix(n);
  while (size_t n = SpaceAtBack(text)) text.remove_suffix(n);
  return text;
}

std::vector<std::string> ConditionClauses(std::string_view condition) {
  std::vector<std::string> clauses;
  for (;;) {
    // "id=1;;group=null" gives "a.id = '1'" then "b.id_group IS NULL"; empty pieces, or an empty
    // string, add nothing.
    size_t end = condition.find(';');
    std::string clause = ClauseOf(condition.substr(0, end));
    if (!clause.empty()) clauses.push_back(std::move(clause));
    if (end == std::string_view::npos) break;
    condition.remove_prefix(end + 1);
  }
  return clauses;
}

}  // namespace kestrelon::agent
