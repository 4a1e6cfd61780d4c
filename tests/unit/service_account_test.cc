/*
 * Checks how the numeric user and group IDs of the service account are found.
 * AccountIdsFromPasswordFile reads a colon-separated password file and takes the first line whose
 * first field is exactly the name and which has at least four fields. It reads the third and
 * fourth fields as signed 64-bit integers, and any malformed value counts 0. If no such line
 * exists, or the file is unreadable, not a regular file, or holds a line that is too long, it
 * returns 1000 and 1000. ResolveServiceAccount asks the user database first and turns to the file
 * only when the database has no answer.
 */
#include "src/agent/service_account.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace kestrelon::agent {
namespace {

using testing::TempDir;
using testing::WriteFile;

// The line-length limit: a line of kBound - 1 characters plus its line feed is read, while a line
// of kBound characters ends reading, and the file then falls back to 1000 and 1000.
constexpr size_t kBound = 64 * 1024;

// Builds filler lines for the length-limit cases.
std::string Line(size_t length, char fill) { return std::string(length, fill); }

// Each case lists the file content and the IDs expected for the account tarni.
TEST(AccountIdsFromPasswordFileTest, FixtureTable) {
  struct Case {
    const char* name;
    std::string content;
    AccountIds want;
  } cases[] = {
      {"plain entry", "root:x:0:0:root:/root:/bin/sh\ntarni:x:995:994:Tarni:/var/tarni:/sbin/nologin\n", {995, 994}},
      {"no entry", "root:x:0:0:root:/root:/bin/sh\ndaemon:x:1:1::/:/sbin/nologin\n", {1000, 1000}},
      {"empty file", "", {1000, 1000}},
      {"non-numeric user ID counts 0", "tarni:x:abc:995:rest\n", {0, 995}},
      {"non-numeric group ID counts 0", "tarni:x:995:g1\n", {995, 0}},
      {"empty ID fields count 0", "tarni:x:::\n", {0, 0}},
      {"signs", "tarni:x:+5:-3:\n", {5, -3}},
      {"bare sign counts 0", "tarni:x:+:-\n", {0, 0}},
      {"double sign counts 0", "tarni:x:+-5:--3\n", {0, 0}},
      {"blanks around digits count 0", "tarni:x: 5:6 \n", {0, 0}},
      {"beyond 64-bit range counts 0", "tarni:x:99999999999999999999:5\n", {0, 5}},
      {"64-bit bounds", "tarni:x:9223372036854775807:-9223372036854775808\n", {INT64_MAX, INT64_MIN}},
      {"NUL inside a field counts 0", std::string("tarni:x:1\0:2\n", 13), {0, 2}},
      {"short line passed over", "tarni:x:995\ntarni:x:7:8:second\n", {7, 8}},
      {"bare prefix passed over", "tarni:\ntarni:x:7:8\n", {7, 8}},
      {"only short lines", "tarni:x:995\ntarni\n", {1000, 1000}},
      {"first full line wins", "tarni:x:1:2\ntarni:x:3:4\n", {1, 2}},
      {"exactly four fields", "tarni:x:21:22", {21, 22}},
      {"carriage return before line feed", "tarni:x:995:996\r\nother:x:1:1\r\n", {995, 996}},
      {"carriage return on last line", "tarni:x:995:996\r", {995, 996}},
      {"last line without line feed", "root:x:0:0\ntarni:x:11:12", {11, 12}},
      {"name must start the line", " tarni:x:1:2\nxtarni:x:3:4\n", {1000, 1000}},
      {"longer name is another account", "tarnix:x:1:2\n", {1000, 1000}},
      {"case matters", "Tarni:x:1:2\nTARNI:x:3:4\n", {1000, 1000}},
      {"longest line that fits", Line(kBound - 1, 'a') + "\ntarni:x:31:32\n", {31, 32}},
      {"line that does not fit ends reading", Line(kBound, 'a') + "\ntarni:x:31:32\n", {1000, 1000}},
      {"over-long entry ends reading", "tarni:x:41:42:" + Line(kBound, 'c') + "\n", {1000, 1000}},
      {"binary junk without line ends", Line(3 * kBound, '\x01'), {1000, 1000}},
  };
  // Every case writes its own file, so one case's content cannot affect another case.
  TempDir dir;
  int index = 0;
  for (const Case& c : cases) {
    std::string path = dir.Join("passwd" + std::to_string(index++));
    WriteFile(path, c.content);
    // The name passed here decides which lines match; prefixes, longer names and other letter
    // cases do not match.
    AccountIds got = AccountIdsFromPasswordFile(path, "tarni");
    EXPECT_EQ(got.uid, c.want.uid) << c.name;
    EXPECT_EQ(got.gid, c.want.gid) << c.name;
  }
}

// Every failure to read ends in the same 1000 and 1000 fallback as a file without a matching
// entry.
TEST(AccountIdsFromPasswordFileTest, UnreadableFilesFallBack) {
  TempDir dir;
  EXPECT_EQ(AccountIdsFromPasswordFile(dir.Join("missing"), "tarni"), (AccountIds{1000, 1000}));
  // A directory opens but cannot be read as lines.
  EXPECT_EQ(AccountIdsFromPasswordFile(dir.path(), "tarni"), (AccountIds{1000, 1000}));
  // A device never ends; only regular files are read.
  EXPECT_EQ(AccountIdsFromPasswordFile("/dev/zero", "tarni"), (AccountIds{1000, 1000}));
}

// The lookups record each name they are asked for, so the test can also check how often the
// database is asked.
TEST(ResolveServiceAccountTest, UserDatabaseComesFirst) {
  TempDir dir;
  std::string passwd = dir.Join("passwd");
  WriteFile(passwd, "tarni:x:50:51\n");
  std::vector<std::string> asked;
  auto found = [&](std::string_view name) -> std::optional<AccountIds> {
    asked.emplace_back(name);
    return AccountIds{70, 71};
  };
  auto missing = [&](std::string_view name) -> std::optional<AccountIds> {
    asked.emplace_back(name);
    return std::nullopt;
  };
  EXPECT_EQ(ResolveServiceAccount(found, passwd), (AccountIds{70, 71}));
  EXPECT_EQ(ResolveServiceAccount(missing, passwd), (AccountIds{50, 51}));
  // The database misses and the file does not exist, so both sources fall through to 1000 and
  // 1000.
  EXPECT_EQ(ResolveServiceAccount(missing, dir.Join("none")), (AccountIds{1000, 1000}));
  // Each resolve asks the database exactly once, always with the name tarni, even when the file
  // would answer.
  EXPECT_EQ(asked, (std::vector<std::string>{"tarni", "tarni", "tarni"}));
}

// Runs against the real user database of the host, which is expected to list root with IDs 0 and
// 0.
TEST(LookUpAccountInUserDatabaseTest, FindsRootAndNotAStranger) {
  std::optional<AccountIds> root = LookUpAccountInUserDatabase("root");
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(*root, (AccountIds{0, 0}));
  EXPECT_FALSE(LookUpAccountInUserDatabase("no-such-account-kx7").has_value());
}

}  // namespace
}  // namespace kestrelon::agent
