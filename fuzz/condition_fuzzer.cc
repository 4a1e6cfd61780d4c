// The condition-text parser: every clause it makes is one of the four
// forms, and the value in a quoted clause is one SQL string literal. SQLite
// itself reads the literal back: one statement, one text value, equal to
// the literal with its doubled quotes undone. Trimming returns a part of
// its input and is idempotent.
#include <sqlite3.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "src/agent/agent_condition.h"

namespace {

constexpr std::string_view kNullClause = "b.id_group IS NULL";
constexpr std::string_view kQuotedPrefixes[] = {"a.id = ", "a.id != ", "g.name = "};

// The literal's value with each doubled quote undone; false when a quote
// stands alone, which would end the literal early.
bool Unquote(std::string_view literal, std::string* value) {
  if (literal.size() < 2 || literal.front() != '\'' || literal.back() != '\'') return false;
  std::string_view inner = literal.substr(1, literal.size() - 2);
  value->clear();
  for (size_t i = 0; i < inner.size(); ++i) {
    if (inner[i] == '\'') {
      if (i + 1 >= inner.size() || inner[i + 1] != '\'') return false;
      ++i;
    }
    *value += inner[i];
  }
  return true;
}

// SQLite reads "SELECT <literal>" as one statement yielding value.
void CheckSqliteReadsOneLiteral(sqlite3* db, std::string_view literal, const std::string& value) {
  std::string sql = "SELECT " + std::string(literal);
  sqlite3_stmt* statement = nullptr;
  const char* tail = nullptr;
  FUZZ_CHECK(sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &statement, &tail) == SQLITE_OK);
  FUZZ_CHECK(statement != nullptr);
  FUZZ_CHECK(tail == sql.c_str() + sql.size());
  FUZZ_CHECK(sqlite3_column_count(statement) == 1);
  FUZZ_CHECK(sqlite3_step(statement) == SQLITE_ROW);
  FUZZ_CHECK(sqlite3_column_type(statement, 0) == SQLITE_TEXT);
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
  FUZZ_CHECK(std::string_view(text, static_cast<size_t>(sqlite3_column_bytes(statement, 0))) == value);
  sqlite3_finalize(statement);
}

void CheckClause(sqlite3* db, const std::string& clause) {
  if (clause == kNullClause) return;
  for (std::string_view prefix : kQuotedPrefixes) {
    if (clause.compare(0, prefix.size(), prefix) != 0) continue;
    std::string_view literal = std::string_view(clause).substr(prefix.size());
    std::string value;
    FUZZ_CHECK(Unquote(literal, &value));
    // The tool's arguments and the daemon's replies never hold a NUL byte,
    // and SQLite's tokenizer stops at one.
    if (value.find('\0') == std::string::npos) CheckSqliteReadsOneLiteral(db, literal, value);
    return;
  }
  FUZZ_CHECK(false && "clause of an unknown form");
}

sqlite3* MemoryDatabase() {
  sqlite3* db = nullptr;
  FUZZ_CHECK(sqlite3_open(":memory:", &db) == SQLITE_OK);
  return db;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static sqlite3* db = MemoryDatabase();
  std::string_view condition(reinterpret_cast<const char*>(data), size);

  std::vector<std::string> clauses = kestrelon::agent::ConditionClauses(condition);
  FUZZ_CHECK(clauses.size() <= static_cast<size_t>(std::count(condition.begin(), condition.end(), ';')) + 1);
  for (const std::string& clause : clauses) CheckClause(db, clause);

  std::string_view trimmed = kestrelon::agent::TrimSpace(condition);
  FUZZ_CHECK(trimmed.empty() ||
             (trimmed.data() >= condition.data() && trimmed.data() + trimmed.size() <= condition.data() + size));
  FUZZ_CHECK(kestrelon::agent::TrimSpace(trimmed) == trimmed);
  return 0;
}
