// Hostile values through the command line: quotes, statement separators,
// comment markers, backslashes, control and other binary bytes, bytes that
// are not UTF-8, a value near the system's limit for one argument, and a
// relative path towards a file outside the installation, in -g and -i of
// every command. Each value must reach the database, if at all, as one
// whole SQL string literal of one statement, and nothing outside the
// installation may change.
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <optional>
#include <string>
#include <vector>

#include "daemon/sqlite_store.h"
#include "src/support/file_system.h"
#include "tests/support/agent_fleet.h"
#include "tests/support/fake_daemon.h"
#include "tests/support/group_installation.h"
#include "tests/support/temp_dir.h"

namespace kestrelon::testing {
namespace {

// Every hostile value holds this marker, so that its traces in a statement
// can be found.
constexpr std::string_view kMarker = "ZQX";

std::vector<std::string> HostileValues(const std::string& outside_victim_relative) {
  return {
      "o'ZQX'brien",
      "'; DROP TABLE agent; --ZQX",
      "ZQX' OR '1'='1",
      "ZQX'); DELETE FROM belongs; --",
      "ZQX /* open -- dash # hash",
      "ZQX\\' \\\\ \\",
      std::string("ZQX\x01\x02\x1b[31m\x7f\t\n\r end"),
      std::string("ZQX\xff\xfe\xc0\xaf\xed\xa0\x80\xf4\x90\x80\x80"),
      "ZQX" + std::string(60000, '\'') + ";" + std::string(40000, 'a'),
      outside_victim_relative,
  };
}

// The commands, with V standing for the hostile value.
std::vector<std::vector<std::string>> CommandsWith(const std::string& v) {
  return {
      {"-l", "-g", v},
      {"-c", "-g", v},
      {"-a", "-g", v, "-q"},
      {"-r", "-g", v, "-q"},
      {"-s", "-i", v},
      {"-S", "-i", v},
      {"-s", "-i", v, "-j"},
      {"-a", "-i", v, "-g", "web", "-q"},
      {"-a", "-i", v, "-g", "web", "-q", "-f"},
      {"-a", "-i", "001", "-g", v, "-q"},
      {"-r", "-i", v, "-g", "web", "-q"},
      {"-r", "-i", "001", "-g", v, "-q"},
      {"-r", "-i", v, "-q"},
  };
}

struct Lexed {
  std::vector<std::string> literals;  // decoded string literals, in order
  std::string skeleton;               // the statement with each literal replaced by '?'
  bool well_formed = true;            // every quote, identifier and comment closed
};

// A small SQL lexer: string literals ('' inside for a quote), quoted
// identifiers ("..." and `...`) and comments.
Lexed Lex(std::string_view sql) {
  Lexed lexed;
  for (size_t i = 0; i < sql.size();) {
    char c = sql[i];
    if (c == '\'') {
      std::string literal;
      size_t j = i + 1;
      for (;;) {
        if (j >= sql.size()) {
          lexed.well_formed = false;
          break;
        }
        if (sql[j] == '\'') {
          if (j + 1 < sql.size() && sql[j + 1] == '\'') {
            literal += '\'';
            j += 2;
            continue;
          }
          ++j;
          break;
        }
        literal += sql[j++];
      }
      lexed.literals.push_back(literal);
      lexed.skeleton += "'?'";
      i = j;
    } else if (c == '"' || c == '`') {
      size_t end = sql.find(c, i + 1);
      if (end == std::string_view::npos) lexed.well_formed = false;
      end = end == std::string_view::npos ? sql.size() : end + 1;
      lexed.skeleton += sql.substr(i, end - i);
      i = end;
    } else if (sql.substr(i, 2) == "--" || sql.substr(i, 2) == "/*") {
      // The tool's statements carry no comments.
      lexed.well_formed = false;
      lexed.skeleton += sql.substr(i);
      break;
    } else {
      lexed.skeleton += c;
      ++i;
    }
  }
  return lexed;
}

// SQLite compiles the statement, on the daemon's schema, as exactly one
// statement with nothing after it.
void ExpectOneStatement(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* statement = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &statement, &tail);
  EXPECT_EQ(rc, SQLITE_OK) << sqlite3_errmsg(db) << " in " << sql.substr(0, 300);
  EXPECT_NE(statement, nullptr);
  EXPECT_EQ(tail, sql.c_str() + sql.size()) << sql.substr(0, 300);
  sqlite3_finalize(statement);
}

// Answers so that the commands go as far as they can: the agent exists and
// belongs to web, web exists, every change is acknowledged.
std::optional<std::string> Cooperate(const std::string& request) {
  if (request.find("GROUP_CONCAT") != std::string::npos) return R"(ok [{"id":7,"group_names":"web"}])";
  if (request.find("SELECT g.name") != std::string::npos) return R"(ok [{"name":"web"}])";
  if (request.find("SELECT `group`") != std::string::npos) return R"(ok [{"group":"web"}])";
  if (request.find("agent_count") != std::string::npos) return R"(ok [{"name":"web","agent_count":1}])";
  if (request.rfind("global sql SELECT id", 0) == 0) return R"(ok [{"id":7}])";
  if (request.find("SELECT") != std::string::npos) return "ok []";
  return "ok";
}

std::string Printable(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& arg : args) {
    std::string shown = arg.size() > 40 ? arg.substr(0, 40) + "..." : arg;
    for (char& ch : shown) {
      if (static_cast<unsigned char>(ch) < 0x20 || static_cast<unsigned char>(ch) >= 0x7f) ch = '?';
    }
    text += "[" + shown + "] ";
  }
  return text;
}

