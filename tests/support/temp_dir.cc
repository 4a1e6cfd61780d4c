/*
 * Makes and removes the per-test scratch directory and gives fixtures small file helpers built on
 * the standard library and POSIX calls.
 */
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kestrelon::testing {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR falls back to /tmp; mkdtemp replaces the six X's in place, which is why it
  // gets pattern.data().
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/kg-XXXXXX";
  char* made = ::mkdtemp(pattern.data());
  // With no directory there is no path to hold, so the whole process stops.
  if (made == nullptr) std::abort();
  path_ = made;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(path_, ignored);
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // In a void function, ASSERT_TRUE fails the test and returns before writing.
  ASSERT_TRUE(out) << "cannot write " << path;
  out << content;
}

// A missing or unreadable file gives an empty string, with no test failure.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

bool PathExists(const std::string& path) {
  struct stat st {};
  // lstat does not follow links, so a dangling symlink still counts as existing.
  return ::lstat(path.c_str(), &st) == 0;
}

void MakeDirs(const std::string& path) { std::filesystem::create_directories(path); }

}  // namespace kestrelon::testing
