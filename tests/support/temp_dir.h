#pragma once

#include <string>

namespace kestrelon::testing {

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it
// when the object goes away. Paths are kept short so that a socket under
// it fits in sun_path.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string Join(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
};

// Small file helpers for fixtures; they abort the test on failure.
void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);
bool PathExists(const std::string& path);
void MakeDirs(const std::string& path);

}  // namespace kestrelon::testing