// A directory beside the installation with one file named by the marker.
struct OutsideVictim {
  TempDir dir;
  OutsideVictim() { WriteFile(dir.Join(std::string(kMarker)), "keep"); }
  // The victim as seen from <home>/queue/agent-groups.
  std::string RelativeFromAgentGroups() const {
    return "../../../" + dir.path().substr(dir.path().find_last_of('/') + 1) + "/" + std::string(kMarker);
  }
  void ExpectUntouched() const {
    EXPECT_EQ(ReadFile(dir.Join(std::string(kMarker))), "keep");
    auto entries = support::ListDirectory(dir.path());
    ASSERT_TRUE(entries.ok());
    EXPECT_EQ(entries.value(), std::vector<std::string>{std::string(kMarker)});
  }
};

TEST(HostileInputTest, EveryValueStaysOneLiteralOfOneStatement) {
  auto schema = dbd::SqliteConnection::Open(":memory:");
  ASSERT_TRUE(schema.ok());
  ASSERT_TRUE(dbd::PrepareSchema(schema.value()).ok());
  OutsideVictim victim;

  for (const std::string& value : HostileValues(victim.RelativeFromAgentGroups())) {
    size_t requests_with_value = 0;
    for (const std::vector<std::string>& args : CommandsWith(value)) {
      SCOPED_TRACE(Printable(args));
      GroupInstallation installation(GroupInstallation::Daemon::kNone);
      FakeDaemon daemon(installation.home());
      daemon.SetFallback(Cooperate);
      ProcessResult result = installation.Run(args);
      EXPECT_TRUE(result.status == 0 || result.status == 1) << result.status << result.err;

      for (const std::string& request : daemon.Requests()) {
        ASSERT_EQ(request.rfind("global sql ", 0), 0u) << request.substr(0, 100);
        std::string sql = request.substr(std::string_view("global sql ").size());
        ExpectOneStatement(schema.value().handle(), sql);
        Lexed lexed = Lex(sql);
        EXPECT_TRUE(lexed.well_formed) << sql.substr(0, 300);
        EXPECT_EQ(lexed.skeleton.find(kMarker), std::string::npos) << lexed.skeleton.substr(0, 300);
        for (const std::string& literal : lexed.literals) {
          if (literal.find(kMarker) == std::string::npos) continue;
          EXPECT_EQ(literal, value);
          ++requests_with_value;
        }
      }
      victim.ExpectUntouched();
    }
    // The lookups by agent ID take any text, so every value reached the daemon.
    EXPECT_GT(requests_with_value, 0u) << Printable({value});
  }
}

// The same commands against kestrelon-dbd: a value that broke out of its
// literal would match or change rows; the database must be as seeded.
TEST(HostileInputTest, RealDaemonStateIsUnchanged) {
  GroupInstallation installation;
  SeedFleet(installation.dbd(), {"default", "web", "db"},
            {{1, "web", {"web"}}, {2, "db", {"default", "db"}}, {3, std::nullopt, {}}});
  const std::vector<std::string> memberships = AllMemberships(installation.dbd());
  const std::string groups = installation.dbd().Exec("SELECT id, name FROM `group` ORDER BY id");
  const std::string agents = installation.dbd().Exec("SELECT id, `group` FROM agent ORDER BY id");
  OutsideVictim victim;

  for (const std::string& value : HostileValues(victim.RelativeFromAgentGroups())) {
    for (const std::vector<std::string>& args : CommandsWith(value)) {
      SCOPED_TRACE(Printable(args));
      ProcessResult result = installation.Run(args);
      // Unknown agents and invalid names are refused; nothing is changed.
      EXPECT_TRUE(result.status == 0 || result.status == 1) << result.status << result.err;
      EXPECT_EQ(AllMemberships(installation.dbd()), memberships);
      EXPECT_EQ(installation.dbd().Exec("SELECT id, name FROM `group` ORDER BY id"), groups);
      EXPECT_EQ(installation.dbd().Exec("SELECT id, `group` FROM agent ORDER BY id"), agents);
      victim.ExpectUntouched();
    }
  }
  EXPECT_EQ(installation.dbd().Exec("PRAGMA integrity_check"), R"(ok [{"integrity_check":"ok"}])");
}

}  // namespace
}  // namespace kestrelon::testing
